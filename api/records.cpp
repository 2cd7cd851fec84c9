/*
 * Turns a station's state into the record layouts that callers ask for, and settings records into
 * their older forms and back. The state holds either angles or a quaternion in the same
 * orientation words, and the hardware together with the quaternion flag decides which; each output
 * is then converted only where its own form differs. Shared fields are copied by name through one
 * template, while the auxiliary words move by a table of byte offsets. Nothing is kept between
 * calls, so the result depends on the arguments alone.
 */
#include "api/records.h"

#include "api/tracker_kinds.h"
#include "base/orientation.h"

#include <stddef.h>
#include <string.h>

// QVD_copyData reads the auxiliary record as a flat run of 4-byte words numbered from 0, so
// padding or a moved field would shift what the table below picks up.
static_assert(offsetof(StationAuxWords, camera) == 18 * 4 && sizeof(StationAuxWords) == 40 * 4,
              "auxiliary words 0-39 lie end to end");

namespace {

constexpr double kPi = 3.1415927;   // the value of pi of the API's angle conversions

template <typename T>
void clear(T* record) {
    // The size is that of the pointer's declared type, so T must be the complete record and not a
    // base or a part of it.
    memset(record, 0, sizeof *record);
}

// Both arrays must have the same type and length N, so a field that changes its size in one record
// stops the build instead of being cut short.
template <typename T, size_t N>
void copy(T (&to)[N], const T (&from)[N]) {
    memcpy(to, from, sizeof to);
}

// The fields that the state, the basic and the full record share by name.
template <typename To, typename From>
void copyShared(To* to, const From* from) {
    to->trackingStatus = from->trackingStatus;
    to->newData = static_cast<uint8_t>(from->newData);   // the state's word: its low byte
    to->deviceStatus = from->deviceStatus;
    to->batteryState = from->batteryState;
    to->timeStamp = from->timeStamp;
    to->stillTime = from->stillTime;
    to->batteryValue = from->batteryValue;
    copy(to->position, from->position);
    copy(to->buttons, from->buttons);
    copy(to->analogs, from->analogs);
    to->auxValue = from->auxValue;
    copy(to->auxInputs, from->auxInputs);
}

// Where the auxiliary words go in a full record: offset, first word, number of words.
struct AuxRange {
    // The offset counts bytes in StationData, whereas first and count are in 4-byte words of the
    // source.
    size_t offset;
    int first, count;
};

// Words 3 to 17 go out in groups of three with the highest group first: words 15-17 land at the
// start of auxWords3 and words 3-5 at byte 48. The order within a group is kept. Words 22 and up
// are not copied.
constexpr AuxRange kAuxRanges[] = {
    {offsetof(StationData, auxWords18), 18, 3},
    {offsetof(StationData, auxWords3), 15, 3},
    {offsetof(StationData, auxWords3) + 12, 12, 3},
    {offsetof(StationData, auxWords3) + 24, 9, 3},
    {offsetof(StationData, auxWords3) + 36, 6, 3},
    {offsetof(StationData, auxWords3) + 48, 3, 3},
    {offsetof(StationData, auxWord21), 21, 1},
    {offsetof(StationData, magneticField), 0, 3},
};

// The state holds a quaternion only when a precision-series tracker on a line of its own was
// asked for one: the tracker then sends it and the decoder stores it in the orientation words.
bool holdsQuaternion(const HardwareInfo* hw, int quaternion) {
    if (!quaternion || !hw) return false;
    return trackerKindOfHardware(hw)->ownLine != TRACKER_LINE_NONE;
}

}  // namespace

extern "C" {

void QuatToEuler(const float quaternion[4], float euler[3]) {
    // The records hold the quaternion scalar first; the matrix maths read it scalar last and
    // give roll, pitch, yaw.
    double q[4] = {quaternion[1], quaternion[2], quaternion[3], quaternion[0]};
    double C[9];
    quaternion2Cbn(q, C);
    double angles[3] = {0.0, 0.0, 0.0};
    Cbn2Euler(C, angles);
    // The matrix maths give yaw last, so the reversed index puts yaw in euler[0]; a yaw of pi/2
    // radians comes out as about 90.
    for (int i = 0; i < 3; ++i) euler[i] = static_cast<float>(angles[2 - i] * 180.0 / kPi);
}

// All the angles are read before the first result word is written, so both arguments may be the
// same array, as in the extended branch of QVD_copyData. When converting, only the first three
// words of euler are read.
void EulerToQuat(const float euler[4], float quaternion[4], int convert) {
    if (!convert) {
        memmove(quaternion, euler, 4 * sizeof(float));
        return;
    }
    // The records hold yaw, pitch, roll; the orientation maths take roll, pitch, yaw.
    double angles[3] = {euler[2] * kPi / 180.0, euler[1] * kPi / 180.0, euler[0] * kPi / 180.0};
    double q[4];
    euler2q(angles, q);
    for (int i = 0; i < 4; ++i) quaternion[i] = static_cast<float>(q[i]);
}

// A null state leaves the outputs as they were, without clearing them. The quaternion flag alone
// does not tell what the state holds: only with stateQuaternion are its words already a
// quaternion, otherwise they are angles to be converted.
void QVD_copyData(const StationStateExt* state, const StationAuxWords* aux,
                  StationStateBasic* basic, StationData* full, StationStateExt* extended,
                  const HardwareInfo* hardware, int quaternion) {
    if (!state) return;
    bool stateQuaternion = holdsQuaternion(hardware, quaternion);
    if (basic) {
        clear(basic);
        copyShared(basic, state);
        copy(basic->orientation, state->orientation);
        // Skipped when the state already holds a quaternion, since its scalar and vector parts
        // would then be taken for degrees.
        if (quaternion && !stateQuaternion) EulerToQuat(state->orientation, basic->orientation, 1);
    }
    if (full) {
        clear(full);
        copyShared(full, state);
        full->residualScore = state->residualScore;
        full->timeSeconds = state->timeSeconds;
        full->timeMicroseconds = state->timeMicroseconds;
        full->compassYaw = state->compassYaw;
        // The size of euler limits the copy to the angles, leaving out the last orientation word.
        // In the quaternion case these values are only provisional and QuatToEuler replaces them
        // below.
        memcpy(full->euler, state->orientation, sizeof full->euler);
        if (stateQuaternion) {
            copy(full->quaternion, state->orientation);
            QuatToEuler(full->quaternion, full->euler);
        } else {
            // The full record carries both forms whatever AngleFormat says, so the quaternion is
            // worked out here even when nobody asked for one.
            EulerToQuat(full->euler, full->quaternion, 1);
        }
        copy(full->angularVelocity, state->angularVelocity);
        copy(full->rateUser, state->rateUser);
        copy(full->accelBody, state->accelBody);
        copy(full->accelNav, state->accelNav);
        copy(full->velocity, state->velocity);
        copy(full->rateSecondary, state->rateSecondary);
        if (aux) {
            const uint8_t* words = reinterpret_cast<const uint8_t*>(aux);
            uint8_t* to = reinterpret_cast<uint8_t*>(full);
            for (const AuxRange& r : kAuxRanges)
                memcpy(to + r.offset, words + 4 * r.first, 4 * static_cast<size_t>(r.count));
        }
    }
    // This branch has to stay last: when extended is the state itself, the conversion overwrites
    // the angles from which the basic and full records are made.
    if (extended) {
        memmove(extended, state, sizeof *extended);   // the caller may hand in the state itself
        if (quaternion && !stateQuaternion)
            EulerToQuat(extended->orientation, extended->orientation, 1);
    }
}

// The flag is enough here without the hardware, because QVD_copyData leaves a quaternion in the
// basic record whenever the flag is set. Without it only the angles are filled and the quaternion
// stays zero, as do the fields that a basic record lacks.
void QVD_copyDataFromBasic(const StationStateBasic* basic, StationData* full, int quaternion) {
    if (!basic || !full) return;
    clear(full);
    copyShared(full, basic);
    if (quaternion) {
        copy(full->quaternion, basic->orientation);
        QuatToEuler(full->quaternion, full->euler);
    } else {
        memcpy(full->euler, basic->orientation, sizeof full->euler);
    }
}

void QVD_trackerInfoToState(const TrackerInfo* info, TrackerStateInfo* state) {
    clear(state);
    state->family = static_cast<uint16_t>(info->family);
    state->model = static_cast<uint16_t>(info->model);
    state->port = static_cast<uint16_t>(info->port);
    // The cast keeps the low 16 bits, so a rate of 70000 would be stored as 4464; only 0 to 65535
    // survive the way out and back.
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
    // Both copies get the same value, so an application that reads either one sees the setting.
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
    // Not taken from the older record: the frame becomes 1 whatever the given settings held.
    info->coordFrame = 1;
}

// Every length is taken from the older record's field, so the copy never runs past it. The record
// is not cleared first, which is what keeps the caller's other bytes.
void QVD_dataToLegacy(const StationData* data, StationDataLegacy* legacy) {
    memcpy(legacy->euler, data->euler, sizeof legacy->euler);
    memcpy(legacy->position, data->position, sizeof legacy->position);
    legacy->timeStamp = data->timeStamp;
    memcpy(legacy->buttons, data->buttons, sizeof legacy->buttons);
    memcpy(legacy->analogs, data->analogs, sizeof legacy->analogs);
    legacy->auxValue = data->auxValue;
}

}  // extern "C"
