#include "api/close.h"

#include "api/bridge/bridge_open.h"
#include "api/hid/hid.h"
#include "api/tracker_kinds.h"
#include "api/udp/udp_broadcast.h"
#include "base/timebase.h"
#include "driver/socket.h"

#include <stddef.h>

#include <atomic>

namespace {

// The in-use marks, one per record, and whether each record was in use when its last holder
// dropped the mark.
std::atomic_flag gInUse[QVD_MAX_TRACKERS];
std::atomic<int32_t> gOccupied[QVD_MAX_TRACKERS];
// Bit h - 1: this thread holds the mark of handle h.
thread_local uint32_t tHeld;

// The library's own raises, and the application's setting.
std::atomic<int32_t> gLibraryHalts;
std::atomic<int32_t> gApplicationHalt;

bool markedHandle(int handle) { return handle >= 1 && handle <= QVD_MAX_TRACKERS; }
uint32_t bitOf(int handle) { return 1u << (handle - 1); }

// The handle of a record of the table; 0 for a record elsewhere, which has no mark.
int handleOf(const TrackerRecord* t) {
    ptrdiff_t i = t - trackerTable;
    return i >= 0 && i < QVD_MAX_TRACKERS ? static_cast<int>(i) + 1 : 0;
}

// When no tracker is left open, the engine (and with it the sensor-bus drivers) and the HID
// layer are closed too. Closes of the last trackers on several threads find the count at 0
// together: one of them shuts down, the others leave it to that one.
void shutDownWhenLastClosed() {
    static std::atomic_flag shuttingDown;
    if (shmConnectionId || trackerUseCount() != 0 || shuttingDown.test_and_set()) return;
    ItrackxCloseAll();
    HID_CloseAll();
    shuttingDown.clear();
}

// The call in progress on the tracker, a wait for its next record included, leaves first.
int closeOne(int handle) {
    if (shmConnectionId) return 0;
    int use = trackerUseWait(handle);
    int result = QVD_closeTracker(&trackerTable[handle - 1]);
    trackerUseDrop(handle, use);
    return result;
}

}  // namespace

extern "C" {

void haltRaise(void) { gLibraryHalts.fetch_add(1); }

void haltLower(void) { gLibraryHalts.fetch_sub(1); }

int haltIsUp(void) { return gLibraryHalts.load() > 0 || gApplicationHalt.load() != 0 ? 1 : 0; }

void QVD_Halt(int flag) { gApplicationHalt.store(flag); }

int trackerUseTake(int handle) {
    if (!markedHandle(handle) || (tHeld & bitOf(handle))) return TRACKER_USE_PASSED;
    if (gInUse[handle - 1].test_and_set(std::memory_order_acquire)) return TRACKER_USE_BUSY;
    tHeld |= bitOf(handle);
    return TRACKER_USE_TAKEN;
}

int trackerUseWait(int handle) {
    for (;;) {
        int use = trackerUseTake(handle);
        if (use != TRACKER_USE_BUSY) return use;
        iDelay(0.0005);
    }
}

void trackerUseDrop(int handle, int taken) {
    if (taken != TRACKER_USE_TAKEN || !markedHandle(handle)) return;
    const TrackerRecord& t = trackerTable[handle - 1];
    gOccupied[handle - 1].store(t.hardware.family != QVD_FAMILY_NONE ? 1 : 0);
    tHeld &= ~bitOf(handle);
    gInUse[handle - 1].clear(std::memory_order_release);
}

void trackerUseClaimed(int handle) {
    if (markedHandle(handle)) gOccupied[handle - 1].store(1);
}

int trackerUseCount(void) {
    int count = 0;
    for (int h = 1; h <= QVD_MAX_TRACKERS; ++h) {
        if (tHeld & bitOf(h))
            count += trackerTable[h - 1].hardware.family != QVD_FAMILY_NONE ? 1 : 0;
        else
            count += gOccupied[h - 1].load() ? 1 : 0;
    }
    return count;
}

int trackerGuardEnter(TrackerRecord* t, int station, TrackerGuard* saved) {
    if (!t) return 0;
    const int handle = handleOf(t);
    int use = trackerUseTake(handle);
    if (use == TRACKER_USE_BUSY) return 0;
    if (!t->open || t->busy || !stationValid(t, station)) {
        trackerUseDrop(handle, use);
        return 0;
    }
    saved->busy = t->busy;
    saved->use = use;
    haltRaise();
    t->busy = 1;
    return 1;
}

void trackerGuardLeave(TrackerRecord* t, const TrackerGuard* saved) {
    t->busy = saved->busy;
    haltLower();
    trackerUseDrop(handleOf(t), saved->use);
}

int QVD_closeTracker(TrackerRecord* t) {
    t->open = 0;
    int result = trackerKindOf(t)->close(t);
    // Whatever its kind, a record gives back its broadcast receiver and sender, so that the
    // sixteen socket handles are not used up by trackers that come and go.
    wsockCloseSockets(t);
    QVD_clearDeviceInfo(t);
    return result;
}

int QVD_CloseTracker(int handle) {
    haltRaise();
    int result = 1;
    if (handle < 1 || handle > QVD_MAX_TRACKERS) {
        // Every record is closed, and the engine and HID layer are shut down once at the end.
        for (int h = 1; h <= QVD_MAX_TRACKERS; ++h) closeOne(h);
    } else {
        result = closeOne(handle);
    }
    shutDownWhenLastClosed();
    haltLower();
    return result;
}

}  // extern "C"
