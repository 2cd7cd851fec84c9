/*
 * Speaks the text command language of the serial-type trackers, over a serial port or a TCP
 * socket. itSendCommand formats a command, notes whether it leaves a configuration change waiting
 * and sends it through sendRaw. Queries, apart from the wireless one, go through runQuery, which
 * takes text, attempts and time-out from a table and names a reply flag in the tracker record. The
 * record is the shared state: get functions query and then read it, and the tracker and station
 * set functions compare wanted settings with it before sending. Firmware version and model decide
 * which commands are used.
 */
#include "api/precision/command_layer.h"

#include "api/precision/record_framing.h"
#include "api/tracker_kinds.h"
#include "base/serial.h"
#include "base/text.h"
#include "base/timebase.h"
#include "base/utils.h"
#include "driver/socket.h"

#include <stdarg.h>
#include <string.h>

namespace {

// The tracker's queries: command, attempts, reply flag and time-out per attempt. Per-station
// flags sit at the flag index plus the station index; a time-out of 0 is the caller's.
enum Query {
    Q_SYSTEM_STATUS,
    Q_STATUS_RECORD,
    Q_SYSTEM_INFO,
    Q_STATION_INFO,
    Q_AUX_INFO,
    Q_SENSITIVITY,
    Q_IMU,
    Q_PREDICTION,
    Q_SENSOR_STATUS,
    Q_STATION_STATES,
    Q_OUTPUT_LIST,
    Q_TIP_OFFSETS,
    Q_CONFIG_LOCK,
    Q_ULT_TIMEOUT,
    Q_SYNC_PHASE,
    Q_SYNC_STATE,
    Q_SELF_TEST,
};

struct QuerySpec {
    const char* format;     // %c takes the station character, %d the self-test number
    int attempts;
    int flag;               // REPLY_... index
    bool perStationFlag;
    float timeout;
};

// Indexed by Query, so the rows must stay in its order. System status, status record and self-test
// have time-out 0 and take the caller's; for the other rows the table's value wins.
constexpr QuerySpec kQueries[] = {
    {"MS\r\n", 3, REPLY_SYSTEM_STATUS, false, 0.0f},
    {"S", 2, REPLY_STATUS_RECORD, false, 0.0f},
    {"MInfoSystem\r\n", 2, REPLY_SYSTEM_INFO, false, 2.0f},
    {"MInfoStation%c\r\n", 2, REPLY_STATION_INFO, false, 2.0f},
    {"MAuxInfo%c\r\n", 2, REPLY_AUX_INFO, false, 2.0f},
    {"MQ%c\r\n", 2, REPLY_SENSITIVITY, false, 2.0f},
    {"MCI%c\r\n", 2, REPLY_IMU_NUMBER, true, 2.0f},
    {"Mp%c\r\n", 2, REPLY_PREDICTION, false, 2.0f},
    {"Ms%c\r\n", 2, REPLY_SENSOR_STATUS, false, 2.0f},
    {nullptr, 2, REPLY_STATION_STATES, false, 2.0f},    // the text depends on the firmware
    {"O%c\r\n", 2, REPLY_OUTPUT_LIST, false, 2.0f},
    {"N%c\r\n", 2, REPLY_TIP_OFFSET, true, 2.0f},
    {"MConfigLockMode\r\n", 2, REPLY_CONFIG_LOCK, false, 2.0f},
    {"MU\r\n", 2, REPLY_ULT_TIMEOUT, false, 2.0f},
    {"MGP\r\n", 2, REPLY_SYNC_PHASE, false, 2.0f},
    {"MG\r\n", 2, REPLY_SYNC_STATE, false, 2.0f},
    {"MSystemTest%d\r\n", 1, REPLY_SELF_TEST, false, 0.0f},
};

// Firmware thresholds at which the tracker's command set changes.
constexpr float kFirmwareLongOutputList = 3.0f;     // "O" with item lists; IMU and sensitivity
constexpr float kFirmwareCompassMode = 3.016f;      // compass mode values; sync settings
constexpr float kFirmwareAuxInfo = 4.1f;
constexpr float kFirmwareStationInfo = 4.12f;

// Commands after which the tracker waits for "MCe"; a prefix with a length counts only for
// texts longer than it (the bare query forms change nothing).
struct ChangePrefix {
    const char* prefix;
    size_t longerThan;
};
// The lengths include the line ending. With it, MCI1 has 6 characters and is a mere query, while
// MCI1,5 has 8 and counts as a change.
constexpr ChangePrefix kChangingCommands[] = {
    {"MCC", 0}, {"MCc", 0}, {"MCf", 0}, {"MCi", 0}, {"MCm", 0},
    {"MCF", 7}, {"MCI", 6}, {"MCM", 8},
};
constexpr const char* kApplyingCommands[] = {"MCe", "MCx"};

// First characters of user commands that would switch the line's mode behind our back.
constexpr char kModeCommands[] = "CFOUcfou";

bool startsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Keeps configChanged in step with what is sent. Applying commands are tested first and clear it,
// changing commands set it, and other text leaves it alone, so an earlier change stays noted
// across them. Upper and lower case are different commands.
void noteConfigurationChange(TrackerRecord* t, const char* text) {
    for (const char* p : kApplyingCommands)
        if (startsWith(text, p)) {
            t->configChanged = 0;
            return;
        }
    size_t length = strlen(text);
    for (const ChangePrefix& c : kChangingCommands)
        if (startsWith(text, c.prefix) && length > c.longerThan) {
            t->configChanged = 1;
            return;
        }
}

// hardware.port counts from 1, the serial functions from 0. The result is whatever the transport
// returns, so callers test it for nonzero.
int sendRaw(TrackerRecord* t, const char* text, size_t length) {
    if (t->tcpConnected) return ws32utilSendData(t->tcpSocket, text, (int)length, 1);
    return serutilSendBuffer(t->hardware.port - 1, text, (unsigned)length, 0);
}

char stationChar(int station) { return num2char(station); }

bool stationIndexOk(int station) { return station >= 1 && station <= QVD_MAX_STATIONS; }

// Runs one query of the table for a station (or the self-test number).
int runQuery(TrackerRecord* t, Query q, int argument, float timeout = 0.0f) {
    const QuerySpec& spec = kQueries[q];
    int32_t* flag = &t->replyFlags[spec.flag];
    // Per-station flags lie side by side: station 3 uses the base index plus 2. The argument must
    // be at least 1 here, which stationQuery ensures.
    if (spec.perStationFlag) flag += argument - 1;
    if (spec.timeout > 0.0f) timeout = spec.timeout;
    char command[COMMAND_TEXT_LIMIT + 1];
    // This row has no format text, so it must be caught before the general case.
    if (q == Q_STATION_STATES)
        textCopy(command, t->hardware.firmwareVersion < kFirmwareLongOutputList ? "l\r\n" : "l*\r\n");
    else if (q == Q_SELF_TEST)
        textFormat(command, spec.format, argument);
    else
        textFormat(command, spec.format, stationChar(argument));
    // The finished text goes through %s, so nothing in it is taken as a format again.
    return itComQuery(t, spec.attempts, flag, timeout, "%s", command);
}

int stationQuery(TrackerRecord* t, Query q, int station) {
    if (!t || !stationIndexOk(station)) return 0;
    return runQuery(t, q, station);
}

int trackerQuery(TrackerRecord* t, Query q) { return t ? runQuery(t, q, 1) : 0; }

bool serialStation(TrackerRecord* t, int station) {
    return t && iSerialDevice(t) && stationValid(t, station);
}

float firmware(const TrackerRecord* t) { return t->hardware.firmwareVersion; }

void verboseResult(int verbose, int ok) {
    if (verbose) QVD_printf(nullptr, "%s\n", ok ? "done" : "failed");
}

// Keeps a value in the 16 bits that the station commands carry.
int asInt16(int32_t value) { return (int16_t)value; }

// The item codes of a station's output list for firmware 3.0 on, as the text after "O%c,".
void appendOutputItems(const TrackerRecord* t, const StationInfo& s, int station, char* out,
                       size_t size) {
    // Later items carry their own leading comma, so the coordinate group must come first and must
    // add something. A QV-400 with firmware 3.05, coordFrame 2 and only time stamps switched on
    // gives 38,39,21.
    const int model = t->hardware.model;
    const float fw = firmware(t);
    const bool positionModel = model == QVD_MODEL_QV400 || model == QVD_MODEL_QV700;
    auto add = [&](const char* items) { textAppend(out, size, items); };

    if (s.coordFrame == 2) {
        if (positionModel) add("38,");
        add("39");
    } else {
        if (positionModel || model == QVD_MODEL_QV1400) add("2,");
        add(s.angleFormat == 2 ? "11" : "4");
    }
    if (s.timeStamped) add(",21");
    if (s.motionData) {
        // On its own serial line this model gets item 31 alone; otherwise the firmware decides
        // which of the items below are added.
        if (model == QVD_MODEL_QV1400 && trackerKindOf(t)->ownLine == TRACKER_LINE_SERIAL) {
            add(",31");
        } else {
            if (fw > 4.22f) add(",29");
            if (fw > 4.1f) add(",33");
            add(",31,32");
            if (t->hardware.tipOffsets) add(",34");
        }
    }
    if (s.filterData && fw > 4.1f) add(",52,54");
    if ((positionModel || model == QVD_MODEL_QV1400) &&
        ((fw >= 3.021f && fw < 3.03f) || fw >= 3.11f))
        add(",40");
    if (model == QVD_MODEL_QV700) {
        // A set getAuxInputs is not enough for the auxiliary items: the station's hardware record
        // must also be valid and report inputs.
        const StationHardwareInfo& hw = t->stations[station - 1].hardware;
        if (fw >= 4.23f) add(",75");
        if (fw >= 4.25f) add(",76");
        if (s.getAuxInputs && hw.valid && hw.auxInputs > 0) add(",68,69,70,71");
        if (s.getInputs) add(",22,23");
        if (s.extraData) add(",43,44,45");
        if (s.getCameraData) add(",41,46,47,48,49");
    }
}

// What each item code of a reported output list says about the station's settings.
struct ItemSetting {
    int first, last;
    int32_t StationInfo::*field;
    int32_t value;
};
constexpr ItemSetting kItemSettings[] = {
    {4, 4, &StationInfo::angleFormat, 1},     {11, 11, &StationInfo::angleFormat, 2},
    {21, 21, &StationInfo::timeStamped, 1},   {22, 23, &StationInfo::getInputs, 1},
    {29, 34, &StationInfo::motionData, 1},    {38, 39, &StationInfo::coordFrame, 2},
    {41, 42, &StationInfo::getCameraData, 1}, {46, 49, &StationInfo::getCameraData, 1},
    {43, 45, &StationInfo::extraData, 1},     {52, 52, &StationInfo::filterData, 1},
    {54, 54, &StationInfo::filterData, 1},    {68, 71, &StationInfo::getAuxInputs, 1},
};

// Rebuilds the settings that the output list implies. They are reset first, because a list names
// only what is on; a negative code ends it. The list 2,11,21,-1 gives angleFormat 2 and
// timeStamped 1, and code 2 matches no row.
void settingsFromOutputList(StationRecord& st) {
    StationInfo& s = st.settings;
    s.timeStamped = s.getInputs = s.getAuxInputs = s.extraData = 0;
    s.getCameraData = s.motionData = s.filterData = 0;
    s.angleFormat = 1;
    s.coordFrame = 1;
    for (int code : st.outputList) {
        if (code < 0) break;
        for (const ItemSetting& item : kItemSettings)
            if (code >= item.first && code <= item.last) s.*item.field = item.value;
    }
}

// Sends the set-up of one station whose read-back differs from the wanted settings.
void sendStationSettings(TrackerRecord* t, const StationInfo& want, int station, int applyNow) {
    const char c = stationChar(station);
    const StationInfo& current = t->stations[station - 1].settings;
    iSerialSetOutputRecordList(t, &want, station);
    itSendCommand(t, "Mp%c,%d\r\n", c, asInt16(want.prediction));
    itSendCommand(t, "MQ%c,%d\r\n", c, asInt16(want.sensitivity));
    itSendCommand(t, "MF%c,%d\r\n", c, asInt16(want.enhancement));
    // Offsets are scaled by 100 for the tracker: 0.025 goes out as 2.500.
    if (t->hardware.tipOffsets)
        itSendCommand(t, "N%c,%.3f,%.3f,%.3f\r\n", c, want.tipOffset[0] * 100.0,
                      want.tipOffset[1] * 100.0, want.tipOffset[2] * 100.0);
    itSendCommand(t, want.state ? "l%c,1\r\n" : "l%c,0\r\n", c);
    // Older firmware is told only on or off, by the case of the letter; from 3.016 on the value
    // itself is sent.
    if (firmware(t) < kFirmwareCompassMode)
        itSendCommand(t, want.compass ? "MH%c\r\n" : "Mh%c\r\n", c);
    else
        itSendCommand(t, "MH%c,%d\r\n", c, want.compass);
    // Going to -1 sends MCi with the old number, a positive number sends MCI with the new one; a
    // change to 0 sends nothing.
    if (want.imuNumber != current.imuNumber) {
        bool sent = false;
        if (want.imuNumber == -1 && current.imuNumber >= 1)
            sent = itSendCommand(t, "MCi%c,%d\r\n", c, current.imuNumber) != 0;
        else if (want.imuNumber > 0)
            sent = itSendCommand(t, "MCI%c,%d\r\n", c, want.imuNumber) != 0;
        if (sent) {
            // iSerialApplyConfiguration acts only on a noted change, and the MCi or MCI above has
            // already set that mark through itSendCommand. Without applyNow the change waits, so
            // one later MCe can cover several stations.
            if (applyNow)
                iSerialApplyConfiguration(t, 0);
            else
                t->configChanged = 1;
        }
    }
    if (want.modeCommand) itSendCommand(t, "MD1,%d\r\n", 13);
}

}  // namespace

extern "C" {

// Returns 0 for null arguments or a text too long for the buffer, else the transport's result,
// which need not be 1.
int itSendCommand(TrackerRecord* tracker, const char* format, ...) {
    if (!tracker || !format) return 0;
    char text[COMMAND_TEXT_LIMIT + 1];
    va_list args;
    va_start(args, format);
    int fit = textFormatV(text, sizeof text, format, args);
    va_end(args);
    // A cut command would be another command to the tracker: refuse it whole.
    if (!fit) return 0;
    noteConfigurationChange(tracker, text);
    return sendRaw(tracker, text, strlen(text));
}

// A single character goes out bare, like the P and C sent elsewhere here; longer texts get their
// line ending added, so callers leave it off. Empty text succeeds with nothing sent. The text is
// passed as an argument, so its percent signs stay plain characters.
int iSerialSendCommand(TrackerRecord* tracker, const char* text) {
    if (!tracker || !text || !iSerialDevice(tracker)) return 0;
    size_t length = strlen(text);
    if (length == 0) return 1;
    if (length < 2) return itSendCommand(tracker, "%c", text[0]) ? 1 : 0;
    return itSendCommand(tracker, "%s\r\n", text) ? 1 : 0;
}

int iSerialAllowUserCommand(TrackerRecord* tracker, const char* text) {
    if (!tracker || !text || !iSerialDevice(tracker)) return 0;
    // strchr also finds the terminating zero, so without the first test an empty text would count
    // as a mode command. Only the first character is judged.
    return text[0] && strchr(kModeCommands, text[0]) ? 0 : 1;
}

// Sends a poll unless one is still being answered. The next goes out once as many records as
// active stations have come in, or after 0.1 s: with 3 stations and 2 records after 0.05 s nothing
// is sent. In continuous mode no poll is needed, so it returns 1 at once.
int iSerialRequestTrackerUpdate(TrackerRecord* tracker) {
    if (!tracker || !iSerialDevice(tracker)) return 0;
    if (tracker->continuousMode) return 1;
    double now = iGetTime();
    if (tracker->recordsSincePoll < tracker->activeStations &&
        now - tracker->lastPollTime <= 0.1)
        return 1;
    itSendCommand(tracker, "P");
    tracker->lastPollTime = now;
    tracker->recordsSincePoll = 0;
    return 1;
}

// Refreshes the system status and derives the model from systemDigit. An unset model first becomes
// QV-400; bit 0x04 then gives QV-200 and beats bit 0x10, which gives QV-700, so 0x14 ends as
// QV-200. With neither bit a known model is kept.
int itComUpdateIntrackSystemStat(TrackerRecord* tracker, float timeout) {
    if (!tracker) return 0;
    // Without a reply nothing is known about the model: it stays as it was.
    if (!runQuery(tracker, Q_SYSTEM_STATUS, 1, timeout)) return 0;
    HardwareInfo& hw = tracker->hardware;
    if (hw.model == QVD_MODEL_NONE) hw.model = QVD_MODEL_QV400;
    if (tracker->systemDigit & 0x04)
        hw.model = QVD_MODEL_QV200;
    else if (tracker->systemDigit & 0x10)
        hw.model = QVD_MODEL_QV700;
    tracker->tracker.ledEnable = tracker->statusFlags[2];
    return 1;
}

int itComUpdateStatusRecord(TrackerRecord* tracker, float timeout) {
    return tracker ? runQuery(tracker, Q_STATUS_RECORD, 1, timeout) : 0;
}
int itComUpdateSystemInfo(TrackerRecord* tracker) { return trackerQuery(tracker, Q_SYSTEM_INFO); }
int itComUpdateStationInfo(TrackerRecord* tracker, int station) {
    return stationQuery(tracker, Q_STATION_INFO, station);
}
int itComUpdateAuxInfo(TrackerRecord* tracker, int station) {
    return stationQuery(tracker, Q_AUX_INFO, station);
}
int itComUpdateSensitivityVal(TrackerRecord* tracker, int station) {
    return stationQuery(tracker, Q_SENSITIVITY, station);
}
int itComUpdateImu(TrackerRecord* tracker, int station) {
    return stationQuery(tracker, Q_IMU, station);
}
int itComUpdatePredictionString(TrackerRecord* tracker, int station) {
    return stationQuery(tracker, Q_PREDICTION, station);
}
int itComUpdateSensorStat(TrackerRecord* tracker, int station) {
    return stationQuery(tracker, Q_SENSOR_STATUS, station);
}
int itComUpdateStationStat(TrackerRecord* tracker) {
    return trackerQuery(tracker, Q_STATION_STATES);
}
int itComUpdateOutputList(TrackerRecord* tracker, int station) {
    return stationQuery(tracker, Q_OUTPUT_LIST, station);
}
int itComUpdateTipOffsetRecord(TrackerRecord* tracker, int station) {
    // Station 0 is taken as station 1 for this query.
    return stationQuery(tracker, Q_TIP_OFFSETS, station == 0 ? 1 : station);
}
int itComUpdateConfigLockModeRecord(TrackerRecord* tracker) {
    return trackerQuery(tracker, Q_CONFIG_LOCK);
}
int itComUpdateUrsTimeoutRecord(TrackerRecord* tracker) {
    return trackerQuery(tracker, Q_ULT_TIMEOUT);
}
int itComUpdateSyncPhase(TrackerRecord* tracker) { return trackerQuery(tracker, Q_SYNC_PHASE); }
int itComUpdateSyncState(TrackerRecord* tracker) { return trackerQuery(tracker, Q_SYNC_STATE); }

// Has its own flag array and port numbering, so it calls itComQuery directly: station 3 uses flag
// index 2 and asks for port 2. wirelessQueryStation is stored first, so it is in place before a
// reply can arrive.
int itComUpdateWirelessStatus(TrackerRecord* tracker, int station) {
    if (!tracker || !stationIndexOk(station)) return 0;
    // The tracker numbers its ports from 0: station 1 is asked as '0'.
    tracker->wirelessQueryStation = station;
    int32_t* flag = &tracker->wirelessReplyFlags[station - 1];
    return itComQuery(tracker, 2, flag, 2.0f, "MWGetInfo%c,0\r\n", stationChar(station - 1));
}

// The selfTestText buffer must be set beforehand. The test number is not range-checked; it goes
// into the command text, never into an index.
int itComUpdateSelfTestRecord(TrackerRecord* tracker, int test, float timeout) {
    if (!tracker || !tracker->selfTestText) return 0;
    return runQuery(tracker, Q_SELF_TEST, test, timeout);
}

// Refreshes the record from the tracker, then copies values into info. Fields that are not read
// stay as the caller left them, so info should be filled beforehand. The result is that of the
// last query made.
int iSerialGetTrackerConfig(TrackerRecord* tracker, TrackerInfo* info, int verbose) {
    if (!tracker || !info || !iSerialDevice(tracker)) return 0;
    if (verbose) QVD_printf(nullptr, "Reading tracker system information ... ");
    int ok = itComUpdateStatusRecord(tracker, 1.0f);
    ok = itComUpdateIntrackSystemStat(tracker, 1.0f);
    const TrackerInfo& current = tracker->tracker;
    info->ledEnable = current.ledEnable;
    bool skipRest = false;
    if (firmware(tracker) >= kFirmwareCompassMode) {
        int state = ok = itComUpdateSyncState(tracker);
        if (state) {
            int phase = ok = itComUpdateSyncPhase(tracker);
            if (phase) {
                info->syncState = current.syncState;
                info->syncRate = current.syncRate;
                info->syncPhase = current.syncPhase;
            }
        } else {
            // No answer to the sync query ends the read: the time-out and firmware version are not
            // filled in, and the result is 0.
            skipRest = true;
        }
    }
    if (!skipRest) {
        if (tracker->hardware.ultTimeoutAvailable) {
            ok = itComUpdateUrsTimeoutRecord(tracker);
            info->ultTimeout = current.ultTimeout;
        }
        info->firmwareVersion = tracker->hardware.firmwareVersion;
    }
    verboseResult(verbose, ok);
    return ok;
}

int iSerialSetTrackerConfig(TrackerRecord* tracker, const TrackerInfo* info, int verbose) {
    if (!tracker || !info || !iSerialDevice(tracker)) return 0;
    // Compares all bytes, including fields that are not sent, so info should start as a copy of
    // the current settings. An equal one returns 1 with nothing sent.
    if (memcmp(info, &tracker->tracker, sizeof *info) == 0) return 1;
    const bool ultTimeout = tracker->hardware.ultTimeoutAvailable != 0;
    // "MU" carries one byte: a larger time-out would reach the tracker as another value.
    if (ultTimeout && (info->ultTimeout < 0 || info->ultTimeout > 255)) return 0;
    if (verbose) QVD_printf(nullptr, "Sending tracker configuration ... ");
    if (firmware(tracker) >= kFirmwareCompassMode) {
        itSendCommand(tracker, "MG%d,%.2f\r\n", info->syncState, (double)info->syncRate);
        itSendCommand(tracker, "MGP%d\r\n", info->syncPhase);
    }
    itSendCommand(tracker, "ML%d\r\n", info->ledEnable ? 1 : 0);
    if (ultTimeout) itSendCommand(tracker, "MU%d\r\n", info->ultTimeout);
    if (verbose) QVD_printf(nullptr, "done\n");
    return 1;
}

// Ends the set-up that iSerialConfigureDefaults began: C restarts the continuous output that c had
// stopped. The read-back refreshes the record; scratch itself is dropped.
int iSerialConfigureTracker(TrackerRecord* tracker, int verbose) {
    if (!tracker || !iSerialDevice(tracker)) return 0;
    if (verbose) QVD_printf(nullptr, "Finalizing tracker configuration ... ");
    itSendCommand(tracker, "f");
    itSendCommand(tracker, "u");
    itSendCommand(tracker, "C");
    TrackerInfo scratch = tracker->tracker;
    int ok = iSerialGetTrackerConfig(tracker, &scratch, 0);
    verboseResult(verbose, ok);
    return ok;
}

// Sends MCe for a noted change and waits until the tracker answers again. The mark needs no
// clearing here, since itSendCommand drops it on seeing MCe.
int iSerialApplyConfiguration(TrackerRecord* tracker, int verbose) {
    if (!tracker || !iSerialDevice(tracker)) return 0;
    if (!tracker->configChanged) return 1;
    if (verbose)
        QVD_printf(nullptr, "Tracker configration changed, sending MCe command to apply ... ");
    itSendCommand(tracker, "MCe\r\n");
    double start = iGetTime();
    int ok;
    // Asks at least once and starts no new query after 7 s; the last one may run past that.
    do {
        ok = itComUpdateIntrackSystemStat(tracker, 0.5f);
    } while (!ok && iGetTime() - start < 7.0);
    if (verbose) QVD_printf(nullptr, ok ? "done\n" : "failed\n");
    return ok;
}

int iSerialConfigureDefaults(TrackerRecord* tracker) {
    if (!tracker || !iSerialDevice(tracker)) return 0;
    // Set although c stops the stream: it records the wanted mode, and iSerialConfigureTracker
    // sends C once the set-up is done.
    tracker->continuousMode = 1;
    itSendCommand(tracker, "c");
    int stations = tracker->hardware.maxStations;
    if (stations > QVD_MAX_STATIONS) stations = QVD_MAX_STATIONS;
    for (int n = 1; n <= stations; ++n) {
        StationRecord& st = tracker->stations[n - 1];
        const bool qv700 = tracker->hardware.model == QVD_MODEL_QV700;
        st.settings.getInputs = qv700 ? 1 : 0;
        st.settings.getAuxInputs = qv700 && st.hardware.auxInputs > 0 ? 1 : 0;
        iSerialSetOutputRecordList(tracker, &st.settings, n);
    }
    itSendCommand(tracker, "MD1,0\r\n");
    return 1;
}

int iSerialSetOutputRecordList(TrackerRecord* tracker, const StationInfo* settings,
                               int station) {
    if (!settings || !serialStation(tracker, station)) return 0;
    const char c = stationChar(station);
    // Before 3.0 the list is fixed but for the angle item; from 3.0 on it is built from the
    // settings.
    if (firmware(tracker) < kFirmwareLongOutputList) {
        itSendCommand(tracker, "O%c,2,%d,1\r\n", c, settings->angleFormat == 2 ? 11 : 4);
    } else {
        char items[COMMAND_TEXT_LIMIT + 1] = "";
        appendOutputItems(tracker, *settings, station, items, sizeof items);
        itSendCommand(tracker, "O%c,%s,1\r\n", c, items);
    }
    // Reads the list back into the record, from which iSerialGetStationConfig derives settings.
    // The result tells whether the tracker answered, not whether it took each item.
    return itComUpdateOutputList(tracker, station);
}

// Each query runs only if the one before succeeded, and the values land in the station's record,
// not in an argument. Older firmware is not asked for IMU number and sensitivity, so both are set
// to 1.
int iSerialGetStationConfig(TrackerRecord* tracker, int station, int verbose) {
    if (!serialStation(tracker, station)) return 0;
    if (verbose) QVD_printf(nullptr, "Reading configuration for station %d ... ", station);
    StationRecord& st = tracker->stations[station - 1];
    int ok = itComUpdateOutputList(tracker, station);
    settingsFromOutputList(st);
    if (ok) ok = itComUpdateStationStat(tracker);
    if (ok) ok = itComUpdateSensorStat(tracker, station);
    if (ok) ok = itComUpdatePredictionString(tracker, station);
    if (firmware(tracker) >= kFirmwareLongOutputList) {
        if (ok) ok = itComUpdateImu(tracker, station);
        if (ok) ok = itComUpdateSensitivityVal(tracker, station);
        if (ok && tracker->hardware.tipOffsets) ok = itComUpdateTipOffsetRecord(tracker, station);
    } else {
        st.settings.imuNumber = 1;
        st.settings.sensitivity = 1;
    }
    StationHardwareInfo scratch;
    // Called to fill the station's hardware record; neither the copy nor the result is used.
    iSerialGetStationInfo(tracker, &scratch, station);
    verboseResult(verbose, ok);
    return ok;
}

int iSerialSetStationConfig(TrackerRecord* tracker, const StationInfo* settings, int station,
                            int verbose, int applyNow) {
    if (!settings || !serialStation(tracker, station)) return 0;
    // A running stream is stopped for the exchange. Each return from here on must go through
    // finish, or the stream would stay stopped.
    const bool continuous = tracker->continuousMode != 0;
    if (continuous) itSendCommand(tracker, "c");
    auto finish = [&](int result) {
        if (continuous) itSendCommand(tracker, "C");
        return result;
    };
    // The read-back makes the comparison below one against the tracker's present state, not
    // against an old copy.
    if (!iSerialGetStationConfig(tracker, station, 0)) return finish(0);
    if (memcmp(settings, &tracker->stations[station - 1].settings, sizeof *settings) == 0)
        return finish(1);
    if (verbose) QVD_printf(nullptr, "Sending configuration for station %d ... ", station);
    sendStationSettings(tracker, *settings, station, applyNow);
    if (verbose) QVD_printf(nullptr, "done\n");
    return finish(1);
}

// Queries the tracker until a reply has come once; infoRead then stops further questions. The
// result is 1 even when nothing was learned, so callers must look at valid, which here only an
// auxiliary reply sets.
int iSerialGetStationInfo(TrackerRecord* tracker, StationHardwareInfo* info, int station) {
    if (!info || !serialStation(tracker, station)) return 0;
    StationRecord& st = tracker->stations[station - 1];
    if (!st.hardware.valid && !st.infoRead) {
        const float fw = firmware(tracker);
        int got = 0;
        if (fw >= kFirmwareStationInfo) got |= itComUpdateStationInfo(tracker, station);
        if (fw >= kFirmwareAuxInfo && itComUpdateAuxInfo(tracker, station)) {
            st.hardware.valid = 1;
            got = 1;
        }
        if (got) st.infoRead = 1;
    }
    *info = st.hardware;
    return 1;
}

int iSerialGetPortWirelessInfo(TrackerRecord* tracker, int station, PortWirelessInfo* info) {
    if (!info || !serialStation(tracker, station)) return 0;
    if (!itComUpdateWirelessStatus(tracker, station)) return 0;
    *info = tracker->wireless[station - 1];
    return 1;
}

// Upper case sets, lower case clears. statusFlags[1] exchanges the B and MB forms: setting station
// 2 sends MB2 normally and B2 when the flag is on.
int iSerialBoresight(TrackerRecord* tracker, int station, int set) {
    if (!serialStation(tracker, station)) return 0;
    const bool swapped = tracker->statusFlags[1] != 0;
    const char* format = swapped ? (set ? "B%c\r\n" : "b%c\r\n") : (set ? "MB%c\r\n" : "Mb%c\r\n");
    itSendCommand(tracker, format, stationChar(station));
    return 1;
}

// The mirror image of iSerialBoresight: each uses the form the other does not, so the two must be
// changed together.
int iSerialBoresightYaw(TrackerRecord* tracker, int station, int set) {
    if (!serialStation(tracker, station)) return 0;
    const bool swapped = tracker->statusFlags[1] != 0;
    const char* format = swapped ? (set ? "MB%c\r\n" : "Mb%c\r\n") : (set ? "B%c\r\n" : "b%c\r\n");
    itSendCommand(tracker, format, stationChar(station));
    return 1;
}

int iSerialBoresightReferenced(TrackerRecord* tracker, int station, float yaw, float pitch,
                               float roll) {
    if (!serialStation(tracker, station)) return 0;
    // The reference angles must reach the tracker before the boresight command that follows.
    itSendCommand(tracker, "G%c,%.2f,%.2f,%.2f\r\n", stationChar(station), (double)yaw,
                  (double)pitch, (double)roll);
    return iSerialBoresight(tracker, station, 1);
}

// The station's own byte count sets the length: missing bytes go out as 0 and surplus ones are
// dropped. With 4 output bytes, the input 7,9 for station 1 becomes MAuxWrite1,7,9,0,0.
int iSerialAuxOutput(TrackerRecord* tracker, int station, const uint8_t* bytes, int count) {
    if (!serialStation(tracker, station)) return 0;
    int n = tracker->stations[station - 1].hardware.auxOutputBytes;
    if (n <= 0) return 0;
    if (n > AUX_OUTPUT_BYTES_LIMIT) n = AUX_OUTPUT_BYTES_LIMIT;
    if (!bytes || count < 0) count = 0;
    char text[COMMAND_TEXT_LIMIT + 1];
    textFormat(text, "MAuxWrite%c", stationChar(station));
    for (int i = 0; i < n; ++i) {
        char value[8];
        textFormat(value, ",%d", i < count ? bytes[i] : 0);
        textAppend(text, value);
    }
    return itSendCommand(tracker, "%s\r\n", text) ? 1 : 0;
}

// Returns the record's own buffer, which the caller must not free and a later test may overwrite.
// length is zeroed first, so each null result comes with 0. The one attempt may take up to 30 s.
const char* iSerialSelfTest(TrackerRecord* tracker, int test, int* length) {
    if (length) *length = 0;
    if (!tracker || !iSerialDevice(tracker) || !tracker->selfTestText) return nullptr;
    if (!itComUpdateSelfTestRecord(tracker, test, 30.0f)) return nullptr;
    if (length) *length = (int)strlen(tracker->selfTestText);
    return tracker->selfTestText;
}

}  // extern "C"
