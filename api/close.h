// Closing trackers, and the two flags that keep the library's own code paths apart: the
// per-tracker busy flag of the guarded configuration calls and the process-wide halt flag
// that stops all device reading. Both nest: every call that raises a flag saves the value it
// found and puts it back, so an application's QVD_Halt(1) is never lowered by the library.
#pragma once
#include "api/tracker_table.h"

#ifdef __cplusplus
extern "C" {
#endif

// What a guarded call found and must put back.
typedef struct TrackerGuard {
    int32_t busy;
    int32_t halt;
} TrackerGuard;

// Raises the halt flag; returns the value it had.
int32_t haltRaise(void);
void haltRestore(int32_t previous);

// The guard of the configuration, command and reset calls: the tracker must be open and not
// busy, and the station valid (tracker-wide calls name station 1). On success raises busy and
// halt and returns 1.
int trackerGuardEnter(TrackerRecord* tracker, int station, TrackerGuard* saved);
void trackerGuardLeave(TrackerRecord* tracker, const TrackerGuard* saved);

// QVD_Halt and QVD_CloseTracker are exports: qvtrak.h.
// Stops and releases whatever the record's kind holds, then resets the record (it is free
// afterwards). 1 when the kind had something to close.
int QVD_closeTracker(TrackerRecord* tracker);

#ifdef __cplusplus
}
#endif
