// The fusion filter model: range screening over the simulated room, one time update and one
// range update against the reference transcription, the loss, becoming-lost and feedback
// branches of fusion stations, and each station's own facing-angle noise.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/matrix.h"
#include "base/orientation.h"
#include "sim/room.h"
#include "support/room_pse.h"
#include "track/exports.h"
#include "track/filter.h"
#include "track/fusion.h"
#include "track/track_status.h"
#include "track_fixture.h"
#include "track_ref/track_ref.h"

namespace {

using trackref::near;

// The helpers share one room and one rig, and the order of calls matters. loadRoom fills both,
// fusion prepares the station, pose moves rig and station together, and enterRange leaves a range
// for the screening or the measurement update to take. trueRange reads the rig, so it answers for
// the latest pose.
class FusionTest : public tracktest::Stations {
protected:
    // A fusion station with a ready IMU, its filter made the way the mode set-up makes it.
    ItSensor& fusion(int id, uint32_t deviceType = 60) {
        ItSensor& s = station(id);
        // Device type and mode have to be set before ItFilterInit, because the filter parameters
        // it makes depend on them: types 60 and 80 get different facing noise.
        s.deviceType = deviceType;
        s.mode = IT_MODE_FUSION;
        s.on = s.ready = 1;
        s.imu->ready = 1;
        s.mpseCount = 4;
        EXPECT_EQ(ItFilterInit(&s), 1);
        s.trackStatus = 2;
        s.sampleTime = s.filterTime = s.measTime = 100.0;
        // The state was entered 50 s before the filter time of 100, well outside the periods of 1
        // s and 2 s after a state change in which loss and range screening behave differently.
        // Tests of those periods move this time themselves.
        s.stateEnteredTime = 50.0;
        return s;
    }
    // What the station entry point does with a range: pending, with its transducers.
    static void enterRange(ItSensor& s, PseHandle fixed, PseHandle mobile, double timeOfFlight, uint16_t level,
                           double time) {
        s.fixedPse = fixed;
        s.mobilePse = mobile;
        // The range travels as a time of flight, so callers divide metres by the station's speed
        // of sound. Status 6 means pending, and screening replaces it with its verdict. measTime
        // follows the range's own time, and a test that needs the two to differ must change it
        // afterwards.
        s.range = RangeMeas{0, level, 0, timeOfFlight, time};
        s.rangeStatus = 6;
        s.measTime = time;
    }
    // The default room (or the room of fixed receivers) with one four-transducer station.
    void loadRoom(bool beaconsInRoom) {
        room = qvsim::roomLayout(beaconsInRoom ? "default" : "receivers");
        rig = qvsim::stationRig(beaconsInRoom ? "four" : "beacons", 3);
        ASSERT_TRUE(qvtest::loadRoom(room, {&rig}, &handles));
        // The direction of the sound has to agree with the loaded room, since it decides which
        // transducer is the receiver and so whose angle limit applies.
        EmittersFixed = room.kind;
    }
    void pose(ItSensor& s, double roll, double pitch, double yaw, double x, double y, double z) {
        // Rig and station get the same pose, so the range that trueRange takes from the rig equals
        // the one the screening predicts from the station. Without that, the perturbation of a
        // case would not be its residual.
        qvsim::rigSetPose(rig, roll, pitch, yaw, x, y, z);
        std::memcpy(s.Cbn, rig.C, sizeof s.Cbn);
        transposeMatrix(3, 3, s.Cbn, s.Cnb);
        Cbn2Euler(s.Cbn, s.euler);
        std::memcpy(s.position, rig.position, sizeof s.position);
    }
    double trueRange(int fixed, int mobile) const {
        double p[3], n[3];
        qvsim::rigTransducerInRoom(rig, mobile, p, n);
        return distance(p, room.fixed[fixed].position);
    }

    qvsim::Room room;
    qvsim::StationRig rig;
    qvtest::RoomHandles handles;
};

// Each row sets up a pose, a transducer pair and the screening state, and gives the outcome. The
// adjustment is what screening added to the measured range, so the residual left for the filter is
// perturbation plus adjustment.
struct ScreenCase {
    const char* what;
    bool beaconsInRoom;
    double roll, z;            // pose: level at (2, 2, z) unless rolled
    int fixed, mobile;         // room transducer, station transducer
    double limit;              // angle limit of the receiving transducer; < 0 keeps the layout's
    double perturbation;       // m added to the true range; a value above 9 is the range itself
    uint16_t signal;
    int detAlg;
    double level;              // range residual level before
    int clamp;                 // clamp state before
    double sinceState;         // s since the last acquired state
    uint32_t status;
    double adjustment;         // final range minus measured range
    double levelAfter;
    int clampAfter;
};

// Only a strong signal moves the residual level, by one tenth of the way to the size of the
// residual: 0.9 * 0.001 + 0.1 * 0.1 = 0.0109 in the strong row near a state change. In weak rows
// the level stays, unless the release of the clamp restarts it at 0.04.
constexpr uint16_t kWeak = 100, kStrong = 250;

const ScreenCase kScreenCases[] = {
    {"10.5 m before any geometry", true, 0, 1.0, 5, 0, -1, 10.5, kWeak, 0, 0.04, 0, 10, 3, 0, 0.04, 0},
    {"mobile behind the fixed face", true, 0, 2.7, 5, 0, -1, 0.001, kWeak, 0, 0.04, 0, 10, 7, 0, 0.04, 0},
    {"limit 0 never refuses", true, 0, 1.0, 0, 2, 0, 0.001, kWeak, 0, 0.04, 0, 10, 2, 0, 0.04, 0},
    {"limit below the mobile angle", true, 0, 1.0, 0, 2, 30, 0.001, kWeak, 0, 0.04, 0, 10, 8, 0, 0.04, 0},
    {"limit above the mobile angle", true, 0, 1.0, 0, 2, 70, 0.001, kWeak, 0, 0.04, 0, 10, 2, 0, 0.04, 0},
    {"fixed receiver's limit, mobile angle", false, 1.45, 1.0, 6, 0, -1, 0.001, kWeak, 0, 0.04, 0, 10, 8, 0, 0.04, 0},
    {"fixed receiver's limit, level", false, 0, 1.0, 6, 0, -1, 0.001, kWeak, 0, 0.04, 0, 10, 2, 0, 0.04, 0},
    {"beyond the distance tolerance", true, 0, 1.0, 5, 0, -1, 0.2, kWeak, 0, 0.04, 0, 10, 3, 0, 0.04, 0},
    {"within 2 s of a state", true, 0, 1.0, 5, 0, -1, 0.1, kWeak, 0, 0.001, 0, 1.5, 2, 0, 0.001, 1},
    {"within 2 s, strong", true, 0, 1.0, 5, 0, -1, -0.1, kStrong, 0, 0.001, 0, 1.5, 2, 0, 0.0109, 1},
    {"below 3 mm unchanged", true, 0, 1.0, 5, 0, -1, 0.0025, kWeak, 0, 0.001, 0, 10, 2, 0, 0.001, 0},
    {"algorithm 1 refuses", true, 0, 1.0, 5, 0, -1, 0.03, kWeak, 1, 0.005, 0, 10, 3, 0, 0.005, 0},
    {"algorithm 1 uses", true, 0, 1.0, 5, 0, -1, -0.015, kWeak, 1, 0.005, 0, 10, 2, 0, 0.005, 0},
    {"algorithm 1 floor 4 mm", true, 0, 1.0, 5, 0, -1, 0.005, kWeak, 1, 0.0005, 0, 10, 3, 0, 0.0005, 0},
    {"algorithm 1 under the floor", true, 0, 1.0, 5, 0, -1, 0.0035, kWeak, 1, 0.0005, 0, 10, 2, 0, 0.0005, 0},
    {"lowered to 4 levels", true, 0, 1.0, 5, 0, -1, 0.05, kWeak, 0, 0.004, 0, 10, 9, -0.034, 0.004, 0},
    {"raised to 4 levels", true, 0, 1.0, 5, 0, -1, -0.05, kWeak, 0, 0.004, 0, 10, 9, 0.034, 0.004, 0},
    {"within 4 levels", true, 0, 1.0, 5, 0, -1, 0.012, kWeak, 0, 0.004, 0, 10, 2, 0, 0.004, 0},
    {"small level steps down", true, 0, 1.0, 5, 0, -1, 0.008, kWeak, 0, 0.001, 0, 10, 9, -0.009, 0.001, 0},
    {"small level steps up", true, 0, 1.0, 5, 0, -1, -0.008, kWeak, 0, 0.001, 0, 10, 9, 0.009, 0.001, 0},
    {"small level, beyond the step", true, 0, 1.0, 5, 0, -1, 0.02, kWeak, 0, 0.001, 0, 10, 9, -0.016, 0.001, 0},
    {"strong signal raises the level first", true, 0, 1.0, 5, 0, -1, 0.008, kStrong, 0, 0.001, 0, 10, 9, -0.0012,
     0.0017, 0},
    {"clamp released restarts the level", true, 0, 1.0, 5, 0, -1, 0.05, kWeak, 0, 0.001, 1, 10, 2, 0, 0.04, 0},
};

TEST_F(FusionTest, ScreeningDecidesStatusRangeAndResiduals) {
    for (const ScreenCase& k : kScreenCases) {
        SCOPED_TRACE(k.what);
        // The room is loaded again for each row because a row may change the angle limit held with
        // a transducer, and that change must not reach the next row.
        loadRoom(k.beaconsInRoom);
        ItSensor& s = fusion(3);
        pose(s, k.roll, 0, 0.3, 2.0, 2.0, k.z);
        // The receiver is the station's transducer when the room holds the beacons, and the room's
        // transducer otherwise. The limit is written through the returned pointer, so this relies
        // on pseGetPseInfo giving access to the stored record and not to a copy.
        PseInfo* receiver = pseGetPseInfo(k.beaconsInRoom ? handles.mobile[0][k.mobile] : handles.fixed[k.fixed], nullptr);
        ASSERT_NE(receiver, nullptr);
        if (k.limit >= 0) receiver->angleLimit = k.limit;
        s.detAlg = static_cast<uint32_t>(k.detAlg);
        s.rangeResidualLevel = k.level;
        s.rangeClamp = static_cast<uint32_t>(k.clamp);
        s.stateEnteredTime = s.filterTime - k.sinceState;
        const double truth = trueRange(k.fixed, k.mobile);
        // A perturbation above 9 replaces the range outright. The 10.5 m row is refused before the
        // geometry is looked at, which is why its residuals all stay at zero.
        const double measured = k.perturbation > 9 ? k.perturbation : truth + k.perturbation;
        enterRange(s, handles.fixed[k.fixed], handles.mobile[0][k.mobile], measured / s.speedOfSound,
                   static_cast<uint16_t>(k.signal), s.measTime);
        double range, fixed[3], mobile[3], offset[3], fixedAngle = -1, mobileAngle = -1;
        // The return value says that the screening ran, not that the range is good. Refused ranges
        // also return 1, and only rangeStatus tells them apart.
        ASSERT_EQ(manageDistanceMeas(&s, &range, fixed, mobile, offset, 1, &fixedAngle, &mobileAngle), 1)
            << staGetLastErrorMsg();
        EXPECT_EQ(s.rangeStatus, k.status);
        EXPECT_NEAR(s.lastRange - measured, k.adjustment, 1e-9);
        EXPECT_NEAR(s.rangeResidualLevel, k.levelAfter, 1e-6);
        EXPECT_EQ(s.rangeClamp, static_cast<uint32_t>(k.clampAfter));
        if (k.perturbation > 9) {
            for (double r : s.rangeResidual) EXPECT_EQ(r, 0.0);
            continue;
        }
        // The residuals fill up stage by stage, so how far a range got decides which can be
        // checked. The first is there once the geometry is known, the second once the angles pass,
        // and the third, taken after any adjustment, only for a range that is used.
        EXPECT_NEAR(s.rangeResidual[0], k.perturbation, 1e-9);
        if (k.status == 7 || k.status == 8) continue;
        EXPECT_NEAR(s.rangeResidual[1], k.perturbation, 1e-9);
        if (k.status == 3) continue;
        EXPECT_NEAR(s.rangeResidual[2], k.perturbation + k.adjustment, 1e-9);
        EXPECT_NEAR(range, s.lastRange, 1e-12);
        EXPECT_TRUE(near(fixed, room.fixed[k.fixed].position, 3, 0));
        EXPECT_TRUE(near(offset, rig.mobile[k.mobile].position, 3, 0));
    }
}

TEST_F(FusionTest, ScreeningReportsAMissingRangeAndBadTransducers) {
    loadRoom(true);
    ItSensor& s = fusion(3);
    pose(s, 0, 0, 0, 2, 2, 1);
    double range, fixed[3], mobile[3], offset[3], a, b;
    // No range has been entered yet, so both the screening and the measurement update must return
    // 0, the former with error 1001.
    EXPECT_EQ(manageDistanceMeas(&s, &range, fixed, mobile, offset, 1, &a, &b), 0);
    EXPECT_EQ(staGetLastErrorCode(), 1001);
    EXPECT_STREQ(staGetLastErrorMsg(), "No measurement entered\n");
    EXPECT_EQ(P10O6_MeasUpdate(&s), 0);

    struct Bad { PseHandle fixed, mobile; const char* text; };
    // The rows give a handle that was never issued, a null fixed transducer, and a fixed
    // transducer where a mobile one belongs. The last is a valid handle, so it gets past the
    // lookup and fails only when its state is asked for.
    const Bad bad[] = {
        {handles.fixed[0], reinterpret_cast<PseHandle>(uintptr_t{0x12345678}), "Can't get info for MPSE: Invalid PSE ID supplied\n"},
        {nullptr, handles.mobile[0][0], "Can't get info for FPSE: Invalid PSE ID supplied\n"},
        {handles.fixed[0], handles.fixed[1], "Can't get state for MPSE: MPSE ID required\n"},
    };
    for (const Bad& k : bad) {
        enterRange(s, k.fixed, k.mobile, 1.0 / 344.0, 100, s.measTime);
        EXPECT_EQ(P10O6_MeasUpdate(&s), 0);
        EXPECT_EQ(staGetLastErrorCode(), 2005);
        EXPECT_STREQ(staGetLastErrorMsg(), k.text);
        // After a failure the range stays pending. Status 6 here separates an error in the set-up
        // from a range that was screened and refused.
        EXPECT_EQ(s.rangeStatus, 6u);
    }
}

TEST_F(FusionTest, ScreeningPredictsTheMobileTransducerToTheRangeTime) {
    loadRoom(true);
    ItSensor& s = fusion(3);
    pose(s, 0, 0, 0, 2, 2, 1);
    const double v[3] = {0.5, 0.03, -0.2}, a[3] = {1.0, 0.1, 0.0};   // 0.03 and 0.1 count as 0
    std::memcpy(s.velocity, v, sizeof v);
    std::memcpy(s.acceleration, a, sizeof a);
    const double w[3] = {0, 0, 2.0};
    std::memcpy(s.imu->rate, w, sizeof w);
    const double tau = 0.02;
    const double truth = trueRange(5, 0);
    enterRange(s, handles.fixed[5], handles.mobile[0][0], truth / s.speedOfSound, 100, 100.0 + tau);
    // enterRange has just moved measTime to 100.02. Setting it back leaves the range 0.02 s ahead
    // of the station, and that lead is what the prediction has to bridge.
    s.measTime = 100.0;
    double range, fixed[3], mobile[3], offset[3], fa, ma;
    ASSERT_EQ(manageDistanceMeas(&s, &range, fixed, mobile, offset, 1, &fa, &ma), 1);
    const double yaw = 2.0 * tau, o[3] = {0.1, 0.1, 0};
    // Position advances with velocity and acceleration while the transducer's offset turns with
    // the gyro rate. In x that is 2 + 0.01 + 0.0002 plus the offset turned by 0.04 rad, about
    // 2.1061. The small y terms count as zero, so y changes through the turn alone, to about
    // 2.1039.
    const double expected[3] = {2 + 0.5 * tau + tau * tau / 2 + o[0] * std::cos(yaw) - o[1] * std::sin(yaw),
                                2 + o[0] * std::sin(yaw) + o[1] * std::cos(yaw), 1 - 0.2 * tau};
    EXPECT_TRUE(near(mobile, expected, 3, 1e-6));
    EXPECT_NEAR(s.rangeResidual[2], range - distance(fixed, expected), 1e-6);
}

// Transducers that coincide have no line of sight: refused, and nothing not-a-number reaches
// the filter.
TEST_F(FusionTest, CoincidentTransducersAreRefused) {
    for (int i = 0; i < 160; ++i) pseCreate(i);
    pseClearFpses();
    pseClearMpses(3);
    PseInfo f, m;
    pseClearPseInfo(&f, &m);
    f.number = m.number = 1;
    f.status = m.status = 1;
    m.station = 3;
    // These coordinates are exact in binary, so (2, 2, 2.5) plus the offset meets the fixed
    // transducer with no rounding. The separation is then exactly zero and has no direction to
    // normalise.
    const double at[3] = {2.125, 2.25, 2.5}, offset[3] = {0.125, 0.25, 0}, down[3] = {0, 0, -1}, up[3] = {0, 0, 1};
    std::memcpy(f.position, at, sizeof at);
    std::memcpy(f.normal, down, sizeof down);
    std::memcpy(m.position, offset, sizeof offset);
    std::memcpy(m.normal, up, sizeof up);
    PseHandle fixed = pseAddFpse(&f), mobile = pseAddMpse(&m);
    ASSERT_TRUE(fixed && mobile);
    ItSensor& s = fusion(3);
    const double position[3] = {2, 2, 2.5};
    std::memcpy(s.position, position, sizeof position);
    enterRange(s, fixed, mobile, 0.001 / s.speedOfSound, 100, s.measTime);
    // A copy of P from before the update shows that a refused range leaves the filter untouched.
    // The update still returns 1, because refusing a range is a normal outcome.
    std::vector<double> before(s.filter->P, s.filter->P + 256);
    ASSERT_EQ(P10O6_MeasUpdate(&s), 1);
    EXPECT_EQ(s.rangeStatus, 3u);
    EXPECT_TRUE(near(s.filter->P, before.data(), 256, 0));
    EXPECT_TRUE(near(s.position, position, 3, 0));
}

// Sight lines along a normal whose cosine rounds beyond 1 still give finite angles.
TEST_F(FusionTest, FacingAnglesStayFiniteAtTheEdgeOfTheCosine) {
    PseInfo mobile, fixed;
    pseClearPseInfo(&mobile, &fixed);
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    int beyond = 0;
    trackref::Random rnd(402);
    for (int k = 0; k < 2000; ++k) {
        double n[3];
        rnd.fill(n, 3, -1, 1);
        const double len = coordLength(n);
        for (double& x : n) x /= len;
        const double r = rnd.uniform(0.3, 5);
        // The station sits at the origin and the fixed transducer lies along the normal, with the
        // two normals opposed. Both facing angles are therefore zero in exact arithmetic, and
        // whatever comes out is rounding.
        for (int i = 0; i < 3; ++i) {
            fixed.normal[i] = -n[i];
            mobile.normal[i] = n[i];
            fixed.position[i] = n[i] * r;
        }
        const double position[3] = {0, 0, 0};
        double u[3];
        scaleVector(3, fixed.position, u, 1.0 / coordLength(fixed.position));
        // Counts the directions in which rounding takes the cosine past 1, where an arc cosine
        // without a limit gives not-a-number. The check after the loop makes sure that the random
        // directions did produce such cases.
        if (std::fabs(qvmath::dot3(u, n)) > 1.0) ++beyond;
        double fa = -1, ma = -1;
        ASSERT_EQ(transducerMissalignment(IT_MODE_FUSION, I, &mobile, &fixed, position, &fa, &ma), 1);
        ASSERT_TRUE(std::isfinite(fa) && std::isfinite(ma)) << k;
        // The bound cannot be much tighter: near 1 the arc cosine turns a rounding error of 1e-16
        // in the cosine into an angle of about 1.5e-8.
        EXPECT_LT(fa, 1e-7);
        EXPECT_LT(ma, 1e-7);
    }
    EXPECT_GT(beyond, 0);   // the case does occur
    double fa = -1, ma = -1;
    // The mobile transducer has no offset, so placing the station at the fixed position makes the
    // two coincide. With no line of sight the function must return 0 in both modes.
    const double atFixed[3] = {fixed.position[0], fixed.position[1], fixed.position[2]};
    EXPECT_EQ(transducerMissalignment(IT_MODE_FUSION, I, &mobile, &fixed, atFixed, &fa, &ma), 0);
    EXPECT_EQ(fa, 0.0);
    EXPECT_EQ(transducerMissalignment(IT_MODE_ULTRASONIC, I, &mobile, &fixed, atFixed, &fa, &ma), 0);
}

TEST_F(FusionTest, TimeAndRangeUpdatesMatchTheTranscription) {
    int row = 0;
    for (const trackref::FusionRef& k : trackref::kFusionRef) {
        SCOPED_TRACE(testing::Message() << "row " << row++ << " kind " << k.kind << " type " << k.deviceType);
        for (int i = 0; i < 160; ++i) pseCreate(i);
        pseClearFpses();
        pseClearMpses(-1);
        const int32_t word = k.kind;
        pseSetConfig(&word);
        // The kind of room has to be set twice, in the transducer configuration and in
        // EmittersFixed, and the two must agree before transducers are added and ranges taken.
        EmittersFixed = k.kind;
        PseInfo f, m;
        pseClearPseInfo(&f, &m);
        f.number = m.number = 1;
        f.status = m.status = 1;
        m.station = 3;
        std::memcpy(f.position, k.fixed, sizeof f.position);
        std::memcpy(f.normal, k.fixedNormal, sizeof f.normal);
        std::memcpy(m.position, k.offset, sizeof m.position);
        std::memcpy(m.normal, k.mobileNormal, sizeof m.normal);
        PseHandle fixed = pseAddFpse(&f), mobile = pseAddMpse(&m);
        ASSERT_TRUE(fixed && mobile) << pseGetLastErrorMsg();

        ItSensor& s = fusion(3, static_cast<uint32_t>(k.deviceType));
        KalmanFilter& kf = *s.filter;
        // Rows share station 3, and the range update of one row feeds its corrections back into
        // the station. Speed of sound and velocity are therefore put back to their starting values
        // before each comparison.
        s.speedOfSound = IT_SPEED_OF_SOUND;
        setVector(3, s.velocity, 0.0);
        Euler2Cbn(k.euler, s.Cbn);
        transposeMatrix(3, 3, s.Cbn, s.Cnb);
        std::memcpy(s.imu->rate, k.rates, sizeof k.rates);
        std::memcpy(s.imu->accel, k.accel, sizeof k.accel);
        s.imu->biasDriftIndicator = k.drift;
        s.firstTimeUpdate = static_cast<uint32_t>(k.first);
        std::memcpy(s.previousSpecificForce, k.previousForce, sizeof k.previousForce);
        // Starting from zero makes the difference of the two times exactly k.dt. With the usual
        // base of 100 the subtraction would round, and the comparison of Q to 1e-19 could suffer.
        s.filterTime = 0.0;   // dt exactly
        s.sampleTime = k.dt;
        std::memcpy(kf.P, k.P, sizeof k.P);
        ASSERT_EQ(P10O6_TimeUpdate(&s), 1);
        EXPECT_TRUE(near(kf.F, k.F, 256, 1e-13));
        EXPECT_TRUE(near(kf.Q, k.Q, 256, 1e-19));
        EXPECT_TRUE(near(kf.P, k.PTime, 256, 1e-11));
        EXPECT_EQ(s.firstTimeUpdate, 0u);

        // The time update has changed P. The reference for the range update starts from the same P
        // as the one for the time update, so it is loaded again and the two steps are checked
        // independently.
        std::memcpy(kf.P, k.P, sizeof k.P);
        std::memcpy(s.position, k.position, sizeof s.position);
        enterRange(s, fixed, mobile, k.range / s.speedOfSound, 100, s.measTime);
        ASSERT_EQ(P10O6_MeasUpdate(&s), 1) << staGetLastErrorMsg();
        ASSERT_EQ(s.rangeStatus, 2u);
        EXPECT_TRUE(near(kf.H, k.H, 16, 1e-12));
        EXPECT_NEAR(kf.R[0], k.R, 1e-18);
        EXPECT_NEAR(kf.z[0], k.z, 1e-12);
        EXPECT_TRUE(near(ItStatePool[3], k.x, 16, 1e-10));
        EXPECT_TRUE(near(kf.P, k.PMeas, 256, 1e-10));
    }
}

TEST_F(FusionTest, CovarianceStartsFromTheTableAndKeepsConvergedSlots) {
    ItSensor& s = fusion(3);
    KalmanFilter& kf = *s.filter;
    const double expected[16] = {0.0003046174150673521, 0.0003046174150673521, 0.0003046174150673521,
                                 0.03046174150673521,   0.03046174150673521,   0.03046174150673521,
                                 0.0006250000593718155, 0.0006250000593718155, 0.0006250000593718155,
                                 0.00022500002137385358, 0.00022500002137385358, 0.00022500002137385358,
                                 0.021638339498268273,  0.021638339498268273,  0.021638339498268273,
                                 33.79097135053257};
    double diagonal[16];
    ItFilterDeliverPdiag(&kf, diagonal);
    EXPECT_TRUE(near(diagonal, expected, 16, 0));
    EXPECT_EQ(kf.type, KF_P10O6);
    EXPECT_TRUE(s.timeUpdate && s.measUpdate);
    // Converged slots keep their variance unless their reset flag is set; a larger one goes back.
    for (int j = 0; j < 16; ++j) kf.P[j * 17] = expected[j] * 0.5;
    // An entry off the diagonal is made nonzero to show that initialisation clears it. Diagonal
    // entries sit at multiples of 17 because the matrix has 16 columns.
    kf.P[1] = 1e-9;
    kf.P[7 * 17] = expected[7] * 3;
    std::memset(kf.resetFlags, 0, KF_SLOT_COUNT);
    kf.resetFlags[15] = 1;
    ItFilterPInit(&kf, s.tuning);
    for (int j = 0; j < 16; ++j) {
        // Slot 7 was raised to three times its table value and goes back for being too large. Slot
        // 15 is only half of its own but has its reset flag set. The others keep their halved
        // values.
        const double want = j == 7 || j == 15 ? expected[j] : expected[j] * 0.5;
        EXPECT_EQ(kf.P[j * 17], want) << j;
    }
    EXPECT_EQ(kf.P[1], 0.0);
}

TEST_F(FusionTest, EachStationKeepsItsOwnFacingNoise) {
    loadRoom(true);
    ItSensor& a = fusion(3, 60);
    // Station b is made after a and has zero facing noise. If the two shared one parameter table,
    // a would now read zeros as well.
    ItSensor& b = fusion(4, 80);   // created last
    EXPECT_EQ(P10O6_Par(&a)[40], 4.500000427477072e-8 / 2);
    EXPECT_EQ(P10O6_Par(&a)[41], 4.500000427477072e-8 / 2);
    EXPECT_EQ(P10O6_Par(&b)[40], 0.0);
    EXPECT_EQ(P10O6_Par(&b)[41], 0.0);
    EXPECT_EQ(P10O6_Par(&a)[2], -IT_GRAVITY);
    // One range seen off the fixed transducer's axis by both: only the first pays for it.
    double noise[2];
    int n = 0;
    for (ItSensor* s : {&a, &b}) {
        // Both stations take the same pose, transducers and range, so their R can differ only
        // through the parameters of each station.
        pose(*s, 0, 0, 0.3, 2, 2, 1);
        enterRange(*s, handles.fixed[0], handles.mobile[0][2], trueRange(0, 2) / s->speedOfSound, 100, s->measTime);
        ASSERT_EQ(P10O6_MeasUpdate(s), 1) << staGetLastErrorMsg();
        ASSERT_EQ(s->rangeStatus, 2u);
        noise[n++] = s->filter->R[0];
    }
    double fa, ma;
    PseInfo m, f;
    pseGetPseInfo(handles.mobile[0][2], &m);
    pseGetPseInfo(handles.fixed[0], &f);
    double C[9];
    Euler2Cbn(std::array<double, 3>{0, 0, 0.3}.data(), C);
    const double at[3] = {2, 2, 1};
    ASSERT_EQ(transducerMissalignment(IT_MODE_FUSION, C, &m, &f, at, &fa, &ma), 1);
    // The angle has to be well away from zero for the difference to mean anything. At 0.5 rad, (1
    // - cos)^2 is about 0.015 and the extra noise about 6.7e-10, far above the tolerance of 1e-20.
    EXPECT_GT(fa, 0.5);
    EXPECT_NEAR(noise[0] - noise[1], (1 - std::cos(fa)) * (1 - std::cos(fa)) * 4.500000427477072e-8, 1e-20);
}

// Times are in seconds before the filter time. ratioPassed asks for a position variance just over
// the loss threshold, and lost is the expected verdict.
struct LossCase {
    const char* what;
    double sinceRange, sinceState;
    bool ratioPassed;
    int lost;
};

TEST_F(FusionTest, TrackIsLostWithoutRangesOrWhenAVarianceRuns) {
    // Two things lose the track: more than 2 s without a range, or a variance above its allowed
    // ratio. Exactly 2 s is still accepted. For the first second after a state change neither
    // counts, so 5 s without a range is no loss at 0.9 s.
    const LossCase cases[] = {
        {"ranges arriving", 0.5, 30, false, 0},
        {"2 s without a range", 2.0, 30, false, 0},
        {"more than 2 s without a range", 2.1, 30, false, 1},
        {"within 1 s of a state", 5.0, 0.9, false, 0},
        {"a variance ratio passes", 0.5, 30, true, 1},
        {"a variance ratio within 1 s of a state", 0.5, 0.5, true, 0},
    };
    for (const LossCase& k : cases) {
        SCOPED_TRACE(k.what);
        ItSensor& s = fusion(3);
        KalmanFilter& kf = *s.filter;
        // The minimum has to be taken from the fresh diagonal before the variance is raised, since
        // the loss check compares the variance with that minimum.
        ItFilterUpdateMinPDiag(&kf);
        s.measTime = s.filterTime - k.sinceRange;
        s.stateEnteredTime = s.filterTime - k.sinceState;
        // Position: threshold 200 of its floor-bounded minimum.
        if (k.ratioPassed) kf.P[6 * 17] = 201.0 * fmax(kf.minCovariance[6], 2.5e-5f);
        // Detection comes first and the switch after it: the status becomes 1 only when
        // transSwitchManager acts on the verdict.
        EXPECT_EQ(ItFilterDetermineTrackLoss(&s, &kf, s.tuning), k.lost);
        transSwitchManager(&s);
        EXPECT_EQ(s.trackStatus, k.lost ? 1u : 2u);
    }
}

TEST_F(FusionTest, BecomingLostResetsASpeedOfSoundOutOfRange) {
    // 320 is out of range and is replaced, while about 358.4 is kept. The range accepted here is
    // wider than the feedback limits, which stop at about 354.4.
    for (double sos : {320.0, 344.3999938964844 + 14.0}) {
        ItSensor& s = fusion(3);
        s.speedOfSound = sos;
        s.rangeStatus = 2;
        s.events |= IT_EVENT_GO_LOST;
        // Recording code 0 wipes any earlier error, so that the second pass can show that an
        // accepted speed of sound reports nothing.
        staRecordError(0, "%s", "");
        transSwitchManager(&s);
        EXPECT_EQ(s.trackStatus, 1u);
        EXPECT_EQ(s.rangeStatus, 0u);
        if (sos == 320.0) {
            EXPECT_EQ(s.speedOfSound, 344.3999938964844);
            EXPECT_EQ(staGetLastErrorCode(), 1003);
            EXPECT_STREQ(staGetLastErrorMsg(), "SOS out of range. Check PSE configuration\n");
            // The flag matters at the next initialisation of the filter, where it sends slot 15
            // back to its starting variance however far it has converged.
            EXPECT_EQ(s.filter->resetFlags[15], 1);
        } else {
            EXPECT_EQ(s.speedOfSound, sos);
            EXPECT_EQ(staGetLastErrorCode(), 0);
            EXPECT_EQ(s.filter->resetFlags[15], 0);
        }
    }
}

TEST_F(FusionTest, FeedbackLimitsTheSpeedOfSoundAndKeepsTheEnvelope) {
    ItSensor& s = fusion(3);
    KalmanFilter& kf = *s.filter;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A speed of sound that is not a number goes to the upper bound.
    struct Sos { double start, correction, after; } sos[] = {
        {IT_SPEED_OF_SOUND, 360.0 - IT_SPEED_OF_SOUND, 354.3999938964844}, {nan, 0.0, 354.3999938964844},
        {IT_SPEED_OF_SOUND, -20.0, 334.3999938964844}, {IT_SPEED_OF_SOUND, 1.5, IT_SPEED_OF_SOUND + 1.5},
    };
    for (const Sos& k : sos) {
        s.speedOfSound = k.start;
        kf.Xhat[15] = k.correction;
        applyErrorEstimates(&s, &kf);
        EXPECT_EQ(s.speedOfSound, k.after);
        // Feedback uses up the estimate. If the slot were not cleared, the same correction would
        // be applied again on the next call.
        EXPECT_EQ(kf.Xhat[15], 0.0);
    }
    const double start[3] = {1, 1, 1};
    std::memcpy(s.position, start, sizeof start);
    s.envelopeMax[0] = 1.05;
    s.events = 0;
    kf.Xhat[6] = 0.04;
    applyErrorEstimates(&s, &kf);
    EXPECT_DOUBLE_EQ(s.position[0], 1.04);
    EXPECT_EQ(s.events & IT_EVENT_GO_LOST, 0u);
    const double inside[3] = {s.position[0], 1, 1};
    // The first step of 0.04 reached 1.04, inside the limit of 1.05. A second would reach 1.08, so
    // the position must stay where it was and the event is raised in place of the move.
    kf.Xhat[6] = 0.04;
    applyErrorEstimates(&s, &kf);
    EXPECT_TRUE(near(s.position, inside, 3, 0));
    EXPECT_EQ(s.events & IT_EVENT_GO_LOST, IT_EVENT_GO_LOST);
}

TEST_F(FusionTest, ScreeningOutsideTheEnvelopeRaisesGoLost) {
    loadRoom(true);
    ItSensor& s = fusion(3);
    pose(s, 0, 0, 0, 2, 2, 1);
    s.envelopeMax[2] = 0.5;
    enterRange(s, handles.fixed[5], handles.mobile[0][0], trueRange(5, 0) / s.speedOfSound, 100, s.measTime);
    s.events = 0;
    double range, fixed[3], mobile[3], offset[3], fa, ma;
    // The station at height 1 is above the limit of 0.5. Screening only raises the event and still
    // accepts the range with status 2, leaving the change of track status to transSwitchManager.
    ASSERT_EQ(manageDistanceMeas(&s, &range, fixed, mobile, offset, 0, &fa, &ma), 1);
    EXPECT_EQ(s.events & IT_EVENT_GO_LOST, IT_EVENT_GO_LOST);
    EXPECT_EQ(s.rangeStatus, 2u);
}

}  // namespace
