// Placeholders for operations that later modules build; each returns its failure result.
// Delete each one as its module lands.
#include "api/placeholders_config.h"

extern "C" {

int QVD_getTrackerConfig(TrackerRecord*, TrackerInfo*, int) { return 0; }
int QVD_setTrackerConfig(TrackerRecord*, TrackerInfo*, int) { return 0; }
int QVD_getStationConfig(TrackerRecord*, StationInfo*, int, int) { return 0; }
int QVD_setStationConfig(TrackerRecord*, StationInfo*, int, int, int) { return 0; }

int itrackxGetStationConfig(EngineStation*, StationConfig*) { return 0; }
int itrackxSetStationConfig(EngineStation*, StationConfig*) { return 0; }

}  // extern "C"
