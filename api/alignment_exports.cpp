/*
 * Carries the application's calls by handle down to the tracker's kind or to the engine. A public
 * call typically gives up when the tracker is in use, turns the handle into a record and passes it
 * to the lower-case form of the same call, which checks its arguments and hands on the work.
 * Magnetic calls need an engine station and go straight to the engine, while the others mostly go
 * through trackerKindOf. Boresight and self test run inside a tracker guard, and applying or
 * clearing magnetic data runs under the halt. Diagnostic data also depends on the unlocked flag
 * that the access handshake sets in QVD_State.
 */
#include "api/alignment_exports.h"

#include "api/bridge/bridge_config.h"
#include "api/close.h"
#include "api/config_exports.h"
#include "api/hid/hid.h"
#include "api/precision/command_layer.h"
#include "api/tracker_kinds.h"
#include "api/tracker_ops.h"

#include <string.h>

namespace {


// The engine station of a station number for the magnetic calibration and map, or null.
EngineStation* magStation(TrackerRecord* t, int station) {
    // The station number is checked before the kind is asked for its engine station. A null result
    // makes the magnetic calls below return 0 without reaching the engine.
    return stationValid(t, station) ? trackerKindOf(t)->magneticStation(t, station) : nullptr;
}

// Runs call with a raise of the halt of its own.
template <typename Call>
int underHalt(Call call) {
    // Halts are counted, so this raise can nest inside another one: with one halt already up the
    // count goes 1, 2, 1, and the outer halt stays in force afterwards.
    haltRaise();
    int result = call();
    haltLower();
    return result;
}

}  // namespace

extern "C" {

// ---- Alignment

int QVD_boresightReferenced(TrackerRecord* t, int station, float yaw, float pitch, float roll) {
    TrackerGuard guard;
    // The guard refuses a null, closed or busy tracker and an invalid station. On refusal nothing
    // is held, so trackerGuardLeave must not be called; after a successful entry it must be called
    // on every path, or the tracker stays busy and the halt stays up.
    if (!trackerGuardEnter(t, station, &guard)) return 0;
    int result = trackerKindOf(t)->boresightReferenced(t, station, yaw, pitch, roll);
    trackerGuardLeave(t, &guard);
    return result;
}

// A thread that already holds the mark of this handle is let through by trackerUseTake in the
// guard, and leaving the guard then does not drop the outer mark.
int QVD_BoresightReferenced(int handle, int station, float yaw, float pitch, float roll) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? QVD_boresightReferenced(t, station, yaw, pitch, roll) : 0;
}

// Needs a non-null record, since the open flag is read at once. A closed tracker gives 0. No guard
// is entered, so the halt is not raised here.
int QVD_resetAngles(TrackerRecord* t, float yaw, float pitch, float roll) {
    return t->open ? trackerKindOf(t)->resetAngles(t, yaw, pitch, roll) : 0;
}

int QVD_ResetAngles(int handle, float yaw, float pitch, float roll) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? QVD_resetAngles(t, yaw, pitch, roll) : 0;
}

// Neither the station number nor the open flag is checked at this level; both are left to the
// kind.
int QVD_enterHeading(TrackerRecord* t, int station, float heading) {
    // The heading goes to the engine as the application gave it.
    return t ? trackerKindOf(t)->enterHeading(t, station, heading) : 0;
}

int QVD_EnterHeading(int handle, int station, float heading) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    // Only a result of exactly 1 counts as success. Any other value, a nonzero one included,
    // reaches the application as 0.
    return t && QVD_enterHeading(t, station, heading) == 1 ? 1 : 0;
}

// ---- Magnetic calibration and map

int QVD_stationMagCalStart(TrackerRecord* t, int station, int mode, float duration) {
    // Mode and duration are passed on unchecked; the station is the only argument tested here.
    EngineStation* h = magStation(t, station);
    return h ? ItrackxMagCalStart(h, mode, duration) : 0;
}

int QVD_stationMagCalStatus(TrackerRecord* t, MagCalStatusInfo* status, int station) {
    EngineStation* h = magStation(t, station);
    // A null status is refused here, before the engine is called.
    return h && status ? ItrackxMagCalStatus(h, status) : 0;
}

int QVD_stationMagCalCancel(TrackerRecord* t, int station) {
    EngineStation* h = magStation(t, station);
    return h ? ItrackxMagCalCancel(h) : 0;
}

// This form does not raise the halt itself. Code that calls it with a record instead of a handle
// has to raise it if the data calls must pause meanwhile.
int QVD_stationMagCalApply(TrackerRecord* t, int station) {
    EngineStation* h = magStation(t, station);
    return h ? ItrackxMagCalApply(h) : 0;
}

int QVD_stationMagCalClear(TrackerRecord* t, int station) {
    EngineStation* h = magStation(t, station);
    return h ? ItrackxMagCalClear(h) : 0;
}

int QVD_stationMagMapStart(TrackerRecord* t, int station, float duration) {
    EngineStation* h = magStation(t, station);
    return h ? ItrackxMagMapStart(h, duration) : 0;
}

int QVD_stationMagMapStatus(TrackerRecord* t, MagMapStatusInfo* status, int station) {
    EngineStation* h = magStation(t, station);
    return h && status ? ItrackxMagMapStatus(h, status) : 0;
}

// The two unused arguments are still handed to the engine as they came, so their order must match
// ItrackxMagMapApply.
int QVD_stationMagMapApply(TrackerRecord* t, int station, int unused1, int unused2, float dip,
                           float field) {
    EngineStation* h = magStation(t, station);
    return h ? ItrackxMagMapApply(h, unused1, unused2, dip, field) : 0;
}

int QVD_stationMagMapClear(TrackerRecord* t, int station) {
    EngineStation* h = magStation(t, station);
    return h ? ItrackxMagMapClear(h) : 0;
}

int QVD_StationMagCalStart(int handle, int station, int mode, float duration) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? QVD_stationMagCalStart(t, station, mode, duration) : 0;
}

int QVD_StationMagCalStatus(int handle, MagCalStatusInfo* status, int station) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? QVD_stationMagCalStatus(t, status, station) : 0;
}

int QVD_StationMagCalCancel(int handle, int station) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? QVD_stationMagCalCancel(t, station) : 0;
}

int QVD_StationMagCalApply(int handle, int station) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    // Applying and clearing run under the halt, so a data call such as QVD_GetStnUrsData reports
    // nothing new meanwhile; start, status and cancel run without it. The record is looked up
    // first, so a bad handle never raises the halt. The lambda captures by reference, which holds
    // because underHalt runs it before returning.
    return t ? underHalt([&] { return QVD_stationMagCalApply(t, station); }) : 0;
}

int QVD_StationMagCalClear(int handle, int station) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? underHalt([&] { return QVD_stationMagCalClear(t, station); }) : 0;
}

int QVD_StationMagMapStart(int handle, int station, float duration) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? QVD_stationMagMapStart(t, station, duration) : 0;
}

int QVD_StationMagMapStatus(int handle, MagMapStatusInfo* status, int station) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? QVD_stationMagMapStatus(t, status, station) : 0;
}

int QVD_StationMagMapApply(int handle, int station, int unused1, int unused2, float dip,
                           float field) {
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? underHalt([&] {
        return QVD_stationMagMapApply(t, station, unused1, unused2, dip, field);
    })
             : 0;
}

int QVD_StationMagMapClear(int handle, int station) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? underHalt([&] { return QVD_stationMagMapClear(t, station); }) : 0;
}

// ---- Error list

int QVD_getErrorList(TrackerRecord* t, int32_t* count, int32_t* words, const char** texts) {
    // The two arrays must be present; count is passed on to the kind as given.
    if (!t || !words || !texts) return 0;
    return trackerKindOf(t)->getErrorList(t, count, words, texts);
}

int QVD_clearErrorList(TrackerRecord* t) { return t ? trackerKindOf(t)->clearErrorList(t) : 0; }

int QVD_GetErrorList(int handle, int32_t* count, int32_t* words, const char** texts) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? QVD_getErrorList(t, count, words, texts) : 0;
}

int QVD_ClearErrorList(int handle) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? QVD_clearErrorList(t) : 0;
}

// ---- Ultrasonic and diagnostic data

int QVD_getUrsData(TrackerRecord* t, int station, StationUrsData* data) {
    if (!data || !stationValid(t, station)) return 0;
    return trackerKindOf(t)->getUrsData(t, station, data);
}

int QVD_GetStnUrsData(int handle, int station, StationUrsData* data) {
    TrackerUse use(handle);
    if (use.busy()) return 1;   // as while halted: nothing new
    TrackerRecord* t = QVD_exportTracker(handle);
    // The order of these tests decides the answer: a handle without a record gives 0 even while
    // halted, whereas a halted tracker gives 1 and leaves data untouched. A result of 1 therefore
    // does not prove that data was filled.
    if (!t) return 0;
    if (haltIsUp()) return 1;
    return QVD_getUrsData(t, station, data);
}

// Single-station form: the station is fixed at 1, with the same results as the call it wraps.
int QVD_GetUrsData(int handle, StationUrsData* data) { return QVD_GetStnUrsData(handle, 1, data); }

int QVD_getDiagData(TrackerRecord* t, int station, StationDiagData* data) {
    // The flag is set by a right answer to QVD_SendValue and cleared again by QVD_GetValue, so
    // asking for a new challenge closes this call until that challenge is answered.
    if (!QVD_State.diagnosticsUnlocked || !data || !stationValid(t, station)) return 0;
    return trackerKindOf(t)->getDiagData(t, station, data);
}

int QVD_GetDiagData(int handle, int station, StationDiagData* data) {
    TrackerUse use(handle);
    if (use.busy()) return 1;   // as while halted: nothing new
    TrackerRecord* t = QVD_exportTracker(handle);
    if (!t) return 0;
    // The halt is tested before the unlocked flag, so a 1 returned here says nothing about whether
    // diagnostics are unlocked.
    if (haltIsUp()) return 1;
    return QVD_getDiagData(t, station, data);
}

// ---- Self test

const char* QVD_selfTest(TrackerRecord* t, int test, int* length) {
    // Set first, so that each refusal below returns null together with a length of 0.
    if (length) *length = 0;
    if (!t->hardware.selfTestAvailable) return nullptr;
    TrackerGuard guard;
    // A self test has no station argument, so station 1 serves for the guard's validity check.
    if (!trackerGuardEnter(t, 1, &guard)) return nullptr;
    const char* report = trackerKindOf(t)->selfTest(t, test, length);
    trackerGuardLeave(t, &guard);
    return report;
}

const char* QVD_SelfTest(int handle, int test, int* length) {
    TrackerUse use(handle);
    if (use.busy()) return nullptr;
    if (shmConnectionId) return nullptr;
    // A null record is not yet a failure here, unlike in the other calls: test 3 can still run
    // without a tracker.
    TrackerRecord* t = getTrackerPtr(handle);
    if (t) return QVD_selfTest(t, test, length);
    // Without a tracker only the engine's link report runs, and only after the handshake.
    if (test == 3 && QVD_State.diagnosticsUnlocked) return ItrackxSelfTest(nullptr, 3, length);
    return nullptr;
}

}  // extern "C"
