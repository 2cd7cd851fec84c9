// Acquisition: range slots per mobile transducer, the ordering and chaining of the
// transducers, trilateration with its consistency tests, and the fitted pose.
#include "track/acquisition.h"

#include <math.h>
#include <string.h>

#include "base/matrix.h"
#include "base/orientation.h"
#include "track/track_error.h"

extern "C" {
AcqConfigLocal acqConfigLcl;
AcqRecord acqHistories[ACQ_STATIONS];
int32_t AcqErrorCode;
char AcqErrorMsg[ACQ_ERROR_TEXT];
static_assert(ACQ_ERROR_TEXT == TRACK_ERROR_TEXT, "the recorder fills TRACK_ERROR_TEXT bytes");
}

namespace {

// Single-precision constants of the tracking code, widened.
constexpr double kCheckTolerance = static_cast<double>(0.0508f);   // m, a check range may be off by
constexpr double kBodyFactor = static_cast<double>(0.3f);          // of a body distance
constexpr double kBodyTolerance = static_cast<double>(0.0254f);    // m, at least
constexpr double kConfirmDistance = static_cast<double>(0.1f);

// False until the first acqCreate and again after acqDestroy(-1); recordOf then finds no station,
// so old record contents cannot be reached by station number.
bool created;

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
int fail(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    trackErrorSetSplitV(&AcqErrorCode, AcqErrorMsg, code, format, args);
    va_end(args);
    return 0;
}

bool validId(int station) { return station >= 0 && station < ACQ_STATIONS; }
bool handheld(int type) { return type >= 70 && type <= 99; }

// Inline 3-vector arithmetic for the per-candidate tests.
inline void sub3(const double* a, const double* b, double* out) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}
inline double dist3(const double* a, const double* b) {
    double d[3];
    sub3(a, b, d);
    return sqrt(qvmath::dot3(d, d));
}
inline void copy3(const double* a, double* out) {
    out[0] = a[0];
    out[1] = a[1];
    out[2] = a[2];
}

// The frame at the given roll and pitch with yaw 0, kept for the attempt under way: every
// two-point fit of one attempt starts from the same roll and pitch.
const double* levelFrame(const double* euler) {
    // NAN equals nothing, so the first call builds the frame. The matrix is static: a later call
    // with other angles overwrites what an earlier pointer shows, so use the result before asking
    // again.
    static double roll = NAN, pitch = NAN, C[9];
    if (!(euler[0] == roll && euler[1] == pitch)) {
        const double level[3] = {euler[0], euler[1], 0.0};
        Euler2Cbn(level, C);
        roll = euler[0];
        pitch = euler[1];
    }
    return C;
}

// Orientation through two points: the yaw that turns the levelled body difference onto the
// room difference, applied to the level frame (Rz(yaw) times it, with the cosine and sine of
// the yaw taken from the two unit directions). Returns the yaw.
double fitTwo(const double* level, const double* body1, const double* body2, const double* room1,
              const double* room2, double* C, bool wantYaw) {
    // With an identity level frame, a body difference of (1, 0, 0) and a room difference of (0, 1,
    // 0) give c = 0 and sn = 1, so C turns x onto y. Only the horizontal parts count; a height
    // difference in the room has no influence on the yaw.
    double d[3], b[3];
    sub3(body2, body1, d);
    qvmath::mul3(level, d, b);
    const double rx = room2[0] - room1[0], ry = room2[1] - room1[1];
    const double yaw = wantYaw ? atan2(ry, rx) - atan2(b[1], b[0]) : 0.0;
    const double hr = sqrt(rx * rx + ry * ry), hb = sqrt(b[0] * b[0] + b[1] * b[1]);
    double c = 1.0, sn = 0.0;
    // Cosine and sine of the angle difference by the addition formulas. If one difference is
    // vertical its angle counts as 0, as atan2(0, 0) gives; if both are, the level frame stays as
    // it is.
    if (hr > 0.0 && hb > 0.0) {
        const double ca = rx / hr, sa = ry / hr, cb = b[0] / hb, sb = b[1] / hb;
        c = ca * cb + sa * sb;
        sn = sa * cb - ca * sb;
    } else if (hr > 0.0) {
        c = rx / hr;
        sn = ry / hr;
    } else if (hb > 0.0) {
        c = b[0] / hb;
        sn = -b[1] / hb;
    }
    for (int k = 0; k < 3; ++k) {
        C[k] = c * level[k] - sn * level[3 + k];
        C[3 + k] = sn * level[k] + c * level[3 + k];
        C[6 + k] = level[6 + k];
    }
    return yaw;
}

// The orientation through n points of the chain or the fix; the yaw of a two-point fit is
// written back into euler when asked. Both fits are orthonormal by construction; the
// re-orthogonalisation only takes out rounding, which the facing test does not need.
void fitPoints(int n, double* euler, const double* const* body, const double* const* room, double* C,
               bool orthogonalise = true, bool wantYaw = true) {
    if (n <= 1) {
        fillIdent(3, 3, C);
    } else if (n == 2) {
        const double yaw = fitTwo(levelFrame(euler), body[0], body[1], room[0], room[1], C, wantYaw);
        if (wantYaw) euler[2] = yaw;
    } else {
        double R[9], B[9];
        formCMatrix(room[0], room[1], room[2], R);
        formCMatrix(body[0], body[1], body[2], B);
        qvmath::mulTrans<3, 3, 3>(R, B, C);
    }
    if (orthogonalise) reorthoganlizeCbn(C);
}

// Finds a station whose record may sit anywhere: if station 1 is created first it takes record 0,
// the direct look at record 1 misses and the scan finds it. Error 4001 covers a number out of
// range, a station not created, and tables not yet initialised.
AcqRecord* recordOf(int station) {
    // A station's record is usually the one of its own index (records are taken first free).
    if (created && validId(station) && acqHistories[station].station == station) return &acqHistories[station];
    if (created && validId(station))
        for (AcqRecord& r : acqHistories)
            if (r.station == station) return &r;
    fail(4001, "Invalid station ID");
    return nullptr;
}

// A null slotPse is what marks a slot empty. The old slotTime stays, and being older than the
// ranges that were kept it makes the slot an early choice for reuse in acqEnterRangeMeas. Call
// recount afterwards.
void emptySlot(AcqMobile& m, int s) {
    m.slotPse[s] = nullptr;
    m.slotRange[s] = 0.0;
    m.use[s] = ACQ_UNUSED;
}

// count and mean steer the trilateration order, so they must be renewed after a change to the
// slots. An empty transducer gets mean 0, which acqSortByCount takes as no mean.
void recount(AcqMobile& m) {
    m.count = 0;
    double sum = 0.0;
    for (int s = 0; s < ACQ_SLOTS; ++s)
        if (m.slotPse[s]) {
            ++m.count;
            sum += m.slotRange[s];
        }
    m.mean = m.count ? sum / m.count : 0.0;
}

void emptyAllSlots(AcqRecord* r) {
    for (int i = 0; i < r->mobileCount; ++i) {
        AcqMobile& m = r->mobile[i];
        memset(m.slotPse, 0, sizeof m.slotPse);
        memset(m.slotRange, 0, sizeof m.slotRange);
        memset(m.slotTime, 0, sizeof m.slotTime);
        memset(m.use, 0, sizeof m.use);
        m.count = 0;
        m.mean = 0.0;
    }
}

// Builds the record for a station, or empty for -1; on failure the lists stay empty.
int buildRecord(AcqRecord* r, int station, int stationType) {
    memset(r, 0, sizeof *r);
    r->station = station;
    r->stationType = stationType;
    r->emitters = r->fixedPse;
    r->receivers = r->mobilePse;
    if (station < 0) return 1;
    PseHandle mobile[PSE_MAX_MPSES], fixed[PSE_MAX_FPSES];
    int mobileCount = 0, fixedCount = 0;
    // Both queries come before the first write to a list or count, which is what leaves the record
    // empty on failure.
    if (!pseGetMpseHandle(station, -1, -1, &mobileCount, &mobile))
        return fail(4006, "Can't get MPSE handle: %s", pseGetLastErrorMsg());
    if (!pseGetFpseHandle(-1, &fixedCount, &fixed))
        return fail(4006, "Can't get FPSE handle: %s", pseGetLastErrorMsg());
    int32_t word = 1;
    pseGetConfig(&word);
    acqConfigLcl.emitterSense = word;
    // The record holds pointers to the transducer data, not copies; acqEnterRangeMeas later finds
    // a mobile transducer by comparing these pointers.
    for (int i = 0; i < mobileCount; ++i) r->mobilePse[i] = pseGetPseInfo(mobile[i], nullptr);
    for (int i = 0; i < fixedCount; ++i) r->fixedPse[i] = pseGetPseInfo(fixed[i], nullptr);
    r->mobileCount = mobileCount;
    r->fixedCount = fixedCount;
    if (word) {
        r->emitters = r->fixedPse;
        r->emitterCount = fixedCount;
        r->receivers = r->mobilePse;
        r->receiverCount = mobileCount;
    } else {
        r->emitters = r->mobilePse;
        r->emitterCount = mobileCount;
        r->receivers = r->fixedPse;
        r->receiverCount = fixedCount;
    }
    // Mobile transducers with the same number form a group, counted in order of first appearance:
    // numbers 7, 9, 7 give groups 0, 1, 0 and a groupCount of 2.
    int numbers[PSE_MAX_MPSES];
    for (int i = 0; i < mobileCount; ++i) {
        AcqMobile& m = r->mobile[i];
        m.index = i;
        m.active = 1;
        m.pse = r->mobilePse[i];
        int g = 0;
        while (g < r->groupCount && numbers[g] != m.pse->number) ++g;
        if (g == r->groupCount) numbers[r->groupCount++] = m.pse->number;
        m.group = g;
    }
    for (int i = 0; i < mobileCount; ++i)
        for (int j = 0; j < mobileCount; ++j) {
            AcqMobile& m = r->mobile[i];
            m.bodyDistance[j] = i == j ? 0.0 : distance(m.pse->position, r->mobile[j].pse->position);
            m.otherGroup[j] = m.group != r->mobile[j].group;
        }
    return 1;
}

// Puts the default settings in place, so what acqSetConfig stored before the first acqCreate, or
// before the first one after acqDestroy(-1), is replaced.
void initialise() {
    for (AcqRecord& r : acqHistories) buildRecord(&r, -1, 0);
    acqConfigLcl.mode = 2;
    acqConfigLcl.config = AcqConfig{1, 0, 1, kConfirmDistance};
    created = true;
}

// Drops ranges more than ACQ_MAX_AGE older than now, in all mobile transducers of the station and
// not just the one measured; a range of exactly that age stays.
void retire(AcqRecord* r, double now) {
    for (int i = 0; i < r->mobileCount; ++i) {
        AcqMobile& m = r->mobile[i];
        bool changed = false;
        for (int s = 0; s < ACQ_SLOTS; ++s)
            if (m.slotPse[s] && m.slotTime[s] < now - ACQ_MAX_AGE) {
                emptySlot(m, s);
                changed = true;
            }
        if (changed) recount(m);
    }
}

PseInfo* listed(PseInfo** list, int count, PseHandle handle) {
    for (int i = 0; i < count; ++i)
        if (list[i]->handle == handle) return list[i];
    return nullptr;
}

// The slots of one transducer by range, shortest first, empty ones last; stable.
void sortSlots(AcqMobile& m) {
    // Insertion sort on slot numbers, moving only past strictly longer ranges, which keeps it
    // stable: ranges 5, empty, 3, 5 give the order 2, 0, 3, 1. acqDeterminePositions relies on the
    // first slots holding the shortest ranges.
    int order[ACQ_SLOTS];
    int n = 0;
    bool sorted = true;
    for (int s = 0; s < ACQ_SLOTS; ++s) {
        if (!m.slotPse[s]) continue;
        int k = n++;
        while (k > 0 && m.slotRange[order[k - 1]] > m.slotRange[s]) {
            order[k] = order[k - 1];
            --k;
        }
        order[k] = s;
    }
    for (int s = 0; s < ACQ_SLOTS; ++s)
        if (!m.slotPse[s]) order[n++] = s;
    for (int s = 0; s < ACQ_SLOTS; ++s) sorted = sorted && order[s] == s;
    if (sorted) return;
    AcqMobile copy;
    memcpy(copy.slotPse, m.slotPse, sizeof m.slotPse);
    memcpy(copy.slotRange, m.slotRange, sizeof m.slotRange);
    memcpy(copy.slotTime, m.slotTime, sizeof m.slotTime);
    memcpy(copy.use, m.use, sizeof m.use);
    for (int s = 0; s < ACQ_SLOTS; ++s) {
        m.slotPse[s] = copy.slotPse[order[s]];
        m.slotRange[s] = copy.slotRange[order[s]];
        m.slotTime[s] = copy.slotTime[order[s]];
        m.use[s] = copy.use[order[s]];
    }
}

// The trilateration order: most ranges first, then the shortest mean range; then, where
// possible, consecutive transducers of different groups.
void acqSortByCount(AcqRecord* r) {
    // Insertion sort by rank: counts 4, 6, 6 with means 5, 7, 6 put the third transducer first,
    // then the second, then the first. With equal count and mean the later one goes ahead; a mean
    // of 0 takes no part in the comparison.
    AcqMobile* sorted[PSE_MAX_MPSES];
    const int n = r->mobileCount;
    for (int i = 0; i < n; ++i) {
        AcqMobile* m = &r->mobile[i];
        const bool byMean = m->pse && m->mean != 0.0;
        int k = i;
        while (k > 0) {
            const AcqMobile* prev = sorted[k - 1];
            const bool before = prev->count < m->count ||
                                (prev->count == m->count && byMean && prev->pse && prev->mean != 0.0 &&
                                 m->mean <= prev->mean);
            if (!before) break;
            sorted[k] = sorted[k - 1];
            --k;
        }
        sorted[k] = m;
    }
    // Takes the best unplaced transducer whose group differs from the one just placed: groups A,
    // A, B, B become A, B, A, B. When only the last group is left, as with A, A, A, B, the rest
    // follows in rank order.
    bool taken[PSE_MAX_MPSES] = {};
    int placed = 0;
    for (; placed < n; ++placed) {
        int pick = -1;
        for (int i = 0; i < n && pick < 0; ++i)
            if (!taken[i] && (placed == 0 || sorted[i]->group != r->order[placed - 1]->group)) pick = i;
        if (pick < 0) break;
        taken[pick] = true;
        r->order[placed] = sorted[pick];
    }
    for (int i = 0; i < n; ++i)
        if (!taken[i]) r->order[placed++] = sorted[i];
}

// The candidate's distances to the other transducers' solutions against their body distances.
bool acqTestDistConsistency(const AcqRecord* r, const AcqMobile& m, const double* candidate) {
    if (r->mobileCount <= 1) return true;
    for (int j = 0; j < r->mobileCount; ++j) {
        const AcqMobile& o = r->mobile[j];
        // present, not solved, decides: solutions still on trial in the rows above must already
        // constrain this one.
        if (j == m.index || !o.present) continue;
        const double body = m.bodyDistance[j];
        // A body distance of 0.2 m allows 0.06 m of error; at 0.05 m the share would be 0.015 m,
        // so the floor of 0.0254 m applies.
        const double allowed = kBodyFactor * body > kBodyTolerance ? kBodyFactor * body : kBodyTolerance;
        if (fabs(dist3(candidate, o.solution) - body) > allowed) return false;
    }
    return true;
}

// The rows of the chain after the given one hold no solution.
void clearRowsAfter(AcqRecord* r, int row) {
    for (int k = row + 1; k < r->chainCount; ++k) r->chain[k]->solved = r->chain[k]->present = 0;
}

bool finite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!isfinite(v[i])) return false;
    return true;
}

}  // namespace

extern "C" {

int acqCalculateState(int n, double* euler, const double* body1, const double* body2, const double* body3,
                      const double* room1, const double* room2, const double* room3, double* orientation) {
    const double* body[3] = {body1, body2, body3};
    const double* room[3] = {room1, room2, room3};
    fitPoints(n, euler, body, room, orientation);
    return 1;
}

// Turns the transducer's normal into the room with the fit through the first rows of the chain, at
// most three, and rejects it if it points the same way as one of the three fixed normals used; a
// right angle still passes. Those rows must already hold their trial solutions.
int acqVerifyOrientation(AcqRecord* record, int row, const double* euler) {
    const int n = row + 1 < 3 ? row + 1 : 3;
    const double* body[3];
    const double* room[3];
    for (int k = 0; k < n; ++k) {
        body[k] = record->chain[k]->pse->position;
        room[k] = record->chain[k]->solution;
    }
    double angles[3] = {euler[0], euler[1], euler[2]}, C[9], normal[3];
    fitPoints(n, angles, body, room, C, false, false);
    const AcqMobile& m = *record->chain[row];
    qvmath::mul3(C, m.pse->normal, normal);
    for (int k = 0; k < 3; ++k)
        if (qvmath::dot3(normal, m.slotPse[m.chosen[k]]->normal) > 0.0) return 0;
    return 1;
}

// Solves one row of the chain and, by recursion, the rows below it. Both candidates of the
// trilateration are tried, and exactly one must survive the tests. Returns 0 when solved, 2 for
// fewer than three ranges, 7 when more than one solution fits and 8 when none does or the
// trilateration fails. The slots must be sorted beforehand, and the rows above must hold their
// trial solutions.
int acqDeterminePositions(AcqRecord* record, int row, double* euler) {
    AcqMobile& m = *record->chain[row];
    m.solved = m.present = 0;
    m.chosen[0] = m.chosen[1] = m.chosen[2] = 0;
    for (int& u : m.use) u = ACQ_UNUSED;
    if (m.count < 3) return 2;
    if (m.count > 3) {
        // Of the four triples of the four shortest ranges, the one whose squarest corner is
        // closest to a right angle; the fourth range checks it in mode 2.
        static constexpr int kTriples[4][4] = {{0, 1, 2, 3}, {0, 1, 3, 2}, {0, 2, 3, 1}, {1, 2, 3, 0}};
        // Edges between the four transducers, once, each in one direction (a squared cosine
        // does not see the sign), with the inverses of their squared lengths (0: a zero edge).
        double e[4][4][3], inverse2[4][4];
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j) {
                sub3(m.slotPse[j]->position, m.slotPse[i]->position, e[i][j]);
                const double l2 = qvmath::dot3(e[i][j], e[i][j]);
                inverse2[i][j] = inverse2[j][i] = l2 > 0.0 ? 1.0 / l2 : 0.0;
            }
        auto edge = [&](int i, int j) { return i < j ? e[i][j] : e[j][i]; };
        // Squared cosine of the angle at a corner: edges (1, 0, 0) and (1, 1, 0) give 1 * 1 * 0.5
        // = 0.5, the value for 45 degrees. A zero edge counts as 1, the worst value, so coinciding
        // transducers lose to a better triple.
        auto cos2 = [&](int corner, int a, int b) {
            if (inverse2[corner][a] == 0.0 || inverse2[corner][b] == 0.0) return 1.0;
            const double uv = qvmath::dot3(edge(corner, a), edge(corner, b));
            return uv * uv * inverse2[corner][a] * inverse2[corner][b];
        };
        int best = 0;
        double bestCos = 2.0;
        for (int t = 0; t < 4; ++t) {
            const int a = kTriples[t][0], b = kTriples[t][1], c = kTriples[t][2];
            double least = cos2(a, b, c);
            const double c1 = cos2(b, c, a), c2 = cos2(c, a, b);
            if (c1 < least) least = c1;
            if (c2 < least) least = c2;
            if (least < bestCos) {
                bestCos = least;
                best = t;
            }
        }
        for (int k = 0; k < 3; ++k) {
            m.chosen[k] = kTriples[best][k];
            m.use[m.chosen[k]] = ACQ_USED;
        }
        m.use[kTriples[best][3]] = acqConfigLcl.mode == 2 ? ACQ_CHECK : ACQ_UNUSED;
    } else {
        for (int k = 0; k < 3; ++k) {
            m.chosen[k] = k;
            m.use[k] = ACQ_USED;
        }
    }
    const PseInfo* f[3] = {m.slotPse[m.chosen[0]], m.slotPse[m.chosen[1]], m.slotPse[m.chosen[2]]};
    double candidates[2][3];
    ++record->trilaterations;
    if (!ManTrilaterate(f[0]->position, f[1]->position, f[2]->position, f[0]->normal, candidates[0], candidates[1],
                        m.slotRange[m.chosen[0]], m.slotRange[m.chosen[1]], m.slotRange[m.chosen[2]]))
        return 8;
    // Normal of the plane through the three fixed transducers. It is zero if they lie exactly in a
    // line, and then the side test below rejects both candidates and the row returns 8.
    double plane[3], d12[3], d23[3];
    sub3(f[0]->position, f[1]->position, d12);
    sub3(f[1]->position, f[2]->position, d23);
    qvmath::cross3(d12, d23, plane);
    const bool last = row + 1 >= record->chainCount;
    // downstream: the candidate whose solutions the rows below hold (-1: none)
    int consistent = 0, which = -1, downstream = -1;
    for (int c = 0; c < 2; ++c) {
        const double* x = candidates[c];
        // Entered before the tests, since acqVerifyOrientation and the rows below read the trial
        // solution from here.
        copy3(x, m.solution);
        m.present = 1;
        double offset[3];
        sub3(x, f[0]->position, offset);
        // The candidate must lie on the side the first fixed transducer faces. The plane normal
        // enters twice, so its sign cancels: plane (0, 0, 2), facing (0, 0, -1) and an offset of
        // -3 in z give -2 * -6 = 12 and pass, while the mirror image at +3 gives -12. The negated
        // form rejects NaN as well.
        if (!(qvmath::dot3(plane, f[0]->normal) * qvmath::dot3(plane, offset) > 0.0)) continue;
        bool checked = true;
        for (int s = 0; s < ACQ_SLOTS && checked; ++s)
            if (m.use[s] == ACQ_CHECK && fabs(dist3(x, m.slotPse[s]->position) - m.slotRange[s]) > kCheckTolerance)
                checked = false;
        if (!checked) continue;
        if (downstream >= 0) {   // what the rows below solved for the other candidate is no test
            clearRowsAfter(record, row);
            downstream = -1;
        }
        if (!acqTestDistConsistency(record, m, x)) continue;
        if (row >= 1 && !handheld(record->stationType) && !acqVerifyOrientation(record, row, euler)) continue;
        if (!last) {
            downstream = c;
            // A candidate only counts if the rest of the chain can be solved with it. An ambiguity
            // further down ends the search at once, while other failures only rule out this
            // candidate.
            const int next = acqDeterminePositions(record, row + 1, euler);
            if (next == 7) {
                m.present = 0;
                clearRowsAfter(record, row);
                return 7;
            }
            if (next != 0) continue;
        }
        ++consistent;
        which = c;
    }
    if (consistent != 1) {
        m.present = 0;
        clearRowsAfter(record, row);
        return consistent ? 7 : 8;
    }
    // m.solution holds the last candidate tried, which need not be the one that passed.
    copyVector(3, candidates[which], m.solution);
    m.present = 1;
    // The rows below were cleared or solved for the other candidate since: solve them again.
    if (!last && downstream != which) acqDeterminePositions(record, row + 1, euler);
    m.solved = 1;
    return 0;
}

int acqCreate(int station, int stationType) {
    if (!validId(station)) return fail(4001, "Invalid station ID");
    if (!created) initialise();
    AcqRecord* free = nullptr;
    for (AcqRecord& r : acqHistories) {
        if (r.station == station) return fail(4002, "Station already created");
        if (!free && r.station < 0) free = &r;
    }
    if (!free) return fail(4005, "Too many stations");
    if (buildRecord(free, station, stationType)) return 1;
    // Keep the station's place with empty lists, so that requests fail cleanly.
    const int32_t code = AcqErrorCode;
    // The record keeps the station type, so a later acqLoadPseConfig can fill the lists; a second
    // acqCreate is refused with 4002.
    buildRecord(free, -1, stationType);
    free->station = station;
    AcqErrorCode = code;
    return 0;
}

// With -1 the records are not wiped here; the next acqCreate rebuilds them. Destroying before the
// first creation counts as success.
int acqDestroy(int station) {
    if (!created) return 1;
    if (station == -1) {
        created = false;
        return 1;
    }
    AcqRecord* r = recordOf(station);
    if (!r) return 0;
    buildRecord(r, -1, 0);
    return 1;
}

// Reloading discards the station's ranges. With -1 a failing station does not stop the others, but
// makes the result 0.
int acqLoadPseConfig(int station) {
    if (station != -1) {
        AcqRecord* r = recordOf(station);
        return r ? buildRecord(r, station, r->stationType) : 0;
    }
    if (!created) return fail(4001, "Invalid station ID");
    int ok = 1;
    for (AcqRecord& r : acqHistories)
        if (r.station >= 0 && !buildRecord(&r, r.station, r.stationType)) ok = 0;
    return ok;
}

int acqResetHistory(int station) {
    if (station == -1) {
        if (!created) return 1;
        for (AcqRecord& r : acqHistories)
            if (r.station >= 0) {
                emptyAllSlots(&r);
                r.confirmations = 0;
            }
        return 1;
    }
    AcqRecord* r = recordOf(station);
    if (!r) return 0;
    emptyAllSlots(r);
    r->confirmations = 0;
    return 1;
}

// Leaves confirmations as they are, unlike acqResetHistory, so a stored first fix can still be
// confirmed.
int acqClearHistory(AcqRecord* record) {
    if (trackBadPointer(record)) return fail(4000, "Invalid pointer supplied");
    emptyAllSlots(record);
    return 1;
}

int acqSetConfig(const AcqConfig* config) {
    if (trackBadPointer(config)) return fail(4000, "Invalid pointer supplied");
    acqConfigLcl.config = *config;
    acqConfigLcl.mode = config->modeFlag ? 2 : 0;
    return 1;
}

int acqGetConfig(AcqConfig* config) {
    if (trackBadPointer(config)) return fail(4000, "Invalid pointer supplied");
    *config = acqConfigLcl.config;
    return 1;
}

int acqEnterRangeMeas(int station, PseHandle emitter, PseHandle receiver, double range, double time) {
    AcqRecord* r = recordOf(station);
    if (!r) return 0;
    // Done before the range is looked at, so even an invalid measurement lets old ones expire.
    retire(r, time);
    if (!(range >= 0.0)) return 1;   // negative (or not a number): not a range
    PseInfo* e = listed(r->emitters, r->emitterCount, emitter);
    PseInfo* c = listed(r->receivers, r->receiverCount, receiver);
    if (!e || !c) return fail(4007, "PSE not found");
    PseInfo* mobilePse = acqConfigLcl.emitterSense ? c : e;
    PseInfo* fixedPse = acqConfigLcl.emitterSense ? e : c;
    AcqMobile* m = nullptr;
    for (int i = 0; i < r->mobileCount && !m; ++i)
        if (r->mobile[i].pse == mobilePse) m = &r->mobile[i];
    if (!m) return fail(4004, "acqEnterRangeMeas: code botch");
    // The slot of the same fixed transducer, else the oldest (slot 0 only when it is not from
    // the future; later slots win equal times).
    int slot = -1;
    // A fixed transducer holds at most one slot, so the three chosen for a trilateration differ in
    // number.
    for (int s = 0; s < ACQ_SLOTS && slot < 0; ++s)
        if (m->slotPse[s] && m->slotPse[s]->number == fixedPse->number) slot = s;
    const bool same = slot >= 0;
    // Empty slots need no case of their own: cleared times are 0 and retired ones are old. With
    // times 4, 2, 2, 7 the third slot is taken.
    for (int s = 0; s < ACQ_SLOTS && !same; ++s) {
        if (s == 0 && m->slotTime[0] > time) continue;
        if (slot < 0 || m->slotTime[s] <= m->slotTime[slot]) slot = s;
    }
    if (slot < 0) return fail(4004, "acqEnterRangeMeas: code botch");
    m->slotPse[slot] = fixedPse;
    m->slotRange[slot] = range;
    m->slotTime[slot] = time;
    m->use[slot] = ACQ_UNUSED;
    recount(*m);
    return 1;
}

// One try at a fix from the ranges held. Returns 1 for a fix, 2 when the ranges give no usable one
// or the confirmation disagrees, 3 when more ranges or a second fix are needed, and 0 for an
// error. For a two-point fit roll and pitch in euler are input; euler, position and orientation
// are only written once the result is finite.
int acqAttempt(int station, double* euler, double* position, double* orientation) {
    AcqRecord* r = recordOf(station);
    if (!r) return 0;
    if (trackBadPointer(euler) || trackBadPointer(position) || trackBadPointer(orientation))
        return fail(4000, "Invalid pointer supplied");
    r->trilaterations = 0;
    for (int i = 0; i < r->mobileCount; ++i) {
        r->mobile[i].solved = r->mobile[i].present = 0;
        sortSlots(r->mobile[i]);
    }
    acqSortByCount(r);
    // As many as there are groups, or fewer if configured: four transducers in two groups need 2,
    // and a configured 1 lowers that to 1.
    int needed = r->mobileCount < r->groupCount ? r->mobileCount : r->groupCount;
    if (acqConfigLcl.config.needed > 0 && acqConfigLcl.config.needed < needed) needed = acqConfigLcl.config.needed;
    r->needed = needed;
    for (int i = 0; i < needed; ++i)
        if (r->order[i]->count < 3) return 3;

    int last = -1, start = -1;
    // With needed at 1 the transducers are tried alone, in order, until one solves. Longer chains
    // take partners from another group than the first one's, with at least three ranges each.
    for (int s = 0; s < r->mobileCount && start < 0; ++s) {
        AcqMobile* first = r->order[s];
        r->chain[0] = first;
        r->chainCount = 1;
        for (int p = s + 1; p < needed; ++p)
            if (r->order[p]->group != first->group && r->order[p]->count >= 3) r->chain[r->chainCount++] = r->order[p];
        if (r->chainCount < needed) continue;
        last = acqDeterminePositions(r, 0, euler);
        if (last == 0) start = s;
    }
    // last is the result for the last chain tried: too few ranges there ask for more data. Without
    // mobile transducers no chain is tried, which gives 2.
    if (start < 0) return last == 2 ? 3 : 2;

    const int points = needed < 3 ? needed : 3;
    const double* body[3];
    const double* room[3];
    int solved = 0;
    for (int k = 0; k < r->chainCount && solved < points; ++k)
        if (r->chain[k]->solved) {
            body[solved] = r->chain[k]->pse->position;
            room[solved] = r->chain[k]->solution;
            ++solved;
        }
    if (solved < points || solved == 0) return fail(4004, "acqAttempt: acqDeterminePositions should have failed");
    double angles[3] = {euler[0], euler[1], euler[2]}, C[9], turned[3], p[3];
    fitPoints(points, angles, body, room, C, true, false);   // the angles come from C below
    qvmath::mul3(C, body[0], turned);
    // Position of the body origin: with C the identity, a solution at (5, 2, 1) for a transducer
    // mounted at (1, 0, 0) gives (4, 2, 1).
    vectorSubtract(3, room[0], turned, p);
    // Transducers in a row give no orientation: that is no fix.
    if (!finite(C, 9) || !finite(p, 3)) return 2;
    Cbn2Euler(C, angles);
    copyVector(3, angles, euler);
    copyVector(9, C, orientation);
    copyVector(3, p, position);
    // The ranges are used up, so a confirming fix must come from new measurements.
    emptyAllSlots(r);
    if (!acqConfigLcl.config.confirm) return 1;
    if (++r->confirmations < 2) {
        copyVector(3, p, r->stored);
        return 3;
    }
    // Whatever the outcome, the next fix starts a new pair. With a confirmDistance of 0.1, a
    // second fix 0.04 away gives 1 and one 0.25 away gives 2.
    r->confirmations = 0;
    return distance(p, r->stored) >= acqConfigLcl.config.confirmDistance ? 2 : 1;
}

// Calls that succeed do not reset the code or the text, so they speak only for a call that has
// just failed.
int acqGetLastErrorCode(void) { return AcqErrorCode; }
const char* acqGetLastErrorMsg(void) { return AcqErrorMsg; }

}  // extern "C"
