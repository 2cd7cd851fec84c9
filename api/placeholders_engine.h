// The engine bridge calls of the configuration, alignment, magnetic and diagnostic exports.
// Until the bridge lands, placeholders_engine.cpp defines each of them to return its failure
// result; each declaration then moves to the bridge's header and the placeholder is deleted.
#pragma once
#include "api/tracker_table.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EngineStation EngineStation;

int ItrackxGetPseConfig(TrackerRecord* tracker, TrackerPseConfig* table);
int ItrackxSetPseConfig(TrackerRecord* tracker, const TrackerPseConfig* table);
int ItrackxSetSchNoRepeatCount(TrackerRecord* tracker, int count);
int ItrackxGetPortInfo(int port, PortInfo* info);
int ItrackxGetPortWirelessInfo(int port, PortWirelessInfo* info);

// Alignment reference: origin, a point on +X and a point in the XY plane, metres.
int ItrackxSetAlignmentRef(TrackerRecord* tracker, const float points[9], int station);
int ItrackxResetAlignmentRef(TrackerRecord* tracker, int station);
int ItrackxBoresightReferenced(EngineStation* handle, float yaw, float pitch, float roll);
int ItrackxEnterHeading(TrackerRecord* tracker, int station, float heading);

int ItrackxMagCalStart(EngineStation* handle, int mode, float duration);
int ItrackxMagCalStatus(EngineStation* handle, MagCalStatusInfo* status);
int ItrackxMagCalCancel(EngineStation* handle);
int ItrackxMagCalApply(EngineStation* handle);
int ItrackxMagCalClear(EngineStation* handle);
int ItrackxMagMapStart(EngineStation* handle, float duration);
int ItrackxMagMapStatus(EngineStation* handle, MagMapStatusInfo* status);
int ItrackxMagMapApply(EngineStation* handle, int unused1, int unused2, float dip, float field);
int ItrackxMagMapClear(EngineStation* handle);

int ItrackxGetErrorList(EngineStation* handle, int32_t* count, int32_t* words,
                        const char** texts);
int ItrackxClearErrorList(EngineStation* handle);
int ItrackxGetUrsData(EngineStation* handle, StationUrsData* data);
int ItrackxGetDiagData(EngineStation* handle, StationDiagData* data);
// tracker may be null (test 3).
const char* ItrackxSelfTest(TrackerRecord* tracker, int test, int* length);

#ifdef __cplusplus
}
#endif
