// Placeholders for the tracker kinds that later modules build: each finds nothing and returns
// its failure result. Delete each one when its module defines it.
#include "api/placeholders_open.h"

extern "C" {

int ItrackxOpenDevice(TrackerRecord*, int, int, int, int, int32_t*) { return 0; }
int ItrackxUpdate(TrackerRecord*, int32_t*) { return 0; }
int ItrackxCloseDevice(EngineStation*) { return 0; }
void ItrackxCloseAll(void) {}
int ItrackxGetTrackerConfig(TrackerRecord*, TrackerInfo*) { return 0; }
int ItrackxSetTrackerConfig(TrackerRecord*, TrackerInfo*) { return 0; }
int ItrackxGetStationConfig(TrackerRecord*, int) { return 0; }
int ItrackxSetStationConfig(TrackerRecord*, StationInfo*, int) { return 0; }
int ItrackxGetStationInfo(EngineStation*, StationHardwareInfo*) { return 0; }
int ItrackxBoresight(EngineStation*, int) { return 0; }
int ItrackxBoresightYaw(EngineStation*, int) { return 0; }

int OrvexOpen(TrackerRecord*) { return 0; }
int OrvexRequestTrackerUpdate(TrackerRecord*) { return 0; }
int serviceTracker_QVD_ORVEX_Continuous(TrackerRecord*) { return 0; }
int serviceTracker_QVD_ORVEX_Polled(TrackerRecord*) { return 0; }
int OrvexGetStationConfig(TrackerRecord*, StationInfo*, int) { return 0; }
int OrvexSetStationConfig(TrackerRecord*, StationInfo*, int) { return 0; }
int OrvexResetAngles(TrackerRecord*, float, float, float) { return 0; }

}  // extern "C"
