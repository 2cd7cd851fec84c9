// Placeholders until the engine's configuration is built: every call fails.
#include "engine/engine_config.h"

extern "C" {

int itrackxGetStationConfig(EngineStation*, StationConfig*) { return 0; }
int itrackxSetStationConfig(EngineStation*, StationConfig*) { return 0; }

}  // extern "C"
