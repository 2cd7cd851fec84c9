// The internal operations on one tracker that open, service and the configuration exports
// share: reading and writing the tracker's and its stations' settings, the station hardware
// description, the last step of configuring a tracker, boresight and heading reset. Each
// dispatches by kind: engine devices to the engine bridge, precision-series trackers on a line
// of their own to the command layer, and UDP clients and head trackers keep their settings in
// the record. The guarded ones refuse a closed or busy tracker (close.h).
#pragma once
#include "api/tracker_table.h"

#ifdef __cplusplus
extern "C" {
#endif

// The current settings, with the EMULATE family and model in place of the real ones. 1.
int QVD_getCommInfo(TrackerRecord* tracker, TrackerInfo* info);

int QVD_getTrackerConfig(TrackerRecord* tracker, TrackerInfo* info, int verbose);
int QVD_setTrackerConfig(TrackerRecord* tracker, TrackerInfo* info, int verbose);
int QVD_getStationConfig(TrackerRecord* tracker, StationInfo* settings, int station, int verbose);
int QVD_setStationConfig(TrackerRecord* tracker, StationInfo* settings, int station, int verbose,
                         int applyNow);
int QVD_getStationHardwareInfo(TrackerRecord* tracker, StationHardwareInfo* hardware, int station);
// Engine devices 1; a precision-series tracker gets its data format, units and continuous
// output and is read back; 0 for other kinds.
int QVD_configureTracker(TrackerRecord* tracker, int verbose);

// A station that has not delivered data yet keeps the request and runs it in the first
// service step after its first record.
int QVD_boresight(TrackerRecord* tracker, int station, int set);
int QVD_resetHeading(TrackerRecord* tracker, int station);

#ifdef __cplusplus
}
#endif
