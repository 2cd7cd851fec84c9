// The inertial-only station closing its loop over the simulator: tilt measurements remove an
// initial tilt error and still measurements find a constant gyro bias.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/matrix.h"
#include "base/orientation.h"
#include "sim/motion.h"
#include "track/filter.h"
#include "track/imu.h"
#include "track/imu_cal.h"
#include "track/track_status.h"
#include "track_fixture.h"

namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;

// start() connects the simulated IMU to station 2 and has to run first, since s is null until
// then. cycle() then feeds samples in time order, and tiltError() compares the resulting attitude
// with the simulator's truth at the same time.
class ClosedLoop : public tracktest::Stations {
protected:
    // sizeof takes the size of the member array, so gyroBias must point to that many doubles. A
    // failed ASSERT here leaves start() but not the calling test.
    void start(double noise, const double* gyroBias) {
        imuConstInit();
        ImuCal cal;
        motionDefaultCal(&cal);
        ASSERT_EQ(motionImuInit(&sim, &cal, 26, 5), 1);
        sim.noise = noise;
        std::memcpy(sim.gyroBias, gyroBias, sizeof sim.gyroBias);
        s = &station(2);
        ASSERT_EQ(calEnter(0, &sim.image, s->imu, 0), 1);
        StationConfig c = configOf(2);
        c.on = 1;
        c.mode = 0;
        ASSERT_EQ(sensorSetConfig(s, &c), 1) << staGetLastErrorMsg();
    }

    // One sample through the station's cycle: entry, calibration, integration, time update and
    // one measurement update.
    void cycle(const Motion& m, double t) {
        ImuDataRecord r;
        motionImuSample(&sim, &m, t, &r);
        ASSERT_EQ(imuEnter(s, &r, nullptr), 1) << staGetLastErrorMsg();
        ItImu& imu = *s->imu;
        imu.presence |= r.flags;
        imu.presenceAccum |= r.flags;
        // The first sample just seeds the attitude. Setting filterTime to its time makes the next
        // time update span one sample interval instead of the time since zero.
        if (!seeded) {
            imuGetInitialOrientation(s);
            imu.presence = imu.presenceAccum = 0;
            s->filterTime = s->sampleTime;
            seeded = true;
            return;
        }
        imuRead(s, nullptr);
        imuUpdate(s, nullptr);
        // Once the accelerometer bits in accelMask are complete, the low six bits are cleared;
        // otherwise the low three survive to be completed by a later sample. With mask 7, presence
        // 0x3F becomes 0, while 0x3B becomes 0x03.
        imu.presence &= (imu.presence & imu.accelMask) == imu.accelMask ? 0xFDC0 : 0xFDC7;
        ItFilterUpdateMinPDiag(s->filter);
        transSwitchManager(s);
        ASSERT_EQ(s->timeUpdate(s), 1);
        s->measTime = t;
        ASSERT_EQ(s->measUpdate(s), 1);
    }

    // Result in degrees. A pure heading error leaves the z axis where it is and so doesn't count.
    // The fmin keeps acos from returning NaN when rounding lifts the dot product above 1.
    double tiltError(const Motion& m, double t) {
        MotionTruth truth;
        motionTruth(&m, t, &truth);
        // The angle between the body z axes in the navigation frame.
        const double za[3] = {s->Cbn[2], s->Cbn[5], s->Cbn[8]}, zb[3] = {truth.Cbn[2], truth.Cbn[5], truth.Cbn[8]};
        return std::acos(std::fmin(1.0, qvmath::dot3(za, zb))) / kDeg;
    }

    MotionImu sim;
    ItSensor* s = nullptr;
    bool seeded = false;
};

TEST_F(ClosedLoop, InitialTiltErrorDecays) {
    const double none[3] = {0, 0, 0};
    start(0.5, none);
    Motion still{MOTION_STILL, {0.1, -0.15, 0.6}, {}, 0, {}, 1};
    const double hz = 100.0;
    cycle(still, 0.0);
    // Five degrees of roll error after the seed.
    double tilted[3] = {s->euler[0] + 5.0 * kDeg, s->euler[1], s->euler[2]};
    // Cbn and its transpose Cnb are replaced together, so that the filter doesn't see two
    // different attitudes.
    Euler2Cbn(tilted, s->Cbn);
    transposeMatrix(3, 3, s->Cbn, s->Cnb);
    const double initial = tiltError(still, 0.0);
    double below1 = -1, below01 = -1;
    for (int k = 1; k <= 30 * hz; ++k) {
        const double t = k / hz;
        cycle(still, t);
        const double e = tiltError(still, t);
        // Records the first crossing, with -1 meaning not reached. The error may rise again
        // afterwards, so the check at 30 s is what proves that it stays small.
        if (below1 < 0 && e < 1.0) below1 = t;
        if (below01 < 0 && e < 0.1) below01 = t;
    }
    const double final = tiltError(still, 30.0);
    std::printf("tilt error %.2f deg: below 1 deg after %.2f s, below 0.1 deg after %.2f s, %.4f deg at 30 s\n",
                initial, below1, below01, final);
    EXPECT_NEAR(initial, 5.0, 0.3);
    EXPECT_GT(below1, 0.0);
    EXPECT_LT(final, 0.1);
}

TEST_F(ClosedLoop, StillImuFindsAConstantGyroBias) {
    const double bias[3] = {0.01, -0.02, 0.005};   // rad/s
    start(0.5, bias);
    Motion still{MOTION_STILL, {0.05, 0.1, -0.4}, {}, 0, {}, 1};
    const double hz = 100.0;
    ItImu& imu = *s->imu;
    // Turns the shift from the calibrated bias back into rad/s, using the diagonal of the inverse
    // misalignment (elements 0, 4, 8). A shift of 0.5 counts at sensitivity 1000 and diagonal 2 is
    // 0.001 rad/s.
    auto estimate = [&](int i) {
        return (imu.gyroBias[i] - imu.gyroBiasCal[i]) / imu.gyroSens[i] * imu.gyroMisalignInv[i * 4];
    };
    double within10 = -1;
    for (int k = 0; k <= 60 * hz; ++k) {
        const double t = k / hz;
        cycle(still, t);
        bool close = true;
        // The three axes must be within 10% in the same sample: 0.001, 0.002 and 0.0005 rad/s
        // here.
        for (int i = 0; i < 3; ++i) close = close && std::fabs(estimate(i) - bias[i]) < 0.1 * std::fabs(bias[i]);
        if (within10 < 0 && close) within10 = t;
    }
    std::printf("gyro bias (%.5f %.5f %.5f) rad/s estimated (%.5f %.5f %.5f) after 60 s; within 10%% after %.2f s\n",
                bias[0], bias[1], bias[2], estimate(0), estimate(1), estimate(2), within10);
    // The fixed 5e-4 gives the smallest bias some room for noise: its bound is 0.0015 rad/s,
    // against 0.0045 for the largest.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(estimate(i), bias[i], 0.2 * std::fabs(bias[i]) + 5e-4) << i;
}

}  // namespace
