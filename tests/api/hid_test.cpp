/*
 * Exercises the HID layer's open, read, close and decode calls directly on entries of the global
 * trackerTable, with no device attached. Opening must return 0 without printing, closing must
 * clear a device number it accepts and refuse others, and decoding must turn raw report bytes into
 * the first station's state. The tests write the entries in place and expect the fields they leave
 * alone to start at zero.
 */
#include "api/hid/hid.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(Hid, FindsNoDeviceAndClaimsNothing) {
    TrackerRecord& t = trackerTable[0];
    // The layer is built: its version is the one the library expects, so no call warns.
    EXPECT_STREQ(ihidGetVersion(), "1.1");
    EXPECT_EQ(std::strlen(ihidGetBuildTime()), 20u);
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        CaptureStdout();
        EXPECT_EQ(HID_OpenDevice(&t), 0);
        EXPECT_EQ(GetCapturedStdout(), "");
    }
    EXPECT_EQ(t.hidDevice, 0);
    EXPECT_EQ(t.hardware.family, 0);
    EXPECT_EQ(t.hardware.model, 0);
    EXPECT_EQ(HID_GetRecord(&t), 0);
    EXPECT_EQ(HID_OpenDevice(nullptr), 0);
}

TEST(Hid, CloseReleasesOnlyARecordThatHoldsADevice) {
    TrackerRecord& t = trackerTable[1];
    EXPECT_EQ(HID_CloseDevice(&t), 0);
    // Planted by hand, since no open supplies a number here; the close after next returns 0
    // because this one was cleared.
    t.hidDevice = 3;
    EXPECT_EQ(HID_CloseDevice(&t), 1);
    EXPECT_EQ(t.hidDevice, 0);
    EXPECT_EQ(HID_CloseDevice(&t), 0);
    t.hidDevice = 129;   // not a device number of the table
    EXPECT_EQ(HID_CloseDevice(&t), 0);
    HID_CloseAll();
}

TEST(Hid, RecordsDecodeIntoStationOneWithTheHeadingOffset) {
    TrackerRecord& t = trackerTable[0];
    StationRecord& s = t.stations[0];
    s.headingOffset = 10.0f;
    s.state.position[1] = 2.0f;
    s.state.orientation[3] = 0.5f;
    // yaw 16384, pitch -8192, roll 0x8000 (most negative), little-endian at bytes 5-10
    const unsigned char report[] = {0, 0, 0, 0, 0, 0x00, 0x40, 0x00, 0xE0, 0x00, 0x80};
    std::memcpy(t.frame, report, sizeof report);
    HID_decodeRecord(&t);
    // A count is worth 180/32768 degrees. Yaw 16384 is 90, negated, less the offset of 10: -100.
    // Pitch keeps its sign; roll -180 is negated to 180.
    EXPECT_FLOAT_EQ(s.state.orientation[0], -100.0f);
    EXPECT_FLOAT_EQ(s.state.orientation[1], -45.0f);
    EXPECT_FLOAT_EQ(s.state.orientation[2], 180.0f);
    EXPECT_EQ(s.state.orientation[3], 0.5f);
    // The position set above is cleared, while the fourth orientation value survives.
    EXPECT_EQ(s.state.position[1], 0.0f);
    EXPECT_EQ(s.state.newData, 1);
    EXPECT_EQ(t.stations[1].state.newData, 0);
}

}  // namespace
