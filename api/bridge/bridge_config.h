// The engine bridge's configuration, alignment, magnetic and diagnostic calls: tracker and
// station settings converted to and from the engine's records, boresight and heading, the PSE
// table, the magnetic calibration and map, the error list, the self test, and the ultrasonic,
// diagnostic, port and wireless information of the engine's stations.
#pragma once
#include "api/tracker_table.h"
#include "engine/engine_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Tracker settings; each needs an engine station.
int ItrackxGetTrackerConfig(TrackerRecord* tracker, TrackerInfo* info);
int ItrackxSetTrackerConfig(TrackerRecord* tracker, TrackerInfo* info);
int ItrackxSetSchNoRepeatCount(TrackerRecord* tracker, int count);
int ItrackxGetPseConfig(TrackerRecord* tracker, TrackerPseConfig* table);
int ItrackxSetPseConfig(TrackerRecord* tracker, const TrackerPseConfig* table);

// Station settings, station number 1-based.
int ItrackxGetStationConfig(TrackerRecord* tracker, int station);
int ItrackxSetStationConfig(TrackerRecord* tracker, StationInfo* settings, int station);
int ItrackxGetStationInfo(EngineStation* handle, StationHardwareInfo* hardware);

// Alignment reference: origin, a point on +X and a point in the XY plane, metres.
int ItrackxSetAlignmentRef(TrackerRecord* tracker, const float points[9], int station);
int ItrackxResetAlignmentRef(TrackerRecord* tracker, int station);
int ItrackxBoresight(EngineStation* handle, int flag);
int ItrackxBoresightYaw(EngineStation* handle, int flag);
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
// tracker may be null (test 3).
const char* ItrackxSelfTest(TrackerRecord* tracker, int test, int* length);

int ItrackxGetUrsData(EngineStation* handle, StationUrsData* data);
int ItrackxGetDiagData(EngineStation* handle, StationDiagData* data);
// Port numbers 1-based.
int ItrackxGetPortInfo(int port, PortInfo* info);
int ItrackxGetPortWirelessInfo(int port, PortWirelessInfo* info);

#ifdef __cplusplus
}
#endif
