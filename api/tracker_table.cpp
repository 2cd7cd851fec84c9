#include "api/tracker_table.h"

#include "api/names.h"
#include "api/rings.h"
#include "api/tracker_kinds.h"
#include "base/text.h"

#include <string.h>

namespace {

// Models whose stations always carry a compass, and those that never do; any other model
// takes the tracker's compass capability.
constexpr int kCompassModels[] = {1, 2, 4, 5, 6, 7, 8, 9, 11, 13, 14, 16, 17};
constexpr int kNoCompassModels[] = {3, 10};

template <size_t N>
bool listed(const int (&codes)[N], int code) {
    for (int c : codes)
        if (c == code) return true;
    return false;
}

}  // namespace

extern "C" {

TrackerRecord trackerTable[QVD_MAX_TRACKERS];
TrackerProcess trackerProcess;
int32_t shmConnectionId;
AccessState QVD_State;

void initTrackerTable(void) {
    if (trackerProcess.libraryInitialised) return;
    // The table is static storage, zero from load, and nothing writes a record before this
    // runs: only the handles need writing (zeroing it again would fault in every page).
    for (int i = 0; i < QVD_MAX_TRACKERS; ++i) {
        trackerTable[i].hardware.family = QVD_FAMILY_NONE;
        trackerTable[i].handle = i + 1;
    }
    shmConnectionId = 0;
    QVD_printf(nullptr, "Quovant Library ver. %s %s\n", QVD_getVersion(),
               sizeof(void*) == 8 ? "64-bit" : "32-bit");
    trackerProcess.libraryInitialised = 1;
}

int validTracker(int handle) {
    if (!trackerProcess.libraryInitialised || handle < 1 || handle > QVD_MAX_TRACKERS) return 0;
    // A tracker server owns the records then: the server decides whether the handle is open.
    if (shmConnectionId) return 1;
    return trackerTable[handle - 1].hardware.model != 0 ? 1 : 0;
}

TrackerRecord* getTrackerPtr(int handle) {
    return validTracker(handle) ? &trackerTable[handle - 1] : nullptr;
}

int stationValid(const TrackerRecord* tracker, int station) {
    if (!tracker) return 0;
    // A device may report more stations than a record holds; the record's 8 are the limit.
    return station >= 1 && station <= tracker->hardware.maxStations &&
                   station <= QVD_MAX_STATIONS
               ? 1
               : 0;
}

int iSerialDevice(const TrackerRecord* tracker) {
    return trackerKindOf(tracker)->ownLine != TRACKER_LINE_NONE ? 1 : 0;
}

int engineTracker(const TrackerRecord* tracker) {
    return tracker && trackerKindOf(tracker)->engineStations ? 1 : 0;
}

int engineFamilyOne(const TrackerRecord* tracker) {
    return tracker && trackerKindOf(tracker)->engineCalls ? 1 : 0;
}

TrackerRecord* QVD_exportTracker(int handle) {
    return shmConnectionId ? nullptr : getTrackerPtr(handle);
}

int QVD_NumOpenTrackers(uint16_t* count) {
    if (!count) return 0;
    *count = 0;
    if (!trackerProcess.libraryInitialised) return 1;
    if (shmConnectionId) return 0;
    for (const TrackerRecord& t : trackerTable)
        if (t.hardware.family != QVD_FAMILY_NONE) ++*count;
    return 1;
}

void QVD_hwInfoDefaults(HardwareInfo* hw, int keep) {
    int32_t port = hw->port;
    int32_t speed = hw->serialSpeed;
    memset(hw, 0, sizeof *hw);
    if (keep) {
        hw->port = port;
        hw->serialSpeed = speed;
    }
    hw->valid = 1;
    textCopy(hw->modelText, "Unknown");
    hw->capability164 = 1;
    hw->maxStations = 1;
    hw->maxImuNumber = 1;
}

void QVD_clearDeviceInfo(TrackerRecord* t) {
    QVD_hwInfoDefaults(&t->hardware, 0);
    TrackerInfo& info = t->tracker;
    info.recordRate = 0;
    info.dataCallRate = 0;
    info.kbitRate = 0.0f;
    info.ultTimeout = 25;
    info.ultVolume = 3;
    info.syncState = 0;
    info.syncRate = 60.0f;
    info.syncPhase = 0;
    info.ledEnable = 0;
    t->emulatedModel = 0;
    t->emulatedType = 0;
    t->ignoreUsb = 0;
    t->keepAlive = 1;
    t->commLatency = 1;
    t->embeddedUrs = 0;
    t->positionLock = 0;
    t->magNominalRange = 30.0f;
    t->hidDevice = 0;
    t->byteCount = 0;
    t->recordCount = 0;
    t->goodRecordCount = 0;
    t->dataCallCount = 0;
    t->activeStations = 0;
    t->frameLength = 0;
    t->frameStart = 0.0;
    t->configChanged = 0;
    t->lineBusy = 0;
    t->open = 0;
    t->busy = 0;
    // Station settings and states stay: detection clears them. Ring memory the library
    // allocated goes now, so that a re-opened tracker starts without rings and nothing leaks.
    QVD_freeRingBuffers(t);
    for (StationRecord& s : t->stations) s.engineHandle = nullptr;
}

void QVD_defStationConfig(const TrackerRecord* t, StationInfo* s, int station) {
    const HardwareInfo& hw = t->hardware;
    bool udpClient = hw.interfaceKind == QVD_INTERFACE_UDP_CLIENT;
    int32_t state = udpClient ? s->state : 0;   // a UDP client keeps what its source sends
    memset(s, 0, sizeof *s);
    s->stationId = station;
    s->state = state;
    s->compass = 2;
    s->imuNumber = 1;
    s->enhancement = 2;
    s->sensitivity = 3;
    s->prediction = 0;
    s->angleFormat = 1;
    s->timeStamped = udpClient ? 1 : 0;
    s->coordFrame = 1;
    s->accelSensitivity = 2;
    if (hw.analogChannels || hw.buttons) s->getInputs = 1;
    if (station >= 1 && station <= QVD_MAX_STATIONS && t->stations[station - 1].hardware.auxInputs)
        s->getAuxInputs = 1;
    if (engineTracker(t)) s->timeStamped = 1;
    if (!hw.compass) s->compass = 0;
}

void QVD_hwInfoStationDefaults(const TrackerRecord* t, StationHardwareInfo* s, int station) {
    const HardwareInfo& hw = t->hardware;
    memset(s, 0, sizeof *s);
    s->stationNumber = station;
    s->port = hw.port;
    s->tipOffsets = hw.tipOffsets;
    s->capability = hw.capability164;
    s->analogChannels = hw.analogChannels;
    s->buttons = hw.buttons;
    textCopy(s->idText1, "N/A");
    textCopy(s->idText2, "N/A");
    if (listed(kCompassModels, hw.model))
        s->compass = 1;
    else if (listed(kNoCompassModels, hw.model))
        s->compass = 0;
    else
        s->compass = hw.compass;
}

}  // extern "C"
