#include "track/acquisition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/matrix.h"
#include "base/orientation.h"
#include "sim/room.h"
#include "support/room_pse.h"
#include "track_ref/track_ref.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string lastError() { return acqGetLastErrorMsg(); }

// Angle of the rotation between two orientations, radians: |A - B| (Frobenius) is
// 2 sqrt(2) sin(angle / 2), which keeps its resolution for small angles.
double angleBetween(const double* A, const double* B) {
    double d = 0;
    for (int i = 0; i < 9; ++i) d += (A[i] - B[i]) * (A[i] - B[i]);
    return 2 * std::asin(std::min(1.0, std::sqrt(d) / (2 * std::sqrt(2.0))));
}

struct Fix {
    int result = -1;
    double euler[3] = {0, 0, 0};
    double position[3] = {0, 0, 0};
    double C[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// A room of ceiling beacons and one station: the beacons it hears fire one after another and
// every range heard goes into acquisition, which then attempts a fix.
class Acquisition : public testing::Test {
protected:
    qvsim::Room room;
    qvsim::StationRig rig;      // the station as it really is
    qvsim::StationRig loaded;   // the station as the database knows it (the same unless a test says)
    qvtest::RoomHandles handles;
    double now = 10.0;

    void load(const std::string& layout, const std::string& rigName, int type = 0) {
        room = qvsim::roomLayout(layout);
        rig = qvsim::stationRig(rigName, 0);
        rig.type = type;
        for (auto& t : rig.mobile) t.angleLimit = 0;
        loaded = rig;
        reload();
    }
    void reload() {
        acqDestroy(-1);
        ASSERT_TRUE(qvtest::loadRoom(room, {&loaded}, &handles));
        ASSERT_EQ(acqCreate(0, loaded.type), 1) << lastError();
    }
    void configure(int modeFlag, int needed, int confirm, double distance = 0.1) {
        const AcqConfig c{modeFlag, needed, confirm, distance};
        ASSERT_EQ(acqSetConfig(&c), 1);
    }
    void pose(double roll, double pitch, double yaw, double x, double y, double z) {
        qvsim::rigSetPose(rig, roll, pitch, yaw, x, y, z);
    }
    // Fires the beacons of the given numbers, 0.1 s apart.
    void fire(const std::vector<int>& numbers, qvsim::RangeNoise& noise) {
        for (int n : numbers) {
            for (const auto& r : qvsim::roomFire(room, rig, n - 1, now, noise))
                EXPECT_EQ(acqEnterRangeMeas(0, handles.fixed[r.fixedIndex], handles.mobile[0][r.mobileIndex], r.range, now),
                          1)
                    << lastError();
            now += 0.1;
        }
    }
    void fire(const std::vector<int>& numbers) {
        qvsim::RangeNoise quiet;
        fire(numbers, quiet);
    }
    void enter(int mobile, int beacon, double range) {
        ASSERT_EQ(acqEnterRangeMeas(0, handles.fixed[beacon - 1], handles.mobile[0][mobile], range, now), 1)
            << lastError();
        now += 0.1;
    }
    Fix attempt() {
        Fix f;
        f.euler[0] = std::atan2(rig.C[7], rig.C[8]);   // the true roll and pitch
        f.euler[1] = -std::asin(rig.C[6]);
        f.result = acqAttempt(0, f.euler, f.position, f.C);
        return f;
    }
    const AcqMobile& mobile(int i) const { return acqHistories[0].mobile[i]; }
    double positionError(const Fix& f) const { return distance(f.position, rig.position); }
};

// Beacons of the default room around (2, 2): 2 6 7 10 11 are nearest the middle.
const std::vector<int> kMiddle = {6, 7, 10, 11, 2};

TEST_F(Acquisition, ExactRangesGiveTheTruePose) {
    struct Case {
        const char* rig;
        double pose[6];
        bool identity;   // one transducer: orientation is not observed
    };
    const Case cases[] = {
        {"single", {0, 0, 0, 1.7, 2.1, 1.1}, true},
        {"pair", {0.1, -0.05, 0.7, 2.0, 2.0, 1.2}, false},
        {"twoModules", {-0.08, 0.12, -2.5, 1.9, 1.8, 0.9}, false},
        {"triple", {0.2, 0.1, 1.2, 2.2, 1.9, 1.3}, false},
        {"four", {0.05, -0.15, 3.0, 2.1, 2.2, 1.0}, false},
    };
    for (const Case& c : cases)
        for (int confirm : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.rig << " confirm " << confirm);
            load("default", c.rig);
            configure(1, 0, confirm);
            pose(c.pose[0], c.pose[1], c.pose[2], c.pose[3], c.pose[4], c.pose[5]);
            fire(kMiddle);
            Fix f = attempt();
            if (confirm) {
                ASSERT_EQ(f.result, 3);
                for (int i = 0; i < static_cast<int>(rig.mobile.size()); ++i) EXPECT_EQ(mobile(i).count, 0);
                fire(kMiddle);
                f = attempt();
            }
            ASSERT_EQ(f.result, 1) << lastError();
            EXPECT_LT(positionError(f), 1e-9);
            const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            EXPECT_LT(angleBetween(f.C, c.identity ? I : rig.C), 1e-9);
            double fromEuler[9];
            Euler2Cbn(f.euler, fromEuler);
            EXPECT_LT(angleBetween(fromEuler, f.C), 1e-9);
        }
}

TEST_F(Acquisition, TriadFitMatchesAlignVectors) {
    for (const trackref::AlignRef& r : trackref::kAlignRef) {
        double euler[3] = {0, 0, 0}, C[9];
        ASSERT_EQ(acqCalculateState(3, euler, r.body, r.body + 3, r.body + 6, r.room, r.room + 3, r.room + 6, C), 1);
        EXPECT_TRUE(trackref::near(C, r.rotation, 9, 1e-9));
    }
}

TEST_F(Acquisition, YawFitKeepsTheGivenRollAndPitch) {
    const double body1[3] = {0.1, 0, 0}, body2[3] = {-0.1, 0.05, 0};
    double truth[3] = {0.2, -0.1, 2.0}, C[9];
    Euler2Cbn(truth, C);
    double room1[3], room2[3];
    qvmath::mul3(C, body1, room1);
    qvmath::mul3(C, body2, room2);
    double euler[3] = {0.2, -0.1, 0}, fit[9];
    ASSERT_EQ(acqCalculateState(2, euler, body1, body2, nullptr, room1, room2, nullptr, fit), 1);
    EXPECT_NEAR(std::remainder(euler[2] - 2.0, 2 * kPi), 0.0, 1e-12);   // not wrapped
    EXPECT_LT(angleBetween(fit, C), 1e-12);
    ASSERT_EQ(acqCalculateState(1, euler, body1, nullptr, nullptr, room1, nullptr, nullptr, fit), 1);
    EXPECT_EQ(fit[0], 1);
    EXPECT_EQ(fit[1], 0);
    EXPECT_EQ(fit[4], 1);
}

TEST_F(Acquisition, NoisyRangesStayWithinTheGoals) {
    // 1 mm of range noise; goals of 10 mm and 2 degrees, failing beyond twice a goal.
    struct Case {
        const char* rig;
        double pose[6];
    };
    const Case cases[] = {
        {"single", {0, 0, 0, 2.0, 2.0, 1.2}},        {"single", {0, 0, 0, 1.2, 1.5, 0.8}},
        {"pair", {0.1, 0.0, 0.4, 2.0, 2.0, 1.0}},    {"twoModules", {0.0, 0.1, -1.0, 1.8, 2.2, 1.1}},
        {"triple", {0.1, -0.1, 2.0, 2.0, 2.0, 1.2}}, {"four", {0.0, 0.0, 0.5, 2.2, 1.9, 1.0}},
        {"four", {-0.2, 0.1, -2.0, 1.7, 2.1, 1.3}},  {"four", {0.1, 0.2, 1.0, 2.5, 2.5, 0.7}},
    };
    double worstPosition = 0, worstAngle = 0;
    uint64_t seed = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rig);
        load("default", c.rig);
        configure(1, 0, 0);
        pose(c.pose[0], c.pose[1], c.pose[2], c.pose[3], c.pose[4], c.pose[5]);
        qvsim::RangeNoise noise(seed++, 0.001);
        fire(kMiddle, noise);
        const Fix f = attempt();
        ASSERT_EQ(f.result, 1);
        worstPosition = std::max(worstPosition, positionError(f));
        if (rig.mobile.size() > 1) worstAngle = std::max(worstAngle, angleBetween(f.C, rig.C));
    }
    RecordProperty("worst_position_mm", std::to_string(worstPosition * 1000));
    RecordProperty("worst_orientation_deg", std::to_string(worstAngle * 180 / kPi));
    std::printf("noisy fixes: worst position %.2f mm, worst orientation %.2f deg\n", worstPosition * 1000,
                worstAngle * 180 / kPi);
    EXPECT_LT(worstPosition, 2 * 0.010);
    EXPECT_LT(worstAngle, 2 * 2.0 * kPi / 180);
}

TEST_F(Acquisition, RangeSlotsKeepTheNewestOfEachBeacon) {
    load("default", "single");
    pose(0, 0, 0, 2, 2, 1);
    enter(0, 1, 1.5);
    EXPECT_EQ(mobile(0).count, 1);
    enter(0, 1, 1.6);   // the same beacon replaces its range
    EXPECT_EQ(mobile(0).count, 1);
    EXPECT_DOUBLE_EQ(mobile(0).mean, 1.6);
    for (int b = 2; b <= 5; ++b) enter(0, b, 1.0 + b);
    EXPECT_EQ(mobile(0).count, 5);
    enter(0, 6, 2.5);   // a sixth beacon takes the oldest slot, beacon 1's
    EXPECT_EQ(mobile(0).count, 5);
    int found1 = 0, found6 = 0;
    for (int s = 0; s < ACQ_SLOTS; ++s) {
        found1 += mobile(0).slotPse[s] == pseGetPseInfo(handles.fixed[0], nullptr);
        found6 += mobile(0).slotPse[s] == pseGetPseInfo(handles.fixed[5], nullptr);
    }
    EXPECT_EQ(found1, 0);
    EXPECT_EQ(found6, 1);
    EXPECT_EQ(acqEnterRangeMeas(0, handles.fixed[6], handles.mobile[0][0], -0.5, now), 1);   // ignored
    EXPECT_EQ(acqEnterRangeMeas(0, handles.fixed[6], handles.mobile[0][0], std::nan(""), now), 1);
    EXPECT_EQ(mobile(0).count, 5);
    // 2.1 s later every older range is retired at the next entry.
    now += 2.1;
    enter(0, 7, 1.7);
    EXPECT_EQ(mobile(0).count, 1);
    EXPECT_DOUBLE_EQ(mobile(0).mean, 1.7);
    // Transducers that are not this station's, or the wrong way round.
    EXPECT_EQ(acqEnterRangeMeas(0, handles.mobile[0][0], handles.fixed[0], 1.0, now), 0);
    EXPECT_EQ(acqGetLastErrorCode(), 4007);
    EXPECT_EQ(lastError(), "PSE not found\n");
    EXPECT_EQ(acqEnterRangeMeas(0, nullptr, handles.mobile[0][0], 1.0, now), 0);
    EXPECT_EQ(acqEnterRangeMeas(0, reinterpret_cast<PseHandle>(&now), handles.mobile[0][0], 1.0, now), 0);
    EXPECT_EQ(acqGetLastErrorCode(), 4007);
    ASSERT_EQ(acqResetHistory(0), 1);
    EXPECT_EQ(mobile(0).count, 0);
}

TEST_F(Acquisition, BeaconsOnTheStationFillTheSlotsOfTheirEmitter) {
    room = qvsim::roomLayout("receivers");
    rig = qvsim::stationRig("beacons", 0);
    loaded = rig;
    reload();
    EXPECT_EQ(acqConfigLcl.emitterSense, 0);
    ASSERT_EQ(acqEnterRangeMeas(0, handles.mobile[0][2], handles.fixed[4], 1.2, now), 1) << lastError();
    EXPECT_EQ(mobile(2).count, 1);
    EXPECT_EQ(acqEnterRangeMeas(0, handles.fixed[4], handles.mobile[0][2], 1.2, now), 0);
    EXPECT_EQ(lastError(), "PSE not found\n");
}

TEST_F(Acquisition, TooFewRangesAskForMoreData) {
    load("default", "pair");
    pose(0, 0, 0, 2, 2, 1);
    configure(1, 0, 0);
    fire({6, 7});
    EXPECT_EQ(attempt().result, 3);
    fire({10});
    EXPECT_EQ(attempt().result, 1);
    // One transducer needed: the first start fails (ranges that meet nowhere), the last one
    // has two ranges: more data.
    load("default", "pair");
    configure(1, 1, 0);
    enter(0, 1, 0.1);
    enter(0, 2, 0.1);
    enter(0, 3, 0.1);
    enter(1, 1, 2.0);
    enter(1, 2, 2.0);
    EXPECT_EQ(attempt().result, 3);
    enter(1, 3, 0.1);
    EXPECT_EQ(attempt().result, 2);   // both starts fail
}

TEST_F(Acquisition, NoFullChainGivesNoFix) {
    // Numbers 1 1 2 3: three groups are needed. The two of group 1 have the most ranges, so
    // the order is (1, 2, 1, 3) and no start has a chain of three groups.
    room = qvsim::roomLayout("default");
    rig = qvsim::stationRig("four", 0);
    rig.mobile[1].number = 1;
    rig.mobile[1].channel = 1;
    loaded = rig;
    reload();
    configure(1, 0, 0);
    pose(0, 0, 0.3, 2, 2, 1);
    const std::vector<std::vector<int>> beacons = {{6, 7, 10, 11, 2}, {6, 7, 10, 11, 2}, {6, 7, 10, 11}, {6, 7, 10}};
    for (int m = 0; m < 4; ++m) {
        double p[3], n[3];
        qvsim::rigTransducerInRoom(rig, m, p, n);
        for (int b : beacons[m]) enter(m, b, distance(p, room.fixed[b - 1].position));
    }
    const Fix f = attempt();
    EXPECT_EQ(f.result, 2);
    EXPECT_EQ(acqHistories[0].needed, 3);
    EXPECT_EQ(acqHistories[0].order[1]->index, 2);
    EXPECT_EQ(acqHistories[0].order[3]->index, 3);
    EXPECT_EQ(mobile(0).count, 5);   // nothing was used up
}

TEST_F(Acquisition, MirrorSolutionsAreToldApartByTheBeaconsFacing) {
    // Coplanar ceiling beacons: the mirror image above the ceiling also fits every range; the
    // beacons face down, so the fix is the one below, and with beacons facing up the mirror.
    for (double facing : {-1.0, 1.0}) {
        SCOPED_TRACE(facing);
        load("default", "single");
        for (auto& b : room.fixed) b.normal[2] = facing;
        reload();
        configure(1, 0, 0);
        pose(0, 0, 0, 1.8, 2.1, 1.0);
        fire({6, 7, 10, 11});
        const Fix f = attempt();
        ASSERT_EQ(f.result, 1);
        EXPECT_NEAR(f.position[0], 1.8, 1e-9);
        EXPECT_NEAR(f.position[2], facing < 0 ? 1.0 : 4.0, 1e-9);
    }
    // Beacons facing along their own plane (a wall facing sideways) tell neither side: no fix
    // rather than a guess.
    load("default", "single");
    for (auto& b : room.fixed) {
        b.normal[0] = 1;
        b.normal[2] = 0;
    }
    reload();
    configure(1, 0, 0);
    pose(0, 0, 0, 1.8, 2.1, 1.0);
    fire({6, 7, 10, 11});
    EXPECT_EQ(attempt().result, 2);
}

TEST_F(Acquisition, CheckRangeRefusesAFixInModeTwoOnly) {
    // Beacons 1 2 5 (a right angle at 1) are the trilateration; beacon 12 checks it.
    struct Case {
        int modeFlag;
        double error;   // m added to the check range
        int result;
    };
    const Case cases[] = {{1, 0.0, 1}, {1, 0.04, 1}, {1, 0.06, 2}, {1, -0.06, 2}, {0, 0.06, 1}, {0, 0.5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.modeFlag << " " << c.error);
        load("default", "single");
        configure(c.modeFlag, 0, 0);
        pose(0, 0, 0, 0.7, 0.9, 1.0);
        double p[3], n[3];
        qvsim::rigTransducerInRoom(rig, 0, p, n);
        for (int b : {1, 2, 5, 12}) enter(0, b, distance(p, room.fixed[b - 1].position) + (b == 12 ? c.error : 0));
        const Fix f = attempt();
        EXPECT_EQ(f.result, c.result);
        if (f.result == 1) {
            EXPECT_LT(positionError(f), 1e-9);
        }
    }
}

TEST_F(Acquisition, BodyDistancesMustFitTheSolutions) {
    // The database puts the pair 0.2 m apart; the microphones really are farther apart.
    struct Case {
        double x;   // the second microphone's true body x (the database says -0.1)
        int result;
    };
    const Case cases[] = {{-0.1, 1}, {-0.15, 1}, {-0.25, 2}, {-0.35, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        load("default", "pair");
        configure(1, 0, 0);
        rig.mobile[1].position[0] = c.x;
        pose(0, 0, 0, 2, 2, 1);
        fire(kMiddle);
        EXPECT_EQ(attempt().result, c.result);
    }
}

TEST_F(Acquisition, HandheldStationsSkipTheFacingTestAfterTheFirstTransducer) {
    // The database has the pair facing down, like the beacons: an orientation through the two
    // solutions turns the second microphone towards them, which only stations of types 70 to
    // 99 accept.
    struct Case {
        int type, result;
    };
    for (const Case& c : {Case{0, 2}, Case{69, 2}, Case{70, 1}, Case{99, 1}, Case{100, 2}}) {
        SCOPED_TRACE(c.type);
        load("default", "pair", c.type);
        for (auto& t : loaded.mobile) t.normal[2] = -1;
        reload();
        configure(1, 0, 0);
        pose(0, 0, 0.5, 2, 2, 1);
        fire(kMiddle);
        EXPECT_EQ(attempt().result, c.result);
    }
}

TEST_F(Acquisition, SecondFixConfirmsTheFirst) {
    struct Case {
        double move;   // m between the two fixes
        int result;
    };
    for (const Case& c : {Case{0.05, 1}, Case{0.2, 2}, Case{0.0999, 1}}) {
        SCOPED_TRACE(c.move);
        load("default", "triple");
        configure(1, 0, 1);
        pose(0.1, 0, 0.2, 2, 2, 1);
        fire(kMiddle);
        ASSERT_EQ(attempt().result, 3);
        pose(0.1, 0, 0.2, 2 + c.move, 2, 1);
        fire(kMiddle);
        const Fix f = attempt();
        EXPECT_EQ(f.result, c.result);
        EXPECT_LT(positionError(f), 1e-9);
        EXPECT_EQ(acqHistories[0].confirmations, 0);
    }
}

TEST_F(Acquisition, MicrophonesInARowGiveNoFix) {
    load("default", "line");
    configure(1, 0, 0);
    pose(0, 0, 0.4, 2, 2, 1);
    fire(kMiddle);
    Fix f;
    for (double& v : f.position) v = 42;
    const int result = acqAttempt(0, f.euler, f.position, f.C);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(f.position[0], 42);
    EXPECT_EQ(f.C[0], 0);
    EXPECT_EQ(mobile(0).count, 5);   // the ranges stay for the next attempt
}

TEST_F(Acquisition, ConfigurationRoundTripKeepsTheCheckRange) {
    load("default", "single");
    AcqConfig c;
    ASSERT_EQ(acqGetConfig(&c), 1);
    EXPECT_EQ(c.modeFlag, 1);
    EXPECT_EQ(c.needed, 0);
    EXPECT_EQ(c.confirm, 1);
    EXPECT_EQ(c.confirmDistance, static_cast<double>(0.1f));
    EXPECT_EQ(acqConfigLcl.mode, 2);
    c.confirm = 0;   // the engine's change of one field
    ASSERT_EQ(acqSetConfig(&c), 1);
    EXPECT_EQ(acqConfigLcl.mode, 2);
    c.modeFlag = 0;
    ASSERT_EQ(acqSetConfig(&c), 1);
    EXPECT_EQ(acqConfigLcl.mode, 0);
    c.modeFlag = -7;
    ASSERT_EQ(acqSetConfig(&c), 1);
    EXPECT_EQ(acqConfigLcl.mode, 2);
    EXPECT_EQ(acqSetConfig(nullptr), 0);
    EXPECT_EQ(acqGetLastErrorCode(), 4000);
    EXPECT_EQ(lastError(), "Invalid pointer supplied\n");
    EXPECT_EQ(acqGetConfig(reinterpret_cast<AcqConfig*>(1279)), 0);
    EXPECT_EQ(acqClearHistory(nullptr), 0);
}

TEST_F(Acquisition, RecordsByStationId) {
    EXPECT_EQ(acqDestroy(3), 1);   // nothing created yet
    double e[3] = {0, 0, 0}, p[3], C[9];
    EXPECT_EQ(acqAttempt(0, e, p, C), 0);
    EXPECT_EQ(acqGetLastErrorCode(), 4001);
    load("default", "four");
    for (int id : {-1, -2, 160, 5000}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(acqCreate(id, 0), 0);
        EXPECT_EQ(acqGetLastErrorCode(), 4001);
        EXPECT_EQ(lastError(), "Invalid station ID\n");
    }
    int used = 0;
    for (const AcqRecord& r : acqHistories) used += r.station != -1;
    EXPECT_EQ(used, 1);
    EXPECT_EQ(acqCreate(0, 0), 0);
    EXPECT_EQ(acqGetLastErrorCode(), 4002);
    EXPECT_EQ(lastError(), "Station already created\n");
    ASSERT_EQ(acqCreate(9, 12), 1);   // a station without transducers: an empty record
    EXPECT_EQ(acqAttempt(9, e, p, C), 2);
    EXPECT_EQ(acqAttempt(0, nullptr, p, C), 0);
    EXPECT_EQ(acqGetLastErrorCode(), 4000);
    EXPECT_EQ(acqAttempt(0, e, p, reinterpret_cast<double*>(64)), 0);
    EXPECT_EQ(acqHistories[0].groupCount, 4);
    EXPECT_NEAR(acqHistories[0].mobile[0].bodyDistance[2], std::sqrt(0.08), 1e-15);
    EXPECT_EQ(acqHistories[0].mobile[0].bodyDistance[0], 0);
    EXPECT_EQ(acqHistories[0].mobile[0].otherGroup[1], 1);
    ASSERT_EQ(acqLoadPseConfig(9), 1);
    EXPECT_EQ(acqHistories[1].stationType, 12);
    ASSERT_EQ(acqDestroy(9), 1);
    EXPECT_EQ(acqDestroy(9), 0);
    EXPECT_EQ(acqResetHistory(9), 0);
    EXPECT_EQ(acqResetHistory(-1), 1);
    for (int id = 1; id < 160; ++id) ASSERT_EQ(acqCreate(id, 0), 1);
    EXPECT_EQ(acqLoadPseConfig(-1), 1);
    ASSERT_EQ(acqDestroy(-1), 1);
    EXPECT_EQ(acqAttempt(0, e, p, C), 0);
    ASSERT_EQ(acqCreate(0, 0), 1);   // made afresh
}

}  // namespace
