// A fusion station acquired and tracked end to end in the simulated room: four microphones in
// two groups, a walk round the room at 1 m/s, 1 mm range noise and the simulator's IMU noise.
// Goals: a fix within 2 s, then after 10 s of tracking 5 mm RMS in position and 0.5 degrees RMS
// in orientation. The test fails beyond twice a goal.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/fusion_room.h"
#include "track/track_error.h"

namespace {

TEST(FusionRoom, WalkIsAcquiredAndTracked) {
    const qvtest::FusionRoomResult r = qvtest::fusionRoomTrack(3, qvtest::FusionRoomRun{});
    std::printf("acquired after %.3f s; position %.2f mm RMS, orientation %.3f deg RMS over %d samples; "
                "%d ranges used, %d refused, %d losses\n",
                r.acquiredAt, r.positionRms * 1000, r.orientationRms, r.samples, r.used, r.refused, r.losses);
    ASSERT_EQ(r.failed, 0) << staGetLastErrorMsg();
    ASSERT_GE(r.acquiredAt, 0.0);
    EXPECT_LT(r.acquiredAt, 2 * 2.0);
    EXPECT_GT(r.samples, 0);
    EXPECT_LT(r.positionRms, 2 * 0.005);
    EXPECT_LT(r.orientationRms, 2 * 0.5);
    EXPECT_EQ(r.losses, 0);
}

}  // namespace
