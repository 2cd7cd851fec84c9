// The engine's records: its 160 stations with their guards, its configuration and information,
// and the versions of the engine component. A station is addressed by its handle, the address
// of its EngineStation record.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EngineStation EngineStation;

const char* itrackxGetVersion(void);
const char* itrackxGetBuildTime(void);

#ifdef __cplusplus
}
#endif
