// Frames, boresight and compass against independent rotations of the reference script.
#include <cmath>
#include <cstring>

#include "base/matrix.h"
#include "base/orientation.h"
#include "track/frames.h"
#include "track_fixture.h"
#include "track_ref/track_ref.h"

namespace {

using trackref::near;
constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Station settings arrive by two routes. configure passes the angles, points and offsets through
// sensorSetConfig, so the matrices derived from them are in place afterwards, while pose writes an
// orientation straight into the station. Tests that need both configure first and pose second.
class FramesTest : public tracktest::Stations {
protected:
    // The station configured with the mounting, boresight, alignment and offsets of a row.
    ItSensor& configure(int i, const trackref::FrameRef& r) {
        // Starting from configOf keeps the settings that a row does not carry. The copies are
        // sized by their destination, so the arrays of a FrameRef must be at least as long as
        // those of StationConfig.
        StationConfig c = configOf(i);
        std::memcpy(c.mountingAngles, r.mounting, sizeof c.mountingAngles);
        std::memcpy(c.boresightAngles, r.boresight, sizeof c.boresightAngles);
        std::memcpy(c.alignmentPoints, r.points, sizeof c.alignmentPoints);
        std::memcpy(c.tipOffset, r.tip, sizeof c.tipOffset);
        std::memcpy(c.sensorOffset, r.offset, sizeof c.sensorOffset);
        EXPECT_EQ(sensorSetConfig(&station(i), &c), 1);
        return station(i);
    }
    // Cbn, output and the Euler angles must describe one orientation. applyOrientTransformation
    // then replaces output with the transformed result and leaves the pose in savedOutput, so a
    // station has to be posed again before the same pose can be transformed afresh.
    static void pose(ItSensor& s, const double* C) {
        std::memcpy(s.Cbn, C, sizeof s.Cbn);
        std::memcpy(s.output, C, sizeof s.output);
        Cbn2Euler(C, s.euler);
    }
};

TEST_F(FramesTest, OutputOrientationAndPositionFollowTheFrameChain) {
    int row = 0;
    for (const trackref::FrameRef& r : trackref::kFrameRef) {
        SCOPED_TRACE(row++);
        ItSensor& s = configure(2, r);
        pose(s, r.pose);
        std::memcpy(s.outputPosition, r.position, sizeof s.outputPosition);
        std::memcpy(s.position, r.position, sizeof s.position);
        applyOrientTransformation(&s, nullptr, nullptr);
        EXPECT_TRUE(near(s.output, r.orientation, 9, 1e-12));
        EXPECT_TRUE(near(s.savedOutput, r.pose, 9, 0.0));
        double place[3], filterPlace[3];
        applyPosTransformation(&s, place, filterPlace, nullptr, nullptr, nullptr);
        EXPECT_TRUE(near(place, r.place, 3, 1e-12));
        EXPECT_TRUE(near(filterPlace, r.place, 3, 1e-12)) << "the filter position with Cbn";
        // An extra offset adds to the tip offset.
        const double extra[3] = {0.1, -0.2, 0.05};
        // The expected shift is built apart from the code under test: the extra offset goes
        // through the inverse mounting and the pose, then through the alignment frame, and is
        // added to the reference place. With identity matrices throughout, the place would simply
        // move by (0.1, -0.2, 0.05).
        double shifted[3], expected[3], turned[3], RM[9];
        applyPosTransformation(&s, shifted, nullptr, nullptr, nullptr, extra);
        qvmath::mul<3, 3, 3>(r.pose, s.mountingInv, RM);
        qvmath::mul3(RM, extra, turned);
        double moved[3];
        qvmath::mul3(s.alignment, turned, moved);
        for (int k = 0; k < 3; ++k) expected[k] = r.place[k] + moved[k];
        EXPECT_TRUE(near(shifted, expected, 3, 1e-12));
    }
}

TEST_F(FramesTest, BoresightWithoutAnglesLevelsTheCurrentPose) {
    // An orthonormal alignment frame, so that the user-frame orientation is a rotation.
    trackref::FrameRef r = trackref::kFrameRef[5];
    // The first point is the origin, the second lies on the x axis and the third on the y side.
    // The differences (0, 2, 0) and (-2, 0, 0) are perpendicular, so the frame is a quarter turn
    // about z.
    const double points[9] = {1, 2, 3, 1, 4, 3, -1, 2, 3};
    std::memcpy(r.points, points, sizeof points);
    ItSensor& s = configure(4, r);
    pose(s, r.pose);
    // With no angles given, the current pose itself becomes the reference, which is why the next
    // transformation must come out as the identity. That comparison allows 1e-12 for rounding in
    // the matrix products, whereas the copy in ppfMatrix has to be exact.
    ASSERT_EQ(sensBoresight(4, nullptr), 1);
    EXPECT_TRUE(near(s.ppfMatrix, r.pose, 9, 0.0)) << "the post-filter takes the filter orientation";
    applyOrientTransformation(&s, nullptr, nullptr);
    EXPECT_TRUE(near(s.output, kIdentity, 9, 1e-12));
    // Removing it again gives the plain chain.
    ASSERT_EQ(sensUnboresight(4), 1);
    EXPECT_TRUE(near(s.boresightInv, kIdentity, 9, 0.0));
    EXPECT_EQ(s.boresightAngles[1], 0.0);
}

TEST_F(FramesTest, YawBoresightLeavesStationsWithoutTheOrientationFilterAlone) {
    ItSensor& s = station(3);
    // A quarter turn about z, so a yaw matrix built from this pose would differ plainly from the
    // identity expected below. The angle is still recorded, and removing the boresight puts it
    // back to zero.
    const double C[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    pose(s, C);
    const double angle = 0.7;
    ASSERT_EQ(sensBoresightYaw(3, &angle, 0), 1);
    EXPECT_EQ(s.boresightYawAngle, 0.7);
    EXPECT_TRUE(near(s.yawBoresight, kIdentity, 9, 0.0));
    ASSERT_EQ(sensUnboresightYaw(3), 1);
    EXPECT_EQ(s.boresightYawAngle, 0.0);
}

TEST_F(FramesTest, SingularAlignmentFramesKeepTheMatrix) {
    const double cases[][3][3] = {
        {{0, 0, 0}, {1, 1, 1}, {3, 3, 3}},   // collinear
        {{1, 0, 0}, {1, 0, 0}, {1, 2, 0}},   // a point on the origin
        {{1, 0, 0}, {3, 0, 0}, {1, 0, 0}},
    };
    for (const auto& points : cases) {
        SCOPED_TRACE(points[1][0]);
        // The fixture's set-up runs again for each set of points. It has to come before the matrix
        // and points are written, or it could overwrite them.
        SetUp();
        ItSensor& s = station(6);
        // A matrix other than the identity shows that a failed construction leaves the old frame
        // in place and does not fall back to a default one.
        const double rotated[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
        std::memcpy(s.alignment, rotated, sizeof rotated);
        std::memcpy(s.alignmentPoints, points, sizeof s.alignmentPoints);
        EXPECT_EQ(constructAlignmentMatrix(6, 0), 0);
        EXPECT_EQ(staGetLastErrorCode(), 1007);
        EXPECT_STREQ(staGetLastErrorMsg(), "Failed to produce Alignment Reference Frame matrix\n");
        EXPECT_TRUE(near(s.alignment, rotated, 9, 0.0));
    }
}

TEST_F(FramesTest, ResetAlignmentGivesTheIdentityFrame) {
    const trackref::FrameRef& r = trackref::kFrameRef[3];
    // Configuring from a reference row first gives the reset something to undo. The reset deals
    // with the points only, so the alignment matrix has to be rebuilt from them before the
    // orientation transformation is constructed.
    ItSensor& s = configure(8, r);
    sensorResetAlignmentRefPoints(&s);
    ASSERT_EQ(constructAlignmentMatrix(8, 0), 1);
    constructOrientationTransformationMatrix(8);
    EXPECT_TRUE(near(s.alignment, kIdentity, 9, 0.0));
    EXPECT_TRUE(near(s.transformation, kIdentity, 9, 0.0));
    const double points[9] = {0, 0, 0, 2, 0, 0, 0, 2, 0};
    EXPECT_TRUE(near(&s.alignmentPoints[0][0], points, 9, 0.0));
    EXPECT_EQ(s.alignmentOrigin[0], 0.0);
}

TEST_F(FramesTest, PostFilterLevelsSetTheirSwitches) {
    struct Case { int level; uint8_t first, second; };
    const Case cases[] = {{0, 1, 0}, {1, 1, 1}, {2, 0, 0}, {3, 0, 0}};
    ItSensor& s = station(2);
    for (const Case& k : cases) {
        // The value 9 is no valid result, so a switch that a level fails to write shows up. Level
        // 1 sets both switches, level 0 only the first, and levels 2 and 3 clear both.
        s.ppfSwitch1 = s.ppfSwitch2 = 9;
        ASSERT_EQ(setSensorPPFLevel(2, k.level), 1);
        EXPECT_EQ(getSensorPPFLevel(2), k.level);
        EXPECT_EQ(s.ppfSwitch1, k.first);
        EXPECT_EQ(s.ppfSwitch2, k.second);
    }
    s.position[1] = 1.5;
    // Level 5 is accepted and stored although it is unknown. The switches keep the zeros left by
    // level 3, and the position is carried to both the post-filter and the output.
    ASSERT_EQ(setSensorPPFLevel(2, 5), 1);
    EXPECT_EQ(getSensorPPFLevel(2), 5);
    EXPECT_EQ(s.ppfSwitch1, 0) << "an unknown level touches no switch";
    EXPECT_EQ(s.ppfPosition[1], 1.5);
    EXPECT_EQ(s.outputPosition[1], 1.5);
    // Indexes outside the table do nothing.
    EXPECT_EQ(setSensorPPFLevel(320, 1), 0);
    EXPECT_EQ(setSensorPPFLevel(-1, 1), 0);
    EXPECT_EQ(sensBoresight(-5, nullptr), 0);
}

// Raw magnetometer words for a body field under the plain calibration with scale s.
void rawField(ItImu& imu, const double* field, double scale) {
    // The words are centred on 0x8000, so 0.1 at scale 50000 becomes 0x8000 + 5000. The product
    // must stay within about 32767 counts or the 16-bit word wraps, which at this scale limits a
    // component to roughly 0.65.
    for (int i = 0; i < 3; ++i) {
        imu.magScale[i] = scale;
        imu.raw[6 + i] = static_cast<uint16_t>(std::lround(0x8000 + field[i] * scale));
    }
}

TEST_F(FramesTest, CompassYawMatchesTiltCompensation) {
    int row = 0;
    for (const trackref::CompassRef& r : trackref::kCompassRef) {
        SCOPED_TRACE(row++);
        ItSensor& s = station(1);
        ItImu& imu = ItImuConst[1];
        rawField(imu, r.body, 50000.0);
        // The tolerance of 1e-4 leaves room for the raw words, whose rounding of half a count is
        // 1e-5 of field at scale 50000. The check with an already calibrated field avoids that
        // step and can ask for 1e-12.
        EXPECT_NEAR(magCompassYaw(&s, &imu, r.euler[0], r.euler[1]), r.yaw, 1e-4);
        // The same through the full update, with the field present and the pose known.
        Euler2Cbn(r.euler, s.Cbn);
        imu.presenceAccum = IT_PRESENT_MAG;
        ASSERT_EQ(magUpdateValues(&s), 1);
        EXPECT_NEAR(s.compassYaw, r.yaw, 1e-4);
        EXPECT_NEAR(s.fieldMagnitude, r.strength, 1e-4);
        EXPECT_NEAR(s.dipAngle, r.dip, 1e-4);
        // A navigation chip hands the field in already calibrated.
        s.deviceType = 150;
        std::memcpy(imu.field, r.body, sizeof imu.field);
        EXPECT_NEAR(magCompassYaw(&s, &imu, r.euler[0], r.euler[1]), r.yaw, 1e-12);
        // The station is used again for the next row, which supplies raw words, so it must go back
        // to a type that reads them.
        s.deviceType = 0;
    }
}

TEST_F(FramesTest, MagnetometerUpdateNeedsEveryAxis) {
    ItSensor& s = station(1);
    // Clearing one bit of the magnetometer mask makes the set incomplete. The update must then
    // return 0 and keep the earlier yaw, not compute one from a stale axis.
    ItImuConst[1].presenceAccum = IT_PRESENT_MAG & ~0x80u;
    s.compassYaw = 0.25;
    EXPECT_EQ(magUpdateValues(&s), 0);
    EXPECT_EQ(s.compassYaw, 0.25);
}

TEST_F(FramesTest, CompassCalibrationStopsAtAnUnusableScale) {
    struct Case { double scales[3]; double expected[3]; uint8_t valid; };
    const double field[3] = {0.4, 0.2, -0.3};
    const double offsets[3] = {0.1, 0.05, -0.1};
    // Axes are corrected in order as (field - offset) / scale, so the first gives (0.4 - 0.1) /
    // 1.2 = 0.25. An unusable scale clears the valid flag and leaves that axis and the later ones
    // as they were, while earlier ones stay corrected. A scale of 6 or 0 is refused, but -5 is
    // accepted: -0.2 / -5 = 0.04.
    const Case cases[] = {
        {{1.2, 1.2, 1.2}, {0.25, 0.125, -1.0 / 6}, 1},
        {{1.2, 6.0, 1.2}, {0.25, 0.2, -0.3}, 0},
        {{0.0, 1.2, 1.2}, {0.4, 0.2, -0.3}, 0},
        {{1.2, 1.2, -5.0}, {0.25, 0.125, 0.04}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.scales[0] * 100 + k.scales[1] * 10 + k.scales[2]);
        SetUp();
        ItSensor& s = station(2);
        ItImu& imu = ItImuConst[2];
        imu.compassCalValid = 1;
        std::memcpy(imu.compassOffset, offsets, sizeof offsets);
        std::memcpy(imu.compassScale, k.scales, sizeof k.scales);
        s.deviceType = 22;
        std::memcpy(imu.field, field, sizeof field);
        magGetM(&s);
        EXPECT_TRUE(near(imu.field, k.expected, 3, 1e-15));
        EXPECT_EQ(imu.compassCalValid, k.valid);
        EXPECT_TRUE(std::isfinite(magCompassYaw(&s, &imu, 0.1, 0.2)));
    }
}

TEST_F(FramesTest, MagnetometerWithoutScaleReadsZero) {
    ItSensor& s = station(2);
    ItImu& imu = ItImuConst[2];
    // A zero scale must yield a zero reading, not a division by zero. The word 0x9000 lies well
    // off centre, so the zero cannot come from the input. The other axes read 100 / 1000 and -200
    // / 1000.
    imu.magScale[0] = 0.0;
    imu.magScale[1] = 1000.0;
    imu.magScale[2] = 1000.0;
    imu.raw[6] = 0x9000;
    imu.raw[7] = 0x8000 + 100;
    imu.raw[8] = 0x8000 - 200;
    magGetM(&s);
    const double expected[3] = {0.0, 0.1, -0.2};
    EXPECT_TRUE(near(imu.field, expected, 3, 1e-15));
}

TEST_F(FramesTest, MagnetometerCalibrationAndImuAlignment) {
    ItSensor& s = station(2);
    ItImu& imu = ItImuConst[2];
    for (int i = 0; i < 3; ++i) {
        imu.magScale[i] = 1000.0;
        imu.magBias[i] = 10.0 * (i + 1);
        imu.magLinear[i] = 2.0;
        imu.magQuadratic[i] = 0.5;
    }
    imu.temperature = 27.0;
    imu.magCalTemperature = 25.0;   // dT = 2: offsets 10 + 4 + 2, 20 + 6, 30 + 6
    imu.raw[6] = 0x8000 + 16 + 500;
    imu.raw[7] = 0x8000 + 26 - 300;
    imu.raw[8] = 0x8000 + 36 + 100;
    const double swapXY[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(imu.magMisalignInv, swapXY, sizeof swapXY);
    // A quarter turn of the IMU's alignment about z in a sensor mounted with a quarter turn
    // about x; the offset is taken off in the mounting frame.
    StationConfig c = configOf(2);
    c.mountingAngles[0] = 1.5707963267948966;   // a quarter turn
    c.imuAlignmentOn = 1;
    const double Rz[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    std::memcpy(c.imuAlignment, Rz, sizeof Rz);
    c.imuAlignmentOffset[0] = 0.05;
    ASSERT_EQ(sensorSetConfig(&s, &c), 1);
    magGetM(&s);
    // Taking the offsets 16, 26 and 36 off the words leaves 500, -300 and 100 counts, or (0.5,
    // -0.3, 0.1) at scale 1000. The misalignment matrix swaps x and y, which gives this vector.
    double m[3] = {-0.3, 0.5, 0.1}, v[3], w[3], expected[3];
    qvmath::mul3(s.mounting, m, v);
    // The offset comes off after the mounting and before the IMU's own rotation. Here x goes from
    // -0.3 to -0.35, and the quarter turn about z then moves it to y, so another order would give
    // a different field.
    v[0] -= 0.05;
    qvmath::mul3(&Rz[0][0], v, w);
    qvmath::mul3(s.mountingInv, w, expected);
    EXPECT_TRUE(near(imu.field, expected, 3, 1e-12));
    double back[9];
    qvmath::mul<3, 3, 3>(s.mounting, s.mountingInv, back);
    EXPECT_TRUE(near(back, kIdentity, 9, 1e-15)) << "a right-angle mounting inverts";
}

TEST_F(FramesTest, ExternalHeadingIsTheCompassYaw) {
    ItSensor& s = station(1);
    ItImu& imu = ItImuConst[1];
    const double body[3] = {0.1, 0.3, 0.4};
    rawField(imu, body, 50000.0);
    // The raw field stays loaded and is marked present below, so the given heading has to win over
    // a usable magnetometer reading, both in the direct call and in the full update.
    s.externalHeadingOn = 1;
    s.externalHeading = 0.7;
    EXPECT_EQ(magCompassYaw(&s, &imu, 0.3, -0.2), 0.7);
    imu.presenceAccum = IT_PRESENT_MAG;
    ASSERT_EQ(magUpdateValues(&s), 1);
    EXPECT_EQ(s.compassYaw, 0.7);
}

TEST_F(FramesTest, CompassLevelSwitchesTheYawCompensation) {
    for (int level : {0, 1, 2}) {
        ASSERT_EQ(setSensorCompassLevel(5, level), 1);
        EXPECT_EQ(station(5).yawComp, level);
    }
    // An unknown level still returns 1, so the return value does not tell a caller that it was
    // ignored. The value 2 is left from the last pass of the loop.
    EXPECT_EQ(setSensorCompassLevel(5, 7), 1);
    EXPECT_EQ(station(5).yawComp, 2) << "unknown levels change nothing";
}

}  // namespace
