// Placeholders for the engine bridge: each returns its failure result and does nothing else.
// Delete each one when the bridge defines it.
#include "api/placeholders_engine.h"

extern "C" {

// The table is not written, so after the 0 a caller's structure still holds what it held before;
// the same goes for the port information calls below.
int ItrackxGetPseConfig(TrackerRecord*, TrackerPseConfig*) { return 0; }
int ItrackxSetPseConfig(TrackerRecord*, const TrackerPseConfig*) { return 0; }
int ItrackxSetSchNoRepeatCount(TrackerRecord*, int) { return 0; }
int ItrackxGetPortInfo(int, PortInfo*) { return 0; }
int ItrackxGetPortWirelessInfo(int, PortWirelessInfo*) { return 0; }

int ItrackxSetAlignmentRef(TrackerRecord*, const float*, int) { return 0; }
int ItrackxResetAlignmentRef(TrackerRecord*, int) { return 0; }
int ItrackxBoresightReferenced(EngineStation*, float, float, float) { return 0; }
int ItrackxEnterHeading(TrackerRecord*, int, float) { return 0; }

int ItrackxMagCalStart(EngineStation*, int, float) { return 0; }
int ItrackxMagCalStatus(EngineStation*, MagCalStatusInfo*) { return 0; }
int ItrackxMagCalCancel(EngineStation*) { return 0; }
int ItrackxMagCalApply(EngineStation*) { return 0; }
int ItrackxMagCalClear(EngineStation*) { return 0; }
int ItrackxMagMapStart(EngineStation*, float) { return 0; }
int ItrackxMagMapStatus(EngineStation*, MagMapStatusInfo*) { return 0; }
int ItrackxMagMapApply(EngineStation*, int, int, float, float) { return 0; }
int ItrackxMagMapClear(EngineStation*) { return 0; }

// None of the three outputs is set, not even the count, so they may be read only after a nonzero
// result.
int ItrackxGetErrorList(EngineStation*, int32_t*, int32_t*, const char**) { return 0; }
int ItrackxClearErrorList(EngineStation*) { return 0; }
int ItrackxGetUrsData(EngineStation*, StationUrsData*) { return 0; }
int ItrackxGetDiagData(EngineStation*, StationDiagData*) { return 0; }
// Unlike the other calls here, this one does write an output: the length becomes 0 when its
// pointer is given, to match the null text. A caller that goes by the length then reads nothing.
const char* ItrackxSelfTest(TrackerRecord*, int, int* length) {
    if (length) *length = 0;
    return nullptr;
}

}  // extern "C"
