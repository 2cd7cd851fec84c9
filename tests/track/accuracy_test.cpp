// An inertial-only station tracked end to end against the simulator: the user-frame output
// over 60 s of head motion after a 60 s still start. Each test fails beyond twice its goal.
#include <gtest/gtest.h>

#include <cstdio>

#include "sim/motion_scenario.h"
#include "track/track_error.h"

namespace {

struct Goal { double tilt, yaw; };

void expectWithin(const char* name, const MotionAccuracy& a, Goal goal) {
    std::printf("%s: RMS error roll %.4f, pitch %.4f, yaw %.4f degrees\n", name, a.roll, a.pitch, a.yaw);
    EXPECT_EQ(a.failedSample, -1) << staGetLastErrorMsg();
    EXPECT_LT(a.roll, 2 * goal.tilt);
    EXPECT_LT(a.pitch, 2 * goal.tilt);
    EXPECT_LT(a.yaw, 2 * goal.yaw);
}

TEST(Accuracy, ImuStationFollowsTheHeadMotion) {
    expectWithin("IMU with noise", motionStationAccuracy(3, 0, 0.5, 200.0), {0.5, 2.0});
}

TEST(Accuracy, NoiseFreeImuStation) {
    expectWithin("IMU noise-free", motionStationAccuracy(3, 0, 0.0, 200.0), {0.05, 0.05});
}

TEST(Accuracy, NavigationChipStation) {
    expectWithin("navigation chip", motionStationAccuracy(3, 1, 0.0, 200.0), {0.05, 0.05});
}

}  // namespace
