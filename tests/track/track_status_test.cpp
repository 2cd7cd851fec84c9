// Tracking status, motion detection and still detection.
#include <cmath>
#include <cstring>

#include "track/filter.h"
#include "track/track_status.h"
#include "track_fixture.h"

namespace {

// Checks how detected motion becomes events and how events change the tracking status.
// motionDetect sets bits in a station's events word, and transSwitchManager consumes them, moves
// trackStatus and, on a loss or an acquisition, resets kinematics, filter states or gyro biases.
// The still-time functions work on the IMU record alone and measure how long its channels have
// stayed within their noise. Tests that loop over cases call SetUp again, because stations and IMU
// records are global.
class TrackStatusTest : public tracktest::Stations {
protected:
    // A station whose filter never reports a loss by itself (the ultrasonic-only model).
    ItSensor& steady(int i) {
        ItSensor& s = station(i);
        s.mode = 1;
        EXPECT_EQ(ItFilterInit(&s), 1);
        // All three times are equal, so no time has passed since the state was entered.
        s.filterTime = s.stateEnteredTime = 50.0;
        s.sampleTime = 50.0;
        return s;
    }
};

TEST_F(TrackStatusTest, EveryStatusAndEvent) {
    // Rows are statuses 0 to 5, columns events 2 to 7. Event n is bit n - 1 of the events word, so
    // event 5 is 0x10, and in status 3 it leads to kTable[3][3], status 5.
    constexpr uint32_t kTable[6][6] = {
        {1, 1, 1, 1, 1, 1}, {1, 2, 1, 1, 1, 1}, {1, 0, 3, 2, 2, 2},
        {1, 0, 3, 5, 4, 5}, {1, 0, 3, 4, 4, 5}, {1, 0, 3, 5, 4, 5},
    };
    for (uint32_t status = 0; status < 6; ++status)
        for (int event = 2; event <= 7; ++event) {
            SCOPED_TRACE(testing::Message() << "status " << status << " event " << event);
            SetUp();
            ItSensor& s = steady(4);
            s.trackStatus = status;
            s.events = 1u << (event - 1);
            transSwitchManager(&s);
            EXPECT_EQ(s.trackStatus, kTable[status][event - 2]);
            EXPECT_EQ(s.events, 0u);
        }
}

TEST_F(TrackStatusTest, TheLowestEventBitWins) {
    ItSensor& s = steady(4);
    s.trackStatus = 3;
    // Both bits are set at once. The lower one decides and the whole word is cleared, so the other
    // event is lost, not kept for the next call.
    s.events = IT_EVENT_GO_LOST | IT_EVENT_ROTATION_STILL;
    transSwitchManager(&s);
    EXPECT_EQ(s.trackStatus, 1u);
    EXPECT_EQ(s.events, 0u) << "the rotation-still bit is discarded";
    s.trackStatus = 2;
    s.events = IT_EVENT_ROTATION_STARTED | IT_EVENT_ROTATION_STILL;
    transSwitchManager(&s);
    EXPECT_EQ(s.trackStatus, 3u);
    s.events = 0x1;   // no event bit
    transSwitchManager(&s);
    EXPECT_EQ(s.trackStatus, 3u);
}

TEST_F(TrackStatusTest, BecomingLostResetsTheKinematics) {
    ItSensor& s = steady(4);
    s.trackStatus = 2;
    s.velocity[0] = 3.0;
    s.acceleration[1] = 2.0;
    s.rangeStatus = 2;
    s.events = IT_EVENT_GO_LOST;
    transSwitchManager(&s);
    EXPECT_EQ(s.trackStatus, 1u);
    EXPECT_EQ(s.velocity[0], 0.0);
    EXPECT_EQ(s.acceleration[1], 0.0);
    EXPECT_EQ(s.rangeStatus, 0u);
    // A loss marks only part of the filter for a reset: flag 10 is set while flag 15 stays clear.
    EXPECT_EQ(s.filter->resetFlags[10], 1);
    EXPECT_EQ(s.filter->resetFlags[15], 0);
}

TEST_F(TrackStatusTest, QuickLossesResetTheBiasesOnTheNextAcquisition) {
    struct Case { const char* name; int losses; double sinceLoss; double suspicion; bool resets; };
    const Case cases[] = {
        {"two quick losses", 2, 1.0, 0.0, false},
        {"three quick losses", 3, 1.0, 0.0, true},
        {"600 s since the loss", 0, 600.5, 0.0, true},
        {"suspicious bias", 0, 1.0, 0.31, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        ItSensor& s = station(2);
        s.mode = 0;
        ASSERT_EQ(ItFilterInit(&s), 1);   // the orientation model reports a loss every time
        ItImu& imu = *s.imu;
        imu.ready = 1;
        // The calibrated bias is 100 and the running one is set to 120 further down, so the final
        // value shows whether the reset took place.
        imu.gyroBiasCal[0] = 100.0;
        s.sampleTime = 10.0;
        for (int i = 0; i < k.losses; ++i) {
            // Each acquisition leaves the suspicion at 0.6, and 0.31 is already enough for a
            // reset. Without clearing it, the next round would reset the biases and spoil the
            // count of quick losses.
            imu.biasSuspicion = 0.0;
            s.stateEnteredTime = s.sampleTime;
            s.events = IT_EVENT_STATE_ENTERED;
            transSwitchManager(&s);
            ASSERT_EQ(s.trackStatus, 2u);
            s.sampleTime += 3.0;   // lost 3 s after the acquisition
            // No event is set here: the filter itself reports the loss.
            transSwitchManager(&s);
            ASSERT_EQ(s.trackStatus, 1u);
            EXPECT_EQ(s.quickLosses, static_cast<uint32_t>(i + 1));
            EXPECT_EQ(s.lossTime, s.sampleTime);
        }
        s.sampleTime += k.sinceLoss;
        imu.biasSuspicion = k.suspicion;
        imu.gyroBias[0] = 120.0;
        s.events = IT_EVENT_STATE_ENTERED;
        transSwitchManager(&s);
        EXPECT_EQ(s.trackStatus, 2u);
        EXPECT_EQ(s.filter->resetFlags[4], k.resets ? 1 : 0);
        EXPECT_EQ(s.filter->resetFlags[13], k.resets ? 1 : 0);
        EXPECT_EQ(imu.gyroBias[0], k.resets ? 100.0 : 120.0);
        EXPECT_EQ(imu.biasSuspicion, 0.6);
        if (k.resets) {
            EXPECT_EQ(s.quickLosses, 0u);
        }
    }
}

// This loss comes 5 s after the state was entered, against 3 s in the quick cases, and it clears
// the two losses already counted.
TEST_F(TrackStatusTest, LateLossesAreNotQuick) {
    ItSensor& s = station(2);
    s.mode = 0;
    ASSERT_EQ(ItFilterInit(&s), 1);
    s.trackStatus = 2;
    s.quickLosses = 2;
    s.stateEnteredTime = 0.0;
    s.sampleTime = 5.0;
    transSwitchManager(&s);
    EXPECT_EQ(s.trackStatus, 1u);
    EXPECT_EQ(s.quickLosses, 0u);
}

TEST_F(TrackStatusTest, TranslationStartsOnTheFourthSample) {
    ItSensor& s = station(11);
    // Negative, so the detector has to compare magnitudes. The event comes once, on the fourth
    // sample in a row, and not again on the fifth and sixth.
    s.acceleration[2] = -0.6;
    for (int k = 1; k <= 6; ++k) {
        // Cleared for each sample so that an event from an earlier one cannot be taken for a new
        // one.
        s.events = 0;
        motionDetect(&s);
        EXPECT_EQ(s.events, k == 4 ? IT_EVENT_TRANSLATION_STARTED : 0u) << k;
    }
    s.acceleration[2] = 0.1;
    for (int k = 1; k <= 5; ++k) {
        s.events = 0;
        motionDetect(&s);
        EXPECT_EQ(s.events, k == 4 ? IT_EVENT_TRANSLATION_STOPPED : 0u) << k;
    }
}

TEST_F(TrackStatusTest, RotationBecomesStillAfterFourSamples) {
    ItSensor& s = station(5);
    for (int k = 1; k <= 5; ++k) {
        s.events = 0;
        motionDetect(&s);
        EXPECT_EQ(s.events, k == 4 ? IT_EVENT_ROTATION_STILL : 0u) << k;
    }
    // The rate was zero so far. A negative value shows that its sign does not matter, and four
    // samples are needed in this direction too.
    s.imu->rate[1] = -0.05;
    for (int k = 1; k <= 5; ++k) {
        s.events = 0;
        motionDetect(&s);
        EXPECT_EQ(s.events, k == 4 ? IT_EVENT_ROTATION_STARTED : 0u) << k;
    }
}

// An IMU at rest whose raw words never change, with raw noise values of 10 counts.
ItImu& restingImu(int i) {
    ItImu& imu = ItImuConst[i];
    for (int c = 0; c < 9; ++c) imu.raw[c] = static_cast<uint16_t>(32768 + 10 * c);
    for (int c = 0; c < 3; ++c) imu.rawNoiseGyro[c] = imu.rawNoiseAccel[c] = 10.0;
    imu.presence = 7;
    return imu;
}

TEST_F(TrackStatusTest, StillTimeGrowsToTenSecondsAndOneMoveResetsIt) {
    ItImu& imu = restingImu(2);
    // 1200 samples of 0.01 s make 12 s, so both times must stop at their ceiling of 10 s.
    for (int k = 0; k < 1200; ++k) updateStillTime(&imu, 2, 2, 0.01);
    EXPECT_EQ(imu.stillTime, 10.0);
    EXPECT_LE(imu.stillCount, 201);
    EXPECT_EQ(imu.rateStillTime, 10.0);
    EXPECT_LE(imu.rateStillCount, 2);
    // The step of 100 counts is well beyond the limit of 3.5 * 10 = 35.
    imu.raw[4] += 100;   // one gyro word far beyond 3.5 noise values
    updateStillTime(&imu, 2, 2, 0.01);
    EXPECT_EQ(imu.stillTime, 0.0);
    EXPECT_EQ(imu.rateStillTime, 0.0);
    // The word keeps its new value, so the sample after the move already counts as still and the
    // time restarts at 0.01 s.
    updateStillTime(&imu, 2, 2, 0.01);
    EXPECT_EQ(imu.stillTime, 0.01);
}

TEST_F(TrackStatusTest, RateStillLimitComparesMagnitudes) {
    for (double rate : {0.0002, -0.0002, 0.0001}) {
        SCOPED_TRACE(rate);
        SetUp();
        ItImu& imu = restingImu(2);
        imu.levelRate[4][0] = rate;
        for (int k = 0; k < 100; ++k) updateStillTime(&imu, 3, 2, 0.01);
        // The first sample takes the references: 99 still samples follow.
        const double expected = std::fabs(rate) > 0.00017453292615513907 ? 0.0 : 0.99;
        EXPECT_NEAR(imu.rateStillTime, expected, 1e-9);
        EXPECT_NEAR(imu.stillTime, 0.99, 1e-9) << "the rate limit is the second measure's only";
    }
}

TEST_F(TrackStatusTest, NavigationChipThresholdsByType) {
    for (uint32_t type : {150u, 22u}) {
        SCOPED_TRACE(type);
        SetUp();
        ItImu& imu = ItImuConst[2];
        for (int k = 0; k < 200; ++k) {
            // The rate alternates around a mean near zero, so each sample is about 0.04 off. The
            // limits are 3.5 * 0.02 = 0.07 for type 150 and 3.5 * 0.01 = 0.035 for type 22, so
            // only type 150 counts as still.
            imu.rate[0] = (k % 2 ? 0.04 : -0.04);
            imu.accel[2] = -9.8;
            navUpdateStillTime(&imu, 2, 2, type, 0.01);
        }
        // 0.04 rad/s around the mean is within 3.5 noise values of 0.02 but not of 0.01.
        EXPECT_EQ(imu.stillTime > 1.0, type == 150);
    }
}

TEST_F(TrackStatusTest, StillMeansPullTheGyroBias) {
    ItImu& imu = restingImu(2);
    // 11 s of rest bring the still time to its ceiling of 10 s, the first factor of d below.
    for (int k = 0; k < 1100; ++k) updateStillTime(&imu, 2, 2, 0.01);
    imu.gyroBias[0] = 32700.0;
    stillTimeGyroBiasUpdate(&imu, 0.5, 0.0);
    // d is 0.5, so the bias must end halfway between 32700 and the still mean.
    const double d = 10.0 * 0.5 / 10.0;
    EXPECT_NEAR(imu.gyroBias[0], (1 - d) * 32700.0 + d * imu.stillMean[0], 1e-9);
    EXPECT_EQ(imu.biasSettled, 1);
}

}  // namespace
