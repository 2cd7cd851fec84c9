/*
 * Picks, from a tracker's hardware description, one constant row of function pointers that says
 * how that sort of tracker is serviced, configured, aligned and closed. Small adapters give the
 * engine bridge, serial, TCP, UDP and USB calls one common signature per slot, dropping arguments
 * a call has no use for. complete() fills the slots a row leaves empty, so a caller can call
 * through them without testing for null. Rows hold no tracker state: that lives in the
 * TrackerRecord passed to each call, including alignment requests kept until a station has
 * delivered its first record.
 */
#include "api/tracker_kinds.h"

#include "api/bridge/bridge_config.h"
#include "api/bridge/bridge_open.h"
#include "api/close.h"
#include "api/config_exports.h"
#include "api/config_files.h"
#include "api/hid/hid.h"
#include "api/orvex/orvex.h"
#include "api/precision/command_layer.h"
#include "api/precision/record_framing.h"
#include "api/record_log.h"
#include "api/rings.h"
#include "api/tracker_ops.h"
#include "api/udp/udp_broadcast.h"
#include "base/serial.h"
#include "driver/socket.h"

#include <string.h>

namespace {

// ---- Slots shared by several kinds

void nothing(TrackerRecord*) {}
// Fills both the read and the write slot of the tracker settings: it reports success and leaves
// the caller's structure as it was.
int trackerSettingsKept(TrackerRecord*, TrackerInfo*, int) { return 1; }
// Reading answers 0 while the matching write below answers 1, so a kind without station settings
// of its own accepts new ones but reports nothing read.
int stationSettingsNotRead(TrackerRecord*, StationInfo*, int, int) { return 0; }
int stationSettingsKept(TrackerRecord*, StationInfo*, int, int, int) { return 1; }
int noStationInfo(TrackerRecord*, StationHardwareInfo*, int) { return 0; }
int notConfigured(TrackerRecord*, int) { return 0; }
int nothingToAlign(TrackerRecord*, int, int) { return 1; }
int noHeadingToReset(TrackerRecord*, int) { return 1; }
// The only close that answers 0; the real ones in this table answer 1.
int nothingToClose(TrackerRecord*) { return 0; }

// Station numbers start at 1, so station 1 is stations[0]. There is no range check here: the
// number must already be valid when a slot is called.
StationRecord& stationOf(TrackerRecord* t, int station) { return t->stations[station - 1]; }
// The record keeps the handle untyped. It is null for a station with no open engine device, which
// engineStationInfo and closeEngineStations test for.
EngineStation* engineHandle(const StationRecord& s) {
    return static_cast<EngineStation*>(s.engineHandle);
}

// Engine and head-tracker stations that have not delivered a record yet keep the request for
// the service step (service.cpp) and report success.
bool deferred(StationRecord& s, DeferredRequest request) {
    // With data present the caller acts at once, so a request still waiting is dropped here; left
    // in place, it could run later and undo the newer one.
    if (s.hasData) {
        s.deferredRequest = DEFERRED_NONE;
        return false;
    }
    // There is room for one request per station and the latest wins: a boresight followed by a
    // heading reset before the first record leaves just the heading reset.
    s.deferredRequest = static_cast<uint8_t>(request);
    return true;
}
DeferredRequest boresightRequest(int set) {
    return set ? DEFERRED_BORESIGHT_SET : DEFERRED_BORESIGHT_CLEAR;
}

// ---- Sensor-bus trackers, through the engine bridge

void serviceEngine(TrackerRecord* t) {
    // The flags are cleared and counted over the whole table, not just for t, so an update that
    // marks several trackers is credited to each of them. A record's count rises by at most one
    // per call, however much data came in. Without the clearing, an old flag would be counted
    // again.
    for (TrackerRecord& r : trackerTable) r.engineData = 0;
    ItrackxUpdate(t, nullptr);
    for (TrackerRecord& r : trackerTable)
        if (r.engineData) ++r.engineUpdateCount;
}
int engineGetTracker(TrackerRecord* t, TrackerInfo* info, int) {
    return ItrackxGetTrackerConfig(t, info);
}
int engineSetTracker(TrackerRecord* t, TrackerInfo* info, int) {
    return ItrackxSetTrackerConfig(t, info);
}
// The StationInfo pointer is not passed on: the engine call gets only the tracker and the station
// number, so callers must not expect this slot to fill their structure directly.
int engineGetStation(TrackerRecord* t, StationInfo*, int station, int) {
    return ItrackxGetStationConfig(t, station);
}
int engineSetStation(TrackerRecord* t, StationInfo* settings, int station, int, int) {
    return ItrackxSetStationConfig(t, settings, station);
}
// A station without an engine handle answers 1 and leaves the hardware structure untouched, so a
// result of 1 alone does not prove it was filled.
int engineStationInfo(TrackerRecord* t, StationHardwareInfo* hardware, int station) {
    const StationRecord& s = stationOf(t, station);
    return s.engineHandle ? ItrackxGetStationInfo(engineHandle(s), hardware) : 1;
}
int engineConfigured(TrackerRecord*, int) { return 1; }
int engineBoresight(TrackerRecord* t, int station, int set) {
    StationRecord& s = stationOf(t, station);
    // The handle is used only once the station has delivered a record; before that the request is
    // stored and 1 returned without touching the engine.
    return deferred(s, boresightRequest(set)) ? 1 : ItrackxBoresight(engineHandle(s), set);
}
int engineResetHeading(TrackerRecord* t, int station) {
    StationRecord& s = stationOf(t, station);
    return deferred(s, DEFERRED_HEADING_RESET) ? 1 : ItrackxBoresightYaw(engineHandle(s), 1);
}
// Engine devices of the other families are neither read nor aligned.
int engineOtherBoresight(TrackerRecord* t, int station, int set) {
    // The result of deferred() is ignored on purpose of the row: without data the request is
    // stored, with data a waiting one is cleared, and the answer is 1 either way.
    deferred(stationOf(t, station), boresightRequest(set));
    return 1;
}
int engineOtherResetHeading(TrackerRecord* t, int station) {
    deferred(stationOf(t, station), DEFERRED_HEADING_RESET);
    return 1;
}
int engineEnterHeading(TrackerRecord* t, int station, float heading) {
    return ItrackxEnterHeading(t, station, heading);
}
EngineStation* engineMagnetic(TrackerRecord* t, int station) {
    return engineHandle(stationOf(t, station));
}
// The error list belongs to the tracker, but the engine is asked through a station handle, so
// station 1 stands in for the whole device here and in engineClearErrorList.
int engineErrorList(TrackerRecord* t, int32_t* count, int32_t* words, const char** texts) {
    return ItrackxGetErrorList(engineHandle(stationOf(t, 1)), count, words, texts);
}
int engineClearErrorList(TrackerRecord* t) {
    return ItrackxClearErrorList(engineHandle(stationOf(t, 1)));
}
// Only an ultrasonic system has ultrasonic data.
int engineUrsData(TrackerRecord* t, int station, StationUrsData* data) {
    // Returns before the engine is asked, so data stays unwritten on any other system.
    if (!t->hardware.ultrasonicSystem) return 0;
    int result = ItrackxGetUrsData(engineHandle(stationOf(t, station)), data);
    // Set after the engine call, so that nothing the call writes to the structure can replace it.
    // It is filled in whatever the call returned.
    data->recordsPerSecond = t->tracker.recordRate;
    return result;
}
int engineDiagData(TrackerRecord* t, int station, StationDiagData* data) {
    return ItrackxGetDiagData(engineHandle(stationOf(t, station)), data);
}
// The PSE table belongs to the ultrasonic-inertial system alone.
int enginePseTable(const TrackerRecord* t) { return t->hardware.model == QVD_MODEL_QV700 ? 1 : 0; }
int closeEngineStations(TrackerRecord* t) {
    // Goes over every station slot, used or not, and skips those without a handle. Clearing the
    // handle after the close keeps a second call from closing the same device twice.
    for (StationRecord& s : t->stations)
        if (s.engineHandle) {
            ItrackxCloseDevice(engineHandle(s));
            s.engineHandle = nullptr;
        }
    return 1;
}

// ---- Precision-series trackers on a serial line or a TCP connection of their own

void precisionRequest(TrackerRecord* t) { iSerialRequestTrackerUpdate(t); }
// Also the service slot of kDetecting, so a change here affects how replies are read during
// detection.
void precisionService(TrackerRecord* t) { itComFrameInput(t); }
int precisionGetTracker(TrackerRecord* t, TrackerInfo* info, int verbose) {
    return iSerialGetTrackerConfig(t, info, verbose);
}
int precisionSetTracker(TrackerRecord* t, TrackerInfo* info, int verbose) {
    return iSerialSetTrackerConfig(t, info, verbose);
}
// As with the engine, the settings pointer is dropped and only the station number and the verbose
// flag go on.
int precisionGetStation(TrackerRecord* t, StationInfo*, int station, int verbose) {
    return iSerialGetStationConfig(t, station, verbose);
}
int precisionSetStation(TrackerRecord* t, StationInfo* settings, int station, int verbose,
                        int applyNow) {
    return iSerialSetStationConfig(t, settings, station, verbose, applyNow);
}
int precisionBoresight(TrackerRecord* t, int station, int set) {
    return iSerialBoresight(t, station, set);
}
int precisionResetHeading(TrackerRecord* t, int station) {
    return iSerialBoresightYaw(t, station, 1);
}
// The precision series' stop: the mode command that ends the station set-up, then output off.
void stopPrecisionTracker(TrackerRecord* t) {
    itSendCommand(t, "MD1,0\r\n");
    itSendCommand(t, "c");
}
int closePrecisionSerial(TrackerRecord* t) {
    // The stop commands travel over this very line, so they must go out before the port is closed.
    stopPrecisionTracker(t);
    // hardware.port counts from 1 and the serial layer from 0: port 3 is closed as index 2.
    serutilClosePort(t->hardware.port - 1);
    return 1;
}
int closePrecisionTcp(TrackerRecord* t) {
    stopPrecisionTracker(t);
    // A socket value of 0 means none is held. Setting it to 0 after the release keeps a later
    // close from releasing it again.
    if (t->tcpSocket) ws32utilRelease(t->tcpSocket);
    t->tcpSocket = 0;
    t->tcpConnected = 0;
    return 1;
}

// ---- Broadcast sources read over UDP: settings stay in the record but the angle format

void udpService(TrackerRecord* t) { wsockReceiveData(t); }
int udpGetStation(TrackerRecord* t, StationInfo* settings, int station, int) {
    return wsockGetStationConfig(t, settings, station);
}
int udpSetStation(TrackerRecord* t, StationInfo* settings, int station, int, int) {
    return wsockSetStationConfig(t, settings, station);
}
// Its socket goes with the broadcast sockets of every record.
int closeUdpPrecision(TrackerRecord*) { return 1; }

// ---- Head trackers: the Orvex tracker on a serial line and the one on USB

void orvexRequest(TrackerRecord* t) { OrvexRequestTrackerUpdate(t); }
// Runs exactly one reader per call, chosen by the mode at that moment. The busy test comes first
// so that neither reader can take the bytes of a reply that other code is waiting for.
void orvexService(TrackerRecord* t) {
    if (t->lineBusy) return;   // an angle reset owns the line
    if (t->continuousMode)
        serviceTracker_QVD_ORVEX_Continuous(t);
    else
        serviceTracker_QVD_ORVEX_Polled(t);
}
// Each USB report is one record of station 1.
void hidService(TrackerRecord* t) {
    // Takes every report that is waiting, not just one, so records do not pile up between service
    // calls. Three waiting reports raise recordCount by 3 and byteCount by 24.
    while (HID_GetRecord(t)) {
        // Decoding comes before stationRecordArrived, so the station's values are in place when
        // the arrival is handled.
        HID_decodeRecord(t);
        ++t->recordsSincePoll;
        stationRecordArrived(t, 1);
        itComLogAdd(t, t->frame + 5, 6);
        ++t->recordCount;
        ++t->goodRecordCount;
        // Reset only after decoding and logging have read the frame.
        t->frameLength = 0;
        t->byteCount += 8;
    }
}
int headGetStation(TrackerRecord* t, StationInfo* settings, int station, int) {
    return OrvexGetStationConfig(t, settings, station);
}
int headSetStation(TrackerRecord* t, StationInfo* settings, int station, int, int) {
    return OrvexSetStationConfig(t, settings, station);
}
int orvexBoresight(TrackerRecord* t, int station, int set) {
    // The set flag matters only for the stored request. Once the station has data, setting and
    // clearing both lead to the same call with three zero angles.
    return deferred(stationOf(t, station), boresightRequest(set)) ? 1 : OrvexResetAngles(t, 0, 0, 0);
}
int orvexResetHeading(TrackerRecord* t, int station) {
    return deferred(stationOf(t, station), DEFERRED_HEADING_RESET) ? 1 : OrvexResetHeading(t, 1);
}
int hidBoresight(TrackerRecord* t, int station, int set) {
    // Unlike the serial Orvex tracker, the set flag is passed on here, so a clear reaches the
    // device as 0.
    return deferred(stationOf(t, station), boresightRequest(set)) ? 1 : HID_ResetHeading(t, set);
}
int hidResetHeading(TrackerRecord* t, int station) {
    return deferred(stationOf(t, station), DEFERRED_HEADING_RESET) ? 1 : HID_ResetHeading(t, 1);
}
// Another head tracker model, or one of these two on a line it does not serve.
int headOtherAlign(TrackerRecord* t, int station, DeferredRequest request) {
    // A station without data gets its request stored and 1 returned, whatever the model; the model
    // decides only once a record has arrived.
    if (deferred(stationOf(t, station), request)) return 1;
    const int model = t->hardware.model;
    // The two Orvex models could be aligned on their own line, so here they report failure with 0.
    // Any other model has nothing to align and answers 1.
    return model == QVD_MODEL_ORVEX || model == QVD_MODEL_ORVEX2 ? 0 : 1;
}
int headOtherBoresight(TrackerRecord* t, int station, int set) {
    return headOtherAlign(t, station, boresightRequest(set));
}
int headOtherResetHeading(TrackerRecord* t, int station) {
    return headOtherAlign(t, station, DEFERRED_HEADING_RESET);
}
int closeOrvexSerial(TrackerRecord* t) {
    serutilClosePort(t->hardware.port - 1);
    return 1;
}
int closeOrvexHid(TrackerRecord* t) {
    HID_CloseDevice(t);
    return 1;
}

// ---- Commands, saved configurations, wireless status, auxiliary output, referenced
// boresight and self test

int noCommand(TrackerRecord*, const char*) { return 0; }
// Stands in for saving, power-up and defaults alike, each of which then reports failure.
int noConfig(TrackerRecord*) { return 0; }
int noApply(TrackerRecord*, int) { return 0; }
int noWireless(TrackerRecord*, int, PortWirelessInfo*) { return 0; }
int noAuxOutput(TrackerRecord*, int, const uint8_t*, int) { return 0; }
int nothingToReference(TrackerRecord*, int, float, float, float) { return 1; }
// Returns null for the text and leaves the length unwritten, so callers must look at the pointer
// first.
const char* noSelfTest(TrackerRecord*, int, int*) { return nullptr; }
int nothingToReset(TrackerRecord*, float, float, float) { return 1; }
// The three angles are dropped: kinds using this can only reset the heading, and its result is
// returned as theirs.
int headingInstead(TrackerRecord* t, float, float, float) { return QVD_resetHeading(t, 1); }
int noHeadingEntry(TrackerRecord*, int, float) { return 0; }
EngineStation* noMagneticStation(TrackerRecord*, int) { return nullptr; }
int noErrorList(TrackerRecord*, int32_t*, int32_t*, const char**) { return 0; }
int noErrorListToClear(TrackerRecord*) { return 0; }
// Named outright in rows that must refuse ultrasonic data, because an empty slot would get
// ursHistory instead.
int noUrsData(TrackerRecord*, int, StationUrsData*) { return 0; }
int noDiagData(TrackerRecord*, int, StationDiagData*) { return 0; }
int noPseTable(const TrackerRecord*) { return 0; }
// The ultrasonic-inertial system read on its own keeps the last ultrasonic history of each
// station; handing it out marks it read.
int ursHistory(TrackerRecord* t, int station, StationUrsData* data) {
    // Because this is the default for the slot, it is reached by kinds of every sort; the model
    // test turns the others away before data is touched.
    if (t->hardware.model != QVD_MODEL_QV700) return 0;
    StationRecord& s = stationOf(t, station);
    // The history is copied as raw bytes, so a change in size of either side must stop the build
    // rather than let memcpy run past the end of one of them.
    static_assert(sizeof s.ursHistory == sizeof *data, "history is one StationUrsData");
    memcpy(data, s.ursHistory, sizeof *data);
    // The flag is cleared but not tested: a second call with no new history returns 1 again with
    // the same contents.
    s.ursHistoryValid = 0;
    data->recordsPerSecond = t->tracker.recordRate;
    return 1;
}

int engineAllows(TrackerRecord*, const char*) { return 1; }
int engineCommand(TrackerRecord* t, const char* text) { return QVD_procConfigCmd(t, text); }
int engineSave(TrackerRecord* t) { return QVD_saveToFile(t, 1, 0); }
// Sends the table held in the record, so changes must be written to t->pse before this is called.
// The station argument is not used.
int engineApply(TrackerRecord* t, int) { return QVD_setPseConfig(t, &t->pse); }
// The engine knows ports, not stations: it is asked for the station's port.
int engineWireless(TrackerRecord* t, int station, PortWirelessInfo* info) {
    return ItrackxGetPortWirelessInfo(stationOf(t, station).hardware.port, info);
}
int engineReferenced(TrackerRecord* t, int station, float yaw, float pitch, float roll) {
    // The angles are stored before the engine is asked and stay in the settings even if the engine
    // call fails. Unlike engineBoresight, nothing is deferred here.
    StationInfo& settings = stationOf(t, station).settings;
    settings.boresightYaw = yaw;
    settings.boresightPitch = pitch;
    settings.boresightRoll = roll;
    return ItrackxBoresightReferenced(engineHandle(stationOf(t, station)), yaw, pitch, roll);
}
const char* engineSelfTest(TrackerRecord* t, int test, int* length) {
    return ItrackxSelfTest(t, test, length);
}

int precisionAllows(TrackerRecord* t, const char* text) { return iSerialAllowUserCommand(t, text); }
int precisionCommand(TrackerRecord* t, const char* text) { return iSerialSendCommand(t, text); }
// The three stored-configuration commands are single characters passed without a line ending,
// unlike the mode command in stopPrecisionTracker.
int precisionSave(TrackerRecord* t) { return iSerialSendCommand(t, "\x0B"); }
int precisionPowerup(TrackerRecord* t) { return iSerialSendCommand(t, "\x19"); }
int precisionDefaults(TrackerRecord* t) { return iSerialSendCommand(t, "W"); }
// The count goes to the tracker as 16 bits; a negative count hands over no bytes, where its
// low 16 bits would have the buffer read far past what the caller gave.
int precisionAux(TrackerRecord* t, int station, const uint8_t* bytes, int count) {
    // A count of -1 becomes 0, where the bare cast would make it 65535. Counts up to 65535 pass
    // unchanged; 65536 would wrap to 0.
    return iSerialAuxOutput(t, station, bytes, count < 0 ? 0 : static_cast<uint16_t>(count));
}

// A head tracker's referenced boresight resets its heading; one on a line it does not serve
// cannot.
int orvexReferenced(TrackerRecord* t, int, float, float, float) { return OrvexResetHeading(t, 1); }
int hidReferenced(TrackerRecord* t, int, float, float, float) { return HID_ResetHeading(t, 1); }
// Same split by model as headOtherAlign, but nothing is stored for a station still without data.
int headOtherReferenced(TrackerRecord* t, int, float, float, float) {
    const int model = t->hardware.model;
    return model == QVD_MODEL_ORVEX || model == QVD_MODEL_ORVEX2 ? 0 : 1;
}
// The serial Orvex tracker sets its angles itself, as a guarded call; the USB one and the
// other kinds that can reset a heading do that instead.
int orvexResetAngles(TrackerRecord* t, float yaw, float pitch, float roll) {
    TrackerGuard guard;
    // When the guard is refused, nothing is sent and there is nothing to leave. Once entered, it
    // must be left on every path, which is why the result is held in a variable until after
    // trackerGuardLeave.
    if (!trackerGuardEnter(t, 1, &guard)) return 0;
    int result = OrvexResetAngles(t, yaw, pitch, roll);
    trackerGuardLeave(t, &guard);
    return result;
}
int headOtherResetAngles(TrackerRecord* t, float yaw, float pitch, float roll) {
    const int model = t->hardware.model;
    if (model == QVD_MODEL_ORVEX) return 0;   // an Orvex tracker on a line it does not serve
    // A USB Orvex model falls back to a heading reset; a model of neither kind has nothing to
    // reset and answers 1.
    return model == QVD_MODEL_ORVEX2 ? headingInstead(t, yaw, pitch, roll) : 1;
}

// ---- The table: every row names what its kind does; complete() puts the do-nothing or
// failure result into the slots a row leaves out.

constexpr TrackerKind complete(TrackerKind k) {
    // Works on a copy and replaces only null pointers, so whatever a row names is kept. The plain
    // values, such as ownLine, engineStations and configFiles, are not touched and stay 0 when
    // left out. A new function slot needs a line here, or rows that omit it would hold a null
    // pointer.
    if (!k.requestUpdate) k.requestUpdate = nothing;
    if (!k.service) k.service = nothing;
    if (!k.getTrackerConfig) k.getTrackerConfig = trackerSettingsKept;
    if (!k.setTrackerConfig) k.setTrackerConfig = trackerSettingsKept;
    if (!k.getStationConfig) k.getStationConfig = stationSettingsNotRead;
    if (!k.setStationConfig) k.setStationConfig = stationSettingsKept;
    if (!k.getStationInfo) k.getStationInfo = noStationInfo;
    if (!k.configure) k.configure = notConfigured;
    if (!k.boresight) k.boresight = nothingToAlign;
    if (!k.resetHeading) k.resetHeading = noHeadingToReset;
    if (!k.close) k.close = nothingToClose;
    if (!k.allowCommand) k.allowCommand = noCommand;
    if (!k.sendCommand) k.sendCommand = noCommand;
    if (!k.saveConfig) k.saveConfig = noConfig;
    if (!k.powerupConfig) k.powerupConfig = noConfig;
    if (!k.defaultsConfig) k.defaultsConfig = noConfig;
    if (!k.applyConfiguration) k.applyConfiguration = noApply;
    if (!k.portWireless) k.portWireless = noWireless;
    if (!k.auxOutput) k.auxOutput = noAuxOutput;
    if (!k.boresightReferenced) k.boresightReferenced = nothingToReference;
    if (!k.selfTest) k.selfTest = noSelfTest;
    if (!k.resetAngles) k.resetAngles = nothingToReset;
    if (!k.enterHeading) k.enterHeading = noHeadingEntry;
    if (!k.magneticStation) k.magneticStation = noMagneticStation;
    if (!k.getErrorList) k.getErrorList = noErrorList;
    if (!k.clearErrorList) k.clearErrorList = noErrorListToClear;
    // The one default that can hand out real data: any row leaving this slot empty serves the
    // stored history of a QV700.
    if (!k.getUrsData) k.getUrsData = ursHistory;
    if (!k.getDiagData) k.getDiagData = noDiagData;
    if (!k.hasPseTable) k.hasPseTable = noPseTable;
    return k;
}

// A row names only what its kind does; complete() fills the other slots, so the compiler's
// note about members left out of a designated initializer does not apply here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// Sensor-bus trackers of family 1, of family 2 (head-tracker kinds), and of the others, which
// are neither read nor aligned.
const TrackerKind kEngineOne = complete({
    .name = "sensor-bus tracker", .service = serviceEngine, .getTrackerConfig = engineGetTracker,
    .setTrackerConfig = engineSetTracker, .getStationConfig = engineGetStation,
    .setStationConfig = engineSetStation, .getStationInfo = engineStationInfo,
    .configure = engineConfigured, .boresight = engineBoresight, .resetHeading = engineResetHeading,
    .close = closeEngineStations, .allowCommand = engineAllows, .sendCommand = engineCommand,
    .saveConfig = engineSave, .powerupConfig = QVD_engineConfigPowerup,
    .defaultsConfig = QVD_engineConfigDefaults, .applyConfiguration = engineApply,
    .portWireless = engineWireless, .boresightReferenced = engineReferenced,
    .selfTest = engineSelfTest, .resetAngles = headingInstead, .enterHeading = engineEnterHeading,
    .magneticStation = engineMagnetic, .getErrorList = engineErrorList,
    .clearErrorList = engineClearErrorList, .getUrsData = engineUrsData,
    .getDiagData = engineDiagData, .hasPseTable = enginePseTable, .engineStations = 1,
    .engineCalls = 1, .configFiles = 1});
// sendCommand is set but allowCommand is not, so the permission slot answers 0 for this kind while
// a direct send still reaches the engine. Saved configurations, self test and error lists fall to
// the failing defaults.
const TrackerKind kEngineTwo = complete({
    .name = "sensor-bus head tracker", .service = serviceEngine,
    .getTrackerConfig = engineGetTracker, .setTrackerConfig = engineSetTracker,
    .getStationConfig = engineGetStation, .setStationConfig = engineSetStation,
    .getStationInfo = engineStationInfo, .configure = engineConfigured,
    .boresight = engineBoresight, .resetHeading = engineResetHeading, .close = closeEngineStations,
    .sendCommand = engineCommand, .applyConfiguration = engineApply,
    .portWireless = engineWireless, .boresightReferenced = engineReferenced,
    .resetAngles = headingInstead, .enterHeading = engineEnterHeading, .getUrsData = noUrsData,
    .hasPseTable = enginePseTable, .engineStations = 1});
// With no service entry these devices are not read, so alignment requests are merely noted and
// reported as done. The close slot gets the default, which answers 0.
const TrackerKind kEngineOther = complete({
    .name = "sensor-bus device of another family", .getTrackerConfig = engineGetTracker,
    .setTrackerConfig = engineSetTracker, .getStationConfig = engineGetStation,
    .setStationConfig = engineSetStation, .getStationInfo = engineStationInfo,
    .configure = engineConfigured, .boresight = engineOtherBoresight,
    .resetHeading = engineOtherResetHeading, .sendCommand = engineCommand,
    .applyConfiguration = engineApply, .portWireless = engineWireless,
    .resetAngles = headingInstead, .enterHeading = engineEnterHeading, .getUrsData = noUrsData,
    .hasPseTable = enginePseTable, .engineStations = 1});
// In detection: the probe's replies are framed as any precision-series line.
const TrackerKind kDetecting = complete({.name = "tracker in detection",
                                             .service = precisionService});
// getUrsData is left out on purpose of the default: a QV700 on its own serial line then hands out
// its stored history.
const TrackerKind kPrecisionSerial = complete({
    .name = "precision series on a serial line", .requestUpdate = precisionRequest,
    .service = precisionService, .getTrackerConfig = precisionGetTracker,
    .setTrackerConfig = precisionSetTracker, .getStationConfig = precisionGetStation,
    .setStationConfig = precisionSetStation, .getStationInfo = iSerialGetStationInfo,
    .configure = iSerialConfigureTracker, .boresight = precisionBoresight,
    .resetHeading = precisionResetHeading, .close = closePrecisionSerial,
    .allowCommand = precisionAllows, .sendCommand = precisionCommand, .saveConfig = precisionSave,
    .powerupConfig = precisionPowerup, .defaultsConfig = precisionDefaults,
    .applyConfiguration = iSerialApplyConfiguration, .portWireless = iSerialGetPortWirelessInfo,
    .auxOutput = precisionAux, .boresightReferenced = iSerialBoresightReferenced,
    .selfTest = iSerialSelfTest, .resetAngles = headingInstead, .ownLine = TRACKER_LINE_SERIAL,
    .configFiles = 1});
// Starts as a copy of the serial row and changes only the name, the close and the line type, so a
// slot added to the serial row reaches TCP as well. It must stay below kPrecisionSerial, since
// objects in one source file are initialized in the order they are defined.
const TrackerKind kPrecisionTcp = [] {
    TrackerKind k = kPrecisionSerial;
    k.name = "precision series over TCP";
    k.close = closePrecisionTcp;
    k.ownLine = TRACKER_LINE_TCP;
    return k;
}();
const TrackerKind kPrecisionOther = complete({.name = "precision series on another interface",
                                              .resetAngles = headingInstead, .configFiles = 1});
// Boresight and heading slots are left to the defaults, which answer 1 without sending anything,
// as this source is only listened to.
const TrackerKind kUdpPrecision = complete({
    .name = "precision-series broadcast source", .service = udpService,
    .getStationConfig = udpGetStation, .setStationConfig = udpSetStation,
    .close = closeUdpPrecision, .resetAngles = headingInstead, .configFiles = 1});
// Alignment cannot reach the device over a broadcast: once a station has data, an Orvex model
// answers 0 and any other head tracker 1.
const TrackerKind kUdpHeadTracker = complete({
    .name = "head-tracker broadcast source", .service = udpService,
    .getStationConfig = udpGetStation, .setStationConfig = udpSetStation,
    .boresight = headOtherBoresight, .resetHeading = headOtherResetHeading,
    .boresightReferenced = headOtherReferenced, .resetAngles = headOtherResetAngles});
// A source of a family this library does not read.
const TrackerKind kUdpOther = complete({
    .name = "broadcast source of another family", .getStationConfig = udpGetStation,
    .setStationConfig = udpSetStation});
const TrackerKind kOrvexSerial = complete({
    .name = "Orvex head tracker on a serial line", .requestUpdate = orvexRequest,
    .service = orvexService, .getStationConfig = headGetStation,
    .setStationConfig = headSetStation, .boresight = orvexBoresight,
    .resetHeading = orvexResetHeading, .close = closeOrvexSerial,
    .boresightReferenced = orvexReferenced, .resetAngles = orvexResetAngles});
// Has no requestUpdate entry: the USB reports are read as they arrive and need no polling.
const TrackerKind kOrvexHid = complete({
    .name = "Orvex head tracker on USB", .service = hidService, .getStationConfig = headGetStation,
    .setStationConfig = headSetStation, .boresight = hidBoresight, .resetHeading = hidResetHeading,
    .close = closeOrvexHid, .boresightReferenced = hidReferenced, .resetAngles = headingInstead});
const TrackerKind kHeadTrackerOther = complete({
    .name = "another head tracker", .getStationConfig = headGetStation,
    .setStationConfig = headSetStation, .boresight = headOtherBoresight,
    .resetHeading = headOtherResetHeading, .boresightReferenced = headOtherReferenced,
    .resetAngles = headOtherResetAngles});
// Every slot is a default, so an unrecognized tracker can still be called through like any other.
const TrackerKind kUnknown = complete({.name = "unknown"});

#pragma GCC diagnostic pop

}  // namespace

extern "C" {

// The kind is worked out from the hardware description on each call and not stored, so it changes
// as soon as detection fills in the family. The pointer refers to a constant row and must not be
// freed.
const TrackerKind* trackerKindOf(const TrackerRecord* t) { return trackerKindOfHardware(&t->hardware); }

const TrackerKind* trackerKindOfHardware(const HardwareInfo* hardware) {
    const HardwareInfo& hw = *hardware;
    const bool udp = hw.interfaceKind == QVD_INTERFACE_UDP_CLIENT;
    // The engine test comes before family and interface, as an engine device is reached through
    // the bridge whatever else its description says. With family QVD_FAMILY_NONE it becomes
    // kEngineOther, not kDetecting.
    if (hw.engineDevice) {
        if (hw.family == QVD_FAMILY_PRECISION) return &kEngineOne;
        return hw.family == QVD_FAMILY_ORVEX ? &kEngineTwo : &kEngineOther;
    }
    switch (hw.family) {
    case QVD_FAMILY_NONE:
        return &kDetecting;
    case QVD_FAMILY_PRECISION:
        if (hw.interfaceKind == QVD_INTERFACE_SERIAL) return &kPrecisionSerial;
        if (hw.interfaceKind == QVD_INTERFACE_TCP_CLIENT) return &kPrecisionTcp;
        // Reached for neither serial nor TCP: a UDP client is a broadcast source, and any other
        // interface gets a row that does not read the tracker.
        return udp ? &kUdpPrecision : &kPrecisionOther;
    case QVD_FAMILY_ORVEX:
        // Tested before the models, so an Orvex tracker heard over UDP is treated as a broadcast
        // source and not given a serial or USB reader.
        if (udp) return &kUdpHeadTracker;
        // Model and interface must both match. A QVD_MODEL_ORVEX on USB, for instance, matches
        // neither test and ends at kHeadTrackerOther, where alignment answers 0 once data has
        // arrived.
        if (hw.model == QVD_MODEL_ORVEX && hw.interfaceKind == QVD_INTERFACE_SERIAL)
            return &kOrvexSerial;
        if (hw.model == QVD_MODEL_ORVEX2 && hw.interfaceKind == QVD_INTERFACE_USB_HID)
            return &kOrvexHid;
        return &kHeadTrackerOther;
    default:
        return udp ? &kUdpOther : &kUnknown;
    }
}

}  // extern "C"
