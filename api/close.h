// Closing trackers, and what keeps calls apart: the in-use mark of each tracker, the busy flag
// of the guarded configuration calls, and the halt state that stops all device reading.
//
// The mark is taken by test-and-set at the outermost public call that touches a tracker's line
// or rings and dropped when that call returns; calls made inside it on the same thread pass
// through. A data call that finds it taken returns 1 with no new data, a guarded call 0; close
// waits for it. Calls on different trackers run in parallel.
//
// Halt is up while the library holds a raise of its own (open, close, configuration; they
// nest and may come from several threads at once) or the application set it with QVD_Halt.
#pragma once
#include "api/tracker_table.h"

#ifdef __cplusplus
extern "C" {
#endif

// What a guarded call found and must put back.
typedef struct TrackerGuard {
    int32_t busy;
    int32_t use;                        // TrackerUseResult of the mark
} TrackerGuard;

void haltRaise(void);
void haltLower(void);
// 1 while the library or the application holds the halt.
int haltIsUp(void);

typedef enum TrackerUseResult {
    TRACKER_USE_BUSY = 0,               // another call holds the mark
    TRACKER_USE_TAKEN = 1,              // taken now: drop it when done
    TRACKER_USE_PASSED = 2              // held further out on this thread, or no mark to take
} TrackerUseResult;

// The mark of the tracker with this handle (a handle outside 1-32 has none and passes).
int trackerUseTake(int handle);
// Waits until the mark is free and takes it.
int trackerUseWait(int handle);
void trackerUseDrop(int handle, int taken);
// Marks a record claimed by an open as in use until the open's mark is dropped.
void trackerUseClaimed(int handle);
// The records that are open or being opened, each as its last holder left it (a record whose
// mark this thread holds is read directly): the count that open and close may take while other
// threads open and close trackers.
int trackerUseCount(void);

// The guard of the configuration, command and reset calls: the tracker must be open, its mark
// free or held by this thread, not busy, and the station valid (tracker-wide calls name station
// 1). On success raises busy and halt and returns 1.
int trackerGuardEnter(TrackerRecord* tracker, int station, TrackerGuard* saved);
void trackerGuardLeave(TrackerRecord* tracker, const TrackerGuard* saved);

// QVD_Halt and QVD_CloseTracker are exports: qvtrak.h.
// Stops and releases whatever the record's kind holds, then resets the record (it is free
// afterwards). 1 when the kind had something to close.
int QVD_closeTracker(TrackerRecord* tracker);

#ifdef __cplusplus
}

// A tracker's mark for the length of one public call.
class TrackerUse {
public:
    explicit TrackerUse(int handle) : handle_(handle), use_(trackerUseTake(handle)) {}
    // The waiting form, for the calls that only copy out what the record holds: they wait out a
    // call in progress (an open, a read, a close) rather than copy a record half written.
    struct Wait {};
    TrackerUse(int handle, Wait) : handle_(handle), use_(trackerUseWait(handle)) {}
    TrackerUse(const TrackerUse&) = delete;
    TrackerUse& operator=(const TrackerUse&) = delete;
    ~TrackerUse() { trackerUseDrop(handle_, use_); }
    bool busy() const { return use_ == TRACKER_USE_BUSY; }

private:
    int handle_;
    int use_;
};
#endif
