// The engine's own configuration and that of each station: the fields of a station's
// StationConfig that a caller may change, checked and applied by the engine.
#pragma once
#include "engine/engine_records.h"
#include "track/station_config.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1, or 0 for an unknown handle. The set form gives back the configuration the station took.
int itrackxGetStationConfig(EngineStation* handle, StationConfig* config);
int itrackxSetStationConfig(EngineStation* handle, StationConfig* config);

#ifdef __cplusplus
}
#endif
