// Arbitration: the cycle's request list, the priority order, the conflict tests and the
// requests and results of slave units.
#include "track/arbitration.h"

#include <math.h>
#include <string.h>

#include "base/matrix.h"
#include "track/track_error.h"

extern "C" {
// Turns the beacon requests of one cycle into one beacon per requesting station. Requests collect
// in arb.list; arbArbitrate sorts them by priority and has arbCheck test each against the ones
// before it, then updates the granted and overridden counters that set the next cycle's order. The
// flag arb.done separates the cycles: results can be read only while it is set, and the first
// request after that empties the list. Apart from the configuration pair arbSetCompCfg and
// arbGetCompCfg, a station needs arbCreate before the calls have any effect on it.
ArbRequest arbRequests[ARB_STATIONS];
}

namespace {


struct ArbState {
    bool created;
    bool done;
    ArbRequest* list[ARB_STATIONS];   // this cycle's requests in entry order, then by priority
    int count;
    ArbConfig config;
    // Squares of the two distances in config, so that arbCheck can compare squared distances
    // without taking roots.
    double near2, far2;
    PseHandle tried[ARB_STATIONS];    // beacons the request under test already gave up
    int triedCount;
    // A different index means a new request is under test, which empties the tried list.
    int lastIndex;                    // index of the previous arbCheck
    TrackError error;
};

ArbState arb;

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
int fail(int code, const char* format, ...) {
    // Gives 0 in every case, so a caller can record the error and return failure in one statement.
    va_list args;
    va_start(args, format);
    trackErrorSetV(&arb.error, 0, code, format, args);
    va_end(args);
    return 0;
}

bool validId(int station) { return station >= 0 && station < ARB_STATIONS; }

// The squares must change together with config, so every setter and the defaults in arbCreate go
// through here.
void storeConfig(const ArbConfig& c) {
    arb.config = c;
    arb.near2 = c.nearDistance * c.nearDistance;
    arb.far2 = c.farDistance * c.farDistance;
}

// The checks every per-station call makes; the slot or null with the error set.
ArbRequest* slotOf(int station) {
    // Tested before the slot itself, because arbDestroy(-1) clears only this flag and leaves the
    // old slots marked as created.
    if (!arb.created) {
        fail(5003, "No stations created");
        return nullptr;
    }
    if (!validId(station)) {
        fail(5001, "Station ID %d is not valid", station);
        return nullptr;
    }
    if (!arbRequests[station].created) {
        fail(5001, "Station has not been created");
        return nullptr;
    }
    return &arbRequests[station];
}

void clearSlot(ArbRequest& r) { memset(&r, 0, sizeof r); }

bool tried(PseHandle beacon) {
    for (int k = 0; k < arb.triedCount; ++k)
        if (arb.tried[k] == beacon) return true;
    return false;
}

// R's expected range to its final beacon; status 2, or 4 when the beacon is unknown.
int settleChanged(ArbRequest* r) {
    // The range has to belong to the new beacon, since later requests are compared with this one's
    // expectedRange.
    if (!arbGetRange(r->position, r->beacon, &r->expectedRange)) {
        r->status = ARB_ERROR;
        return ARB_ERROR;
    }
    r->status = ARB_CHANGED;
    return ARB_CHANGED;
}

// Saturates at ARB_COUNTER_CAP, which also bounds the priority difference formed in arbSort.
int bump(int32_t n) { return n < ARB_COUNTER_CAP ? n + 1 : ARB_COUNTER_CAP; }

}  // namespace

extern "C" {

int arbCreate(int station) {
    if (!validId(station)) return 0;
    // The first station initialises the module. The created flag is set last, so a failure to read
    // the transducer configuration leaves the module uncreated and the next call tries again. The
    // default distances set here replace any configuration stored earlier.
    if (!arb.created) {
        int32_t word = 0;
        if (!pseGetConfig(&word)) return fail(5007, "Error getting Pse config: %s", pseGetLastErrorMsg());
        if (word == 0) return fail(5008, "Fixed emitters required");
        for (ArbRequest& r : arbRequests) clearSlot(r);
        arb.count = 0;
        arb.done = false;
        storeConfig(ArbConfig{0.25, 1.0, 5.0});
        arb.created = true;
    }
    ArbRequest& r = arbRequests[station];
    if (r.created) return fail(5002, "Station already exists");
    clearSlot(r);
    r.created = 1;
    r.station = station;
    return 1;
}

int arbCreateSafe(int station) {
    if (!validId(station)) return 0;
    // An existing station counts as success here, where arbCreate reports error 5002.
    if (arb.created && arbRequests[station].created) return 1;
    return arbCreate(station);
}

int arbDestroy(int station) {
    if (station == -1) {
        arb.created = false;
        return 1;
    }
    if (!validId(station)) return fail(5001, "Station ID %d is not valid", station);
    // The list holds pointers into arbRequests, so it is emptied before the slot they may point to
    // is zeroed.
    arb.done = false;
    arb.count = 0;
    clearSlot(arbRequests[station]);
    return 1;
}

int arbSetConfig(const ArbConfig* config) {
    if (!arb.created) return fail(5003, "No stations created");
    if (trackBadPointer(config)) return fail(5000, "Invalid pointer supplied");
    storeConfig(*config);
    return 1;
}

int arbGetConfig(ArbConfig* config) {
    if (!arb.created) return fail(5003, "No stations created");
    if (trackBadPointer(config)) return fail(5000, "Invalid pointer supplied");
    *config = arb.config;
    return 1;
}

// Unlike arbSetConfig, works before any station exists and records no error.
int arbSetCompCfg(const ArbConfig* config) {
    if (trackBadPointer(config)) return 0;
    storeConfig(*config);
    return 1;
}

int arbGetCompCfg(ArbConfig* config) {
    if (trackBadPointer(config)) return 0;
    *config = arb.config;
    return 1;
}

int arbGetRange(const double* position, PseHandle beacon, double* range) {
    if (trackBadPointer(position) || trackBadPointer(range)) return fail(5000, "Invalid pointer supplied");
    const PseInfo* info = pseGetPseInfo(beacon, nullptr);
    // An unknown beacon leaves the caller's range unwritten.
    if (!info) return fail(5007, "Can't get beacon info: %s", pseGetLastErrorMsg());
    *range = distance(position, info->position);
    return 1;
}

int arbEnterPseeRequest(int station, const double* position, PseHandle beacon, int follow) {
    ArbRequest* r = slotOf(station);
    if (!r) return 0;
    if (trackBadPointer(position)) return fail(5000, "Invalid pointer supplied");
    if (arb.done) {   // the first request after an arbitration starts the next cycle
        // Only the request fields are reset. The granted and overridden counters stay, because
        // they carry the priority from cycle to cycle.
        for (ArbRequest& s : arbRequests) {
            s.beacon = nullptr;
            s.reason = 0;
            s.follow = 0;
        }
        arb.done = false;
        arb.count = 0;
    }
    // The first request of a cycle stands; a repeated one is accepted but ignored. One entry per
    // slot also keeps the list within ARB_STATIONS.
    if (r->beacon) return 1;
    double range;
    // Computed into a local first, so a request for an unknown beacon leaves the slot without a
    // beacon and outside the list.
    if (!arbGetRange(position, beacon, &range)) return 0;
    r->beacon = beacon;
    copyVector(3, position, r->position);
    r->expectedRange = range;
    r->follow = follow;
    r->status = ARB_ENTERED;
    arb.list[arb.count++] = r;
    return 1;
}

int arbSort(ArbRequest** list, int count) {
    if (trackBadPointer(list) || count < 0 || count > ARB_STATIONS) return fail(5009, "Sort failed");
    // Highest priority first; a later request goes before an earlier one of equal priority.
    for (int i = 1; i < count; ++i) {
        ArbRequest* r = list[i];
        // Stations overridden for 3 cycles score 3, those granted for 2 cycles score -2. With
        // scores 0, 0, 1 for A, B, C the insertion gives B, A and then C, B, A; the <= in the loop
        // is what puts B before A.
        const int p = r->overridden - r->granted;
        int k = i;
        while (k > 0 && list[k - 1]->overridden - list[k - 1]->granted <= p) {
            list[k] = list[k - 1];
            --k;
        }
        list[k] = r;
    }
    return 1;
}

// Makes one step for the request at index. ARB_CONFLICT means it has just moved to an earlier
// request's beacon and must be checked again with the same index; the other results are final for
// this pass. Earlier requests must already be settled.
int arbCheck(ArbRequest** list, int index) {
    ArbRequest* R = list[index];
    ArbRequest* T = list[0];
    if (index == 0) {
        arb.lastIndex = 0;
        R->status = ARB_GRANTED;
        R->reason = 2;
        return ARB_GRANTED;
    }
    // The tried list survives repeated calls with the same index; while it is empty, the request
    // still holds the beacon it asked for.
    if (index != arb.lastIndex) arb.triedCount = 0;
    arb.lastIndex = index;
    if (T->follow) {
        if (R->beacon != T->beacon) {
            R->beacon = T->beacon;
            R->reason = 3;
            return settleChanged(R);
        }
        R->status = ARB_GRANTED;
        R->reason = 1;
        return ARB_GRANTED;
    }
    bool passed = false, skipped = false;
    for (int k = 0; k < index; ++k) {
        ArbRequest* P = list[k];
        // Sharing a beacon is no conflict, so such a request counts neither as passed nor as
        // skipped.
        if (P->beacon == R->beacon) continue;
        // Going back to a beacon already given up could repeat forever, so it is passed over and
        // only remembered.
        if (tried(P->beacon)) {
            skipped = true;
            continue;
        }
        const double d = distanceSquared(R->position, P->position);
        int reason = 0;
        if (d > arb.far2) {
            passed = true;
            continue;
        }
        // The near rule applies only if every earlier station on this beacon is near. One of them
        // at or beyond nearDistance sends the pair to the range tests instead.
        bool nearOnly = d < arb.near2;
        for (int m = 0; nearOnly && m < index; ++m)
            if (m != k && list[m]->beacon == P->beacon && distanceSquared(R->position, list[m]->position) >= arb.near2)
                nearOnly = false;
        if (nearOnly) {
            reason = 3;
        } else {
            double r1, r2;
            if (!arbGetRange(R->position, P->beacon, &r1) || !arbGetRange(P->position, R->beacon, &r2)) {
                R->status = ARB_ERROR;
                return ARB_ERROR;
            }
            // No conflict remains only if each station's own beacon is nearer than the other's by
            // at least the tolerance. With 0.25 m, R at 2.0 against 2.6 and P at 1.5 against 1.9
            // pass; R at 2.5 against 2.7 gives reason 6, and R at 3.0 against 2.5 gives reason 4.
            if (R->expectedRange > r1)
                reason = 4;
            else if (fabs(R->expectedRange - r1) < arb.config.tolerance)
                reason = 6;
            else if (P->expectedRange > r2)
                reason = 5;
            else if (fabs(P->expectedRange - r2) < arb.config.tolerance)
                reason = 7;
        }
        if (!reason) {
            passed = true;
            continue;
        }
        // The reason reported is that of the first conflict; later moves of the same request do
        // not replace it.
        if (arb.triedCount == 0) R->reason = reason;
        // Noted before the beacon is overwritten, since this entry is what keeps the request from
        // returning to it.
        if (!tried(R->beacon) && arb.triedCount < ARB_STATIONS) arb.tried[arb.triedCount++] = R->beacon;
        R->beacon = P->beacon;
        R->status = ARB_CONFLICT;
        return ARB_CONFLICT;
    }
    if (arb.triedCount == 0) {
        R->status = ARB_GRANTED;
        R->reason = 1;
        return ARB_GRANTED;
    }
    if (!passed && skipped) {
        // Every other beacon was tried: this request and the earlier ones that differ from the
        // top request all take its beacon.
        for (int k = 1; k < index; ++k) {
            ArbRequest* P = list[k];
            if (P->beacon == T->beacon) continue;
            P->beacon = T->beacon;
            P->reason = 9;
            if (settleChanged(P) == ARB_ERROR) return ARB_ERROR;
        }
        R->beacon = T->beacon;
        R->reason = 8;
    }
    return settleChanged(R);
}

int arbArbitrate(void) {
    if (!arb.created) return fail(5003, "No stations created");
    if (arb.count == 0) return fail(5004, "No requests entered");
    // A lone request keeps its beacon, and its priority counters stay as they were.
    if (arb.count == 1) {
        arb.list[0]->status = ARB_GRANTED;
        arb.list[0]->reason = 1;
        arb.done = true;
        return 1;
    }
    if (!arbSort(arb.list, arb.count)) return 0;
    arb.triedCount = 0;
    arb.lastIndex = 0;
    // The inner loop ends because each conflict moves the request to an untried beacon and the
    // earlier requests offer a limited number of them.
    for (int i = 0; i < arb.count; ++i)
        while (arbCheck(arb.list, i) == ARB_CONFLICT) {
        }
    // Counted only after all checks, because a later request can still change earlier ones that
    // were already granted. Raising one counter clears the other, so a single change of outcome
    // restarts the run.
    for (int i = 0; i < arb.count; ++i) {
        ArbRequest* r = arb.list[i];
        if (r->status == ARB_GRANTED) {
            r->granted = bump(r->granted);
            r->overridden = 0;
        } else if (r->status == ARB_CHANGED) {
            r->overridden = bump(r->overridden);
            r->granted = 0;
        } else {
            return fail(5009, "Illegal conflict status");
        }
    }
    arb.done = true;
    return 1;
}

// Closes the cycle without arbitrating: the beacons can then be read as they stand, and the next
// request starts a new list.
int arbComplete(void) {
    arb.done = true;
    return 1;
}

int arbGetResult(int station, PseHandle* beacon, int* reason) {
    ArbRequest* r = slotOf(station);
    if (!r) return 0;
    if (trackBadPointer(beacon) || (reason && trackBadPointer(reason))) return fail(5000, "Invalid pointer supplied");
    if (!arb.done) return fail(5005, "Arbitration not performed");
    if (!r->beacon) return fail(5004, "Station did not enter request");
    *beacon = r->beacon;
    if (reason) *reason = r->reason;
    return 1;
}

int arbGetResultSafe(int station, PseHandle* beacon, int* reason) {
    if (trackBadPointer(beacon) || (reason && trackBadPointer(reason))) return fail(5000, "Invalid pointer supplied");
    // These cases return 0 without touching the stored error, so callers can poll before a result
    // exists.
    if (!arb.created || !validId(station) || !arbRequests[station].created || !arb.done ||
        !arbRequests[station].beacon)
        return 0;
    *beacon = arbRequests[station].beacon;
    if (reason) *reason = arbRequests[station].reason;
    return 1;
}

int arbEnterSlaveResults(int station, int fixedNumber) {
    if (!arb.created || !validId(station)) return 0;
    ArbRequest& r = arbRequests[station];
    // Without a fixed number or a request of its own there is nothing to count, which is not
    // treated as a failure.
    if (fixedNumber <= 0 || !r.created || !r.beacon) return 1;
    int count = 0;
    PseHandle handles[PSE_MAX_FPSES];
    if (pseGetFpseHandle(fixedNumber, &count, &handles) && count > 0) {
        // Updates the counters as arbArbitrate would, but from a result decided elsewhere: getting
        // the requested beacon counts as granted, another one as overridden.
        if (handles[0] == r.beacon) {
            r.granted = bump(r.granted);
            r.overridden = 0;
        } else {
            r.overridden = bump(r.overridden);
            r.granted = 0;
        }
    }
    return 1;
}

int staMasterEnterSlaveArb(int station, const float* position, int fixedNumber, int follow) {
    if (!validId(station)) return 0;
    if (trackBadPointer(position)) return fail(5000, "Invalid pointer supplied");
    int count = 0;
    PseHandle handles[PSE_MAX_FPSES];
    // Every negative number is passed on as -1, and the first handle returned is the beacon
    // requested.
    if (!pseGetFpseHandleSafe(fixedNumber < 0 ? -1 : fixedNumber, &count, &handles) || count == 0) return 0;
    if (!arbCreateSafe(station)) return 0;
    const double p[3] = {position[0], position[1], position[2]};
    return arbEnterPseeRequest(station, p, handles[0], follow);
}

int arbGetLastErrorCode(void) { return arb.error.code; }
const char* arbGetLastErrorMsg(void) { return arb.error.text; }

}  // extern "C"
