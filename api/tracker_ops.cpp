/*
 * Runs each operation on a tracker through the row that trackerKindOf returns, so nothing here
 * depends on the kind of device. The functions taking a record do the work, and the exports taking
 * a handle claim it with TrackerUse, look up the record and call them. Settings live in the
 * record: a read refreshes them through the row, and a write that returns 1 is followed by a
 * read-back. Calls that pass trackerGuardEnter must reach trackerGuardLeave before returning.
 */
#include "api/tracker_ops.h"

#include "api/close.h"
#include "api/tracker_kinds.h"

#include <string.h>


extern "C" {

int QVD_getCommInfo(TrackerRecord* t, TrackerInfo* info) {
    *info = t->tracker;
    // Zero means no emulation, so the real family or model stays.
    if (t->emulatedType) info->family = t->emulatedType;
    if (t->emulatedModel) info->model = t->emulatedModel;
    return 1;
}

int QVD_getTrackerConfig(TrackerRecord* t, TrackerInfo* info, int verbose) {
    QVD_getCommInfo(t, info);
    TrackerGuard guard;
    if (!trackerGuardEnter(t, 1, &guard)) return 0;
    int result = trackerKindOf(t)->getTrackerConfig(t, info, verbose);
    if (result) t->tracker = *info;
    trackerGuardLeave(t, &guard);
    return result;
}

int QVD_setTrackerConfig(TrackerRecord* t, TrackerInfo* info, int verbose) {
    // The whole structure is compared, rates included, so a caller's copy with an outdated rate
    // still causes a write. Equal settings return 1 before the guard is entered.
    if (!memcmp(info, &t->tracker, sizeof *info)) return 1;
    TrackerGuard guard;
    if (!trackerGuardEnter(t, 1, &guard)) return 0;
    int result = trackerKindOf(t)->setTrackerConfig(t, info, verbose);
    // The read-back is a guarded call of its own; the halt flag stays up around both.
    t->busy = guard.busy;
    // With the busy value saved on entry put back, the nested guard can be entered. Any result
    // other than 1 skips the read-back.
    if (result == 1) result = QVD_getTrackerConfig(t, info, verbose);
    trackerGuardLeave(t, &guard);
    return result;
}

int QVD_getStationConfig(TrackerRecord* t, StationInfo* settings, int station, int verbose) {
    TrackerGuard guard;
    if (!trackerGuardEnter(t, station, &guard)) return 0;
    StationRecord& s = t->stations[station - 1];
    *settings = s.settings;
    // The row updates the record, so the caller's copy is taken again afterwards, whatever the
    // result.
    int result = trackerKindOf(t)->getStationConfig(t, settings, station, verbose);
    *settings = s.settings;
    trackerGuardLeave(t, &guard);
    return result;
}

int QVD_setStationConfig(TrackerRecord* t, StationInfo* settings, int station, int verbose,
                         int applyNow) {
    // Limiting comes before the comparison: a request for 250 becomes 200 and counts as unchanged
    // if the record already holds 200.
    if (settings->prediction > 200) settings->prediction = 200;
    // Must precede the comparison, which indexes the station array before the guard is entered.
    if (!stationValid(t, station)) return 0;
    StationRecord& s = t->stations[station - 1];
    if (!memcmp(settings, &s.settings, sizeof *settings)) return 1;
    TrackerGuard guard;
    if (!trackerGuardEnter(t, station, &guard)) return 0;
    int result = trackerKindOf(t)->setStationConfig(t, settings, station, verbose, applyNow);
    trackerGuardLeave(t, &guard);
    // The guard is already released here, so the read-back can enter its own.
    if (result == 1) result = QVD_getStationConfig(t, settings, station, verbose);
    return result;
}

int QVD_getStationHardwareInfo(TrackerRecord* t, StationHardwareInfo* hardware, int station) {
    if (!t->hardware.model || !t->open || !stationValid(t, station)) return 0;
    StationRecord& s = t->stations[station - 1];
    *hardware = s.hardware;
    int result = trackerKindOf(t)->getStationInfo(t, hardware, station);
    // Stored before valid is set, so the 1 written next goes only into the caller's copy.
    s.hardware = *hardware;
    hardware->valid = 1;
    return result;
}

int QVD_configureTracker(TrackerRecord* t, int verbose) {
    return trackerKindOf(t)->configure(t, verbose);
}

int QVD_boresight(TrackerRecord* t, int station, int set) {
    TrackerGuard guard;
    if (!trackerGuardEnter(t, station, &guard)) return 0;
    int result = trackerKindOf(t)->boresight(t, station, set);
    trackerGuardLeave(t, &guard);
    return result;
}

int QVD_resetHeading(TrackerRecord* t, int station) {
    TrackerGuard guard;
    if (!trackerGuardEnter(t, station, &guard)) return 0;
    int result = trackerKindOf(t)->resetHeading(t, station);
    trackerGuardLeave(t, &guard);
    return result;
}

int QVD_GetTrackerConfig(int handle, TrackerInfo* info, int verbose) {
    // Lives until the function returns, so the claim covers the lookup and the operation.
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
    // Needs no busy test, and only copies the stored description without calling the row.
    TrackerUse use(handle, TrackerUse::Wait{});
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
