#include "api/tracker_ops.h"

#include "api/close.h"
#include "api/command_layer.h"
#include "api/hid.h"
#include "api/placeholders.h"
#include "api/placeholders_open.h"
#include "api/udp_broadcast.h"

#include <string.h>

namespace {

bool onSerialLine(const TrackerRecord* t) { return t->hardware.interfaceKind == QVD_INTERFACE_SERIAL; }
bool isUdpClient(const TrackerRecord* t) {
    return t->hardware.interfaceKind == QVD_INTERFACE_UDP_CLIENT;
}
EngineStation* engineHandle(const StationRecord& s) {
    return static_cast<EngineStation*>(s.engineHandle);
}

// Engine and head-tracker stations that have not delivered a record yet keep the request for
// the service step (service.cpp) and report success.
int deferUntilData(StationRecord& s, DeferredRequest request) {
    s.deferredRequest = static_cast<uint8_t>(request);
    return 1;
}

int boresightNow(TrackerRecord* t, StationRecord& s, int station, int set) {
    const HardwareInfo& hw = t->hardware;
    if (engineTracker(t)) {
        if (!s.hasData) return deferUntilData(s, set ? DEFERRED_BORESIGHT_SET : DEFERRED_BORESIGHT_CLEAR);
        s.deferredRequest = DEFERRED_NONE;
        if (hw.family == QVD_FAMILY_PRECISION || hw.family == QVD_FAMILY_ORVEX)
            return ItrackxBoresight(engineHandle(s), set);
        return 1;
    }
    if (hw.family == QVD_FAMILY_PRECISION) return iSerialDevice(t) ? iSerialBoresight(t, station, set) : 1;
    if (hw.family == QVD_FAMILY_ORVEX) {
        if (!s.hasData) return deferUntilData(s, set ? DEFERRED_BORESIGHT_SET : DEFERRED_BORESIGHT_CLEAR);
        s.deferredRequest = DEFERRED_NONE;
        if (hw.model == QVD_MODEL_ORVEX) return onSerialLine(t) ? OrvexResetAngles(t, 0, 0, 0) : 0;
        if (hw.model == QVD_MODEL_ORVEX2)
            return hw.interfaceKind == QVD_INTERFACE_USB_HID ? HID_ResetHeading(t, set) : 0;
        return 1;
    }
    return 1;
}

int resetHeadingNow(TrackerRecord* t, StationRecord& s, int station) {
    const HardwareInfo& hw = t->hardware;
    if (engineTracker(t)) {
        if (!s.hasData) return deferUntilData(s, DEFERRED_HEADING_RESET);
        s.deferredRequest = DEFERRED_NONE;
        if (hw.family == QVD_FAMILY_PRECISION || hw.family == QVD_FAMILY_ORVEX)
            return ItrackxBoresightYaw(engineHandle(s), 1);
        return 1;
    }
    if (hw.family == QVD_FAMILY_PRECISION) return iSerialDevice(t) ? iSerialBoresightYaw(t, station, 1) : 1;
    if (hw.family == QVD_FAMILY_ORVEX) {
        if (!s.hasData) return deferUntilData(s, DEFERRED_HEADING_RESET);
        s.deferredRequest = DEFERRED_NONE;
        if (hw.model == QVD_MODEL_ORVEX) return onSerialLine(t) ? OrvexResetHeading(t, 1) : 0;
        if (hw.model == QVD_MODEL_ORVEX2)
            return hw.interfaceKind == QVD_INTERFACE_USB_HID ? HID_ResetHeading(t, 1) : 0;
        return 1;
    }
    return 1;
}


}  // namespace

extern "C" {

int QVD_getCommInfo(TrackerRecord* t, TrackerInfo* info) {
    *info = t->tracker;
    if (t->emulatedType) info->family = t->emulatedType;
    if (t->emulatedModel) info->model = t->emulatedModel;
    return 1;
}

int QVD_getTrackerConfig(TrackerRecord* t, TrackerInfo* info, int verbose) {
    QVD_getCommInfo(t, info);
    TrackerGuard guard;
    if (!trackerGuardEnter(t, 1, &guard)) return 0;
    int result = 1;
    if (engineTracker(t))
        result = ItrackxGetTrackerConfig(t, info);
    else if (iSerialDevice(t))
        result = iSerialGetTrackerConfig(t, info, verbose);
    if (result) t->tracker = *info;
    trackerGuardLeave(t, &guard);
    return result;
}

int QVD_setTrackerConfig(TrackerRecord* t, TrackerInfo* info, int verbose) {
    if (!memcmp(info, &t->tracker, sizeof *info)) return 1;
    TrackerGuard guard;
    if (!trackerGuardEnter(t, 1, &guard)) return 0;
    int result = 1;
    if (engineTracker(t))
        result = ItrackxSetTrackerConfig(t, info);
    else if (iSerialDevice(t))
        result = iSerialSetTrackerConfig(t, info, verbose);
    // The read-back is a guarded call of its own; the halt flag stays up around both.
    t->busy = guard.busy;
    if (result == 1) result = QVD_getTrackerConfig(t, info, verbose);
    trackerGuardLeave(t, &guard);
    return result;
}

int QVD_getStationConfig(TrackerRecord* t, StationInfo* settings, int station, int verbose) {
    TrackerGuard guard;
    if (!trackerGuardEnter(t, station, &guard)) return 0;
    StationRecord& s = t->stations[station - 1];
    *settings = s.settings;
    const HardwareInfo& hw = t->hardware;
    int result = 0;
    if (engineTracker(t))
        result = ItrackxGetStationConfig(t, station);
    else if (iSerialDevice(t))
        result = iSerialGetStationConfig(t, station, verbose);
    else if (isUdpClient(t))   // a broadcast source of any family
        result = wsockGetStationConfig(t, settings, station);
    else if (hw.family == QVD_FAMILY_ORVEX)
        result = OrvexGetStationConfig(t, settings, station);
    *settings = s.settings;
    trackerGuardLeave(t, &guard);
    return result;
}

int QVD_setStationConfig(TrackerRecord* t, StationInfo* settings, int station, int verbose,
                         int applyNow) {
    if (settings->prediction > 200) settings->prediction = 200;
    if (!stationValid(t, station)) return 0;
    StationRecord& s = t->stations[station - 1];
    if (!memcmp(settings, &s.settings, sizeof *settings)) return 1;
    TrackerGuard guard;
    if (!trackerGuardEnter(t, station, &guard)) return 0;
    const HardwareInfo& hw = t->hardware;
    int result = 1;
    if (engineTracker(t))
        result = ItrackxSetStationConfig(t, settings, station);
    else if (iSerialDevice(t))
        result = iSerialSetStationConfig(t, settings, station, verbose, applyNow);
    else if (isUdpClient(t))
        result = wsockSetStationConfig(t, settings, station);
    else if (hw.family == QVD_FAMILY_ORVEX)
        result = OrvexSetStationConfig(t, settings, station);
    trackerGuardLeave(t, &guard);
    if (result == 1) result = QVD_getStationConfig(t, settings, station, verbose);
    return result;
}

int QVD_getStationHardwareInfo(TrackerRecord* t, StationHardwareInfo* hardware, int station) {
    if (!t->hardware.model || !t->open || !stationValid(t, station)) return 0;
    StationRecord& s = t->stations[station - 1];
    *hardware = s.hardware;
    int result;
    if (engineTracker(t))
        result = s.engineHandle ? ItrackxGetStationInfo(engineHandle(s), hardware) : 1;
    else
        result = iSerialDevice(t) ? iSerialGetStationInfo(t, hardware, station) : 0;
    s.hardware = *hardware;
    hardware->valid = 1;
    return result;
}

int QVD_configureTracker(TrackerRecord* t, int verbose) {
    if (engineTracker(t)) return 1;
    return iSerialDevice(t) ? iSerialConfigureTracker(t, verbose) : 0;
}

int QVD_boresight(TrackerRecord* t, int station, int set) {
    TrackerGuard guard;
    if (!trackerGuardEnter(t, station, &guard)) return 0;
    int result = boresightNow(t, t->stations[station - 1], station, set);
    trackerGuardLeave(t, &guard);
    return result;
}

int QVD_resetHeading(TrackerRecord* t, int station) {
    TrackerGuard guard;
    if (!trackerGuardEnter(t, station, &guard)) return 0;
    int result = resetHeadingNow(t, t->stations[station - 1], station);
    trackerGuardLeave(t, &guard);
    return result;
}

int QVD_GetTrackerConfig(int handle, TrackerInfo* info, int verbose) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t && info ? QVD_getTrackerConfig(t, info, verbose) : 0;
}

int QVD_GetStationConfig(int handle, StationInfo* settings, int station, int verbose) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t && settings ? QVD_getStationConfig(t, settings, station, verbose) : 0;
}

int QVD_GetSystemHardwareInfo(int handle, HardwareInfo* hardware) {
    TrackerRecord* t = QVD_exportTracker(handle);
    if (!t || !hardware) return 0;
    *hardware = t->hardware;
    return 1;
}

int QVD_GetStationHardwareInfo(int handle, StationHardwareInfo* hardware, int station) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t && hardware ? QVD_getStationHardwareInfo(t, hardware, station) : 0;
}

int QVD_Boresight(int handle, int station, int set) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? QVD_boresight(t, station, set) : 0;
}

int QVD_ResetHeading(int handle, int station) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? QVD_resetHeading(t, station) : 0;
}

}  // extern "C"
