// The Orvex head tracker (model code 4, family 2) on a serial line: an orientation-only device
// that streams its single station's yaw, pitch and roll or sends them when polled. The library
// keeps a heading offset of its own in station 1's record, since the device has none.
#pragma once
#include "api/tracker_table.h"

#ifdef __cplusplus
extern "C" {
#endif

// Set-up on the record's open port; 1 when the device answered.
int OrvexOpen(TrackerRecord* tracker);
// The poll, in polled mode.
int OrvexRequestTrackerUpdate(TrackerRecord* tracker);
// The two readers of the service step.
int serviceTracker_QVD_ORVEX_Continuous(TrackerRecord* tracker);
int serviceTracker_QVD_ORVEX_Polled(TrackerRecord* tracker);
// With flag, adds station 1's yaw to the heading offset; without, clears the offset. 1.
int OrvexResetHeading(TrackerRecord* tracker, int flag);
// Sets the device's angles; 1 when the device echoed.
int OrvexResetAngles(TrackerRecord* tracker, float yaw, float pitch, float roll);
// The station's current settings; the set form takes over the angle format only. 1.
int OrvexGetStationConfig(TrackerRecord* tracker, StationInfo* settings, int station);
int OrvexSetStationConfig(TrackerRecord* tracker, StationInfo* settings, int station);

#ifdef __cplusplus
}
#endif
