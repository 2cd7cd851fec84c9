// The precision-series command layer: sends the tracker's ASCII commands, polls it in polled
// mode, keeps the configuration-changed flag, runs the queries whose replies the record
// decoder stores, and reads and writes the tracker's and its stations' settings, output lists,
// boresight, auxiliary output, wireless information and self test. Every iSerial operation
// refuses a tracker that is not a precision-series tracker on a line of its own, and a station
// that the tracker does not have. Results: 1 success, 0 failure.
#pragma once
#include "api/tracker_table.h"

#ifdef __cplusplus
extern "C" {
#endif

#define COMMAND_TEXT_LIMIT 255          // longest command text sent in one piece
#define AUX_OUTPUT_BYTES_LIMIT 60       // "MAuxWrite%c" and 60 ",255" fit the limit with CR LF

// Formats the command (at most COMMAND_TEXT_LIMIT characters; a longer one is refused and
// nothing is sent), updates the configuration-changed flag and sends the text as it stands,
// over the TCP connection when one stands, else to the serial port.
int itSendCommand(TrackerRecord* tracker, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// A user command: a text of one character goes out as that byte, a longer one with CR LF.
int iSerialSendCommand(TrackerRecord* tracker, const char* text);
// 0 for a text that would switch the line's mode behind the library's back (it starts with one
// of C F O U c f o u), else 1.
int iSerialAllowUserCommand(TrackerRecord* tracker, const char* text);
// Polled mode: sends the poll byte once every active station answered the last poll, or 0.1 s
// after it. 1.
int iSerialRequestTrackerUpdate(TrackerRecord* tracker);

// Queries. Each sends its command and waits for the reply flag that the decoder sets; 1 when
// the reply came. Stations are numbers 1-8.
int itComUpdateIntrackSystemStat(TrackerRecord* tracker, float timeout);
int itComUpdateStatusRecord(TrackerRecord* tracker, float timeout);
int itComUpdateSystemInfo(TrackerRecord* tracker);
int itComUpdateStationInfo(TrackerRecord* tracker, int station);
int itComUpdateAuxInfo(TrackerRecord* tracker, int station);
int itComUpdateSensitivityVal(TrackerRecord* tracker, int station);
int itComUpdateImu(TrackerRecord* tracker, int station);
int itComUpdatePredictionString(TrackerRecord* tracker, int station);
int itComUpdateSensorStat(TrackerRecord* tracker, int station);
int itComUpdateStationStat(TrackerRecord* tracker);
int itComUpdateOutputList(TrackerRecord* tracker, int station);
int itComUpdateTipOffsetRecord(TrackerRecord* tracker, int station);   // 0 asks station 1
int itComUpdateConfigLockModeRecord(TrackerRecord* tracker);
int itComUpdateUrsTimeoutRecord(TrackerRecord* tracker);
int itComUpdateSyncPhase(TrackerRecord* tracker);
int itComUpdateSyncState(TrackerRecord* tracker);
int itComUpdateWirelessStatus(TrackerRecord* tracker, int station);
int itComUpdateSelfTestRecord(TrackerRecord* tracker, int test, float timeout);

// Tracker settings.
int iSerialGetTrackerConfig(TrackerRecord* tracker, TrackerInfo* info, int verbose);
int iSerialSetTrackerConfig(TrackerRecord* tracker, const TrackerInfo* info, int verbose);
// Ends set-up: data format, units and continuous output, then reads the settings back.
int iSerialConfigureTracker(TrackerRecord* tracker, int verbose);
// Sends the apply command when a command waits for it, then waits for the tracker to answer.
int iSerialApplyConfiguration(TrackerRecord* tracker, int verbose);
// The output lists and modes that a freshly detected tracker starts with.
int iSerialConfigureDefaults(TrackerRecord* tracker);

// Station settings.
int iSerialGetStationConfig(TrackerRecord* tracker, int station, int verbose);
int iSerialSetStationConfig(TrackerRecord* tracker, const StationInfo* settings, int station,
                            int verbose, int applyNow);
int iSerialSetOutputRecordList(TrackerRecord* tracker, const StationInfo* settings, int station);
int iSerialGetStationInfo(TrackerRecord* tracker, StationHardwareInfo* info, int station);
int iSerialGetPortWirelessInfo(TrackerRecord* tracker, int station, PortWirelessInfo* info);

// Boresight, heading reset and auxiliary output.
int iSerialBoresight(TrackerRecord* tracker, int station, int set);
int iSerialBoresightYaw(TrackerRecord* tracker, int station, int set);
int iSerialBoresightReferenced(TrackerRecord* tracker, int station, float yaw, float pitch,
                               float roll);
int iSerialAuxOutput(TrackerRecord* tracker, int station, const uint8_t* bytes, int count);

// Runs a self test; the report text (the shared self-test buffer) and its length, or null.
const char* iSerialSelfTest(TrackerRecord* tracker, int test, int* length);

#ifdef __cplusplus
}
#endif
