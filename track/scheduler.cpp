// The beacon scheduler: record building from the transducer database, the 7xx and 4xx request
// algorithms, the request ring, receiver channels.
#include "track/scheduler.h"

#include <math.h>
#include <string.h>

#include "base/matrix.h"
#include "base/orientation.h"
#include "track/track_error.h"

extern "C" {
// One family flag and one set of parameters serve all stations. Each buildRecord for a real
// station rewrites family7xx, so the last build decides how every record is read.
SchConfigLocal schConfigLcl;
SchRecord schHistories[SCH_STATIONS];
SchLostRecord lostHistory[SCH_STATIONS];
int32_t SchErrorCode;
char SchErrorMsg[SCH_ERROR_TEXT];
static_assert(SCH_ERROR_TEXT == TRACK_ERROR_TEXT, "the recorder fills TRACK_ERROR_TEXT bytes");
}

namespace {

// Single-precision constants of the tracking code, widened.
constexpr double kNear2 = static_cast<double>(0.01f);       // squared distance, m^2
constexpr double kFacing = static_cast<double>(0.1f);       // cosine a beacon must face a receiver by
// Weight of the receiver's off-axis angle in chooseForTracking, set against a fixed 2.5 for the
// beacon's own angle.
constexpr double kAngleFactor = static_cast<double>(2.15f);
constexpr double kAngleFactorHandheld = 1.25;               // station types 70-99
constexpr double kPiSingle = static_cast<double>(3.14159265358979f);
// Squared distance, so 5 m. Beyond it chooseForTracking ignores the angles.
constexpr double kFar2 = 25.0;
// Larger than any real mean range or cost, so the first value compared with it wins.
constexpr double kNoMean = 1e10;

// Set by the first schCreate and cleared by schDestroy(-1). While it is false recordOf refuses
// every station, because the records' lost pointers may not be set yet.
bool created;

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
int fail(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    trackErrorSetSplitV(&SchErrorCode, SchErrorMsg, code, format, args);
    va_end(args);
    // The constant 0 lets a caller report an error and return failure in one statement.
    return 0;
}


bool validId(int station) { return station >= 0 && station < SCH_STATIONS; }

// Rounding can push the dot product of two unit vectors slightly past 1, where acos gives NaN; the
// clamp turns that into 0 or pi.
double clampedAcos(double c) { return acos(c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c)); }

SchRecord* recordOf(int station) {
    if (!created) {
        fail(3009, "No stations created");
        return nullptr;
    }
    // A station's record is usually the one of its own index (records are taken first free).
    if (validId(station) && schHistories[station].station == station) return &schHistories[station];
    // The scan is needed because schCreate takes the first free record: if station 5 is created
    // first, it lives in record 0.
    if (validId(station))
        for (SchRecord& r : schHistories)
            if (r.station == station) return &r;
    fail(3001, "Invalid station ID");
    return nullptr;
}

bool is7xx() { return schConfigLcl.family7xx != 0; }

// Zero counts make every loop over the lists do nothing, while beacons and receivers still point
// into pse. A record in this state is refused by schGetPseeRequest with 3006.
void clearRecordLists(SchRecord* r) {
    r->mobileCount = r->fixedCount = 0;
    r->beaconCount = r->receiverCount = 0;
    r->grouped = r->group2Larger = 0;
    memset(&r->group1, 0, sizeof r->group1);
    memset(&r->group2, 0, sizeof r->group2);
    r->beacons = &r->pse[PSE_MAX_MPSES];
    r->receivers = &r->pse[0];
}

// Groups the mobile transducers by PSE number; exactly two groups of three or more receivers
// make the record grouped, otherwise every receiver needs a number of its own.
int groupReceivers(SchRecord* r) {
    // Numbers 1,1,2 give two groups of 2 and 1 and a grouped record. Numbers 1,2 give an ungrouped
    // one, since two receivers are too few for grouping. Numbers 1,1 or 1,1,2,3 fail, because a
    // number repeats without there being exactly two groups.
    SchGroup groups[PSE_MAX_MPSES];
    int count = 0;
    for (int i = 0; i < r->mobileCount; ++i) {
        int g = 0;
        while (g < count && groups[g].number != r->pse[i]->number) ++g;
        if (g == count) {
            groups[g].number = r->pse[i]->number;
            groups[g].count = 0;
            groups[g].cursor = 0;
            ++count;
        }
        groups[g].members[groups[g].count++] = i;
    }
    if (count == 2 && r->mobileCount >= 3) {
        r->grouped = 1;
        r->group1 = groups[0];
        r->group2 = groups[1];
        // On equal sizes this stays 0 and group 1 decides when a beacon has been heard by the
        // whole group.
        r->group2Larger = r->group2.count > r->group1.count;
        return 1;
    }
    if (count != r->mobileCount) return fail(3006, "Unsupported MPSE configuration");
    return 1;
}

// Builds the record for a station id, or empty for -1. On failure the lists stay empty.
int buildRecord(SchRecord* r, int station) {
    // The id is stored before anything can fail, so a station whose build failed still occupies
    // its record and schLoadPseConfig can try again. stationType is left alone here.
    r->station = station;
    r->previousMode = 0;
    clearStnHistory(r);
    // clearStnHistory has just set lastEntered to -1, so beacon 0 counts as chosen but not yet
    // fired, and the first schCycleBeacons returns it without advancing.
    r->selected = 0;
    r->reserved = 0;
    clearRecordLists(r);
    fillIdent(3, 3, r->orientation);
    r->position[0] = r->position[1] = r->position[2] = 0.0;
    if (station < 0) return 1;

    PseHandle mobile[PSE_MAX_MPSES], fixed[PSE_MAX_FPSES];
    int mobileCount = 0, fixedCount = 0;
    if (!pseGetMpseHandle(station, -1, -1, &mobileCount, &mobile))
        return fail(3006, "Can't get MPSE handle: %s", pseGetLastErrorMsg());
    if (!pseGetFpseHandle(-1, &fixedCount, &fixed))
        return fail(3006, "Can't get FPSE handle: %s", pseGetLastErrorMsg());
    // The preset 1 means the 7xx family applies unless pseGetConfig writes 0.
    int32_t word = 1;
    pseGetConfig(&word);
    schConfigLcl.family7xx = word != 0;
    // The record keeps pointers, not copies, so beacon status and position are read through them
    // at every request.
    for (int i = 0; i < mobileCount; ++i) r->pse[i] = pseGetPseInfo(mobile[i], nullptr);
    // The fixed transducers always start at slot PSE_MAX_MPSES, however few mobile ones there are;
    // the beacons and receivers pointers rely on that.
    for (int i = 0; i < fixedCount; ++i) r->pse[PSE_MAX_MPSES + i] = pseGetPseInfo(fixed[i], nullptr);
    r->mobileCount = mobileCount;
    r->fixedCount = fixedCount;
    if (is7xx()) {
        if (!groupReceivers(r)) {
            clearRecordLists(r);
            return 0;
        }
        r->beacons = &r->pse[PSE_MAX_MPSES];
        r->receivers = &r->pse[0];
        r->beaconCount = fixedCount;
        r->receiverCount = mobileCount;
        schClear7xxLostHistory(r);
        // schClear7xxLostHistory leaves found and margin as they are, so a rebuilt record must
        // clear them here.
        r->lost->found = 0;
        r->lost->margin = 0.0;
    } else {
        // In the 4xx family the roles swap: the mobile transducers are the beacons and the fixed
        // ones the receivers.
        r->beacons = &r->pse[0];
        r->receivers = &r->pse[PSE_MAX_MPSES];
        r->beaconCount = mobileCount;
        r->receiverCount = fixedCount;
    }
    return 1;
}

void initialise() {
    // No-repeat count 6, nearest beacon, search by distance. These defaults also return when a
    // station is created after schDestroy(-1).
    schConfigLcl.config = SchConfig{6, 1, 1};
    for (int i = 0; i < SCH_STATIONS; ++i) {
        // The pointer has to be set before schClear7xxLostHistory, which rejects a record without
        // a usable lost record. buildRecord with -1 returns before it touches lost.
        schHistories[i].lost = &lostHistory[i];
        buildRecord(&schHistories[i], -1);
        schClear7xxLostHistory(&schHistories[i]);
    }
    created = true;
}

// Advances a group's cursor; true when it wrapped to the first member.
bool advance(SchGroup& g) {
    if (g.count <= 0) return true;
    // With three members the cursor runs 0, 1, 2, 0, so the third call reports the wrap. An empty
    // group always reports one.
    g.cursor = (g.cursor + 1) % g.count;
    return g.cursor == 0;
}

void resetSearch(SchLostRecord* lost) {
    // found, margin and searchPosition survive on purpose of the callers: a restarted sweep keeps
    // its centre and its widened radius.
    memset(lost->tried, 0, sizeof lost->tried);
    lost->lastChannel = 0;
    lost->bestMean = kNoMean;
}

const double* beaconPosition(const SchRecord* r, int b) { return r->beacons[b]->position; }

// Room position and normal of every receiver of a 7xx record under its pose, for the tracking
// choice that weighs every beacon against every receiver.
struct ReceiverPose {
    double position[3];
    double normal[3];
    // In degrees. A value below 1.0 means chooseForTracking applies no limit.
    double limit;
};

// Lost, search by distance from the best-heard beacon.
int searchByDistance(SchRecord* r) {
    // Returns a beacon index, -1 for no beacons or -2 on failure. Each call marks the beacon just
    // fired as tried, makes it the new centre if it was heard at a shorter mean range than any
    // before, and then picks the nearest active beacon not yet tried. The first centre is the last
    // tracked position, which schGet7xxPseeRequest stored.
    SchLostRecord* L = r->lost;
    const int N = schConfigLcl.config.noRepeat;
    if (r->previousMode == 0) {
        resetSearch(L);
        L->found = 0;
        L->margin = 0.0;
    } else {
        if (r->grouped && r->selected == r->lastEntered) {
            const bool wrapped1 = advance(r->group1);
            const bool wrapped2 = advance(r->group2);
            // The beacon is held until the larger group has listened through. With groups of 3 and
            // 2 it fires three times, on cursors 0, 1 and 2, and the fourth request wraps and
            // moves on.
            if (!((wrapped1 && !r->group2Larger) || (wrapped2 && r->group2Larger))) return r->selected;
            if (r->lastEntered >= 0) L->tried[r->lastEntered] = 1;
        } else if (!r->grouped && r->lastEntered >= 0) {
            L->tried[r->lastEntered] = 1;
        }
        const SchRingEntry& newest = r->ring[r->ringWrite];
        // After resetSearch bestMean is 1e10, so the first beacon that yields a range becomes the
        // centre; later ones must beat its mean.
        if (newest.ranges > 0 && newest.beacon >= 0 && L->meanRange < L->bestMean) {
            L->bestMean = L->meanRange;
            L->found = 1;
            copyVector(3, beaconPosition(r, newest.beacon), L->searchPosition);
        }
        // Another beacon was entered through schEnterPsee in place of the selected one, so the
        // selected one is still due and is asked for again.
        if (r->selected != r->lastEntered) return r->selected;
    }

    const int count = r->beaconCount;
    if (count < 0) {
        fail(3004, "Beacon sort by distance failed");
        return -2;
    }
    if (count == 0) return -1;
    int order[PSE_MAX_FPSES];
    double d2[PSE_MAX_FPSES];
    for (int i = 0; i < count; ++i) {   // insertion sort, stable: equal distances keep index order
        const double d = distanceSquared(L->searchPosition, beaconPosition(r, i));
        int k = i;
        while (k > 0 && d2[k - 1] > d) {
            d2[k] = d2[k - 1];
            order[k] = order[k - 1];
            --k;
        }
        d2[k] = d;
        order[k] = i;
    }
    // The radius applies only once a beacon was heard and there are at least 2N beacons. With N =
    // 6 that takes 12, and R is the distance of the seventh nearest, d2[6], plus the margin.
    const bool radius = count >= 2 * N && L->found == 1;
    const double R = radius ? sqrt(d2[N]) + L->margin : 0.0;
    for (int p = 0; p < count; ++p) {
        const int b = order[p];
        if (L->tried[b] || r->beacons[b]->status != 1) continue;
        // Everything nearer has been tried by now. The sweep restarts at the nearest beacon with a
        // margin of 0.25 m, then 0.5, then 1.0, so each round reaches further out. Positions up to
        // N are never beyond R and need no test.
        if (radius && p > N && d2[p] > R * R) {
            L->margin = L->margin <= 0.0 ? 0.25 : 2.0 * L->margin;
            resetSearch(L);
            return order[0];
        }
        return b;
    }
    // No untried active beacon is left, so the search forgets that it heard anything and begins
    // again without a radius.
    L->found = 0;
    L->margin = 0.0;
    resetSearch(L);
    return order[0];
}

// Lost, cycling: the receivers of a grouped station listen in turn before the beacon changes.
int cycleForSearch(SchRecord* r) {
    int b = -1;
    if (r->previousMode == 0 || !r->grouped) {
        // On the first lost request this test is skipped, but schCycleBeacons makes the same one.
        // As the mode change has cleared lastEntered, cycling begins with the beacon last selected
        // while tracking.
        if (r->previousMode != 0 && r->selected != r->lastEntered) return r->selected;
        schCycleBeacons(r, &b);
        return b;
    }
    if (r->selected != r->lastEntered) return r->selected;
    const bool wrapped1 = advance(r->group1);
    const bool wrapped2 = advance(r->group2);
    // Both cursors move on every request, but only the wrap of the larger group changes the
    // beacon, so the smaller group may go round more than once.
    if ((wrapped2 && r->group2Larger) || (wrapped1 && !r->group2Larger)) {
        schCycleBeacons(r, &b);
        return b;
    }
    return r->selected;
}

// Tracking: the cheapest eligible beacon.
int chooseForTracking(SchRecord* r, const double* position) {
    // Keeps two candidates: the cheapest beacon that checkElidgability allows, and the cheapest it
    // refuses as a fallback. Inactive beacons and, under algorithm 2, those no receiver can see
    // enter neither.
    const SchConfig& cfg = schConfigLcl.config;
    const double k = r->stationType >= 70 && r->stationType <= 99 ? kAngleFactorHandheld : kAngleFactor;
    ReceiverPose rx[PSE_MAX_MPSES] = {};
    const int receivers = r->receiverCount;
    if (cfg.trackAlg == 2)
        for (int j = 0; j < receivers; ++j) {
            pseGetMpseState(r->receivers[j]->handle, r->orientation, r->position, rx[j].position, rx[j].normal);
            rx[j].limit = r->receivers[j]->angleLimit;
        }
    int best = -1, fallback = 0;
    double bestCost = 0.0, fallbackCost = kNoMean;
    for (int b = 0; b < r->beaconCount; ++b) {
        const PseInfo* beacon = r->beacons[b];
        if (beacon->status != 1) continue;
        const double d = distanceSquared(position, beacon->position);
        double cost;
        if (cfg.trackAlg == 1) {
            if (d < kNear2) continue;
            cost = d;
        } else {
            if (receivers == 0) continue;
            double e = d;
            bool visible = false;
            cost = 0.0;
            for (int j = 0; j < receivers; ++j) {
                double costJ;
                // Beyond 5 m the cost is the plain squared distance and the beacon counts as
                // visible without an angle test. Closer than 0.1 m the cost is also plain, but
                // that alone does not make it visible.
                if (e > kFar2 || e < kNear2) {
                    costJ = e;
                    if (e > kFar2) visible = true;
                } else {
                    double dir[3];
                    for (int i = 0; i < 3; ++i) dir[i] = beacon->position[i] - rx[j].position[i];
                    e = qvmath::dot3(dir, dir);
                    if (e > 0.0) {
                        const double s = 1.0 / sqrt(e);
                        for (double& v : dir) v *= s;
                    }
                    const double a = clampedAcos(qvmath::dot3(rx[j].normal, dir));
                    // dir points from receiver to beacon, so the sign is turned to measure how
                    // squarely the beacon's normal looks back at the receiver.
                    const double c = -qvmath::dot3(beacon->normal, dir);
                    const double facing = clampedAcos(c);
                    const double turn = 2.5 * facing > k * a ? 2.5 * facing : k * a;
                    // Only the worse of the two weighted angles counts. With e = 4, facing 0.2, a
                    // = 0.3 and k = 2.15, turn is the larger of 0.5 and 0.645, and the cost is
                    // about 4.42. Below 1.25 m (1.5625 squared metres) distance no longer lowers
                    // the cost and the angles decide.
                    costJ = (e > 1.5625 ? e : 1.5625) + turn * turn;
                    // One receiver that sees the beacon is enough. The beacon must face it by a
                    // cosine of at least 0.1 and lie within the receiver's limit, converted from
                    // degrees: 60 becomes about 1.05 rad.
                    if (!visible && c >= kFacing && (rx[j].limit < 1.0 || rx[j].limit * kPiSingle / 180.0 >= a))
                        visible = true;
                }
                // A beacon costs what its best-placed receiver makes it cost.
                if (j == 0 || costJ < cost) cost = costJ;
            }
            if (!visible) continue;
        }
        if (checkElidgability(r, b, SCH_RING, cfg.noRepeat)) {
            // On equal costs the later index wins.
            if (best < 0 || cost <= bestCost) {
                best = b;
                bestCost = cost;
            }
        } else if (cost <= fallbackCost) {
            fallback = b;
            fallbackCost = cost;
        }
    }
    if (best >= 0) return best;
    // Every candidate is still barred by the ring, so the ring is emptied and the no-repeat rule
    // starts over with the fallback.
    clearStnHistory(r);
    return fallback;
}

}  // namespace

extern "C" {

int schClear7xxLostHistory(SchRecord* record) {
    if (trackBadPointer(record) || trackBadPointer(record->lost)) return fail(3000, "Invalid pointer supplied");
    SchLostRecord* L = record->lost;
    // Clears the sweep and moves the centre to the room origin; found and margin keep their
    // values.
    resetSearch(L);
    L->searchPosition[0] = L->searchPosition[1] = L->searchPosition[2] = 0.0;
    return 1;
}

void clearStnHistory(SchRecord* record) {
    for (SchRingEntry& e : record->ring) e = SchRingEntry{-1, 0, 0};
    record->ringWrite = 0;
    // selected is not touched. It then differs from lastEntered, which schCycleBeacons reads as a
    // beacon still to be fired.
    record->lastEntered = -1;
}

int beacId2BeacIndx(const SchRecord* record, PseHandle beacon) {
    if (beacon == nullptr) return -1;
    for (int b = 0; b < record->beaconCount; ++b)
        if (record->beacons[b]->handle == beacon) return b;
    return -1;
}

// Gives the angle at the mobile transducer between its normal and the direction to the fixed one,
// in both families. A bad index yields pi, the worst possible angle, rather than an error.
// distance2 is squared, and both outputs may be null.
double micToBeaconAngle(const SchRecord* record, int receiver, int beacon, double* distance2, double* direction) {
    if (receiver < 0 || receiver >= record->receiverCount || beacon < 0 || beacon >= record->beaconCount)
        return kPiSingle;
    const PseInfo* mobile = is7xx() ? record->receivers[receiver] : record->beacons[beacon];
    const PseInfo* fixed = is7xx() ? record->beacons[beacon] : record->receivers[receiver];
    double position[3], normal[3], dir[3];
    pseGetMpseState(mobile->handle, record->orientation, record->position, position, normal);
    vectorSubtract(3, fixed->position, position, dir);
    const double d2 = coordLen2(dir);
    // If the two points coincide dir stays zero and the angle comes out as pi/2.
    if (d2 > 0.0) scaleVector(3, dir, dir, 1.0 / sqrt(d2));
    if (distance2) *distance2 = d2;
    if (direction) copyVector(3, dir, direction);
    return clampedAcos(dotProduct(3, normal, dir));
}

// With noRepeat 6 a beacon found at ages 0 to 5 is refused; from age 6 it is allowed if that
// firing produced a range. One that produced none waits until it drops out of the window. Only its
// newest entry counts.
int checkElidgability(const SchRecord* record, int beacon, int window, int noRepeat) {
    if (beacon < 0 || beacon >= record->beaconCount) return 0;
    if (is7xx() && record->beacons[beacon]->status != 1) return 0;
    if (window > SCH_RING) window = SCH_RING;
    for (int age = 0; age < window; ++age) {
        // Adding SCH_RING keeps the index from going negative: ringWrite 2 and age 5 give 13.
        const SchRingEntry& e = record->ring[(record->ringWrite - age + SCH_RING) % SCH_RING];
        if (e.beacon == beacon) return age >= noRepeat && e.ranges >= 1;
    }
    return 1;
}

int schCycleBeacons(SchRecord* record, int* beacon) {
    const int count = record->beaconCount;
    const int selected = record->selected;
    // The selected beacon has not been fired yet, so it is returned again instead of being
    // skipped.
    if (selected >= 0 && selected != record->lastEntered) {
        *beacon = selected;
        return 1;
    }
    if (count <= 0) {
        *beacon = -1;
        return 1;
    }
    const int from = selected >= 0 ? selected : -1;   // no beacon: go on from the first
    int next = (from + 1) % count;
    // The walk ends on the starting beacon itself, so a sole active beacon is chosen again. If
    // none is active, the plain successor stands.
    if (is7xx())
        for (int i = 1; i <= count; ++i) {
            const int b = (from + i) % count;
            if (record->beacons[b]->status == 1) {
                next = b;
                break;
            }
        }
    *beacon = next;
    return 1;
}

int schGet7xxPseeRequest(SchRecord* record, int lost, const double* position, int* beacon) {
    int chosen;
    if (!lost) {
        // A tracked station's position is where a search would start; while a reservation
        // waits the beacon is not this station's choice.
        copyVector(3, position, record->lost->searchPosition);
        chosen = record->reserved ? -1 : chooseForTracking(record, position);
    } else if (schConfigLcl.config.acqAlg == 2) {
        chosen = cycleForSearch(record);
    } else {
        chosen = searchByDistance(record);
    }
    // A search that would ask again for "no beacon" (the slot of a reservation) goes on to the
    // next beacon instead.
    if (lost && chosen == -1 && record->beaconCount > 0) schCycleBeacons(record, &chosen);
    // Stored only after the choice, because both searches read previousMode to tell the first lost
    // request from later ones.
    record->previousMode = lost;
    if (chosen < -1) return 0;
    *beacon = chosen;
    return 1;
}

int schGet4xxPseeRequest(SchRecord* record, int lost, int* beacon) {
    const int count = record->beaconCount;
    // With fewer than three beacons ranking would leave little to choose from under the no-repeat
    // rule, so they simply take turns.
    if (lost || count < 3) return schCycleBeacons(record, beacon);
    int order[PSE_MAX_MPSES];
    double score[PSE_MAX_MPSES];
    for (int b = 0; b < count; ++b) {   // stable: equal scores keep index order
        double s = 0.0;
        // The score sums a beacon's angles to all receivers, so the lowest score belongs to the
        // beacon turned best towards them as a whole.
        for (int j = 0; j < record->receiverCount; ++j) s += micToBeaconAngle(record, j, b, nullptr, nullptr);
        int k = b;
        while (k > 0 && score[k - 1] > s) {
            score[k] = score[k - 1];
            order[k] = order[k - 1];
            --k;
        }
        score[k] = s;
        order[k] = b;
    }
    for (int p = 0; p < count; ++p) {
        if (!checkElidgability(record, order[p], 8, 1)) continue;
        // A runner-up of nearly equal score is preferred if it was not among the last two fired.
        // Scores 1.5 and 2.0 give 0.75 and pass it; 1.0 and 2.0 give 0.5 and keep the best. The
        // test for a positive score guards the division.
        if (p + 1 < count && score[p + 1] > 0.0 && score[p] / score[p + 1] > 0.7 &&
            checkElidgability(record, order[p + 1], 8, 2))
            *beacon = order[p + 1];
        else
            *beacon = order[p];
        return 1;
    }
    return schCycleBeacons(record, beacon);
}

int calculate7xxChanNumber(SchRecord* record, int lost, int receiverNumber, PseHandle beacon, int* channel) {
    if (!record->grouped) {
        // groupReceivers made the numbers of an ungrouped record unique, so the first match is the
        // only one.
        for (int i = 0; i < record->receiverCount; ++i)
            if (record->receivers[i]->number == receiverNumber) {
                *channel = record->receivers[i]->channel;
                return 1;
            }
        return fail(3007, "PSE receiver number %d not found", receiverNumber);
    }
    SchGroup* g = receiverNumber == record->group1.number   ? &record->group1
                  : receiverNumber == record->group2.number ? &record->group2
                                                            : nullptr;
    if (!g) return fail(3007, "PSE receiver number %d not found", receiverNumber);
    *channel = -1;
    if (lost) {
        // While lost, the channel follows the cursor that the search advances, so each member
        // listens in turn.
        if (g->count > 0) *channel = record->receivers[g->members[g->cursor]]->channel;
        return 1;
    }
    const int b = beacon ? beacId2BeacIndx(record, beacon) : record->lastEntered;
    // Without a known beacon no angle can be compared; the call succeeds with channel -1.
    if (b < 0) return 1;
    // The angles go through memory first, so that an x87 build compares them at double
    // precision and equal angles stay equal.
    double angles[SCH_MAX_GROUP];
    for (int m = 0; m < g->count; ++m) angles[m] = micToBeaconAngle(record, g->members[m], b, nullptr, nullptr);
    int best = 0;
    // Picks the member pointing most directly at the beacon; on equal angles the first one stays.
    for (int m = 1; m < g->count; ++m)
        if (angles[m] < angles[best]) best = m;
    if (g->count > 0) *channel = record->receivers[g->members[best]]->channel;
    return 1;
}

int schCreate(int station, int stationType) {
    if (!validId(station)) return fail(3001, "Invalid station ID");
    if (!created) initialise();
    SchRecord* free = nullptr;
    // The loop runs through the whole table even after a free record turns up, since the same id
    // may sit in a later one.
    for (SchRecord& r : schHistories) {
        if (r.station == station) return fail(3002, "Station already created");
        if (!free && r.station < 0) free = &r;
    }
    if (!free) return fail(3005, "Too many stations");
    const int ok = buildRecord(free, station);
    free->stationType = stationType;
    return ok;
}

int schDestroy(int station) {
    if (!created) return 1;
    if (station == -1) {
        for (SchRecord& r : schHistories)
            if (r.station >= 0) buildRecord(&r, -1);
        // The next schCreate therefore runs initialise again and restores the default parameters.
        created = false;
        return 1;
    }
    SchRecord* r = recordOf(station);
    if (!r) return 0;
    buildRecord(r, -1);
    return 1;
}

// A reload is a full rebuild: it also drops the request ring, an open reservation and the stored
// pose.
int schLoadPseConfig(int station) {
    if (station != -1) {
        SchRecord* r = recordOf(station);
        return r ? buildRecord(r, station) : 0;
    }
    if (!created) return fail(3009, "No stations created");
    // A failure does not stop the loop; the remaining stations are still rebuilt.
    int ok = 1;
    for (SchRecord& r : schHistories)
        if (r.station >= 0 && !buildRecord(&r, r.station)) ok = 0;
    return ok;
}

int schGetConfig(SchConfig* config) {
    if (!created) return fail(3009, "No stations created");
    if (trackBadPointer(config)) return fail(3000, "Invalid pointer supplied");
    *config = schConfigLcl.config;
    return 1;
}

int schSetConfig(const SchConfig* config) {
    if (!created) return fail(3009, "No stations created");
    if (trackBadPointer(config)) return fail(3000, "Invalid pointer supplied");
    // The ring cannot remember more than SCH_RING requests, hence the upper bound. At 16 a beacon
    // stays barred for as long as it is in the ring.
    if (config->noRepeat < 2 || config->noRepeat > SCH_RING) return fail(3003, "Illegal no-repeat count");
    if (config->trackAlg < 1 || config->trackAlg > 2) return fail(3003, "Illegal track algorithm");
    if (config->acqAlg < 1 || config->acqAlg > 2) return fail(3003, "Illegal acq. algorithm");
    // Reached only when all three fields passed, so a refused call changes nothing.
    schConfigLcl.config = *config;
    return 1;
}

int schGetPseeRequest(int station, int lost, const double* position, const double* orientation,
                      PseHandle* beacon) {
    SchRecord* r = recordOf(station);
    if (!r) return 0;
    if (trackBadPointer(position) || trackBadPointer(orientation) || (beacon && trackBadPointer(beacon)))
        return fail(3000, "Invalid pointer supplied");
    if (r->mobileCount < 1 || r->fixedCount < 1) return fail(3006, "PSE config not complete");
    // Reduced to 0 or 1 so that the comparison with previousMode sees real mode changes only.
    lost = lost != 0;
    copyVector(9, orientation, r->orientation);
    copyVector(3, position, r->position);
    if (lost != r->previousMode) clearStnHistory(r);
    // Without an out handle the request is a reservation. Only one may be open per station, and
    // schEnterPsee closes it.
    if (!beacon) {
        if (r->reserved) return fail(3008, "No request entered since prior reservation");
        r->reserved = 1;
    }
    int index = -1;
    if (is7xx()) {
        if (!schGet7xxPseeRequest(r, lost, position, &index)) return 0;
    } else {
        schGet4xxPseeRequest(r, lost, &index);
        // schGet7xxPseeRequest stores the mode itself; the 4xx chooser does not.
        r->previousMode = lost;
    }
    r->selected = index;
    if (beacon) *beacon = index >= 0 ? r->beacons[index]->handle : nullptr;
    // The same beacon fires again, for instance for the next receiver of a group. No new ring
    // entry is made, so its range count and mean keep growing.
    if (index == r->lastEntered) return 1;
    r->lost->meanRange = 0.0;
    SchRingEntry& newest = r->ring[r->ringWrite];
    // While tracking, a slot that is neither valid nor has ranges is reused. After a clear the
    // first tracking request therefore lands in slot 0, while a lost one always moves on and lands
    // in slot 1.
    if (lost || newest.valid || newest.ranges != 0) r->ringWrite = (r->ringWrite + 1) % SCH_RING;
    r->ring[r->ringWrite] = SchRingEntry{index, 0, 1};
    r->lastEntered = index;
    return 1;
}

int schEnterPsee(int station, PseHandle fired) {
    SchRecord* r = recordOf(station);
    if (!r) return 0;
    const int index = beacId2BeacIndx(r, fired);
    // The beacon fired as requested, so the ring entry is already right.
    if (!r->reserved && index == r->selected) return 1;
    // Replaces the newest entry with what was really fired; an unknown handle goes in as -1.
    r->ring[r->ringWrite] = SchRingEntry{index, 0, 0};
    r->lastEntered = index;
    // Adopts the fired beacon only if the request chose none. Otherwise the old selection stays,
    // and the searches ask for it again.
    if (r->reserved && r->selected == -1) r->selected = index;
    r->reserved = 0;
    return 1;
}

int schEnterRangeMeas(int station, double range) {
    SchRecord* r = recordOf(station);
    if (!r) return 0;
    if (!(range >= 0.0)) return 1;   // negative (or not a number): not a range
    SchRingEntry& newest = r->ring[r->ringWrite];
    const int n = ++newest.ranges;
    // Running mean without a stored sum: ranges 2.0 and 3.0 give 2.0, then (3.0 + 1 * 2.0) / 2 =
    // 2.5.
    r->lost->meanRange = (range + (n - 1) * r->lost->meanRange) / n;
    return 1;
}

int schGetPserChannel(int station, int receiverNumber, PseHandle beacon, int* channel) {
    SchRecord* r = recordOf(station);
    if (!r) return 0;
    if (trackBadPointer(channel)) return fail(3000, "Invalid pointer supplied");
    if (!is7xx()) {
        *channel = 0;
        return 1;
    }
    // The mode comes from the last request, so the channel has to be asked for after
    // schGetPseeRequest.
    if (!calculate7xxChanNumber(r, r->previousMode, receiverNumber, beacon, channel)) return 0;
    r->lost->lastChannel = *channel;
    return 1;
}

// Successful scheduler calls do not reset the code or text, so they mean something only after a
// call has failed.
int schGetLastErrorCode(void) { return SchErrorCode; }
const char* schGetLastErrorMsg(void) { return SchErrorMsg; }

}  // extern "C"
