// Placeholders for operations that later modules build; each returns its failure result.
// Delete each one as its module lands.
#include "api/placeholders_config.h"

extern "C" {

int itrackxGetStationConfig(EngineStation*, StationConfig*) { return 0; }
int itrackxSetStationConfig(EngineStation*, StationConfig*) { return 0; }

}  // extern "C"
