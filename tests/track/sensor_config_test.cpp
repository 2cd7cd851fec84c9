// Station configuration: validation of every field, partial application, the write-back
// invariant, and the operational envelope.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "base/matrix.h"

#include "track/frames.h"
#include "track_fixture.h"
#include "track_ref/track_ref.h"

namespace {

using tracktest::Stations;
// A comparison with NaN comes out false, so a range check has to be written as "inside the limits"
// to refuse it. A check written as "below or above" would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One table row. change edits a configuration just read from the station, and fragment is the
// exact text expected after the common message prefix. applied is called only when fragment is
// null, so refused rows can leave it empty. Calling an empty std::function would throw.
struct FieldCase {
    const char* name;
    std::function<void(StationConfig&)> change;
    const char* fragment;   // null: accepted
    std::function<bool(const StationConfig&)> applied;
};

class StationConfigTest : public Stations {};

// Each row changes one field, and the whole message is compared, so a second complaint in the same
// call would fail the row too.
TEST_F(StationConfigTest, EachFieldIsAcceptedOrRefusedWithItsFragment) {
    // Rows sit on both sides of a limit, such as compassComp 3 accepted and 4 refused. The
    // fragments also fix how values are printed. measNoiseFactor appears as an integer: 5.5 reads
    // 5, NaN reads 0 and 1e300 reads 2147483647. A prediction of -1e300 prints as -inf, although
    // an accepted 1e300 reads back unchanged as a double.
    const FieldCase cases[] = {
        {"compass comp 3", [](StationConfig& c) { c.compassComp = 3; }, nullptr,
         [](const StationConfig& c) { return c.compassComp == 3; }},
        {"compass comp 4", [](StationConfig& c) { c.compassComp = 4; }, "compass comp 4", nullptr},
        {"compass comp -1", [](StationConfig& c) { c.compassComp = -1; }, "compass comp -1", nullptr},
        {"urm 2", [](StationConfig& c) { c.urmRejectionFactor = 2; }, nullptr,
         [](const StationConfig& c) { return c.urmRejectionFactor == 2; }},
        {"urm 5", [](StationConfig& c) { c.urmRejectionFactor = 5; }, "urmRejectionFactor 5", nullptr},
        {"urm 1", [](StationConfig& c) { c.urmRejectionFactor = 1; }, "urmRejectionFactor 1", nullptr},
        {"noise 5.0", [](StationConfig& c) { c.measNoiseFactor = 5.0; }, nullptr,
         [](const StationConfig& c) { return c.measNoiseFactor == 5.0; }},
        {"noise 5.5", [](StationConfig& c) { c.measNoiseFactor = 5.5; }, "measNoiseFactor 5", nullptr},
        {"noise 0", [](StationConfig& c) { c.measNoiseFactor = 0.0; }, "measNoiseFactor 0", nullptr},
        {"noise NaN", [](StationConfig& c) { c.measNoiseFactor = kNaN; }, "measNoiseFactor 0", nullptr},
        {"noise huge", [](StationConfig& c) { c.measNoiseFactor = 1e300; }, "measNoiseFactor 2147483647", nullptr},
        {"noise -huge", [](StationConfig& c) { c.measNoiseFactor = -1e300; }, "measNoiseFactor -2147483648",
         nullptr},
        {"tilt comp 0", [](StationConfig& c) { c.tiltComp = 0; }, nullptr,
         [](const StationConfig& c) { return c.tiltComp == 0; }},
        {"tilt comp 2", [](StationConfig& c) { c.tiltComp = 2; }, "tilt comp 2", nullptr},
        {"tilt factor 4", [](StationConfig& c) { c.tiltCompFactor = 4; }, nullptr,
         [](const StationConfig& c) { return c.tiltCompFactor == 4; }},
        {"tilt factor 5", [](StationConfig& c) { c.tiltCompFactor = 5; }, "tilt comp factor 5", nullptr},
        {"yaw comp 0", [](StationConfig& c) { c.yawComp = 0; }, nullptr,
         [](const StationConfig& c) { return c.yawComp == 0; }},
        {"yaw comp 1", [](StationConfig& c) { c.yawComp = 1; }, nullptr,
         [](const StationConfig& c) { return c.yawComp == 1; }},
        {"yaw comp 3", [](StationConfig& c) { c.yawComp = 3; }, "yaw comp. 3", nullptr},
        {"enhancement 3", [](StationConfig& c) { c.enhancement = 3; }, nullptr,
         [](const StationConfig& c) { return c.enhancement == 3; }},
        {"enhancement 4", [](StationConfig& c) { c.enhancement = 4; }, "enhancement 4", nullptr},
        {"enhancement -1", [](StationConfig& c) { c.enhancement = -1; }, "enhancement -1", nullptr},
        {"prediction 0.02", [](StationConfig& c) { c.prediction = 0.02; }, nullptr,
         [](const StationConfig& c) { return c.prediction == 0.02; }},
        {"prediction huge", [](StationConfig& c) { c.prediction = 1e300; }, nullptr,
         [](const StationConfig& c) { return c.prediction == 1e300; }},
        {"prediction -0.25", [](StationConfig& c) { c.prediction = -0.25; }, "prediction -0.250", nullptr},
        {"prediction NaN", [](StationConfig& c) { c.prediction = kNaN; }, "prediction nan", nullptr},
        {"prediction -huge", [](StationConfig& c) { c.prediction = -1e300; }, "prediction -inf", nullptr},
        {"sensitivity 0", [](StationConfig& c) { c.sensitivity = 0; }, nullptr,
         [](const StationConfig& c) { return c.sensitivity == 0; }},
        {"sensitivity 4", [](StationConfig& c) { c.sensitivity = 4; }, "sensitivity 4", nullptr},
        {"dist tol 0.3", [](StationConfig& c) { c.distTol = 0.3; }, nullptr,
         [](const StationConfig& c) { return c.distTol == 0.3; }},
        {"dist tol 0", [](StationConfig& c) { c.distTol = 0.0; }, "dist tol 0.000", nullptr},
        {"dist tol -0.1", [](StationConfig& c) { c.distTol = -0.1; }, "dist tol -0.100", nullptr},
        {"dist tol NaN", [](StationConfig& c) { c.distTol = kNaN; }, "dist tol nan", nullptr},
        {"det alg 1", [](StationConfig& c) { c.detAlg = 1; }, nullptr,
         [](const StationConfig& c) { return c.detAlg == 1; }},
        {"det alg 2", [](StationConfig& c) { c.detAlg = 2; }, "det alg 2", nullptr},
        {"mode 5", [](StationConfig& c) { c.mode = 5; }, "mode 5", nullptr},
        {"mode -2", [](StationConfig& c) { c.mode = -2; }, "mode -2", nullptr},
        {"mode 1", [](StationConfig& c) { c.mode = 1; }, "mode QUASEL not supported", nullptr},
        {"mode 4", [](StationConfig& c) { c.mode = 4; }, "mode QUASEL not supported", nullptr},
        {"mode 2", [](StationConfig& c) { c.mode = 2; }, "mode DUAL not supported", nullptr},
        {"mode 3, one MPSE", [](StationConfig& c) { c.mode = 3; }, "mode 3 (MPSE count)", nullptr},
        {"alignment collinear",
         [](StationConfig& c) {
             // Seen from the first point, the other two lie along (1, 1, 0) and (2, 2, 0). These
             // are parallel, so their cross product is zero and the points span no plane to build
             // axes from.
             const double p[3][3] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}};
             std::memcpy(c.alignmentPoints, p, sizeof p);
         },
         "alignment matrix", nullptr},
        {"alignment point on the origin",
         [](StationConfig& c) {
             // The third point equals the first, so its difference vector is zero and again gives
             // no second direction.
             const double p[3][3] = {{1, 1, 1}, {3, 1, 1}, {1, 1, 1}};
             std::memcpy(c.alignmentPoints, p, sizeof p);
         },
         "alignment matrix", nullptr},
    };
    for (const FieldCase& k : cases) {
        SCOPED_TRACE(k.name);
        // The framework runs SetUp once per test, not per row. Without this call, values accepted
        // in one row would still be in station 3 for the next.
        SetUp();
        // With a single MPSE, the mode 3 row is refused for its count.
        station(3).mpseCount = 1;
        StationConfig c = configOf(3);
        // Set to 1 so that a 0 found after the call must have been written by sensorSetConfig,
        // which can change the caller's structure.
        c.on = 1;
        c.mode = -1;
        const int modeBefore = c.mode;
        k.change(c);
        // Copied before the call, because the structure may come back altered.
        const int mode = c.mode;
        const int result = sensorSetConfig(&station(3), &c);
        const StationConfig after = configOf(3);
        if (!k.fragment) {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(k.applied(after));
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(staGetLastErrorCode(), 1005);
        EXPECT_EQ(std::string(staGetLastErrorMsg()),
                  std::string("Illegal config value(s) ignored: ") + k.fragment + "\n");
        // Only the mode rows get here with a mode other than -1. For a row such as tilt comp 2,
        // nothing is checked about on.
        if (mode != modeBefore) {
            EXPECT_EQ(c.on, 0) << "a refused mode switches the station off";
        }
        // A refused mode leaves the station at -1, and a refusal of another field does not disturb
        // the mode either.
        EXPECT_EQ(after.mode, -1);
    }
}

// Two bad and two good fields go in together. The call returns 0, yet the good ones take effect,
// so a result of 0 does not mean that nothing changed.
TEST_F(StationConfigTest, RefusedFieldsAreSkippedAndTheValidOnesStillApply) {
    StationConfig c = configOf(2);
    c.sensitivity = 4;
    c.prediction = 0.5;
    c.tiltComp = 7;
    c.detAlg = 1;
    EXPECT_EQ(sensorSetConfig(&station(2), &c), 0);
    EXPECT_EQ(staGetLastErrorCode(), 1005);
    // The fragments are joined by a comma and follow the order of the function's checks, not the
    // order of assignment here: tilt comp comes first although sensitivity was set first.
    EXPECT_STREQ(staGetLastErrorMsg(), "Illegal config value(s) ignored: tilt comp 7, sensitivity 4\n");
    const StationConfig after = configOf(2);
    EXPECT_EQ(after.prediction, 0.5);
    // An accepted prediction must also reach orientationPrediction in the sensor record, which is
    // a separate field.
    EXPECT_EQ(station(2).orientationPrediction, 0.5);
    EXPECT_EQ(after.detAlg, 1);
    // Refused fields keep the values the station had before the call, not the 4 and 7 that were
    // passed in.
    EXPECT_EQ(after.sensitivity, 2);
    EXPECT_EQ(after.tiltComp, 1);
}

TEST_F(StationConfigTest, FusionNeedsAnAccelerometerTriadAndTwoMobileTransducers) {
    station(4).mpseCount = 2;
    // 3 is binary 011, so the third bit is clear and the triad is incomplete. The count of 2 set
    // above keeps the MPSE count from being the reason for the refusal.
    ItImuConst[4].accelMask = 3;
    StationConfig c = configOf(4);
    c.on = 1;
    c.mode = 3;
    EXPECT_EQ(sensorSetConfig(&station(4), &c), 0);
    // The one fragment without a separator keeps its text whole.
    EXPECT_STREQ(staGetLastErrorMsg(), "Illegal config value(s) ignored: mode Fusion (accel triad required)\n");
    EXPECT_EQ(c.on, 0);
    EXPECT_EQ(station(4).mode, -1);

    // One MPSE rules out mode 0 as well. The structure is read again from station 5, since c still
    // holds station 4's values and the changes made by the refused call.
    station(5).mpseCount = 1;
    c = configOf(5);
    c.mode = 0;
    EXPECT_EQ(sensorSetConfig(&station(5), &c), 0);
    EXPECT_STREQ(staGetLastErrorMsg(), "Illegal config value(s) ignored: mode 0 (MPSE count)\n");
}

TEST_F(StationConfigTest, SwitchingOffWhileGivingAModeIsRefused) {
    // Written straight into the record so that the -1 below is a change of mode. The field table
    // also passes on 1 with mode -1 and has it accepted, but there the record's mode was -1 before
    // the call.
    station(6).mode = 0;
    StationConfig c = configOf(6);
    c.on = 1;
    c.mode = -1;
    EXPECT_EQ(sensorSetConfig(&station(6), &c), 0);
    EXPECT_STREQ(staGetLastErrorMsg(), "Illegal config value(s) ignored: mode OFF\n");
    EXPECT_EQ(c.on, 0);
    EXPECT_EQ(station(6).on, 0);
    EXPECT_EQ(station(6).trackStatus, 1u) << "switched off: the go-lost event ran";
}

// This follows one station through both transitions: mode 0 builds the filter and marks the sensor
// and its IMU ready, then switching off leaves no filter.
TEST_F(StationConfigTest, InertialModeMakesTheOrientationFilter) {
    StationConfig c = configOf(7);
    c.on = 1;
    c.mode = 0;
    ASSERT_EQ(sensorSetConfig(&station(7), &c), 1) << staGetLastErrorMsg();
    const ItSensor& s = station(7);
    EXPECT_EQ(c.on, 1);
    EXPECT_EQ(s.on, 1);
    // A fatal assertion, because the next line dereferences the filter.
    ASSERT_NE(s.filter, nullptr);
    EXPECT_EQ(s.filter->type, KF_P0O6GAM);
    EXPECT_EQ(s.imuModel, 1);
    EXPECT_EQ(s.ready, 1);
    EXPECT_EQ(ItImuConst[7].ready, 1);
    EXPECT_EQ(s.trackStatus, 1u);
    // Switching off with mode -1 runs the set-up, which refuses that mode.
    c.on = 0;
    c.mode = -1;
    EXPECT_EQ(sensorSetConfig(&station(7), &c), 0);
    // The code is 1004 here, not the 1005 of a refused field: the error comes from the set-up
    // step.
    EXPECT_EQ(staGetLastErrorCode(), 1004);
    EXPECT_STREQ(staGetLastErrorMsg(), "Illegal mode -1\n");
    EXPECT_EQ(station(7).filter, nullptr);
    EXPECT_EQ(station(7).on, 0);
}

// Every writable field away from its default, all of them valid.
void changeEverything(StationConfig& c) {
    // The mode is left as it was read, so callers starting from a fresh record pass on 1 with mode
    // -1, a pair the field table also has accepted.
    c.on = 1;
    c.deviceType = 27;
    c.enhancement = 1;
    c.tiltComp = 0;
    c.tiltCompFactor = 3;
    c.yawComp = 1;
    c.prediction = 0.015;
    c.sensitivity = 3;
    // Nearly all components differ from axis to axis, so a swapped or dropped one shows up. The
    // envelope stays ordered, from -5, -6, -7 up to 5, 6, 7.
    for (int i = 0; i < 3; ++i) {
        c.sensorOffset[i] = 0.01 * (i + 1);
        c.tipOffset[i] = -0.02 * (i + 1);
        c.mountingAngles[i] = 0.1 * (i + 1);
        c.boresightAngles[i] = -0.05 * (i + 1);
        c.envelopeMin[i] = -5.0 - i;
        c.envelopeMax[i] = 5.0 + i;
        c.referenceOffset[i] = 0.3 * i;
        c.spareVector[i] = 7.0 + i;
        c.imuAlignmentOffset[i] = 0.001 * i;
    }
    c.boresightYawAngle = 0.4;
    // These must not be collinear or the whole configuration would be reported as faulty. The
    // differences from the first point are (2, 0.5, 0.1) and (-0.5, 2, 0), whose cross product
    // (-0.2, -0.05, 4.25) is clearly not zero.
    const double points[3][3] = {{1, 2, 0}, {3, 2.5, 0.1}, {0.5, 4, 0}};
    std::memcpy(c.alignmentPoints, points, sizeof points);
    c.distTol = 0.25;
    c.detAlg = 1;
    c.urmRejectionFactor = 3;
    c.measNoiseFactor = 2.5;
    c.referenceStation = 1;
    c.compassComp = 1;
    c.imuRejection = 3;
    c.compassTolerance = 0.3;
    c.imuAlignmentOn = 1;
    // A quarter turn about z, so it is a proper rotation. Its entries are exact in binary, which
    // suits the byte comparison after reading back.
    const double R[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    std::memcpy(c.imuAlignment, R, sizeof R);
}

// Reading a configuration and writing it back must be a true no-op. It is tried on defaults and on
// changed values, since a field that is rebuilt needlessly could go unnoticed while it is still
// zero or identity.
TEST_F(StationConfigTest, AConfigurationWrittenBackChangesNothing) {
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "every field changed" : "defaults");
        SetUp();
        if (changed) {
            StationConfig c = configOf(9);
            changeEverything(c);
            EXPECT_EQ(sensorSetConfig(&station(9), &c), 1);
        }
        // Cleared before the snapshot, so an event seen afterwards can only come from the
        // write-back.
        station(9).events = 0;
        StationConfig c = configOf(9);
        // Raw bytes are compared, which also catches a derived value recomputed with a different
        // last bit. Both records must be copied before the call.
        unsigned char sensorBefore[sizeof(ItSensor)], imuBefore[sizeof(ItImu)];
        std::memcpy(sensorBefore, &station(9), sizeof sensorBefore);
        std::memcpy(imuBefore, &ItImuConst[9], sizeof imuBefore);
        EXPECT_EQ(sensorSetConfig(&station(9), &c), 1);
        EXPECT_EQ(station(9).events, 0u);
        EXPECT_EQ(std::memcmp(sensorBefore, &station(9), sizeof sensorBefore), 0);
        EXPECT_EQ(std::memcmp(imuBefore, &ItImuConst[9], sizeof imuBefore), 0);
    }
}

TEST_F(StationConfigTest, ChangedFieldsReadBackAndRebuildTheirFrames) {
    StationConfig c = configOf(1);
    changeEverything(c);
    ASSERT_EQ(sensorSetConfig(&station(1), &c), 1);
    const StationConfig r = configOf(1);
    EXPECT_EQ(r.on, 1);
    EXPECT_EQ(r.deviceType, 27);
    EXPECT_EQ(r.enhancement, 1);
    EXPECT_EQ(r.yawComp, 1);
    EXPECT_EQ(r.referenceStation, 1);
    EXPECT_EQ(r.imuRejection, 3);
    // Exact equality holds only if the value stays a double throughout, because 0.4 changes when
    // rounded to float.
    EXPECT_EQ(r.boresightYawAngle, 0.4);
    EXPECT_EQ(std::memcmp(r.imuAlignment, c.imuAlignment, sizeof r.imuAlignment), 0);
    EXPECT_EQ(std::memcmp(r.spareVector, c.spareVector, sizeof r.spareVector), 0);
    // The turned sensor offset is M times the offset.
    const ItSensor& s = station(1);
    double turned[3];
    // The expected value uses the station's own mounting matrix, so this checks that the turned
    // offset was rebuilt with the current matrix, not that the matrix itself is right.
    qvmath::mul3(s.mounting, c.sensorOffset, turned);
    EXPECT_TRUE(trackref::near(s.sensorOffsetTurned, turned, 3, 1e-15));
    // The alignment origin is the first alignment point, (1, 2, 0).
    EXPECT_EQ(s.alignmentOrigin[0], 1.0);
    EXPECT_EQ(s.alignmentOrigin[1], 2.0);
    // Switching the IMU alignment off restores identity.
    StationConfig off = r;
    // The copy still carries the quarter turn and the offsets, so the flag must win over them:
    // element [0][0] goes from 0 to 1 and the last offset from 0.002 to 0.
    off.imuAlignmentOn = 0;
    ASSERT_EQ(sensorSetConfig(&station(1), &off), 1);
    EXPECT_EQ(configOf(1).imuAlignment[0][0], 1.0);
    EXPECT_EQ(configOf(1).imuAlignmentOffset[2], 0.0);
}

TEST_F(StationConfigTest, DefaultsOfAFreshRecord) {
    const StationConfig c = configOf(0);
    EXPECT_EQ(c.on, 0);
    EXPECT_EQ(c.mode, -1);
    EXPECT_EQ(c.enhancement, 2);
    EXPECT_EQ(c.yawComp, 2);
    EXPECT_EQ(c.compassComp, 2);
    // This is 0.52 rounded to float and then widened to double, as are the distance tolerance,
    // speed of sound and residual level below. Comparing with a plain 0.52 would fail.
    EXPECT_EQ(c.compassTolerance, 0.5199999809265137);
    EXPECT_EQ(c.distTol, 0.15000000596046448);
    EXPECT_EQ(c.compassBoresightYaw, 10.0);
    EXPECT_EQ(c.envelopeMax[2], 200.0);
    EXPECT_EQ(c.alignmentPoints[1][0], 2.0);
    EXPECT_EQ(c.alignmentPoints[2][1], 2.0);
    EXPECT_EQ(c.imuAlignment[1][1], 1.0);
    // Station 0 points to the IMU entry of the same index, while station 200 has none, so code
    // using this pointer must allow for null.
    EXPECT_EQ(station(0).imu, &ItImuConst[0]);
    EXPECT_EQ(station(200).imu, nullptr);
    EXPECT_EQ(station(200).index, 200);
    EXPECT_EQ(station(0).speedOfSound, 344.3999938964844);
    EXPECT_EQ(station(0).rangeResidualLevel, 0.03999999910593033);
    // A record without an IMU reports the identity alignment.
    EXPECT_EQ(configOf(200).imuAlignment[2][2], 1.0);
}

TEST_F(StationConfigTest, EnvelopeIncludesItsBoundsAndNoNaN) {
    ItSensor& s = station(3);
    // Mode 3 makes the envelope count. The loop switches to mode 0 to show that the same point,
    // even one with NaN, then passes.
    s.mode = 3;
    for (int i = 0; i < 3; ++i) {
        s.envelopeMin[i] = -1.0;
        s.envelopeMax[i] = 2.0;
    }
    struct Case { double p[3]; int inside; };
    // The first two rows lie exactly on the limits -1 and 2 and count as inside, while an excess
    // of 0.0000001 on one axis is enough to be outside.
    const Case cases[] = {
        {{-1.0, 2.0, 0.0}, 1}, {{2.0, -1.0, 2.0}, 1}, {{0, 0, 0}, 1},
        {{2.0000001, 0, 0}, 0}, {{0, -1.0000001, 0}, 0}, {{0, 0, kNaN}, 0}, {{kNaN, 0, 0}, 0},
        {{0, 0, -INFINITY}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.p[0] << " " << k.p[1] << " " << k.p[2]);
        EXPECT_EQ(checkOperationalEnvelope(&s, k.p), k.inside);
        s.mode = 0;
        EXPECT_EQ(checkOperationalEnvelope(&s, k.p), 1) << "inertial-only stations have no envelope";
        // Restored for the next row, which would otherwise be tested without an envelope.
        s.mode = 3;
    }
}

}  // namespace
