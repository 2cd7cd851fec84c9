/*
 * Builds rooms and station rigs from fixed tables and computes what the receivers hear when one
 * emitter fires. roomLayout and stationRig turn a table row into transducer lists, rigSetPose
 * places the rig in the room, and roomFire then works out distance, angle and level for each pair
 * of emitter and receiver. The pose must be set before firing, since mobile transducers are stored
 * relative to the station. Lengths are in metres, pose angles in radians, off-axis angles and
 * limits in degrees. The noise generator carries state from call to call, so the same seed gives
 * the same ranges only if the calls come in the same order.
 */
#include "sim/room.h"

#include <algorithm>
#include <cmath>

namespace qvsim {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A room whose fixed transducers sit on a grid of nx x ny cells at one height, each in the
// middle of its cell, numbered 1, 2, ... row by row.
struct GridLayout {
    const char* name;
    RoomKind kind;
    double size[3];
    int nx, ny;
    double height;
    double normal[3];
    // Degrees from the normal beyond which a receiver hears nothing; 0 switches the test off.
    // roomFire applies the receiver's limit, never the emitter's.
    double angleLimit;
};

// The cell size follows from the room size and the counts: ceiling300 has 20 x 15 = 300
// transducers in cells of 0.5 m by 0.5 m.
constexpr GridLayout kLayouts[] = {
    {"default", kBeaconsInRoom, {4, 4, 2.5}, 4, 3, 2.5, {0, 0, -1}, 0},
    {"small", kBeaconsInRoom, {2, 2, 2.5}, 2, 2, 2.5, {0, 0, -1}, 0},
    {"ceiling300", kBeaconsInRoom, {10, 7.5, 3}, 20, 15, 3.0, {0, 0, -1}, 0},
    {"receivers", kBeaconsOnStations, {4, 4, 2.5}, 4, 3, 2.5, {0, 0, -1}, 70},
};

struct RigTransducer {
    // Entries that share a number form one group for rigGroup, and channel tells them apart within
    // it: twoModules has numbers 1, 1, 2, 2 with channels 0, 1, 0, 1.
    int number, channel;
    double position[3];
    double normal[3];
    double angleLimit;
};

struct RigLayout {
    const char* name;
    // Must equal the number of entries filled in t, at most 8; stationRig copies exactly this
    // many.
    int count;
    RigTransducer t[8];
};

// Microphones (or, on a station of a room with fixed receivers, beacons) facing up, 10 cm from
// the station's origin.
constexpr RigLayout kRigs[] = {
    {"single", 1, {{1, 0, {0, 0, 0}, {0, 0, 1}, 80}}},
    {"pair", 2, {{1, 0, {0.1, 0, 0}, {0, 0, 1}, 80}, {2, 0, {-0.1, 0, 0}, {0, 0, 1}, 80}}},
    {"triple", 3,
     {{1, 0, {0.1, 0, 0}, {0, 0, 1}, 80},
      {2, 0, {-0.05, 0.0866, 0}, {0, 0, 1}, 80},
      {3, 0, {-0.05, -0.0866, 0}, {0, 0, 1}, 80}}},
    {"four", 4,
     {{1, 0, {0.1, 0.1, 0}, {0, 0, 1}, 80},
      {2, 0, {-0.1, 0.1, 0}, {0, 0, 1}, 80},
      {3, 0, {-0.1, -0.1, 0}, {0, 0, 1}, 80},
      {4, 0, {0.1, -0.1, 0}, {0, 0, 1}, 80}}},
    {"twoModules", 4,
     {{1, 0, {0.1, 0.05, 0}, {0, 0, 1}, 80},
      {1, 1, {0.1, -0.05, 0}, {0, 0, 1}, 80},
      {2, 0, {-0.1, 0.05, 0}, {0, 0, 1}, 80},
      {2, 1, {-0.1, -0.05, 0}, {0, 0, 1}, 80}}},
    {"oneModuleOfThree", 3,
     {{1, 0, {0.1, 0, 0}, {0, 0, 1}, 80},
      {1, 1, {0, 0.1, 0}, {0, 0, 1}, 80},
      {1, 2, {-0.1, 0, 0}, {0, 0, 1}, 80}}},
    {"line", 3,
     {{1, 0, {-0.1, 0, 0}, {0, 0, 1}, 80},
      {2, 0, {0, 0, 0}, {0, 0, 1}, 80},
      {3, 0, {0.1, 0, 0}, {0, 0, 1}, 80}}},
    {"beacons", 4,
     {{1, -1, {0.1, 0.1, 0}, {0, 0, 1}, 0},
      {2, -1, {-0.1, 0.1, 0}, {0, 0, 1}, 0},
      {3, -1, {-0.1, -0.1, 0}, {0, 0, 1}, 0},
      {4, -1, {0.1, -0.1, 0}, {0, 0, 1}, 0}}},
};

// C is a 3 x 3 matrix stored row by row. out must not be the same array as v, because v is still
// read after out[0] is written.
void turn(const double* C, const double* v, double* out) {
    for (int i = 0; i < 3; ++i) out[i] = C[3 * i] * v[0] + C[3 * i + 1] * v[1] + C[3 * i + 2] * v[2];
}

double dist(const double* a, const double* b) {
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Cut off at 0, so that directions more than 90 degrees off give no level instead of a negative
// one: 60 gives 0.5, 120 gives 0.
double cosOf(double degrees) {
    const double c = std::cos(degrees * kPi / 180.0);
    return c > 0 ? c : 0;
}

}  // namespace

// A name that matches no row adds no transducers, and the returned room still carries that name.
Room roomLayout(const std::string& name) {
    Room room;
    room.name = name;
    for (const GridLayout& g : kLayouts) {
        if (name != g.name) continue;
        room.kind = g.kind;
        for (int i = 0; i < 3; ++i) room.size[i] = g.size[i];
        int number = 1;
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i) {
                Transducer t;
                t.number = number++;
                // Adding 0.5 moves from the cell's corner to its middle. In "default", x runs 0.5,
                // 1.5, 2.5, 3.5 and the first y is 0.5 * 4 / 3 = 0.667.
                t.position[0] = (i + 0.5) * g.size[0] / g.nx;
                t.position[1] = (j + 0.5) * g.size[1] / g.ny;
                t.position[2] = g.height;
                for (int k = 0; k < 3; ++k) t.normal[k] = g.normal[k];
                t.angleLimit = g.angleLimit;
                room.fixed.push_back(t);
            }
    }
    return room;
}

std::vector<std::string> roomLayoutNames() {
    std::vector<std::string> names;
    for (const GridLayout& g : kLayouts) names.push_back(g.name);
    return names;
}

// Copies the row in table order, and the indices taken by rigGroup, rigTransducerInRoom and
// roomFire refer to that order. An unknown name adds no transducers. The pose is left to
// rigSetPose.
StationRig stationRig(const std::string& name, int station) {
    StationRig rig;
    rig.name = name;
    rig.station = station;
    for (const RigLayout& r : kRigs) {
        if (name != r.name) continue;
        for (int i = 0; i < r.count; ++i) {
            Transducer t;
            t.number = r.t[i].number;
            t.channel = r.t[i].channel;
            for (int k = 0; k < 3; ++k) {
                t.position[k] = r.t[i].position[k];
                t.normal[k] = r.t[i].normal[k];
            }
            t.angleLimit = r.t[i].angleLimit;
            rig.mobile.push_back(t);
        }
    }
    return rig;
}

std::vector<std::string> stationRigNames() {
    std::vector<std::string> names;
    for (const RigLayout& r : kRigs) names.push_back(r.name);
    return names;
}

// Numbers the groups 0, 1, ... in the order in which their transducer numbers first appear. In
// twoModules, entries 0 and 1 give group 0, entries 2 and 3 give group 1. An index outside the
// list gives -1.
int rigGroup(const StationRig& rig, int i) {
    if (i < 0 || i >= static_cast<int>(rig.mobile.size())) return -1;
    int group = 0;
    for (int j = 0; j < i; ++j) {
        // A number seen earlier has been counted already; counting it again would leave gaps in
        // the group indices.
        bool first = true;
        for (int k = 0; k < j; ++k)
            if (rig.mobile[k].number == rig.mobile[j].number) first = false;
        if (!first) continue;
        if (rig.mobile[j].number == rig.mobile[i].number) return group;
        ++group;
    }
    // No entry before i has its number, so i opens a new group, whose index is the count of groups
    // before it.
    return group;
}

// Groups are numbered without gaps from 0, so the highest index plus one is the count; an empty
// rig gives 0.
int rigGroupCount(const StationRig& rig) {
    int count = 0;
    for (int i = 0; i < static_cast<int>(rig.mobile.size()); ++i) count = std::max(count, rigGroup(rig, i) + 1);
    return count;
}

// Roll is applied first, then pitch, then yaw, all about the room's axes. A yaw of pi/2 alone
// takes the offset (0.1, 0, 0) to (0, 0.1, 0).
void rigSetPose(StationRig& rig, double roll, double pitch, double yaw, double x, double y, double z) {
    const double cr = std::cos(roll), sr = std::sin(roll);
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    // Rz(yaw) Ry(pitch) Rx(roll)
    const double C[9] = {cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr,
                         sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr,
                         -sp,     cp * sr,                cp * cr};
    for (int i = 0; i < 9; ++i) rig.C[i] = C[i];
    rig.position[0] = x;
    rig.position[1] = y;
    rig.position[2] = z;
}

// The position is turned and shifted, while the normal is a direction and is just turned. i is not
// checked here, so the caller must keep it within rig.mobile.
void rigTransducerInRoom(const StationRig& rig, int i, double* position, double* normal) {
    const Transducer& t = rig.mobile[i];
    double p[3];
    turn(rig.C, t.position, p);
    for (int k = 0; k < 3; ++k) position[k] = rig.position[k] + p[k];
    turn(rig.C, t.normal, normal);
}

RangeNoise::RangeNoise(uint64_t seed, double sigma) : state_(seed), sigma_(sigma) {}

uint64_t RangeNoise::nextBits() {   // splitmix64
    // The unsigned sum wraps around by definition. The constant is added before mixing, so a seed
    // of 0 works like any other.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Each pair of uniform values yields two results; the second is kept in spare_ for the next call,
// so bits are drawn on every other call.
double RangeNoise::gaussian() {   // Box-Muller, both values used
    if (haveSpare_) {
        haveSpare_ = false;
        return spare_;
    }
    // The shift leaves 53 bits, as many as a double holds exactly. Adding 1 keeps u1 above 0,
    // where the logarithm would be infinite.
    const double u1 = (static_cast<double>(nextBits() >> 11) + 1.0) * 0x1p-53;   // (0, 1]
    const double u2 = static_cast<double>(nextBits() >> 11) * 0x1p-53;
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(2 * kPi * u2);
    haveSpare_ = true;
    return r * std::cos(2 * kPi * u2);
}

// Angle in degrees between normal and the direction from one point to the other. The normal need
// not have length 1. Coinciding points or a zero normal have no angle and count as 0, on axis,
// which also avoids a division by zero. With normal (0, 0, -1) and a target 2 m aside and 2 m
// below, the cosine is 2 / 2.83 = 0.707 and the result 45.
double roomOffAxis(const double* normal, const double* from, const double* to) {
    const double d = dist(from, to);
    const double n = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (d <= 0 || n <= 0) return 0;
    double c = 0;
    for (int k = 0; k < 3; ++k) c += normal[k] * (to[k] - from[k]);
    c /= d * n;
    // Rounding can push the cosine slightly past 1 or -1, where acos returns NaN.
    c = c > 1 ? 1 : (c < -1 ? -1 : c);
    return std::acos(c) * 180.0 / kPi;
}

// emitter is an index from 0, not a transducer number, into room.fixed or rig.mobile depending on
// the kind of room. An index out of range returns an empty list and draws no noise.
std::vector<Reception> roomFire(const Room& room, const StationRig& rig, int emitter, double time,
                                RangeNoise& noise) {
    std::vector<Reception> heard;
    const int nFixed = static_cast<int>(room.fixed.size());
    const int nMobile = static_cast<int>(rig.mobile.size());
    const bool fixedEmits = room.kind == kBeaconsInRoom;
    if (emitter < 0 || emitter >= (fixedEmits ? nFixed : nMobile)) return heard;
    const int listeners = fixedEmits ? nMobile : nFixed;
    for (int l = 0; l < listeners; ++l) {
        // f is an index into the fixed list and m into the mobile one, whichever side emits; the
        // pointers below then sort the pair into emitter (ep, en) and receiver (rp, rn).
        const int f = fixedEmits ? emitter : l;
        const int m = fixedEmits ? l : emitter;
        double mp[3], mn[3];
        rigTransducerInRoom(rig, m, mp, mn);
        const Transducer& ft = room.fixed[f];
        const double* ep = fixedEmits ? ft.position : mp;
        const double* en = fixedEmits ? ft.normal : mn;
        const double* rp = fixedEmits ? mp : ft.position;
        const double* rn = fixedEmits ? mn : ft.normal;
        const double limit = fixedEmits ? rig.mobile[m].angleLimit : ft.angleLimit;
        const double offAxis = roomOffAxis(rn, rp, ep);
        // Skipping before the noise is drawn means that a receiver out of its cone uses up no
        // noise value.
        if (limit > 0 && offAxis > limit) continue;
        Reception r;
        r.fixedIndex = f;
        r.mobileIndex = m;
        r.trueRange = dist(ep, rp);
        r.range = r.trueRange + noise.next();
        // Derived from the noisy range, so that range, time of flight and arrival agree with each
        // other; trueRange stays free of noise.
        r.timeOfFlight = r.range / kSpeedOfSound;
        r.arrival = time + r.timeOfFlight;
        r.offAxis = offAxis;
        // Falls with the angle at both ends and with distance, which is held at 0.1 m or more to
        // keep the level finite. On axis at 2 m it is 0.5; with 60 degrees at both ends, 0.5 * 0.5
        // / 2 = 0.125. A receiver behind the emitter is still listed, with level 0.
        r.level = cosOf(offAxis) * cosOf(roomOffAxis(en, ep, rp)) / std::max(r.trueRange, 0.1);
        heard.push_back(r);
    }
    return heard;
}

}  // namespace qvsim
