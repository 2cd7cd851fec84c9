#include "api/records.h"

#include <string.h>

namespace {

template <typename T>
void clear(T* record) {
    memset(record, 0, sizeof *record);
}

}  // namespace

extern "C" {

void QVD_trackerInfoToState(const TrackerInfo* info, TrackerStateInfo* state) {
    clear(state);
    state->family = static_cast<uint16_t>(info->family);
    state->model = static_cast<uint16_t>(info->model);
    state->port = static_cast<uint16_t>(info->port);
    state->recordRate = static_cast<uint16_t>(info->recordRate);
    state->kbitRate = info->kbitRate;
    state->syncState = static_cast<uint16_t>(info->syncState);
    state->syncRate = info->syncRate;
    state->syncPhase = static_cast<uint16_t>(info->syncPhase);
}

void QVD_trackerStateToInfo(const TrackerStateInfo* state, TrackerInfo* info) {
    info->family = state->family;
    info->model = state->model;
    info->port = state->port;
    info->recordRate = state->recordRate;
    info->kbitRate = state->kbitRate;
    info->syncState = state->syncState;
    info->syncRate = state->syncRate;
    info->syncPhase = state->syncPhase;
}

void QVD_stationInfoToState(const StationInfo* info, StationStateInfo* state) {
    clear(state);
    state->stationId = static_cast<uint16_t>(info->stationId);
    state->state = info->state;
    state->compass = info->compass;
    state->imuNumber = info->imuNumber;
    state->enhancement = static_cast<uint16_t>(info->enhancement);
    state->sensitivity = static_cast<uint16_t>(info->sensitivity);
    state->prediction = static_cast<uint16_t>(info->prediction);
    state->angleFormat = static_cast<uint16_t>(info->angleFormat);
    state->timeStamped = info->timeStamped;
    state->getInputs = info->getInputs;
    state->extraData = info->extraData;
    state->getInputs2 = info->getInputs;
}

void QVD_stationStateToInfo(const StationStateInfo* state, StationInfo* info) {
    info->stationId = state->stationId;
    info->state = state->state;
    info->compass = state->compass;
    info->imuNumber = state->imuNumber;
    info->enhancement = state->enhancement;
    info->sensitivity = state->sensitivity;
    info->prediction = state->prediction;
    info->angleFormat = state->angleFormat;
    info->timeStamped = state->timeStamped;
    // Older applications set either copy of GetInputs.
    info->getInputs = state->getInputs || state->getInputs2 ? 1 : 0;
    info->extraData = state->extraData;
    info->coordFrame = 1;
}

void QVD_dataToLegacy(const StationData* data, StationDataLegacy* legacy) {
    memcpy(legacy->euler, data->euler, sizeof legacy->euler);
    memcpy(legacy->position, data->position, sizeof legacy->position);
    legacy->timeStamp = data->timeStamp;
    memcpy(legacy->buttons, data->buttons, sizeof legacy->buttons);
    memcpy(legacy->analogs, data->analogs, sizeof legacy->analogs);
    legacy->auxValue = data->auxValue;
}

}  // extern "C"
