// Placeholders for operations that later modules build; each returns its failure result.
// Delete each one as its module lands.
#include "api/placeholders_config.h"

extern "C" {

int QVD_getPseConfig(TrackerRecord*, TrackerPseConfig*) { return 0; }
int QVD_applyConfiguration(TrackerRecord*, int) { return 0; }
int QVD_allowUserCommand(TrackerRecord*, const char*) { return 0; }
int QVD_sendCommand(TrackerRecord*, const char*) { return 0; }

int itrackxGetStationConfig(EngineStation*, StationConfig*) { return 0; }
int itrackxSetStationConfig(EngineStation*, StationConfig*) { return 0; }

}  // extern "C"
