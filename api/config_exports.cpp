/*
 * Carries the public calls for settings, ports, PSE tables, saved configurations, commands and
 * auxiliary output to the code that does the work. Most calls that name a handle take the
 * tracker's mark, look up its record, check the pointers and pass the record to an internal
 * operation, which uses the tracker kind's table or the engine. The calls on State structures
 * convert to the Info form, go through the matching export and convert back; that inner call
 * passes the mark because this thread already holds it. A tracker in use by another call gives 0.
 */
#include "api/config_exports.h"

#include "api/bridge/bridge_config.h"
#include "api/bridge/pse_commands.h"
#include "api/close.h"
#include "api/config_files.h"
#include "api/precision/command_layer.h"
#include "api/records.h"
#include "api/tracker_kinds.h"
#include "api/tracker_ops.h"
#include "base/log.h"
#include "base/timebase.h"

#include <stdio.h>
#include <string.h>

namespace {

bool pseTracker(const TrackerRecord* t) { return t && trackerKindOf(t)->hasPseTable(t) != 0; }
// A negative limit becomes 0 before the cast; -1 would otherwise turn into the largest unsigned
// number.
unsigned pseLimit(const TrackerRecord* t) {
    return t->hardware.pseLimit > 0 ? static_cast<unsigned>(t->hardware.pseLimit) : 0u;
}

// Station numbers of the engine's commands are one digit.
int commandStation(char c) { return c - '0'; }

// Writes back the settings kept at open, clears the PSE table, saves the configuration file
// and applies the ini file; false when a step failed (a missing ini file is no failure).
bool restoreEngineDefaults(TrackerRecord* t) {
    // The setter takes a non-const pointer, so it gets a copy and the settings kept from open stay
    // out of its reach. The station loop does the same.
    TrackerInfo tracker = t->defaultTracker;
    bool ok = QVD_setTrackerConfig(t, &tracker, 0) == 1;
    // A station that fails only clears the result; the remaining stations are still restored.
    for (int s = 1; s <= t->hardware.maxStations && s <= QVD_MAX_STATIONS; ++s) {
        StationInfo settings = t->defaultStations[s - 1];
        if (QVD_setStationConfig(t, &settings, s, 0, 1) != 1) ok = false;
    }
    // This edits the table in the record, so it has to run before QVD_setPseConfig hands that same
    // table to the engine.
    QVD_procPseConfigCmd(&t->pse, "MCC\r\n", pseLimit(t));
    if (pseTracker(t) && QVD_setPseConfig(t, &t->pse) != 1) ok = false;
    // Saving comes before the ini file is read, so the saved file holds the restored defaults
    // without the ini file's changes.
    if (QVD_saveToFile(t, 1, 0) != 1) ok = false;
    QVD_configureFromFile(t, nullptr, 0, 0);    // the ini file is optional
    if (QVD_configureTracker(t, 0) != 1) ok = false;
    return ok;
}

}  // namespace

extern "C" {

// ---- Tracker settings

int QVD_SetTrackerConfig(int handle, TrackerInfo* info, int verbose) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t && info ? QVD_setTrackerConfig(t, info, verbose) : 0;
}

// No mark is taken here, unlike in the setter above, so this function does not itself turn the
// caller away while another call is using the tracker.
int QVD_GetCommInfo(int handle, TrackerInfo* info) {
    TrackerRecord* t = QVD_exportTracker(handle);
    return t && info ? QVD_getCommInfo(t, info) : 0;
}

// The local settings start from the record, so state is filled from defined values even when the
// inner call fails and 0 is returned.
int QVD_GetTrackerState(int handle, TrackerStateInfo* state, int verbose) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = getTrackerPtr(handle);
    if (!t || !state) return 0;
    TrackerInfo info = t->tracker;
    int result = QVD_GetTrackerConfig(handle, &info, verbose);
    QVD_trackerInfoToState(&info, state);
    return result;
}

// Starting from the record's settings lets any field the conversion does not write keep its
// current value. The caller's structure is rewritten from the local settings afterwards, also when
// the setter returned 0.
int QVD_SetTrackerState(int handle, TrackerStateInfo* state, int verbose) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = getTrackerPtr(handle);
    if (!t || !state) return 0;
    TrackerInfo info = t->tracker;
    QVD_trackerStateToInfo(state, &info);
    int result = QVD_SetTrackerConfig(handle, &info, verbose);
    QVD_trackerInfoToState(&info, state);
    return result;
}

int QVD_GetCommState(int handle, TrackerStateInfo* state) {
    TrackerRecord* t = getTrackerPtr(handle);
    if (!t || !state) return 0;
    TrackerInfo info = t->tracker;
    int result = QVD_GetCommInfo(handle, &info);
    QVD_trackerInfoToState(&info, state);
    return result;
}

// ---- Station settings

int QVD_SetStationConfig(int handle, StationInfo* settings, int station, int verbose) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t && settings ? QVD_setStationConfig(t, settings, station, verbose, 1) : 0;
}

// The station is checked before it is used as an index: stations count from 1, the array from 0.
int QVD_GetStationState(int handle, StationStateInfo* state, int station, int verbose) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = getTrackerPtr(handle);
    if (!t || !state || !stationValid(t, station)) return 0;
    StationInfo info = t->stations[station - 1].settings;
    int result = QVD_GetStationConfig(handle, &info, station, verbose);
    QVD_stationInfoToState(&info, state);
    return result;
}

int QVD_SetStationState(int handle, StationStateInfo* state, int station, int verbose) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = getTrackerPtr(handle);
    if (!t || !state || !stationValid(t, station)) return 0;
    StationInfo info = t->stations[station - 1].settings;
    QVD_stationStateToInfo(state, &info);
    int result = QVD_SetStationConfig(handle, &info, station, verbose);
    QVD_stationInfoToState(&info, state);
    return result;
}

// ---- Hardware and ports

int QVD_getPortInfo(int port, PortInfo* info) { return ItrackxGetPortInfo(port, info); }

// Port information is refused while shmConnectionId is set.
int QVD_GetPortInfo(int port, PortInfo* info) {
    return !shmConnectionId && info ? QVD_getPortInfo(port, info) : 0;
}

int QVD_getPortWirelessInfo(TrackerRecord* t, int number, PortWirelessInfo* info) {
    if (!t) return ItrackxGetPortWirelessInfo(number, info);
    if (!stationValid(t, number)) return 0;
    PortWirelessInfo& wireless = t->wireless[number - 1];
    // The entry is cleared and the channel set to -1 before the kind fills it, so a kind that
    // writes nothing leaves no values from an earlier query. For a valid station the caller
    // receives the entry whatever the result; for an invalid one info is untouched.
    memset(&wireless, 0, sizeof wireless);
    wireless.channel = -1;
    int result = trackerKindOf(t)->portWireless(t, number, &wireless);
    *info = wireless;
    return result;
}

// A handle without a record is no error here: the null pointer makes number a port instead of a
// station.
int QVD_GetPortWirelessInfo(int handle, int number, PortWirelessInfo* info) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    if (shmConnectionId || !info) return 0;
    return QVD_getPortWirelessInfo(getTrackerPtr(handle), number, info);
}

// ---- PSE table

int QVD_getPseConfig(TrackerRecord* t, TrackerPseConfig* table) {
    if (!pseTracker(t) || !ItrackxGetPseConfig(t, table)) return 0;
    // Callers may pass the record's own table, which then needs no copy.
    if (table != &t->pse) t->pse = *table;
    return 1;
}

// After the engine takes the table it is read back, so the record holds the engine's version and
// not the caller's. The result is also 0 when only the read-back fails.
int QVD_setPseConfig(TrackerRecord* t, const TrackerPseConfig* table) {
    if (!pseTracker(t) || !ItrackxSetPseConfig(t, table)) return 0;
    return ItrackxGetPseConfig(t, &t->pse) ? 1 : 0;
}

int QVD_GetPseConfig(int handle, TrackerPseConfig* table) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t && table ? QVD_getPseConfig(t, table) : 0;
}

int QVD_SetPseConfig(int handle, TrackerPseConfig* table) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t && table ? QVD_setPseConfig(t, table) : 0;
}

int QVD_applyConfiguration(TrackerRecord* t, int verbose) {
    return trackerKindOf(t)->applyConfiguration(t, verbose);
}

// ---- Saved configurations

int QVD_ConfigureFromFile(int handle, const char* path, int verbose) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? QVD_configureFromFile(t, path, 0, verbose) : 0;
}

int QVD_configSave(TrackerRecord* t) { return trackerKindOf(t)->saveConfig(t); }

int QVD_configPowerup(TrackerRecord* t) { return trackerKindOf(t)->powerupConfig(t); }

int QVD_configDefaults(TrackerRecord* t) { return trackerKindOf(t)->defaultsConfig(t); }

// The saved file is applied first and the ini file second, so a key in both ends with the ini
// value. Only the saved file decides the result. One raise of the halt spans both reads, so device
// reading does not resume between them.
int QVD_engineConfigPowerup(TrackerRecord* t) {
    haltRaise();
    int result = QVD_configureFromFile(t, nullptr, 1, 0);
    QVD_configureFromFile(t, nullptr, 0, 0);    // the ini file is optional
    haltLower();
    return result;
}

int QVD_engineConfigDefaults(TrackerRecord* t) {
    haltRaise();
    bool ok = restoreEngineDefaults(t);
    haltLower();
    return ok ? 1 : 0;
}

int QVD_ConfigSave(int handle) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? QVD_configSave(t) : 0;
}

int QVD_ConfigPowerup(int handle) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? QVD_configPowerup(t) : 0;
}

int QVD_ConfigDefaults(int handle) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? QVD_configDefaults(t) : 0;
}

// ---- Commands

int QVD_allowUserCommand(TrackerRecord* t, const char* text) {
    return text ? trackerKindOf(t)->allowCommand(t, text) : 0;
}

int QVD_sendCommand(TrackerRecord* t, const char* text) {
    return text ? trackerKindOf(t)->sendCommand(t, text) : 0;
}

// The order of the tests matters: "M*r" must be tried before the general 'M' branch. "M*r5" sets
// the count to 5, while "M*r" without a number falls through to the PSE commands.
int QVD_procConfigCmd(TrackerRecord* t, const char* text) {
    if (!text) return 0;
    int count = 0;
    if (strncmp(text, "M*r", 3) == 0 && sscanf(text + 3, "%d", &count) == 1)
        return ItrackxSetSchNoRepeatCount(t, count);
    if (text[0] == 'M') return QVD_procPseConfigCmd(&t->pse, text, pseLimit(t));
    if (text[0] == 'R') {
        // Only the character after 'R' is read: "R2" gives '2' - '0' = 2, and a bare "R" gives
        // -48, which is left to stationValid to judge.
        int station = commandStation(text[1]);
        return stationValid(t, station) ? ItrackxResetAlignmentRef(t, station) : 0;
    }
    if (text[0] == 'A') {
        char c = 0;
        float v[9];
        // All ten conversions must succeed, since v has no initial values. "A1,100,0,0,..." with
        // nine numbers sets station 1 with a first value of 1.0 after scaling.
        if (sscanf(text, "A%c,%f,%f,%f,%f,%f,%f,%f,%f,%f", &c, &v[0], &v[1], &v[2], &v[3], &v[4],
                   &v[5], &v[6], &v[7], &v[8]) != 10)
            return 0;
        int station = commandStation(c);
        if (!stationValid(t, station)) return 0;
        for (float& x : v) x *= 0.01f;     // centimetres to metres
        return ItrackxSetAlignmentRef(t, v, station);
    }
    // Text that starts with none of these letters is accepted without any action.
    return 1;
}

// Splits the text at each line end, drops spaces and tabs, and sends the lines the tracker allows.
// "MCC\r\nR 1" yields "MCC", an empty line between '\r' and '\n' that is skipped, and "R1", which
// the closing zero ends. The result is 1 once the script has been walked through, even if lines
// were refused.
int QVD_SendScript(int handle, const char* text) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    if (!t || !text) return 0;
    char line[SCRIPT_LINE_LIMIT + 1];
    size_t length = 0;
    bool tooLong = false;
    for (const char* p = text;; ++p) {
        char c = *p;
        if (c == '\r' || c == '\n' || c == '\0') {
            line[length] = '\0';
            // A cut line would be another command to the tracker: it is not sent at all.
            if (tooLong)
                logFormat("Script line longer than %d characters not sent: %.20s...\n",
                          SCRIPT_LINE_LIMIT, line);
            else if (length && QVD_allowUserCommand(t, line)) {
                // The pause applies only to lines that are sent, and the mark is held throughout:
                // 20 such lines keep the tracker in use for at least a second.
                iDelay(SCRIPT_LINE_PAUSE);
                QVD_sendCommand(t, line);
            }
            length = 0;
            tooLong = false;
            if (c == '\0') break;
        } else if (c != ' ' && c != '\t') {
            // At most 135 characters are stored, which leaves the last byte of line for the
            // terminator.
            if (length < SCRIPT_LINE_LIMIT)
                line[length++] = c;
            else
                tooLong = true;
        }
    }
    return 1;
}

// ---- Auxiliary output

int QVD_auxOutput(TrackerRecord* t, int station, const uint8_t* bytes, int count) {
    // The station check must come first, as the next test indexes the array with it.
    if (!bytes || !stationValid(t, station) || !t->stations[station - 1].hardware.auxOutputBytes)
        return 0;
    // A successful enter raises busy and the halt, so each path after it has to reach
    // trackerGuardLeave with the same guard.
    TrackerGuard guard;
    if (!trackerGuardEnter(t, station, &guard)) return 0;
    int result = trackerKindOf(t)->auxOutput(t, station, bytes, count);
    trackerGuardLeave(t, &guard);
    return result;
}

int QVD_AuxOutput(int handle, int station, const uint8_t* bytes, int count) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = QVD_exportTracker(handle);
    return t ? QVD_auxOutput(t, station, bytes, count) : 0;
}

}  // extern "C"
