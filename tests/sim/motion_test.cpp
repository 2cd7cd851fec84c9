// The motion simulator: its motions are self-consistent, and its samples decode through a
// station's calibration back to the truth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/matrix.h"
#include "base/timebase.h"
#include "sim/motion.h"
#include "track/imu.h"
#include "track/imu_cal.h"

namespace {

// The tests below pick motions by position (0 still, 1 turn, 2 head), while the derivative test
// runs through the whole table. Add a new row at the end, or those indexes will point at another
// motion.
const Motion kMotions[] = {
    {MOTION_STILL, {0.2, -0.3, 1.0}, {}, 0, {}, 1},
    {MOTION_TURN, {0.1, 0.2, 0.3}, {0.0, 0.6, 0.8}, 2.5, {}, 1},
    {MOTION_HEAD, {0, 0, 0.4}, {}, 0, {}, 1},
    {MOTION_WALK, {0, 0, 0}, {}, 0, {}, 1},
    {MOTION_ACCEL, {0.0, 0.1, 0.0}, {}, 0, {1.0, 0.5, -0.2}, 1},
};

TEST(MotionSimulator, RatesVelocitiesAndAccelerationsAreDerivatives) {
    // A central difference errs by the order of h squared, about 1e-10, and rounding adds about
    // 1e-16 / 1e-5 = 1e-11, so both stay far below the 1e-6 tolerances. A much smaller h would let
    // rounding take over.
    const double h = 1e-5;
    for (const Motion& m : kMotions) {
        SCOPED_TRACE(m.kind);
        for (double t : {0.0, 0.7, 3.3, 9.1}) {
            MotionTruth a, b, c;
            // For t = 0 this asks for the time -1e-5, so a motion must run smoothly through zero
            // instead of starting there.
            motionTruth(&m, t - h, &a);
            motionTruth(&m, t, &b);
            motionTruth(&m, t + h, &c);
            // C(t + h) = C(t - h) exp(2 h [w]) to first order: the body rate from the change.
            double Ct[9], R[9];
            transposeMatrix(3, 3, a.Cbn, Ct);
            qvmath::mul<3, 3, 3>(Ct, c.Cbn, R);
            // The antisymmetric part of R holds the rate: R[7] is about 2h w[0] and R[5] about -2h
            // w[0], so their difference over 4h is w[0]. The other two pairs work the same way.
            const double w[3] = {(R[7] - R[5]) / (4 * h), (R[2] - R[6]) / (4 * h), (R[3] - R[1]) / (4 * h)};
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(w[i], b.rate[i], 1e-6);
                EXPECT_NEAR((c.position[i] - a.position[i]) / (2 * h), b.velocity[i], 1e-6);
                EXPECT_NEAR((c.velocity[i] - a.velocity[i]) / (2 * h), b.accel[i], 1e-6);
            }
            double f[3];
            qvmath::mul3(b.Cbn, b.specificForce, f);
            // Specific force is acceleration minus gravity. Without acceleration the third
            // component is therefore -MOTION_GRAVITY, which means this axis points down.
            EXPECT_NEAR(f[2], b.accel[2] - MOTION_GRAVITY, 1e-12);
        }
    }
}

TEST(MotionSimulator, HeadMixTurnsUpToTwoHundredDegreesPerSecond) {
    const Motion& head = kMotions[2];
    double fastest = 0.0;
    for (double t = 0.0; t < 30.0; t += 0.01) {
        MotionTruth truth;
        motionTruth(&head, t, &truth);
        fastest = std::fmax(fastest, coordLength(truth.rate));
    }
    EXPECT_GT(fastest * 180.0 / 3.141592653589793, 150.0);
    EXPECT_LT(fastest * 180.0 / 3.141592653589793, 230.0);
}

TEST(MotionSimulator, SamplesDecodeToTheTruthThroughTheStationCalibration) {
    for (int revision : {1, 10, 11, 12, 24, 25, 26, 27, 28, 30}) {
        SCOPED_TRACE(revision);
        ImuCal cal;
        motionDefaultCal(&cal);
        MotionImu sim;
        ASSERT_EQ(motionImuInit(&sim, &cal, revision, 7), 1);
        if (revision == 1) continue;   // no calibration values to load
        ItImu imu;
        imuInit(0, &imu);
        ASSERT_EQ(calEnter(0, &sim.image, &imu, 0), 1);
        // The gyro correction below works from the difference to the calibration temperature, so
        // the decoder has to be given the temperature the simulator sampled at.
        imu.tempFast = sim.temperature;
        const Motion& m = kMotions[1];
        ImuDataRecord r;
        motionImuSample(&sim, &m, 1.25, &r);
        MotionTruth truth;
        motionTruth(&m, 1.25, &truth);
        EXPECT_EQ(r.flags, IMU_FLAG_ACCEL | IMU_FLAG_GYRO | IMU_FLAG_MAG | IMU_FLAG_DERIVED);
        // accelUpdate takes no sample as an argument, so the raw values must be in the record
        // before the call. The gyro values are passed directly.
        std::memcpy(imu.raw, r.values, sizeof r.values);
        accelUpdate(&imu, 0);
        double rates[3];
        gyroApplyCal(&imu, imu.gyroBias, rates, imu.tempFast - imu.gyroCalTemperature, r.values[3], r.values[4],
                     r.values[5]);
        for (int i = 0; i < 3; ++i) {
            // The tolerance is three raw counts in output units: dividing by accelScale gives g,
            // and 9.81 turns that into m/s2. The gyro limit needs no such factor.
            EXPECT_NEAR(imu.accel[i], truth.specificForce[i], 3.0 / imu.accelScale[i] * 9.81);
            EXPECT_NEAR(rates[i], truth.rate[i], 3.0 / imu.gyroSens[i]);
        }
    }
}

TEST(MotionSimulator, NoiseIsSeededAndBelowTheCalibrationNoise) {
    ImuCal cal;
    motionDefaultCal(&cal);
    MotionImu a, b;
    ASSERT_EQ(motionImuInit(&a, &cal, 26, 99), 1);
    ASSERT_EQ(motionImuInit(&b, &cal, 26, 99), 1);
    a.noise = b.noise = 0.5;
    const Motion& still = kMotions[0];
    double sum = 0.0, sum2 = 0.0;
    const int n = 2000;
    for (int k = 0; k < n; ++k) {
        ImuDataRecord ra, rb;
        motionImuSample(&a, &still, 0.01 * k, &ra);
        motionImuSample(&b, &still, 0.01 * k, &rb);
        ASSERT_EQ(std::memcmp(ra.values, rb.values, sizeof ra.values), 0);
        sum += ra.values[3];
        // The cast comes before the product because 16-bit values multiply as int, and a reading
        // above 46340 would overflow it when squared.
        sum2 += static_cast<double>(ra.values[3]) * ra.values[3];
    }
    // Readings sit around an offset, so the squared mean is taken off the mean square. Readings of
    // 10 and 12 give 122 - 121 = 1, a sigma of 1.
    const double sigma = std::sqrt(sum2 / n - (sum / n) * (sum / n));
    const double limit = a.cal.gyro.nmax[0] * a.cal.gyro.sf[0];
    EXPECT_LT(sigma, limit);
    // The lower bound shows that noise really reaches the samples: with none at all, the
    // comparison of a and b and the upper bound would still pass.
    EXPECT_GT(sigma, 0.3 * limit);
}

TEST(MotionSimulator, FaultsOnDemand) {
    ImuCal cal;
    motionDefaultCal(&cal);
    MotionImu sim;
    ASSERT_EQ(motionImuInit(&sim, &cal, 26, 1), 1);
    ImuDataRecord r;
    motionImuSample(&sim, &kMotions[0], 0.0, &r);
    const uint16_t x = r.values[0];
    motionSpike(&r, 0, 100);
    EXPECT_EQ(r.values[0], x + 100);
    // The sum no longer fits 16 bits whatever the start value, and it must stop at 65535. Wrapping
    // would turn 0 + 100000 into 34464.
    motionSpike(&r, 1, 100000);
    EXPECT_EQ(r.values[1], 65535);
    motionDropout(&r, 1);
    EXPECT_EQ(r.values[3] | r.values[4] | r.values[5], 0);
    EXPECT_NE(r.values[0], 0);
}

TEST(MotionSimulator, NavigationSamplesCarryTheTruth) {
    NavDataRecord nav;
    const Motion& m = kMotions[2];
    motionNavSample(&m, 2.5, 1.0, 0.45, &nav);
    MotionTruth truth;
    motionTruth(&m, 2.5, &truth);
    EXPECT_EQ(nav.time, 2.5);
    EXPECT_EQ(nav.contentFlags, 0x71);
    EXPECT_EQ(nav.rate[1], truth.rate[1]);
    EXPECT_EQ(nav.accel[2], truth.specificForce[2]);
    EXPECT_NEAR(coordLength(nav.mag), 0.45, 1e-12);
}

TEST(MotionSimulator, ClockByHand) {
    motionClockInstall(12.5);
    EXPECT_EQ(iGetTime(), 12.5);
    motionClockAdvance(0.5);
    EXPECT_EQ(iGetTime(), 13.0);
    iDelay(1.0);
    EXPECT_EQ(iGetTime(), 14.0);
    motionClockSet(2.0);
    EXPECT_EQ(iGetTimeRaw(), 2.0);
    // The installed clock is global, so it has to be removed before the test ends or later tests
    // in the process would read it. The zero expected next also relies on no earlier test having
    // started the time base.
    motionClockRemove();
    EXPECT_EQ(iGetTime(), 0.0) << "the time base was never started";
}

}  // namespace
