/*
 * Checks the simulated ultrasonic room, from its layouts to the receptions of a fired beacon. A
 * named layout supplies the fixed transducers and a named rig the mobile ones; rigSetPose then
 * places the rig, and roomFire combines room, rig and a noise source into a list of receptions.
 * Each reception refers back to both sides by index, which lets the tests recompute distances from
 * the positions. The room's kind decides whether the fired index means a fixed or a mobile
 * transducer. Set the pose before firing, since the ranges follow from it.
 */
#include "sim/room.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

constexpr double kPi = 3.14159265358979323846;

using qvsim::Room;
using qvsim::StationRig;

TEST(Room, LayoutTableGivesTheRooms) {
    struct Case {
        const char* name;
        qvsim::RoomKind kind;
        size_t count;
        // A normalZ of -1 means the transducers look straight down from the given height.
        double height, normalZ;
    };
    const Case cases[] = {
        {"default", qvsim::kBeaconsInRoom, 12, 2.5, -1},
        {"small", qvsim::kBeaconsInRoom, 4, 2.5, -1},
        {"ceiling300", qvsim::kBeaconsInRoom, 300, 3.0, -1},
        {"receivers", qvsim::kBeaconsOnStations, 12, 2.5, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Room room = qvsim::roomLayout(c.name);
        EXPECT_EQ(room.kind, c.kind);
        ASSERT_EQ(room.fixed.size(), c.count);
        std::set<int> numbers;
        for (const qvsim::Transducer& t : room.fixed) {
            numbers.insert(t.number);
            EXPECT_GT(t.number, 0);
            EXPECT_EQ(t.position[2], c.height);
            EXPECT_EQ(t.normal[2], c.normalZ);
            for (int k = 0; k < 2; ++k) {
                EXPECT_GT(t.position[k], 0);
                EXPECT_LT(t.position[k], room.size[k]);
            }
        }
        // The set drops duplicates, so its size matches the count just when no number occurs
        // twice.
        EXPECT_EQ(numbers.size(), c.count);
    }
    // An unknown name is no error but yields a room without transducers, so a caller can detect it
    // by the empty list.
    EXPECT_TRUE(qvsim::roomLayout("no such room").fixed.empty());
    EXPECT_EQ(qvsim::roomLayoutNames().size(), 4u);
}

TEST(Room, RigGroupsFollowTheNumbers) {
    struct Case {
        const char* name;
        std::vector<int> groups;
    };
    const Case cases[] = {
        {"single", {0}},
        {"four", {0, 1, 2, 3}},
        {"twoModules", {0, 0, 1, 1}},
        {"oneModuleOfThree", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StationRig rig = qvsim::stationRig(c.name, 3);
        EXPECT_EQ(rig.station, 3);
        ASSERT_EQ(rig.mobile.size(), c.groups.size());
        int most = 0;
        for (size_t i = 0; i < c.groups.size(); ++i) {
            EXPECT_EQ(qvsim::rigGroup(rig, static_cast<int>(i)), c.groups[i]);
            most = std::max(most, c.groups[i] + 1);
        }
        EXPECT_EQ(qvsim::rigGroupCount(rig), most);
    }
    // Groups are numbered by first appearance, not by value: 5, 7, 5, 9 become groups 0, 1, 0, 2.
    // Index 4 lies past the end and gives -1.
    StationRig odd;
    for (int n : {5, 7, 5, 9}) odd.mobile.push_back({n});
    EXPECT_EQ(qvsim::rigGroup(odd, 2), 0);
    EXPECT_EQ(qvsim::rigGroup(odd, 3), 2);
    EXPECT_EQ(qvsim::rigGroup(odd, 4), -1);
}

TEST(Room, PoseTurnsTheTransducersIntoTheRoom) {
    StationRig rig = qvsim::stationRig("four");
    // The angles come first, about x, y and z, then the position. The quarter turn takes (0.1,
    // 0.1, 0) to (-0.1, 0.1, 0), and adding (1, 2, 1) gives (0.9, 2.1, 1).
    qvsim::rigSetPose(rig, 0, 0, kPi / 2, 1, 2, 1);
    double p[3], n[3];
    qvsim::rigTransducerInRoom(rig, 0, p, n);   // body (0.1, 0.1, 0) turned a quarter about z
    EXPECT_NEAR(p[0], 0.9, 1e-12);
    EXPECT_NEAR(p[1], 2.1, 1e-12);
    EXPECT_NEAR(p[2], 1.0, 1e-12);
    qvsim::rigSetPose(rig, kPi / 2, 0, 0, 0, 0, 0);   // rolled: the normal points along -y
    qvsim::rigTransducerInRoom(rig, 0, p, n);
    EXPECT_NEAR(n[0], 0, 1e-12);
    EXPECT_NEAR(n[1], -1, 1e-12);
    EXPECT_NEAR(n[2], 0, 1e-12);
}

TEST(Room, FiredBeaconGivesTheRangeAndTimeOfFlightOfEveryMicrophone) {
    const Room room = qvsim::roomLayout("default");
    StationRig rig = qvsim::stationRig("pair");
    qvsim::rigSetPose(rig, 0, 0, 0, 2, 2, 1);
    // A default noise source adds nothing, which is why range and trueRange can be compared for
    // exact equality below.
    qvsim::RangeNoise quiet;
    for (int b = 0; b < static_cast<int>(room.fixed.size()); ++b) {
        SCOPED_TRACE(b);
        const auto heard = qvsim::roomFire(room, rig, b, 10.0, quiet);
        ASSERT_EQ(heard.size(), 2u);
        for (const qvsim::Reception& r : heard) {
            double p[3], n[3];
            qvsim::rigTransducerInRoom(rig, r.mobileIndex, p, n);
            const double* q = room.fixed[b].position;
            const double d = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                       (p[2] - q[2]) * (p[2] - q[2]));
            EXPECT_EQ(r.fixedIndex, b);
            EXPECT_NEAR(r.trueRange, d, 1e-12);
            EXPECT_EQ(r.range, r.trueRange);
            // Sound travels at 344.4 m/s here, so 1.722 m takes 5 ms. The arrival check is looser
            // because doubles near 10 are about 2e-15 apart, already more than this tolerance.
            EXPECT_NEAR(r.timeOfFlight, d / 344.4, 1e-15);
            EXPECT_NEAR(r.arrival, 10.0 + d / 344.4, 1e-12);
            EXPECT_GT(r.level, 0);
            EXPECT_LT(r.offAxis, 80);
        }
    }
    EXPECT_TRUE(qvsim::roomFire(room, rig, -1, 0, quiet).empty());
    // The layout has 12 beacons, so 12 is the first index past the end; like -1 it gives an empty
    // list.
    EXPECT_TRUE(qvsim::roomFire(room, rig, 12, 0, quiet).empty());
}

TEST(Room, ReceiversHearOnlyWithinTheirAngleLimit) {
    // One microphone at the origin facing up with a limit of 45 degrees; beacons around it.
    Room room;
    struct Case {
        double x, z;
        bool heard;
        double offAxis;
    };
    // The second and third beacons straddle the limit: atan(1 / 1.01) is 44.71 degrees and is
    // heard, atan(1 / 0.99) is 45.29 and is not. The last two lie level with the microphone and
    // behind it.
    const Case cases[] = {
        {0, 2, true, 0},        {1, 1.01, true, 44.71}, {1, 0.99, false, 45.29},
        {1, -1, false, 135},    {2, 0, false, 90},
    };
    // Beacons are added in the order of the cases, so one index serves both. Their own limit is 0,
    // meaning none, which leaves the microphone's 45 degrees to decide.
    for (const Case& c : cases) room.fixed.push_back({1, -1, {c.x, 0, c.z}, {0, 0, -1}, 0, 1});
    StationRig rig;
    rig.mobile.push_back({1, 0, {0, 0, 0}, {0, 0, 1}, 45, 1});
    qvsim::RangeNoise quiet;
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        SCOPED_TRACE(i);
        const auto heard = qvsim::roomFire(room, rig, i, 0, quiet);
        ASSERT_EQ(heard.size(), cases[i].heard ? 1u : 0u);
        if (cases[i].heard) {
            EXPECT_NEAR(heard[0].offAxis, cases[i].offAxis, 0.01);
        }
    }
    rig.mobile[0].angleLimit = 0;   // no limit: even the beacon behind is heard
    EXPECT_EQ(qvsim::roomFire(room, rig, 3, 0, quiet).size(), 1u);
}

TEST(Room, BeaconsOnTheStationAreHeardByTheRoomsMicrophones) {
    const Room room = qvsim::roomLayout("receivers");
    StationRig rig = qvsim::stationRig("beacons");
    qvsim::rigSetPose(rig, 0, 0, 0, 0.5, 0.667, 2.0);   // just below the first microphone
    qvsim::RangeNoise quiet;
    // In this room the beacons ride on the station, so index 0 picks a mobile transducer. All
    // receptions share that mobileIndex and differ in fixedIndex.
    const auto heard = qvsim::roomFire(room, rig, 0, 0, quiet);
    ASSERT_FALSE(heard.empty());
    ASSERT_LT(heard.size(), room.fixed.size());   // the far microphones are outside 70 degrees
    for (const qvsim::Reception& r : heard) {
        EXPECT_EQ(r.mobileIndex, 0);
        EXPECT_LE(r.offAxis, 70);
    }
    EXPECT_EQ(heard[0].fixedIndex, 0);
    // The beacon sits 0.1 m off the station's centre in x and y, at (0.6, 0.767, 2.0), and the
    // microphone is at (0.5, 4/6, 2.5). That makes the range about 0.52 m.
    EXPECT_NEAR(heard[0].trueRange, std::hypot(0.1, 0.767 - 4.0 / 6, 0.5), 1e-12);
}

TEST(Room, NoiseIsSeededAndHasItsSpread) {
    // a and b share a seed and must agree draw by draw, while c differs in the seed alone.
    qvsim::RangeNoise a(7, 0.001), b(7, 0.001), c(8, 0.001);
    double sum = 0, sum2 = 0, diff = 0;
    constexpr int n = 20000;
    for (int i = 0; i < n; ++i) {
        const double x = a.next();
        EXPECT_EQ(x, b.next());
        diff += std::fabs(x - c.next());
        sum += x;
        sum2 += x * x;
    }
    EXPECT_GT(diff, 0);
    // The mean of 20000 draws scatters by about 0.001 / sqrt(20000) = 7e-6, so 3e-5 leaves roughly
    // four times that. With fixed seeds the result is the same on each run.
    EXPECT_NEAR(sum / n, 0, 3e-5);
    // The mean is not taken off here because it should be zero, so an offset would count as spread
    // too.
    EXPECT_NEAR(std::sqrt(sum2 / n), 0.001, 3e-5);
    qvsim::RangeNoise quiet(7, 0);
    EXPECT_EQ(quiet.next(), 0);
}

}  // namespace
