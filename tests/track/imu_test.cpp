// Sample screening, integration, re-seeding, post-filter and prediction over the motion
// simulator and the reference tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/kalman.h"
#include "base/matrix.h"
#include "base/orientation.h"
#include "sim/motion.h"
#include "track/imu.h"
#include "track/imu_cal.h"
#include "track/sensor.h"
#include "track/track_error.h"
#include "track_fixture.h"
#include "track_ref/track_ref.h"

namespace {

using trackref::near;
// Multiplying by this turns degrees into radians and dividing turns radians into degrees, so a
// limit of 0.02 * kDeg is about 3.5e-4 rad.
constexpr double kDeg = 3.141592653589793 / 180.0;
constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// One station driven in the order the station entry points use, on a simulated IMU whose
// calibration image it loaded.
class Rig {
public:
    // The simulator and the station must share one calibration: motionImuInit builds the image
    // from cal, and calEnter then loads that same image into the station's IMU. The station is
    // entry 2 of the global sensor table, so only one Rig may be alive at a time; a second would
    // share its state, and the first destructor would reset it. EXPECT is used because a fatal
    // ASSERT cannot stand in a constructor.
    explicit Rig(int mode = 0, uint64_t seed = 1, int revision = 26) {
        tracktest::freshSensors();
        imuConstInit();
        ImuCal cal;
        motionDefaultCal(&cal);
        EXPECT_EQ(motionImuInit(&sim, &cal, revision, seed), 1);
        s = &ItSensorSet[2];
        imu = s->imu;
        EXPECT_EQ(calEnter(0, &sim.image, imu, 0), 1);
        s->on = 1;
        s->ready = 1;
        s->imuModel = 1;
        s->mode = static_cast<int8_t>(mode);
        imu->ready = 1;
        motionClockInstall(0.0);
    }
    ~Rig() {
        motionClockRemove();
        tracktest::freshSensors();
    }

    // Enters one record; with seed, a complete first sample seeds the orientation instead of
    // being integrated.
    int enter(ImuDataRecord& r, NavDataRecord* nav = nullptr) {
        // Exactly one source is passed on: when nav is given the IMU record is withheld, even
        // though the caller must still supply one.
        const int result = imuEnter(s, nav ? nullptr : &r, nav);
        // A refused sample leaves before the presence flags and the seeding state are touched, so
        // the next accepted sample still finds them as they were.
        if (result != 1) return result;
        // For a navigation record the six low flags are taken as present, while the three bits of
        // 0x1C0 are added only if all three bits of 0x70 are set. Content flags of 0x30 therefore
        // give 0x3F, and 0x70 gives 0x1FF.
        const uint16_t flags = nav ? static_cast<uint16_t>(0x3F | ((nav->contentFlags & 0x70) == 0x70 ? 0x1C0 : 0))
                                   : r.flags;
        imu->presence |= flags;
        imu->presenceAccum |= flags;
        if (!seeded) {
            imuGetInitialOrientation(s);
            // The flags are dropped after seeding, so that the first integrated sample starts with
            // its own presence bits and not with those of the seed.
            imu->presence = imu->presenceAccum = 0;
            seeded = true;
            return 1;
        }
        // imuRead must come before imuUpdate, which integrates the rates that the read prepares.
        imuRead(s, nullptr);
        imuUpdate(s, nullptr);
        const bool accel = (imu->presence & imu->accelMask) == imu->accelMask;
        // Both masks clear bits 3 to 5 and bit 9. Bits 0 to 2 go only when every axis in accelMask
        // has arrived; otherwise they stay and collect over later samples. With a mask of 7,
        // presence 0x3B lacks an axis and becomes 0x03, while 0x3F becomes 0.
        imu->presence &= accel ? 0xFDC0 : 0xFDC7;
        return 1;
    }

    // Samples of the motion at rate hz from t0 for the given time, the library clock following.
    void run(const Motion& m, double t0, double seconds, double hz) {
        // Both ends are sampled, so n intervals give n + 1 samples and a duration of 0 gives a
        // single one. Rounding keeps a product such as 9.995 * 200 at 1999 even if it comes out
        // slightly below.
        const int n = static_cast<int>(std::lround(seconds * hz));
        for (int k = 0; k <= n; ++k) {
            // The time is worked out from k and not summed up, so rounding does not build up over
            // thousands of samples.
            const double t = t0 + k / hz;
            motionClockSet(t);
            ImuDataRecord r;
            motionImuSample(&sim, &m, t, &r);
            // A failed ASSERT leaves run() only; the calling test carries on with whatever state
            // the station had reached.
            ASSERT_EQ(enter(r), 1) << staGetLastErrorMsg() << " at " << t;
        }
    }

    MotionImu sim;
    ItSensor* s;
    ItImu* imu;
    bool seeded = false;
};

// Gives the angle in radians of the rotation that separates two matrices, from trace = 1 + 2
// cos(angle): a trace of 3 means no difference, a trace of 1 a quarter turn. The cosine is clamped
// because rounding can carry it just past 1, where acos returns NaN.
double angleBetween(const double* A, const double* B) {
    double D[9];
    qvmath::mulTrans<3, 3, 3>(A, B, D);
    const double c = (D[0] + D[4] + D[8] - 1.0) / 2.0;
    return std::acos(std::fmax(-1.0, std::fmin(1.0, c)));
}

TEST(ImuIntegration, TurnsAndTheHeadMixFollowTheTruth) {
    struct Case { const char* name; Motion m; double tolerance; };
    Motion turnX{MOTION_TURN, {0.1, -0.2, 0.3}, {1, 0, 0}, 2.0, {}, 1};
    Motion turnZ{MOTION_TURN, {0, 0, 0}, {0, 0, 1}, -3.4, {}, 1};
    const double r = 1.0 / std::sqrt(3.0);
    Motion tilted{MOTION_TURN, {0.2, 0.1, -1.0}, {r, -r, r}, 1.5, {}, 1};
    Motion head{MOTION_HEAD, {0, 0, 0.5}, {}, 0, {}, 1};
    const Case cases[] = {{"turn x", turnX, 0.03}, {"turn z", turnZ, 0.03}, {"tilted", tilted, 0.03},
                          {"head", head, 0.05}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig rig;
        rig.run(k.m, 1.0, 0.01, 200.0);   // seed, then one integrated sample: the rates are known
        double start[9];
        std::memcpy(start, rig.s->Cbn, sizeof start);
        MotionTruth t0, t1;
        // The truth is taken at 1.01, the time of the last sample so far, so that start and t0
        // describe the same moment. The next run goes on one 5 ms step later and ends at 1.015 +
        // 9.995 = 11.01, where t1 is taken.
        motionTruth(&k.m, 1.01, &t0);
        rig.run(k.m, 1.015, 9.995, 200.0);
        motionTruth(&k.m, 11.01, &t1);
        // The rotation since the start, in body axes, against the truth's.
        double estimated[9], truth[9], St[9], Tt[9];
        // Multiplying by the transposed start matrix leaves the change alone: an error of the
        // seeded orientation that turns both ends alike cancels out, and what remains is the drift
        // of the integration.
        transposeMatrix(3, 3, start, St);
        qvmath::mul<3, 3, 3>(St, rig.s->Cbn, estimated);
        transposeMatrix(3, 3, t0.Cbn, Tt);
        qvmath::mul<3, 3, 3>(Tt, t1.Cbn, truth);
        const double error = angleBetween(estimated, truth) / kDeg;
        RecordProperty(std::string("error_deg_") + k.name, std::to_string(error));
        EXPECT_LT(error, k.tolerance) << "degrees after 10 s";
    }
}

TEST(ImuIntegration, TrapezoidRotationVectorsMatchTheirComposition) {
    for (const trackref::TrapezoidRef& ref : trackref::kTrapezoidRef) {
        Rig rig;
        ItSensor& s = *rig.s;
        std::memcpy(s.Cbn, ref.C0, sizeof s.Cbn);
        // The first trapezoid needs a rate at both of its ends, so rates[0] goes in as the
        // previous one and the loop begins at 1, making 39 steps. The loop sets just the new rate
        // and relies on imuUpdate to carry it over as the next previous one.
        std::memcpy(rig.imu->previousRate, ref.rates[0], sizeof rig.imu->previousRate);
        s.enhancement = 0;
        for (int k = 1; k < 40; ++k) {
            std::memcpy(rig.imu->rate, ref.rates[k], sizeof rig.imu->rate);
            s.sampleInterval = ref.dt;
            imuUpdate(&s, nullptr);
        }
        EXPECT_TRUE(near(s.Cbn, ref.C1, 9, 1e-12));
        double Cnb[9];
        transposeMatrix(3, 3, s.Cbn, Cnb);
        // A tolerance of zero demands that Cnb be the exact transpose of Cbn, not a matrix
        // integrated separately that could drift away from it.
        EXPECT_TRUE(near(s.Cnb, Cnb, 9, 0.0));
    }
}

TEST(ImuIntegration, LongIntervalsIntegrateAsATenthOfASecond) {
    Rig rig(3);
    ItSensor& s = *rig.s;
    ItImu& imu = *rig.imu;
    const double w[3] = {0, 0, 1};
    std::memcpy(imu.rate, w, sizeof w);
    std::memcpy(imu.previousRate, w, sizeof w);
    // The interval of 0.5 s is longer than what one step may integrate. At 1 rad/s the expected
    // yaw is 0.1 rad, not 0.5, and velocity and position are held to the same 0.1 s.
    s.sampleInterval = 0.5;
    s.trackStatus = 2;
    imu.presence = 7;
    imu.accel[2] = -IT_GRAVITY;
    imu.accel[0] = 1.0;
    s.acceleration[0] = 1.0;
    s.previousAcceleration[0] = 1.0;
    imu.sampleTime = 10.5;
    imu.lastIntegration = 10.0;
    imuUpdate(&s, nullptr);
    double expected[9];
    const double yaw[3] = {0, 0, 0.1};
    Euler2Cbn(yaw, expected);
    EXPECT_TRUE(near(s.Cbn, expected, 9, 1e-12));
    // v += (a_prev + a) / 2 * 0.1 and p += (2 a_prev + a) / 6 * 0.01 for the x axis.
    const double ax = s.acceleration[0];
    // The new acceleration is read back from the station because the update computes it anew. With
    // a value of 1 the step gives 0.1 m/s and 0.005 m, where the whole 0.5 s would have given 0.5
    // m/s and 0.125 m. The weights of 2 and 1 in the position come from integrating an
    // acceleration that changes linearly across the step.
    EXPECT_NEAR(s.velocity[0], (1.0 + ax) / 2 * 0.1, 1e-12);
    EXPECT_NEAR(s.position[0], (2.0 + ax) / 6 * 0.01, 1e-12);
}

TEST(ImuIntegration, ConstantAccelerationGivesTheClosedForm) {
    Rig rig(3);
    Motion m{MOTION_ACCEL, {0.05, -0.1, 0.0}, {}, 0, {0.5, -0.3, 0.2}, 1};
    rig.run(m, 0.0, 0.01, 100.0);   // seeded and one sample through
    MotionTruth t;
    motionTruth(&m, 0.01, &t);
    // The seed took the acceleration for a tilt: start from the true pose instead.
    std::memcpy(rig.s->Cbn, t.Cbn, sizeof t.Cbn);
    // The acceleration belongs to the replaced state too, since it is the earlier end of the next
    // trapezoid. Leaving the seeded value there would put an error into the first velocity and
    // position step.
    std::memcpy(rig.s->acceleration, t.accel, sizeof t.accel);
    rig.s->trackStatus = 2;
    const double p0[3] = {t.position[0], t.position[1], t.position[2]};
    const double v0[3] = {t.velocity[0], t.velocity[1], t.velocity[2]};
    std::memcpy(rig.s->position, p0, sizeof p0);
    std::memcpy(rig.s->velocity, v0, sizeof v0);
    rig.run(m, 0.02, 1.98, 100.0);
    motionTruth(&m, 2.0, &t);
    // One count of the accelerometer is 1.5e-3 m/s^2: the quantisation bounds the agreement.
    EXPECT_TRUE(near(rig.s->velocity, t.velocity, 3, 3e-3));
    // One count held for the 2 s adds 1.5e-3 * 2 = 3e-3 m/s and 1.5e-3 * 2 * 2 / 2 = 3e-3 m, which
    // is why the two limits have the same number.
    EXPECT_TRUE(near(rig.s->position, t.position, 3, 3e-3));
    EXPECT_TRUE(near(rig.s->acceleration, m.accel, 3, 2e-3));
}

TEST(ImuIntegration, StillSensorSeedsItsTiltFromGravity) {
    const double attitudes[][3] = {{0, 0, 0}, {0.3, -0.2, 1.0}, {-1.2, 0.6, -2.0}, {2.5, 0.1, 0.4}, {0.0, 1.2, 0.0}};
    for (const auto& e : attitudes) {
        SCOPED_TRACE(e[0]);
        Rig rig;
        // Without the compass the yaw has no source, as gravity does not change with heading. It
        // must come out as exactly 0 whatever yaw the attitude holds, while roll and pitch are
        // still found.
        rig.s->yawComp = 0;
        Motion still{MOTION_STILL, {e[0], e[1], e[2]}, {}, 0, {}, 1};
        // A duration of 0 enters one sample, so the angles checked below come from the seed alone,
        // with nothing integrated on top.
        rig.run(still, 0.0, 0.0, 100.0);
        EXPECT_NEAR(rig.s->euler[0], e[0], 0.02 * kDeg);
        EXPECT_NEAR(rig.s->euler[1], e[1], 0.02 * kDeg);
        EXPECT_EQ(rig.s->euler[2], 0.0);
        // Seeding has to fill the output and the post-filter matrix as well; otherwise the
        // smoothing would start from an old orientation and drift slowly towards the new one.
        EXPECT_TRUE(near(rig.s->output, rig.s->Cbn, 9, 0.0));
        EXPECT_TRUE(near(rig.s->ppfMatrix, rig.s->Cbn, 9, 0.0));
    }
    // With the compass the yaw comes from the field.
    Rig rig;
    Motion still{MOTION_STILL, {0.2, -0.1, 0.7}, {}, 0, {}, 1};
    rig.run(still, 0.0, 0.0, 100.0);
    EXPECT_NEAR(rig.s->euler[2], 0.7, 0.05 * kDeg);
}

TEST(ImuIntegration, PausesReseedTheOrientation) {
    struct Case { bool nav; double gap; bool reseeds; };
    // Each pair of gaps brackets the limit of its source: an IMU reseeds after 3 s but not after
    // 1.5 s, a navigation chip after 6 s but not after 4 s.
    const Case cases[] = {{false, 3.0, true}, {false, 1.5, false}, {true, 6.0, true}, {true, 4.0, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.nav ? "navigation chip " : "IMU ") << k.gap);
        Rig rig;
        if (k.nav) {
            // A navigation chip's biases are rates; the IMU image's raw counts do not apply.
            rig.s->deviceType = 150;
            setVector(3, rig.imu->gyroBias, 0.0);
        }
        Motion still{MOTION_STILL, {0.3, -0.2, 0.4}, {}, 0, {}, 1};
        auto sample = [&](double t) {
            motionClockSet(t);
            ImuDataRecord r;
            motionImuSample(&rig.sim, &still, t, &r);
            NavDataRecord nav;
            motionNavSample(&still, t, rig.sim.dip, rig.sim.strength, &nav);
            ASSERT_EQ(rig.enter(r, k.nav ? &nav : nullptr), 1) << staGetLastErrorMsg();
        };
        // The five samples end at 0.04, so the sample entered after the pause at 0.04 + gap lies
        // exactly one gap behind its predecessor.
        for (int i = 0; i < 5; ++i) sample(0.01 * i);
        // A wrong pose is planted so that reseeding can be told from carrying on. If it is kept,
        // the roll stays near 1.0, which is 0.7 away from the true 0.3 and so passes the limit of
        // 0.5; a reseed brings it back to 0.3. The compass yaw is set for the same reason, to show
        // its reset to -999.
        const double wrong[3] = {1.0, 0.5, -2.0};
        Euler2Cbn(wrong, rig.s->Cbn);
        Cbn2Euler(rig.s->Cbn, rig.s->euler);
        rig.s->lastCompassYaw = 0.3;
        sample(0.04 + k.gap);
        if (k.reseeds) {
            EXPECT_NEAR(rig.s->euler[0], 0.3, 0.1 * kDeg);
            EXPECT_NEAR(rig.s->euler[1], -0.2, 0.1 * kDeg);
            EXPECT_EQ(rig.s->lastCompassYaw, -999.0);
            EXPECT_EQ(rig.s->firstSampleTime, 0.04 + k.gap);
        } else {
            EXPECT_GT(std::fabs(rig.s->euler[0] - 0.3), 0.5);
            EXPECT_EQ(rig.s->firstSampleTime, 0.0);
        }
    }
}

// A scripted sample: a good one at time t, optionally with a fault.
struct Step {
    enum Kind { Good, GyroZero, AccelZero, Spike } kind;
    double t;
    int result;
    const char* text;   // error text for result 0
};

TEST(ImuScreening, ScriptedSequences) {
    struct Case { const char* name; int level; std::vector<Step> steps; };
    // At level 0 one dropout in a row is bridged and the second refused; at level 3 two are
    // bridged and the third refused. A dropout before any good sample has nothing to stand in for
    // it and is refused at once, which does not stop the later good sample from being accepted.
    const Case cases[] = {
        {"equal time stamp", 0, {{Step::Good, 1.0, 1, nullptr}, {Step::Good, 1.0, 0, "Duplicate or invalid IMU data timestamp"}}},
        {"time steps back", 0, {{Step::Good, 1.0, 1, nullptr}, {Step::Good, 1.01, 1, nullptr}, {Step::Good, 0.5, 0, "Duplicate or invalid IMU data timestamp"}}},
        {"gyro dropout once", 0,
         {{Step::Good, 1.0, 1, nullptr}, {Step::GyroZero, 1.01, 1, nullptr}, {Step::GyroZero, 1.02, 0, "IMU data rejected"},
          {Step::Good, 1.03, 1, nullptr}}},
        {"accelerometer dropout once", 0,
         {{Step::Good, 1.0, 1, nullptr}, {Step::AccelZero, 1.01, 1, nullptr}, {Step::AccelZero, 1.02, 0, "IMU data rejected"}}},
        {"dropout first", 0,
         {{Step::GyroZero, 1.0, 0, "IMU data rejected"}, {Step::GyroZero, 1.01, 0, "IMU data rejected"},
          {Step::Good, 1.02, 1, nullptr}, {Step::GyroZero, 1.03, 1, nullptr}}},
        {"two dropouts at level 3", 3,
         {{Step::Good, 1.0, 1, nullptr}, {Step::GyroZero, 1.01, 1, nullptr}, {Step::GyroZero, 1.02, 1, nullptr},
          {Step::GyroZero, 1.03, 0, "IMU data rejected"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig rig;
        rig.s->imuRejection = static_cast<uint8_t>(k.level);
        Motion turn{MOTION_TURN, {0.1, 0.2, 0}, {0, 0, 1}, 0.5, {}, 1};
        ImuDataRecord lastGood{};
        for (const Step& step : k.steps) {
            SCOPED_TRACE(step.t);
            motionClockSet(step.t);
            ImuDataRecord r;
            motionImuSample(&rig.sim, &turn, step.t, &r);
            if (step.kind == Step::Good) lastGood = r;
            if (step.kind == Step::GyroZero) motionDropout(&r, 1);
            if (step.kind == Step::AccelZero) motionDropout(&r, 0);
            // imuEnter is called directly and not through the rig, so the steps test the screening
            // alone, with no seeding or integration between them.
            const int result = imuEnter(rig.s, &r, nullptr);
            EXPECT_EQ(result, step.result);
            if (step.result == 0) {
                // The first letter of the expected text selects the code: the time stamp message
                // starts with D and goes with 1004, the rejection with 1010. The stored message
                // ends in a newline, which is added before comparing.
                EXPECT_EQ(staGetLastErrorCode(), step.text[0] == 'D' ? 1004 : 1010);
                EXPECT_EQ(std::string(staGetLastErrorMsg()), std::string(step.text) + "\n");
            } else if (step.kind != Step::Good) {
                // The last accepted sample stands in for the dropout.
                EXPECT_EQ(std::memcmp(rig.imu->raw, lastGood.values, 9 * sizeof(uint16_t)), 0);
                // The time moves on although the values are old, so the next interval is measured
                // from this step and not from the last good sample.
                EXPECT_EQ(rig.s->sampleTime, step.t);
            }
        }
    }
}

TEST(ImuScreening, FirstSampleIsNeverRefusedForItsTime) {
    Rig rig;
    // The stored time lies ahead of the sample at 5.0, yet that sample is accepted because no
    // first one has been taken. NaN is refused even here, and the refusal does not use up the
    // first-sample state: firstSampleTime becomes 5.0 afterwards.
    rig.s->sampleTime = 100.0;
    ImuDataRecord r;
    Motion still{MOTION_STILL, {}, {}, 0, {}, 1};
    motionImuSample(&rig.sim, &still, NAN, &r);
    EXPECT_EQ(imuEnter(rig.s, &r, nullptr), 0);
    EXPECT_STREQ(staGetLastErrorMsg(), "Duplicate or invalid IMU data timestamp\n");
    motionImuSample(&rig.sim, &still, 5.0, &r);
    EXPECT_EQ(imuEnter(rig.s, &r, nullptr), 1);
    EXPECT_EQ(rig.s->firstSampleTime, 5.0);
    EXPECT_EQ(rig.s->sampleTime, 5.0);
    EXPECT_EQ(rig.s->firstSample, 0u);
    r.time = 5.0;
    EXPECT_EQ(imuEnter(rig.s, &r, nullptr), 0);
    ItSensor& bare = ItSensorSet[200];
    EXPECT_EQ(imuEnter(&bare, &r, nullptr), 0);
    EXPECT_STREQ(staGetLastErrorMsg(), "IMU not available\n");
}

TEST(ImuScreening, AccelerometerSpikesAreReplacedForTwoSamplesAtLevelThree) {
    Rig rig;
    rig.s->imuRejection = 3;   // threshold 2 scale factors, two substitutions
    Motion still{MOTION_STILL, {0.1, 0.2, 0}, {}, 0, {}, 1};
    double t = 1.0;
    for (int i = 0; i < 20; ++i, t += 0.01) {
        ImuDataRecord r;
        motionImuSample(&rig.sim, &still, t, &r);
        ASSERT_EQ(imuEnter(rig.s, &r, nullptr), 1);
    }
    const uint16_t resting = rig.imu->raw[0];
    // The step of 2.5 scale factors lies above the threshold of 2, so each of the four samples
    // counts as a spike against the resting value.
    const int step = static_cast<int>(2.5 * rig.imu->accelScale[0]);
    std::vector<uint16_t> seen;
    for (int i = 0; i < 4; ++i, t += 0.01) {
        ImuDataRecord r;
        motionImuSample(&rig.sim, &still, t, &r);
        motionSpike(&r, 0, step);
        ASSERT_EQ(imuEnter(rig.s, &r, nullptr), 1);
        seen.push_back(rig.imu->raw[0]);
    }
    EXPECT_NEAR(seen[0], resting, 1);
    EXPECT_NEAR(seen[1], resting, 1);
    EXPECT_EQ(seen[2], resting + step) << "the third is taken as it is";
    // The fourth sample is taken as well: once the two substitutions are used up, a lasting change
    // is followed and the replacing does not begin again.
    EXPECT_EQ(seen[3], resting + step);
}

TEST(PostFilter, NoCorrectionNearAVerticalPitch) {
    // The two pitches lie on either side of the limit. Near the vertical the roll and yaw axes
    // almost coincide, so differences of those angles say little about the real error. The roll
    // differs by 0.1 rad in both cases, so a correction, if made, shows in it.
    for (double pitch : {85.0, 30.0}) {
        SCOPED_TRACE(pitch);
        Rig rig;
        ItSensor& s = *rig.s;
        const double filter[3] = {0.2, pitch * kDeg, 0.5};
        const double ppf[3] = {0.1, pitch * kDeg - 0.05, 0.3};
        Euler2Cbn(filter, s.Cbn);
        std::memcpy(s.euler, filter, sizeof s.euler);
        Euler2Cbn(ppf, s.ppfMatrix);
        s.sampleInterval = 0.01;
        s.sampleTime = 50.0;
        rig.imu->levelRate[2][0] = 1.0;
        applyOrientPPF(nullptr, &s, 0, 1);
        double now[3];
        Cbn2Euler(s.ppfMatrix, now);
        const bool moved = std::fabs(now[0] - ppf[0]) > 1e-9;
        EXPECT_EQ(moved, pitch < 80.0);
    }
}

TEST(PostFilter, PositionJumpsAndSmooths) {
    Rig rig;
    ItSensor& s = *rig.s;
    KalmanFilter* kf = KFcreate(KF_P0O6GAM, 1, 6, 3, 0);
    s.filter = kf;
    const double ppf[3] = {1.0, 1.0, 1.0};
    std::memcpy(s.ppfPosition, ppf, sizeof ppf);
    // The axes cover different distances: x is 0.6 off and jumps straight to the new value, while
    // y is 0.2 off and moves only part of the way. Just the axis that jumped is written to
    // outputPosition here, so y keeps its 0 there.
    const double p[3] = {1.6, 1.2, 1.0};
    std::memcpy(s.position, p, sizeof p);
    rig.imu->rate[0] = 1.0;   // moving: the share is 1
    applyPosPPF(&s);
    EXPECT_EQ(s.ppfPosition[0], 1.6);
    EXPECT_EQ(s.outputPosition[0], 1.6);
    EXPECT_GT(s.ppfPosition[1], 1.0);
    EXPECT_LT(s.ppfPosition[1], 1.2);
    EXPECT_EQ(s.outputPosition[1], 0.0);
    // The station lets go of the filter before it is destroyed, because the rig's destructor
    // resets the sensor table later and must not meet a dangling pointer.
    s.filter = nullptr;
    KFdestroy(kf);
}

TEST(Prediction, OrientationTurnsOnAlongTheRates) {
    for (const trackref::PredictionRef& ref : trackref::kPredictionRef) {
        Rig rig;
        ItSensor& s = *rig.s;
        std::memcpy(s.output, ref.C, sizeof s.output);
        std::memcpy(rig.imu->rate, ref.omega, sizeof ref.omega);
        s.orientationPrediction = ref.tau;
        applyOrientPrediction(&s);
        EXPECT_TRUE(near(s.output, ref.predicted, 9, 1e-12));
        EXPECT_TRUE(near(s.customer[2], ref.C, 9, 0.0));
        // The time correction turns the saved output the same way and transforms it again.
        std::memcpy(s.savedOutput, ref.C, sizeof s.savedOutput);
        s.enhancement = 0;
        // The correction starts from savedOutput, not from output, which already holds the
        // predicted matrix; starting there would turn it by the rates twice.
        applyTimeCorrection(&s, ref.tau);
        EXPECT_TRUE(near(s.output, ref.predicted, 9, 1e-12));
        double euler[3];
        Cbn2Euler(ref.predicted, euler);
        EXPECT_TRUE(near(s.outputEuler, euler, 3, 1e-9));
    }
}

TEST(Prediction, PositionOnlyInFusionMode) {
    Rig rig;
    ItSensor& s = *rig.s;
    s.positionPrediction = 0.1;
    s.velocity[0] = 2.0;
    applyPosPrediction(&s);
    EXPECT_EQ(s.outputPosition[0], 0.0);
    s.mode = 3;
    applyPosPrediction(&s);
    EXPECT_NEAR(s.outputPosition[0], 0.2, 1e-15);
    EXPECT_NEAR(s.positionCopy[0], 0.2, 1e-15);
}

TEST(AngleDifferences, WrapIntoHalfTurns) {
    // This is pi in single precision, about 8.7e-8 above the true value. The wrapped results
    // contain two of them, so the exact constant would miss the 1e-12 tolerance by far.
    const double pi = 3.1415927410125732;
    struct Case { double a, b, expected; };
    // A difference of 6 wraps to 6 - 2 pi, about -0.283, and 7 to about 0.717. A difference of
    // 2001 is not wrapped turn by turn but comes back as 0. Pitch, checked after the loop, is not
    // wrapped at all.
    const Case cases[] = {{3.0, -3.0, 6.0 - 2 * pi}, {-3.0, 3.0, 2 * pi - 6.0}, {0.5, 0.2, 0.3},
                          {2001.0, 0.0, 0.0}, {7.0, 0.0, 7.0 - 2 * pi}};
    for (const Case& k : cases) {
        EXPECT_NEAR(roll_diff(k.a, k.b), k.expected, 1e-12);
        EXPECT_NEAR(yaw_diff(k.a, k.b), k.expected, 1e-12);
    }
    EXPECT_EQ(pitch_diff(3.0, -3.0), 6.0);
}

TEST(ReferenceStation, PlatformRotationIsRemoved) {
    Rig rig(3);
    ItSensor& ref = ItSensorSet[7];
    ItImu& r = *ref.imu;
    r.rateDot[2] = 2.0;
    r.accel[2] = -IT_GRAVITY;
    ItSensor& s = *rig.s;
    rig.imu->accel[2] = -IT_GRAVITY;
    rig.imu->presence = 7;
    // The offset of 1 m along x and the angular acceleration of 2 rad/s^2 about z give (0, 0, 2) x
    // (1, 0, 0) = (0, 2, 0) m/s^2. Gravity is the same in both accelerometers and drops out, and
    // the old 5.0 along x must be gone.
    s.referenceOffset[0] = 1.0;
    s.acceleration[0] = 5.0;
    imuUpdate(&s, &ref);
    // The platform's angular acceleration about z moves the reference accelerometer at 1 m.
    const double expected[3] = {0.0, 2.0, 0.0};
    EXPECT_TRUE(near(s.acceleration, expected, 3, 1e-12));
    EXPECT_EQ(s.previousAcceleration[0], 0.0) << "the previous acceleration keeps its value";
    // The reference's rotation also leaves the station's rates.
    // (A navigation chip's rates come in calibrated, so the test sets them directly.)
    r.rate[2] = 0.5;
    s.deviceType = 150;
    setVector(3, rig.imu->gyroBias, 0.0);
    rig.imu->rate[2] = 0.5;
    // With an identity attitude the reference's rate needs no turning into the station's axes, so
    // 0.5 - 0.5 leaves 0.
    std::memcpy(s.Cnb, kIdentity, sizeof kIdentity);
    rig.imu->presence = 0x38;
    rig.imu->sampleTime = 1.0;
    imuRead(&s, &ref);
    EXPECT_NEAR(rig.imu->rate[2], 0.0, 1e-15);
}

TEST(Joystick, StationNumbersOutsideTheTableWriteNothing) {
    imuConstInit();
    // The marker value shows whether a refused call wrote to the output: it must still be there
    // after all three refusals.
    uint8_t out = 0x55;
    EXPECT_EQ(imuConvertToJoystick(0, &out), 0);
    EXPECT_EQ(imuConvertToJoystick(161, &out), 0);
    EXPECT_EQ(imuConvertToJoystick(-5, &out), 0);
    EXPECT_EQ(out, 0x55);
    // Station numbers count from 1 here, so station 160 reads entry 159 of the table, and 0 and
    // 161 fall just outside it.
    ItImuConst[159].raw[1] = 0x8001;
    ItImuConst[159].temperature = -3.0;
    EXPECT_EQ(imuConvertToJoystick(160, &out), 1);
    EXPECT_EQ(out, 0x42);
}

}  // namespace
