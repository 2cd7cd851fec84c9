// Operations of later modules that the configuration files call: the tracker and station
// settings, commands and PSE table of the configuration exports, and the engine's station
// configuration. Until those modules land, placeholders_config.cpp defines each of them to
// return its failure result; each declaration moves to its module's header with it.
#pragma once
#include "api/tracker_table.h"
#include "track/station_config.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EngineStation EngineStation;

int itrackxGetStationConfig(EngineStation* handle, StationConfig* config);
int itrackxSetStationConfig(EngineStation* handle, StationConfig* config);

#ifdef __cplusplus
}
#endif
