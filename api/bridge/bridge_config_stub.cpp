// Placeholders until the engine bridge's configuration, alignment, magnetic and diagnostic
// calls are built: each does nothing and fails.
#include "api/bridge/bridge_config.h"

extern "C" {

// The parameters are unnamed because nothing reads them. Output records stay exactly as the caller
// passed them, so a caller must look at the 0 before using their contents.
int ItrackxGetTrackerConfig(TrackerRecord*, TrackerInfo*) { return 0; }
int ItrackxSetTrackerConfig(TrackerRecord*, TrackerInfo*) { return 0; }
int ItrackxSetSchNoRepeatCount(TrackerRecord*, int) { return 0; }
int ItrackxGetPseConfig(TrackerRecord*, TrackerPseConfig*) { return 0; }
int ItrackxSetPseConfig(TrackerRecord*, const TrackerPseConfig*) { return 0; }

int ItrackxGetStationConfig(TrackerRecord*, int) { return 0; }
int ItrackxSetStationConfig(TrackerRecord*, StationInfo*, int) { return 0; }
int ItrackxGetStationInfo(EngineStation*, StationHardwareInfo*) { return 0; }

int ItrackxSetAlignmentRef(TrackerRecord*, const float*, int) { return 0; }
int ItrackxResetAlignmentRef(TrackerRecord*, int) { return 0; }
int ItrackxBoresight(EngineStation*, int) { return 0; }
int ItrackxBoresightYaw(EngineStation*, int) { return 0; }
// A 0 from here cannot be told apart from a refusal made earlier in the export, such as an invalid
// station.
int ItrackxBoresightReferenced(EngineStation*, float, float, float) { return 0; }
int ItrackxEnterHeading(TrackerRecord*, int, float) { return 0; }

// With these in place the magnetic exports return 0 even for a valid station, since each returns
// the engine's result unchanged.
int ItrackxMagCalStart(EngineStation*, int, float) { return 0; }
int ItrackxMagCalStatus(EngineStation*, MagCalStatusInfo*) { return 0; }
int ItrackxMagCalCancel(EngineStation*) { return 0; }
int ItrackxMagCalApply(EngineStation*) { return 0; }
int ItrackxMagCalClear(EngineStation*) { return 0; }
int ItrackxMagMapStart(EngineStation*, float) { return 0; }
int ItrackxMagMapStatus(EngineStation*, MagMapStatusInfo*) { return 0; }
int ItrackxMagMapApply(EngineStation*, int, int, float, float) { return 0; }
int ItrackxMagMapClear(EngineStation*) { return 0; }

// Not even count is written, so it keeps the value the caller gave it.
int ItrackxGetErrorList(EngineStation*, int32_t*, int32_t*, const char**) { return 0; }
int ItrackxClearErrorList(EngineStation*) { return 0; }
// Failure is a null report here, not a 0. The length is still cleared when given, so a caller that
// reads it sees an empty report and no stale size.
const char* ItrackxSelfTest(TrackerRecord*, int, int* length) {
    if (length) *length = 0;
    return nullptr;
}

int ItrackxGetUrsData(EngineStation*, StationUrsData*) { return 0; }
int ItrackxGetDiagData(EngineStation*, StationDiagData*) { return 0; }
// Ports are asked for by number and need no open tracker; the info record is left unwritten.
int ItrackxGetPortInfo(int, PortInfo*) { return 0; }
int ItrackxGetPortWirelessInfo(int, PortWirelessInfo*) { return 0; }

}  // extern "C"
