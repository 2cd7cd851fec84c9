// Placeholders for functions of modules that are not built yet: each returns its failure
// result and does nothing else. Delete each one when its module defines it.
#include "api/placeholders.h"

extern "C" {

const char* itrackxGetVersion(void) { return ""; }
const char* itrackxGetBuildTime(void) { return ""; }

int OrvexResetHeading(struct TrackerRecord*, int) { return 0; }

}  // extern "C"
