// The filter glue and the orientation filter model: one step of each kind against the
// reference transcription, the phase word, covariance memory, tuning and deliveries, the
// compass noise factor and the error feedback.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/matrix.h"
#include "base/orientation.h"
#include "track/exports.h"
#include "track/filter.h"
#include "track/frames.h"
#include "track_fixture.h"
#include "track_ref/track_ref.h"

namespace {

using trackref::near;

// Tests switch station 2 on with inertial() and then overwrite its measured state with
// fixedState(), in that order, because switching on restarts the filter. A filter step or an error
// feedback is then run, and its results are read from the station, its KalmanFilter and
// ItStatePool[2].
class FilterTest : public tracktest::Stations {
protected:
    // Station 2 on in mode 0 with the given yaw compensation and tilt factor.
    ItSensor& inertial(int yawComp = 2, int tiltFactor = 2) {
        StationConfig c = configOf(2);
        c.on = 1;
        c.mode = 0;
        c.yawComp = yawComp;
        c.tiltCompFactor = tiltFactor;
        EXPECT_EQ(sensorSetConfig(&station(2), &c), 1) << staGetLastErrorMsg();
        return station(2);
    }
    // The fixed state of the reference steps.
    void fixedState(ItSensor& s, const trackref::StepRef* k) {
        ItImu& imu = *s.imu;
        Euler2Cbn(trackref::kStepEuler, s.Cbn);
        transposeMatrix(3, 3, s.Cbn, s.Cnb);
        std::memcpy(s.euler, trackref::kStepEuler, sizeof s.euler);
        std::memcpy(imu.rate, trackref::kStepRates, sizeof imu.rate);
        std::memcpy(imu.accel, trackref::kStepAccel, sizeof imu.accel);
        imu.gravityDeviation = 0.12;
        imu.rateMagnitude = 0.33;
        imu.biasDriftIndicator = 0.25;
        for (int i = 0; i < 3; ++i) {
            // The cast stores a negative reading modulo 65536, as the raw words are unsigned.
            imu.raw[6 + i] = static_cast<uint16_t>(trackref::kStepMagRaw[i]);
            imu.magScale[i] = 20000.0;
        }
        imu.presenceAccum = IT_PRESENT_ACCEL | IT_PRESENT_MAG;
        s.sampleTime = imu.sampleTime = 100.0;
        s.sampleInterval = 0.01;
        // One sample interval before sampleTime, so a time update covers 0.01 s.
        s.filterTime = 99.99;
        // Without a reference row the covariance and the phase stay as the switch-on left them,
        // and the caller sets what it needs.
        if (k) {
            imu.dualAxis = k->dual;
            // A dual-axis unit has two accelerometer bits to wait for, a full one has three.
            imu.accelMask = k->dual ? 3 : 7;
            imu.stillTime = k->still;
            imu.rateStillTime = k->rateStill;
            s.firstSampleTime = 100.0 - k->sinceFirst;
            // For the still kind the last still measurement lies 100 s back, so a new one is due.
            // For the other kinds no time has passed since it.
            s.lastStillTime = k->kind == 2 ? 0.0 : 100.0;
            std::memcpy(s.filter->P, k->certain ? trackref::kStepPCertain : trackref::kStepP, 36 * sizeof(double));
            // The phase selects the kind to be tried: 0 for tilt, 2 for still, and 1 for the
            // remaining kinds of the table.
            s.filter->measPhase = k->kind == 0 ? 0 : k->kind == 2 ? 2 : 1;
        }
    }
};

TEST_F(FilterTest, TimeUpdateMatchesTheTranscription) {
    ItSensor& s = inertial();
    fixedState(s, nullptr);
    std::memcpy(s.filter->P, trackref::kStepP, sizeof trackref::kStepP);
    ASSERT_EQ(P0O6GAM_TimeUpdate(&s), 1);
    // (dt is 100 - 99.99, a few ulps from the reference's 0.01.)
    EXPECT_TRUE(near(s.filter->F, trackref::kStepF, 36, 1e-13));
    EXPECT_TRUE(near(s.filter->Q, trackref::kStepQ, 36, 1e-18));
    EXPECT_TRUE(near(s.filter->P, trackref::kStepPTime, 36, 1e-13));
    // The step moves the filter time up to the sample time, so a second call would not count the
    // same interval twice.
    EXPECT_EQ(s.filterTime, 100.0);
}

TEST_F(FilterTest, EachMeasurementKindMatchesTheTranscription) {
    int row = 0;
    for (const trackref::StepRef& k : trackref::kStepRef) {
        SCOPED_TRACE(testing::Message() << "row " << row++ << " kind " << k.kind << " dual " << k.dual);
        // The framework runs SetUp() once per test, so the loop repeats it to keep one row's
        // covariance and phase out of the next. The station tables are filled after it, before the
        // station is switched on.
        SetUp();
        ItStationsCreated = 1;
        ItStationState[2] = 2;
        ItSensor& s = inertial(k.kind == 4 ? 1 : 2, k.tiltFactor);
        fixedState(s, &k);
        // Kind 4 runs with yawComp 1 and compares the compass with its boresight yaw. compassYaw
        // has to be computed first, because the boresight is placed 0.26 rad from it.
        if (k.kind == 4) {
            ASSERT_EQ(magUpdateValues(&s), 1);
            s.compassBoresightYaw = s.compassYaw - 0.26;
        }
        ASSERT_EQ(P0O6GAM_MeasUpdate(&s), 1);
        const KalmanFilter& kf = *s.filter;
        // Tilt and still measurements have three components, the others one. H holds n rows of
        // six, and what lies beyond them is not compared.
        const int n = k.kind == 0 || k.kind == 2 ? 3 : 1;
        EXPECT_TRUE(near(kf.H, k.H, 6 * n, 1e-12));
        if (n == 3) {
            // The tolerance follows the size of R[0], with a small absolute part for when R is
            // close to zero.
            EXPECT_TRUE(near(kf.R, k.R, 9, 1e-15 + 1e-9 * std::fabs(k.R[0])));
        } else {
            EXPECT_NEAR(kf.R[0], k.R[0], 1e-9 * k.R[0]);
        }
        EXPECT_TRUE(near(kf.z, k.z, n, 1e-12));
        // The estimates are read from the station's pool entry because the error feedback zeroes
        // Xhat once it has applied them.
        EXPECT_TRUE(near(ItStatePool[2], k.x, 6, 1e-12));
        EXPECT_TRUE(near(kf.P, k.P, 36, 1e-12));
        // A tilt measurement hands over to phase 1; the others return to tilt.
        const int expectedPhase = k.kind == 0 ? 1 : 0;
        EXPECT_EQ(kf.measPhase, expectedPhase);
    }
}

// The kinds one station measures over successive calls (-1: none).
std::vector<int> kinds(ItSensor& s, int calls) {
    std::vector<int> seen;
    for (int i = 0; i < calls; ++i) {
        s.imu->presenceAccum = IT_PRESENT_ACCEL | IT_PRESENT_MAG;
        // The kind is found from which time stamp moved, so the stamps are saved before the call
        // and the clock is advanced 0.05 s to make a new stamp differ from the old.
        const double still = s.lastStillTime, compass = s.lastCompassTime, tilt = s.lastMeasTime;
        s.sampleTime = s.imu->sampleTime = s.sampleTime + 0.05;
        EXPECT_EQ(P0O6GAM_MeasUpdate(&s), 1);
        // Tilt is tested first, then compass, then still, so a call that moved several stamps
        // would count as the first of them.
        seen.push_back(s.lastMeasTime != tilt ? 0 : s.lastCompassTime != compass ? 1 : s.lastStillTime != still ? 2 : -1);
    }
    return seen;
}

TEST_F(FilterTest, PhaseWordChoosesTheMeasurements) {
    struct Case {
        const char* name;
        int yawComp;
        double still;
        bool tiltOn;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"moving, no compass: tilt every time", 0, 0.0, true, {0, 0, 0, 0}},
        {"still, no compass: tilt and still alternate", 0, 3.0, true, {2, 0, 2, 0, 2}},
        {"moving with compass: tilt and compass alternate", 2, 0.0, true, {0, 1, 0, 1}},
        {"no tilt: compass every time", 2, 0.0, false, {1, 1, 1, 1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        ItSensor& s = inertial(k.yawComp);
        fixedState(s, nullptr);
        // Puts the first sample 100 s back, so the start-up period doesn't influence the choice.
        s.firstSampleTime = 0.0;
        s.imu->stillTime = k.still;
        s.tiltComp = k.tiltOn ? 1 : 0;
        s.imu->magRefValid = 0;
        EXPECT_EQ(kinds(s, static_cast<int>(k.expected.size())), k.expected);
    }
}

TEST_F(FilterTest, NewFilterCovarianceAndItsMemory) {
    ItSensor& s = inertial();
    KalmanFilter& kf = *s.filter;
    // The defaults are single-precision constants widened to double. The exact comparisons below
    // hold only if the expected values are formed the same way; 0.03 as a double would differ.
    const double a = 0.03f, r = 0.1f;
    std::memset(kf.resetFlags, 0, KF_SLOT_COUNT);   // the restart of the switch-on set them all
    for (int i = 0; i < 6; ++i) {
        // Index i * 7 walks the diagonal of the 6 by 6 matrix. The first three slots are attitude
        // errors with variance 0.0009, the last three gyro bias errors with variance 0.01.
        EXPECT_EQ(kf.P[i * 7], i < 3 ? a * a : r * r);
        for (int j = 0; j < 6; ++j)
            if (j != i) {
                EXPECT_EQ(kf.P[i * 6 + j], 0.0);
            }
        // A huge start value lets the first real variance become the minimum.
        EXPECT_EQ(kf.minCovariance[i], 1e20);
    }
    EXPECT_EQ(kf.lossRatio[0], 200.0);
    EXPECT_EQ(kf.lossRatio[4], 8.0);
    // Converged: smaller variances stay unless their slot is flagged for reset.
    for (int i = 0; i < 6; ++i) kf.P[i * 7] = 1e-6 * (i + 1);
    kf.P[1] = 0.5;
    // Slot 4 is flagged while its variance of 5e-6 is far below the default, so a return to 0.01
    // can come only from the flag.
    kf.resetFlags[4] = 1;
    ItFilterPInit(&kf, s.tuning);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(kf.P[i * 7], i == 4 ? r * r : 1e-6 * (i + 1)) << i;
    EXPECT_EQ(kf.P[1], 0.0) << "the covariance becomes diagonal";
    kf.P[0] = 1.0;
    ItFilterPInit(&kf, s.tuning);
    EXPECT_EQ(kf.P[0], a * a) << "a larger variance goes back to the default";
}

TEST_F(FilterTest, TuningByDeviceAndRefusedModes) {
    struct Case { uint32_t type; double e6, e9, e24, e25; };
    const Case cases[] = {{0, 0.034f, 0.007f, 0.034f, 0.2f}, {150, 0.01f, 0.0003f, 0.01f, 1.1f}, {22, 0.01f, 0.0003f, 0.01f, 1.1f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        ItSensor& s = station(3);
        s.deviceType = k.type;
        s.mode = 0;
        ASSERT_EQ(ItFilterInit(&s), 1);
        EXPECT_EQ(s.tuning[6], k.e6);
        EXPECT_EQ(s.tuning[9], k.e9);
        EXPECT_EQ(s.tuning[24], k.e24);
        EXPECT_EQ(s.tuning[25], k.e25);
        EXPECT_EQ(s.tuning[27], k.e24 * k.e24);
        EXPECT_EQ(s.tuning[29], static_cast<double>(0.0174f) * 0.0174f);
        // This is 0.03 in single precision, written out as a double.
        EXPECT_EQ(s.tuning[1], 0.029999999329447746);
        EXPECT_EQ(s.trackStatus, 1u);
    }
    ItSensor& s = station(3);
    s.deviceType = 62;
    // For this device type the value comes from the unit's own gyro noise instead of a constant.
    s.imu->gyroNoise[1] = 0.0123;
    ASSERT_EQ(ItFilterInit(&s), 1);
    EXPECT_EQ(s.tuning[6], 0.0123);
    // The values just outside the mode range 0 to 4. Modes 2 and 4 lie inside it but have no
    // filter, and are refused too.
    for (int mode : {-1, 5}) {
        s.mode = static_cast<int8_t>(mode);
        EXPECT_EQ(ItFilterInit(&s), 0);
        EXPECT_EQ(staGetLastErrorCode(), 1004);
        EXPECT_EQ(std::string(staGetLastErrorMsg()), "Illegal mode " + std::to_string(mode) + "\n");
        // A refused mode also drops the filter left by the successful call before it, so no stale
        // model stays attached.
        EXPECT_EQ(s.filter, nullptr);
        EXPECT_EQ(s.tuning[37], 0.5) << "the tuning is written first";
    }
    s.mode = 2;
    EXPECT_EQ(ItFilterInit(&s), 0);
    s.mode = 4;
    EXPECT_EQ(ItFilterInit(&s), 0);
    EXPECT_STREQ(staGetLastErrorMsg(), "Unimplemented Kalman filter type\n");
    s.mode = 1;
    ASSERT_EQ(ItFilterInit(&s), 1);
    EXPECT_EQ(s.filter->type, KF_P6O0);
    EXPECT_EQ(s.tuning[20], 0.004f);
    // The position model can be created, but its measurement update reports failure here.
    EXPECT_EQ(s.measUpdate(&s), 0);
}

TEST_F(FilterTest, DeliveriesFollowTheCanonicalSlots) {
    ItSensor& s = inertial();
    KalmanFilter& kf = *s.filter;
    for (int i = 0; i < 6; ++i) kf.Xhat[i] = i + 1.0;
    double out[16];
    // Filled with a marker so that slots 6 to 15, which this model lacks, are seen to be written
    // as zero and not just left alone.
    for (double& v : out) v = 99.0;
    ItFilterDeliverXhat(&kf, out);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], i < 6 ? i + 1.0 : 0.0) << i;
    ItFilterDeliverPdiag(&kf, out);
    EXPECT_EQ(out[3], kf.P[21]);
    EXPECT_EQ(out[9], 0.0);
    ItFilterUpdateMinPDiag(&kf);
    ItFilterDeliverPdiagMin(&kf, out);
    EXPECT_EQ(out[2], kf.P[14]);
    // Unlike the plain delivery, this one also clears Xhat, so the same correction can't be
    // applied twice.
    ItFilterApplyXhat(&kf, out);
    EXPECT_EQ(out[5], 6.0);
    EXPECT_EQ(kf.Xhat[5], 0.0);
    // A new marker shows that a null filter leaves the caller's array untouched.
    for (double& v : out) v = 7.0;
    ItFilterDeliverXhat(nullptr, out);
    ItFilterApplyXhat(nullptr, out);
    ItFilterZeroXhat(nullptr);
    ItFilterUpdateMinPDiag(nullptr);
    EXPECT_EQ(out[0], 7.0);
    EXPECT_EQ(isKF_P0O6(&s), 1);
    // The model test needs a ready IMU as well as the right filter type.
    s.imu->ready = 0;
    EXPECT_EQ(isKF_P0O6(&s), 0);
    EXPECT_EQ(ItFilterDetermineTrackLoss(&s, s.filter, s.tuning), 1) << "the orientation model always reports a loss";
    EXPECT_EQ(ItFilterDetermineTrackLoss(&s, nullptr, s.tuning), 1);
}

TEST_F(FilterTest, CompassResidualIsClampedAndWeighted) {
    ItStationsCreated = 1;
    ItStationState[2] = 2;
    ItSensor& s = inertial(1);
    fixedState(s, nullptr);
    ASSERT_EQ(magUpdateValues(&s), 1);
    s.euler[2] = s.compassYaw - 0.5;   // the compass 0.5 rad ahead of the filter
    s.filter->measPhase = 1;
    s.compassBoresightYaw = s.compassYaw - 0.26;
    s.firstSampleTime = 99.0;
    ASSERT_EQ(P0O6GAM_MeasUpdate(&s), 1);
    // The residual is filter minus compass, so -0.5 rad is cut to the limit of 10 degrees, with
    // its sign kept.
    EXPECT_NEAR(s.filter->z[0], -0.17453292f, 1e-12);
    // (0.52 in single precision: the factor is 4 to 1e-7.)
    EXPECT_NEAR(s.compassNoiseFactor, 4.0, 1e-6);
    EXPECT_NEAR(staRangeMagNoise(2), 4.0, 1e-6);
    // At 0.26 rad from the boresight the noise is multiplied by 4; at 0.6 rad the result is -1,
    // which marks the compass as unusable and is not a factor.
    s.compassBoresightYaw = s.compassYaw - 0.6;
    EXPECT_EQ(staRangeMagNoise(2), -1.0);
    // A disagreeing compass is not used; the filter goes on to the still or tilt measurement.
    s.filter->measPhase = 1;
    const double compassTime = s.lastCompassTime;
    s.sampleTime = s.imu->sampleTime = 100.1;
    ASSERT_EQ(P0O6GAM_MeasUpdate(&s), 1);
    EXPECT_EQ(s.lastCompassTime, compassTime);
    // Ids outside the table, and below a station whose state is -1, give the neutral factor 1.
    EXPECT_EQ(staRangeMagNoise(160), 1.0);
    EXPECT_EQ(staRangeMagNoise(-2), 1.0);
    ItStationState[5] = -1;
    EXPECT_EQ(staRangeMagNoise(5), 1.0);
    // A boresight yaw of 10 rad is more than a full turn, and gives the neutral factor instead of
    // a disagreement.
    s.compassBoresightYaw = 10.0;
    EXPECT_EQ(staRangeMagNoise(2), 1.0);
}

TEST_F(FilterTest, CompassReseedAndYawBoresightOfTheOrientationModel) {
    ItSensor& s = inertial(0);
    fixedState(s, nullptr);
    ASSERT_EQ(isKF_P0O6(&s), 1);
    // Far below the default variance, so an ordinary initialisation would keep it. Its return to
    // the default below shows that the reseed forces a reset.
    s.filter->P[0] = 1e-9;
    s.filter->Xhat[2] = 0.3;
    ASSERT_EQ(setSensorCompassLevel(2, 2), 1);
    // Computed after the call from the station's present roll and pitch, since the compass yaw
    // depends on the tilt.
    const double expectedYaw = magCompassYaw(&s, s.imu, s.euler[0], s.euler[1]);
    EXPECT_NEAR(s.euler[2], expectedYaw, 1e-12);
    EXPECT_EQ(s.yawComp, 2);
    EXPECT_EQ(s.filter->P[0], static_cast<double>(0.03f) * 0.03f) << "the covariance starts again";
    EXPECT_EQ(s.filter->Xhat[2], 0.0);
    double C[9];
    Euler2Cbn(s.euler, C);
    // Exact equality: the attitude and both output matrices must come from the same Euler angles,
    // or the station would report a mixed pose after the reseed.
    EXPECT_TRUE(near(s.Cbn, C, 9, 0.0));
    EXPECT_TRUE(near(s.output, C, 9, 0.0));
    EXPECT_TRUE(near(s.ppfMatrix, C, 9, 0.0));
    // Yaw boresight to the current pose: the output faces forward.
    ASSERT_EQ(sensBoresightYaw(2, nullptr, 1), 1);
    EXPECT_EQ(s.compassBoresightYaw, s.compassYaw);
    const double yawOnly[3] = {0, 0, -s.boresightYawAngle};
    Euler2Cbn(yawOnly, C);
    EXPECT_TRUE(near(s.yawBoresight, C, 9, 1e-15));
    // applyOrientTransformation works on the output in place, so it must start from the plain
    // attitude.
    std::memcpy(s.output, s.Cbn, sizeof s.output);
    applyOrientTransformation(&s, nullptr, nullptr);
    double e[3];
    Cbn2Euler(s.output, e);
    EXPECT_NEAR(e[2], 0.0, 1e-12);
    EXPECT_NEAR(e[1], s.euler[1], 1e-12);
}

TEST_F(FilterTest, DisplayMatrixStepsByTheColumnCount) {
    // The second row starts at index 2. Stepping by the row count would start it at index 3 and
    // print 4 first.
    const double M[6] = {1, 2, 3, 4, 5, 6};   // 3 rows of 2
    testing::internal::CaptureStdout();
    KFdisplayMatrix(M, 3, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  1.00000000   2.00000000 \n  3.00000000   4.00000000 \n  5.00000000   6.00000000 \n");
}

TEST_F(FilterTest, FeedbackCorrectsAttitudeAndBias) {
    ItSensor& s = inertial();
    fixedState(s, nullptr);
    ItImu& imu = *s.imu;
    for (int i = 0; i < 3; ++i) {
        imu.gyroSens[i] = 1000.0;
        imu.gyroBias[i] = imu.gyroBiasCopy[i] = 32768.0;
        for (int n = 0; n < 5; ++n) imu.levelBias[n][i] = 32000.0;
    }
    // Halves the correction of the first axis, which shows that the conversion to counts divides
    // by the diagonal of the inverse misalignment.
    imu.gyroMisalignInv[0] = 2.0;
    imu.rateFilterActive = 1;
    s.firstSampleTime = 95.0;   // within the first 10 s: no bias limit
    KalmanFilter& kf = *s.filter;
    // Three attitude errors in radians, then three gyro bias errors in rad/s. The last one is
    // beyond the limit of 100.
    const double e[6] = {0.01, -0.02, 0.03, 0.001, -0.002, 150.0};
    std::memcpy(kf.Xhat, e, sizeof e);
    double before[9];
    std::memcpy(before, s.Cbn, sizeof before);
    applyErrorEstimates(&s, &kf);
    EXPECT_EQ(ItStatePool[2][5], 100.0) << "limited to 100";
    EXPECT_EQ(kf.Xhat[0], 0.0);
    // The first-order rotation for these attitude errors. It is not exactly orthogonal, so the
    // product is orthogonalised again before it is compared.
    const double E[9] = {1, 0.03, 0.02, -0.03, 1, 0.01, -0.02, -0.01, 1};
    double expected[9];
    qvmath::mul<3, 3, 3>(E, before, expected);
    reorthoganlizeCbn(expected);
    EXPECT_TRUE(near(s.Cbn, expected, 9, 1e-15));
    // 0.001 rad/s times 1000 counts, divided by 2, adds 0.5 counts. The other axes have diagonal 1
    // and get -2 and 100000.
    EXPECT_NEAR(imu.gyroBias[0], 32768.0 + 0.001 * 1000.0 / 2.0, 1e-9);
    EXPECT_NEAR(imu.gyroBias[1], 32768.0 - 2.0, 1e-9);
    EXPECT_NEAR(imu.gyroBias[2], 32768.0 + 100000.0, 1e-6);
    // Every one of the five level biases relaxes towards the bias copy, the fast ones most.
    for (int n = 0; n < 5; ++n) {
        // Weight of level n for a 0.01 s interval: 0.05 for level 0, which moves 32000 to 32038.4,
        // and about 0.0038 for level 4. The target is the bias copy at 32768, not the bias just
        // corrected.
        const double w = 5.0 / std::pow(n + 1.0, 1.600000023841858) * 0.01;
        EXPECT_NEAR(imu.levelBias[n][0], 32000.0 * (1 - w) + w * 32768.0, 1e-9) << n;
    }
    // After 10 s the bias correction is limited.
    s.firstSampleTime = 50.0;
    imu.gyroBias[1] = 32768.0;
    const double big[6] = {0, 0, 0, 0, 0.5, 0};
    std::memcpy(kf.Xhat, big, sizeof big);
    applyErrorEstimates(&s, &kf);
    // The 0.25 is the drift indicator set in fixedState(). The floor of 0.0003 makes the limit at
    // least 1e-4 rad/s, or 0.1 counts, where the unlimited correction would be 500.
    const double limit = std::fmax(0.25 * s.tuning[9], 0.0003) * 0.01 / 0.0003 * 0.01;
    EXPECT_NEAR(imu.gyroBias[1], 32768.0 + limit * 1000.0, 1e-9);
    // A zero calibration converts to no correction rather than NaN.
    imu.gyroSens[2] = 0.0;
    const double third[6] = {0, 0, 0, 0, 0, 0.001};
    std::memcpy(kf.Xhat, third, sizeof third);
    const double b2 = imu.gyroBias[2];
    applyErrorEstimates(&s, &kf);
    EXPECT_EQ(imu.gyroBias[2], b2);
}

TEST_F(FilterTest, OversizedOrNotANumberEstimatesLeaveARotation) {
    ItSensor& s = inertial();
    fixedState(s, nullptr);
    KalmanFilter& kf = *s.filter;
    const double before[9] = {s.Cbn[0], s.Cbn[1], s.Cbn[2], s.Cbn[3], s.Cbn[4], s.Cbn[5], s.Cbn[6], s.Cbn[7], s.Cbn[8]};
    const double bias = s.imu->gyroBias[0];
    // The attitude part is far too large for a first-order rotation, and the NaN sits in the first
    // bias slot, so both kinds of bad input arrive in one call.
    const double e[6] = {50.0, -30.0, 80.0, NAN, 0.0, 0.0};
    std::memcpy(kf.Xhat, e, sizeof e);
    applyErrorEstimates(&s, &kf);
    EXPECT_TRUE(near(s.Cbn, before, 9, 0.0)) << "no rotation is left after such a correction";
    // The bias and the pool entry must stay finite: a NaN stored in either would spread into later
    // steps.
    EXPECT_EQ(s.imu->gyroBias[0], bias);
    EXPECT_EQ(ItStatePool[2][3], 0.0);
    // A small correction still applies.
    const double small[6] = {0.001, 0, 0, 0, 0, 0};
    std::memcpy(kf.Xhat, small, sizeof small);
    applyErrorEstimates(&s, &kf);
    // Shows that the rejected correction left nothing behind that blocks the next one.
    EXPECT_FALSE(near(s.Cbn, before, 9, 1e-6));
}

TEST_F(FilterTest, WithoutYawCompensationTheYawCorrectionIsRemoved) {
    ItSensor& s = inertial(0);
    fixedState(s, nullptr);
    KalmanFilter& kf = *s.filter;
    const double e[6] = {0.0, 0.0, 0.05, 0, 0, 0};
    std::memcpy(kf.Xhat, e, sizeof e);
    const double yaw = s.euler[2];
    applyErrorEstimates(&s, &kf);
    // Without a yaw reference the 0.05 rad heading correction is taken out again, so the heading
    // stays where the gyros put it.
    EXPECT_NEAR(s.euler[2], yaw, 1e-9);
    s.yawComp = 2;
    // Loaded again because the first call cleared Xhat. The same error now has to turn the
    // heading.
    std::memcpy(kf.Xhat, e, sizeof e);
    applyErrorEstimates(&s, &kf);
    EXPECT_GT(std::fabs(s.euler[2] - yaw), 0.01);
}

}  // namespace
