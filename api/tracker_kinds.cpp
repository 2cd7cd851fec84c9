#include "api/tracker_kinds.h"

#include "api/command_layer.h"
#include "api/hid.h"
#include "api/placeholders.h"
#include "api/placeholders_open.h"
#include "api/record_framing.h"
#include "api/record_log.h"
#include "api/rings.h"
#include "api/udp_broadcast.h"
#include "base/serial.h"
#include "driver/socket.h"

namespace {

// ---- Slots shared by several kinds

void nothing(TrackerRecord*) {}
int trackerSettingsKept(TrackerRecord*, TrackerInfo*, int) { return 1; }
int stationSettingsNotRead(TrackerRecord*, StationInfo*, int, int) { return 0; }
int stationSettingsKept(TrackerRecord*, StationInfo*, int, int, int) { return 1; }
int noStationInfo(TrackerRecord*, StationHardwareInfo*, int) { return 0; }
int notConfigured(TrackerRecord*, int) { return 0; }
int nothingToAlign(TrackerRecord*, int, int) { return 1; }
int noHeadingToReset(TrackerRecord*, int) { return 1; }
int nothingToClose(TrackerRecord*) { return 0; }

StationRecord& stationOf(TrackerRecord* t, int station) { return t->stations[station - 1]; }
EngineStation* engineHandle(const StationRecord& s) {
    return static_cast<EngineStation*>(s.engineHandle);
}

// Engine and head-tracker stations that have not delivered a record yet keep the request for
// the service step (service.cpp) and report success.
bool deferred(StationRecord& s, DeferredRequest request) {
    if (s.hasData) {
        s.deferredRequest = DEFERRED_NONE;
        return false;
    }
    s.deferredRequest = static_cast<uint8_t>(request);
    return true;
}
DeferredRequest boresightRequest(int set) {
    return set ? DEFERRED_BORESIGHT_SET : DEFERRED_BORESIGHT_CLEAR;
}

// ---- Sensor-bus trackers, through the engine bridge

void serviceEngine(TrackerRecord* t) {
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
int engineGetStation(TrackerRecord* t, StationInfo*, int station, int) {
    return ItrackxGetStationConfig(t, station);
}
int engineSetStation(TrackerRecord* t, StationInfo* settings, int station, int, int) {
    return ItrackxSetStationConfig(t, settings, station);
}
int engineStationInfo(TrackerRecord* t, StationHardwareInfo* hardware, int station) {
    const StationRecord& s = stationOf(t, station);
    return s.engineHandle ? ItrackxGetStationInfo(engineHandle(s), hardware) : 1;
}
int engineConfigured(TrackerRecord*, int) { return 1; }
int engineBoresight(TrackerRecord* t, int station, int set) {
    StationRecord& s = stationOf(t, station);
    return deferred(s, boresightRequest(set)) ? 1 : ItrackxBoresight(engineHandle(s), set);
}
int engineResetHeading(TrackerRecord* t, int station) {
    StationRecord& s = stationOf(t, station);
    return deferred(s, DEFERRED_HEADING_RESET) ? 1 : ItrackxBoresightYaw(engineHandle(s), 1);
}
// Engine devices of the other families are neither read nor aligned.
int engineOtherBoresight(TrackerRecord* t, int station, int set) {
    deferred(stationOf(t, station), boresightRequest(set));
    return 1;
}
int engineOtherResetHeading(TrackerRecord* t, int station) {
    deferred(stationOf(t, station), DEFERRED_HEADING_RESET);
    return 1;
}
int closeEngineStations(TrackerRecord* t) {
    for (StationRecord& s : t->stations)
        if (s.engineHandle) {
            ItrackxCloseDevice(engineHandle(s));
            s.engineHandle = nullptr;
        }
    return 1;
}

// ---- Precision-series trackers on a serial line or a TCP connection of their own

void precisionRequest(TrackerRecord* t) { iSerialRequestTrackerUpdate(t); }
void precisionService(TrackerRecord* t) { itComFrameInput(t); }
int precisionGetTracker(TrackerRecord* t, TrackerInfo* info, int verbose) {
    return iSerialGetTrackerConfig(t, info, verbose);
}
int precisionSetTracker(TrackerRecord* t, TrackerInfo* info, int verbose) {
    return iSerialSetTrackerConfig(t, info, verbose);
}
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
    stopPrecisionTracker(t);
    serutilClosePort(t->hardware.port - 1);
    return 1;
}
int closePrecisionTcp(TrackerRecord* t) {
    stopPrecisionTracker(t);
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
void orvexService(TrackerRecord* t) {
    if (t->lineBusy) return;   // an angle reset owns the line
    if (t->continuousMode)
        serviceTracker_QVD_ORVEX_Continuous(t);
    else
        serviceTracker_QVD_ORVEX_Polled(t);
}
// Each USB report is one record of station 1.
void hidService(TrackerRecord* t) {
    while (HID_GetRecord(t)) {
        HID_decodeRecord(t);
        ++t->recordsSincePoll;
        stationRecordArrived(t, 1);
        itComLogAdd(t, t->frame + 5, 6);
        ++t->recordCount;
        ++t->goodRecordCount;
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
    return deferred(stationOf(t, station), boresightRequest(set)) ? 1 : OrvexResetAngles(t, 0, 0, 0);
}
int orvexResetHeading(TrackerRecord* t, int station) {
    return deferred(stationOf(t, station), DEFERRED_HEADING_RESET) ? 1 : OrvexResetHeading(t, 1);
}
int hidBoresight(TrackerRecord* t, int station, int set) {
    return deferred(stationOf(t, station), boresightRequest(set)) ? 1 : HID_ResetHeading(t, set);
}
int hidResetHeading(TrackerRecord* t, int station) {
    return deferred(stationOf(t, station), DEFERRED_HEADING_RESET) ? 1 : HID_ResetHeading(t, 1);
}
// Another head tracker model, or one of these two on a line it does not serve.
int headOtherAlign(TrackerRecord* t, int station, DeferredRequest request) {
    if (deferred(stationOf(t, station), request)) return 1;
    const int model = t->hardware.model;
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

// ---- The table

constexpr TrackerKind kEngine = {
    "sensor-bus tracker", nothing, serviceEngine, engineGetTracker, engineSetTracker,
    engineGetStation, engineSetStation, engineStationInfo, engineConfigured, engineBoresight,
    engineResetHeading, closeEngineStations};
constexpr TrackerKind kEngineOther = {
    "sensor-bus device of another family", nothing, nothing, engineGetTracker, engineSetTracker,
    engineGetStation, engineSetStation, engineStationInfo, engineConfigured, engineOtherBoresight,
    engineOtherResetHeading, nothingToClose};
// In detection: the probe's replies are framed as any precision-series line.
constexpr TrackerKind kDetecting = {
    "tracker in detection", nothing, precisionService, trackerSettingsKept, trackerSettingsKept,
    stationSettingsNotRead, stationSettingsKept, noStationInfo, notConfigured, nothingToAlign,
    noHeadingToReset, nothingToClose};
constexpr TrackerKind kPrecisionSerial = {
    "precision series on a serial line", precisionRequest, precisionService, precisionGetTracker,
    precisionSetTracker, precisionGetStation, precisionSetStation, iSerialGetStationInfo,
    iSerialConfigureTracker, precisionBoresight, precisionResetHeading, closePrecisionSerial};
constexpr TrackerKind kPrecisionTcp = {
    "precision series over TCP", precisionRequest, precisionService, precisionGetTracker,
    precisionSetTracker, precisionGetStation, precisionSetStation, iSerialGetStationInfo,
    iSerialConfigureTracker, precisionBoresight, precisionResetHeading, closePrecisionTcp};
constexpr TrackerKind kPrecisionOther = {
    "precision series on another interface", nothing, nothing, trackerSettingsKept,
    trackerSettingsKept, stationSettingsNotRead, stationSettingsKept, noStationInfo, notConfigured,
    nothingToAlign, noHeadingToReset, nothingToClose};
constexpr TrackerKind kUdpPrecision = {
    "precision-series broadcast source", nothing, udpService, trackerSettingsKept,
    trackerSettingsKept, udpGetStation, udpSetStation, noStationInfo, notConfigured,
    nothingToAlign, noHeadingToReset, closeUdpPrecision};
constexpr TrackerKind kUdpHeadTracker = {
    "head-tracker broadcast source", nothing, udpService, trackerSettingsKept, trackerSettingsKept,
    udpGetStation, udpSetStation, noStationInfo, notConfigured, headOtherBoresight,
    headOtherResetHeading, nothingToClose};
// A source of a family this library does not read.
constexpr TrackerKind kUdpOther = {
    "broadcast source of another family", nothing, nothing, trackerSettingsKept,
    trackerSettingsKept, udpGetStation, udpSetStation, noStationInfo, notConfigured,
    nothingToAlign, noHeadingToReset, nothingToClose};
constexpr TrackerKind kOrvexSerial = {
    "Orvex head tracker on a serial line", orvexRequest, orvexService, trackerSettingsKept,
    trackerSettingsKept, headGetStation, headSetStation, noStationInfo, notConfigured,
    orvexBoresight, orvexResetHeading, closeOrvexSerial};
constexpr TrackerKind kOrvexHid = {
    "Orvex head tracker on USB", nothing, hidService, trackerSettingsKept, trackerSettingsKept,
    headGetStation, headSetStation, noStationInfo, notConfigured, hidBoresight, hidResetHeading,
    closeOrvexHid};
constexpr TrackerKind kHeadTrackerOther = {
    "another head tracker", nothing, nothing, trackerSettingsKept, trackerSettingsKept,
    headGetStation, headSetStation, noStationInfo, notConfigured, headOtherBoresight,
    headOtherResetHeading, nothingToClose};
constexpr TrackerKind kUnknown = {
    "unknown", nothing, nothing, trackerSettingsKept, trackerSettingsKept,
    stationSettingsNotRead, stationSettingsKept, noStationInfo, notConfigured, nothingToAlign,
    noHeadingToReset, nothingToClose};

}  // namespace

extern "C" {

const TrackerKind* trackerKindOf(const TrackerRecord* t) {
    const HardwareInfo& hw = t->hardware;
    const bool udp = hw.interfaceKind == QVD_INTERFACE_UDP_CLIENT;
    if (hw.engineDevice)
        return hw.family == QVD_FAMILY_PRECISION || hw.family == QVD_FAMILY_ORVEX ? &kEngine
                                                                                  : &kEngineOther;
    switch (hw.family) {
    case QVD_FAMILY_NONE:
        return &kDetecting;
    case QVD_FAMILY_PRECISION:
        if (hw.interfaceKind == QVD_INTERFACE_SERIAL) return &kPrecisionSerial;
        if (hw.interfaceKind == QVD_INTERFACE_TCP_CLIENT) return &kPrecisionTcp;
        return udp ? &kUdpPrecision : &kPrecisionOther;
    case QVD_FAMILY_ORVEX:
        if (udp) return &kUdpHeadTracker;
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
