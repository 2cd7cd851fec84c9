// Placeholders for functions of modules that are not built yet: each returns its failure
// result and does nothing else. Delete each one when its module defines it.
#include "api/placeholders.h"

#include "api/record_framing.h"

extern "C" {

const char* idriverGetVersion(void) { return ""; }
const char* idriverGetBuildTime(void) { return ""; }
const char* ihidGetVersion(void) { return ""; }
const char* ihidGetBuildTime(void) { return ""; }
const char* itrackGetVersion(void) { return ""; }
const char* itrackGetBuildTime(void) { return ""; }
const char* itrackxGetVersion(void) { return ""; }
const char* itrackxGetBuildTime(void) { return ""; }

int OrvexResetHeading(struct TrackerRecord*, int) { return 0; }

void QVD_getTrackerData(struct TrackerRecord*) {}
// Only the precision-series branch of the service step until the data calls land: a tracker on
// its own serial line or TCP connection, or one being detected, has its line framed.
int serviceTracker(struct TrackerRecord* t) {
    if (!t || !t->open) return 0;
    const HardwareInfo& hw = t->hardware;
    bool line = hw.family == QVD_FAMILY_PRECISION && (hw.interfaceKind == QVD_INTERFACE_SERIAL ||
                                                      hw.interfaceKind == QVD_INTERFACE_TCP_CLIENT);
    if (!line && hw.family != QVD_FAMILY_NONE) return 0;
    itComFrameInput(t);
    return 1;
}

}  // extern "C"
