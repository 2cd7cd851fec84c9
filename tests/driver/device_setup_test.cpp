/*
 * Checks how a receive window given in seconds becomes a start and a length in ticks, and how
 * window and set-up calls refuse a device or handle they can't use. The plain window tests pass
 * one parameter set and one window to serComputeReceiveWindow, which reads the window as well as
 * writing it, so a second call on the same window merges. The fixture tests expect the same
 * numbers from serSetReceiveWindow, which finds its receivers through the global device and list
 * tables, so those must be filled first.
 */
#include "driver/device_setup.h"
#include "driver/devices.h"
#include "driver/error_text.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string>

namespace {

// push and the period fields stay zero, which makes this the parameter set of a pull receiver.
UrsWindowParams defaultTiming() {
    UrsTimingRecord t;
    serDefaultReceiverTiming(nullptr, &t);
    UrsWindowParams p = {};
    p.tick = t.tick;
    p.delay = t.delay;
    p.startCorrection = t.startCorrection;
    p.endCorrection = t.endCorrection;
    return p;
}

// Only the push fields differ from the pull set, so a row with the same seconds but other bytes
// shows a push rule at work.
UrsWindowParams pushTiming(double period, int samples, int limit) {
    UrsWindowParams p = defaultTiming();
    p.push = 1;
    p.period = period;
    p.samplesPerPeriod = samples;
    p.longLengthLimit = limit;
    return p;
}

TEST(ReceiveWindow, BytesFollowTheTimingAndTheLimitsOfPullAndPushReceivers) {
    struct Case {
        const char* what;
        UrsWindowParams params;
        double start, length;
        // 1 when a push window reaches past its period: 0.01 s is beyond 1/120 s but not beyond
        // 0.02 s. Pull rows expect 0 even for 1e9 s.
        int windowStart, windowLength, beyond;
    };
    const UrsWindowParams pull = defaultTiming();
    // About 98 ticks make 5 ms. A short push window lasts at most half its period: about 195 ticks
    // for 0.02 s and 81 for 1/120 s. With two samples the long window ends at tick 162, one period
    // of 1/120 s, so its length is 162 - 4 = 158; with three it stops at the limit argument.
    const Case cases[] = {
        {"pull", pull, 0.0, 0.01, 4, 201, 0},
        {"pull, end capped at 0.021 s and length at 255", pull, 0.005, 0.02, 101, 255, 0},
        {"pull, start capped at 255", pull, 0.02, 0.001, 255, 26, 0},
        {"negative start keeps its length", pull, -0.01, 0.005, 0, 104, 0},
        {"end before start is an empty window", pull, 0.005, -0.004, 101, 0, 0},
        {"long push window, radio group 1024", pushTiming(1.0 / 120, 3, 193), 0.0, 0.025, 4, 193, 1},
        {"long push window, radio groups 2048 and 4096", pushTiming(1.0 / 120, 3, 225), 0.0, 0.025, 4, 225, 1},
        {"long push window, wired", pushTiming(1.0 / 120, 3, 255), 0.0, 0.025, 4, 255, 1},
        {"long push window ends within the period's samples", pushTiming(1.0 / 120, 2, 255), 0.0, 0.025, 4, 158, 1},
        {"short push window, half a period at most", pushTiming(0.02, 3, 255), 0.0, 0.01, 4, 195, 0},
        {"short push window beyond its period", pushTiming(1.0 / 120, 3, 255), 0.0, 0.01, 4, 81, 1},
        {"short push window, start at 245 and end at 250", pushTiming(0.02, 3, 255), 0.015, 0.005, 245, 5, 0},
        {"huge length", pull, 0.0, 1e9, 4, 255, 0},
        {"NaN start and length", pull, NAN, NAN, 0, 0, 0},
        {"infinite start", pull, INFINITY, 0.01, 255, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A zeroed window counts as not set, so each row gets its own bytes and no merge.
        UrsWindow w = {};
        serComputeReceiveWindow(&c.params, c.start, c.length, &w);
        // The window is marked as set even when it is empty or came from NaN.
        EXPECT_EQ(w.set, 1);
        EXPECT_EQ(w.start, c.windowStart);
        EXPECT_EQ(w.length, c.windowLength);
        EXPECT_EQ(w.beyondPeriod, c.beyond);
    }
}

TEST(ReceiveWindow, MergesWithTheWindowSetBeforeTheStart) {
    const UrsWindowParams pull = defaultTiming();
    UrsWindow w = {};
    serComputeReceiveWindow(&pull, 0.0, 0.01, &w);      // 4, 201
    // The two spans run from 4 to 205 and from 255 to 339. Together they need 335 ticks, more than
    // the 255 a length can hold.
    serComputeReceiveWindow(&pull, 0.015, 0.004, &w);   // alone 255, 84
    EXPECT_EQ(w.start, 4);
    EXPECT_EQ(w.length, 255);

    UrsWindow later = {};
    serComputeReceiveWindow(&pull, 0.005, 0.001, &later);   // 101, 26
    // The later call starts earlier, so the start moves back to 4 while the end stays at 127. The
    // gap between 29 and 101 becomes part of the window.
    serComputeReceiveWindow(&pull, 0.0, 0.001, &later);     // alone 4, 25
    EXPECT_EQ(later.start, 4);
    EXPECT_EQ(later.length, 101 + 26 - 4);
}

// Dividing by such ticks gives infinite, NaN or negative counts, so only the range of the bytes is
// checked, not their values.
TEST(ReceiveWindow, ATickOfZeroGivesBoundedBytes) {
    UrsWindowParams p = defaultTiming();
    for (double tick : {0.0, -5.12e-5, double(NAN), double(INFINITY)}) {
        SCOPED_TRACE(tick);
        p.tick = tick;
        for (int push : {0, 1}) {
            p.push = push;
            p.period = 0.01;
            p.samplesPerPeriod = 3;
            p.longLengthLimit = 255;
            for (double length : {0.01, 0.03}) {
                UrsWindow w = {};
                serComputeReceiveWindow(&p, 0.002, length, &w);
                EXPECT_GE(w.start, 0);
                EXPECT_LE(w.start, 255);
                EXPECT_GE(w.length, 0);
                EXPECT_LE(w.length, 255);
            }
        }
    }
}

class ReceiverList : public ::testing::Test {
protected:
    void SetUp() override {
        serResetLists();
        serDeviceCount = 1;
        SerDevice& d = serDevices[0];
        d.type = SER_KIND_SURM;
        d.outputMode = SER_MODE_PULL;
        serDefaultReceiverTiming(&d, &d.setup.receivers[0].timing);
        serDefaultReceiverTiming(&d, &d.setup.receivers[1].timing);
        d.setup.receivers[1].timing.delay += 0.005;   // about 98 ticks later
        SerDeviceList& urs = serLists[SER_LIST_URS];
        urs.devices[0] = &d;
        urs.deviceCount = 1;
        // Sub-indices count from 1 while the receivers array counts from 0, so handle 2 belongs to
        // receivers[1].
        for (int sub = 1; sub <= 2; ++sub) {
            SerHandle& h = urs.handles[sub - 1];
            h.magic = SER_HANDLE_MAGIC;
            h.kind = SER_KIND_SURM;
            h.device = &d;
            h.subIndex = sub;
        }
        urs.handleCount = 2;
    }
    SerReceiver& receiver(int i) { return serDevices[0].setup.receivers[i]; }
};

TEST_F(ReceiverList, AllReceiversOrOneByItsSubIndex) {
    ASSERT_EQ(serSetReceiveWindow(nullptr, 0.0, 0.01), 1);
    EXPECT_EQ(receiver(0).window.start, 4);
    EXPECT_EQ(receiver(0).window.length, 201);
    EXPECT_EQ(receiver(1).window.start, 101);
    EXPECT_EQ(receiver(1).window.length, 202);

    // Without clearing, the windows of the first call would still be set and the check on receiver
    // 0 would prove nothing.
    receiver(0).window = {};
    receiver(1).window = {};
    ASSERT_EQ(serSetReceiveWindow(&serLists[SER_LIST_URS].handles[1], 0.0, 0.01), 1);
    EXPECT_EQ(receiver(0).window.set, 0);
    EXPECT_EQ(receiver(1).window.set, 1);
}

TEST_F(ReceiverList, RefusesOtherHandlesAndAnEmptyList) {
    // A copy that differs only in its kind, so the kind alone causes the refusal.
    SerHandle hub = serLists[SER_LIST_URS].handles[0];
    hub.kind = SER_KIND_HUB;
    EXPECT_EQ(serSetReceiveWindow(&hub, 0.0, 0.01), 0);
    EXPECT_STREQ(serGetLastError(), "Can't set window for URM with supplied handle");

    // The device itself is still there; a list without handles is enough to refuse.
    serLists[SER_LIST_URS].handleCount = 0;
    EXPECT_EQ(serSetReceiveWindow(nullptr, 0.0, 0.01), 0);
    EXPECT_STREQ(serGetLastError(), "Failed to get device list for URMs: No devices available");
    EXPECT_EQ(receiver(0).window.set, 0);
}

}  // namespace

namespace {

TEST(SetUp, NoDeviceIsRefusedByEveryFunction) {
    const int items[] = {529};
    serClearErrors();
    EXPECT_EQ(serSetupImu(nullptr, nullptr, items, 1), 0);
    EXPECT_STREQ(serGetLastError(), "Null device handle");
    EXPECT_EQ(serSetupReceiver(nullptr, 1, nullptr, nullptr, 0), 0);
    EXPECT_EQ(serSetupCamera(nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(serSetupPsec(nullptr, nullptr), 0);
    EXPECT_EQ(serSetupJoystick(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(serSetupNav(nullptr, nullptr), 0);
    // A device that exists but has no port set up is refused just like a null one.
    SerDevice portless = {};
    EXPECT_EQ(serSetupNav(&portless, nullptr), 0);
    EXPECT_EQ(serSetupImu(&portless, nullptr, items, 1), 0);
}

}  // namespace
