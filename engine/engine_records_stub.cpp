// Placeholders until the engine's records are built: an empty version text.
#include "engine/engine_records.h"

extern "C" {

const char* itrackxGetVersion(void) { return ""; }
const char* itrackxGetBuildTime(void) { return ""; }

}  // extern "C"
