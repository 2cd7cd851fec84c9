/*
 * Covers the driver's pure calculations: threshold voltages, beacon numbers, joystick axes, the
 * CRC of bus replies and the name and version texts. None of them needs a device, so tables of
 * inputs and results are enough. The tables concentrate on the ends of the ranges, because the
 * results go into single bytes or fixed bit masks.
 */
#include "driver/dev_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(DriverUtils, ThresholdVoltagesAndDacCountsConvertBothWays) {
    struct Case { int millivolts; int counts; };
    // The scale runs from 41 mV at 0 counts to 248 mV at 255 counts. Voltages outside it are held
    // at the ends, so 0 mV gives 0 and 300 mV gives 255.
    const Case toCounts[] = {{0, 0}, {100, 72}, {145, 128}, {300, 255}, {-500, 0}, {100000, 255}};
    for (const Case& c : toCounts) {
        SCOPED_TRACE(c.millivolts);
        EXPECT_EQ(ursDacMvToCounts(c.millivolts), c.counts);
    }
    // The fields keep their order, so here the second value is the input and the first the
    // expected result. The counts -1 and 300 are clamped before the conversion.
    const Case toMillivolts[] = {{41, 0}, {41, -1}, {145, 128}, {248, 255}, {248, 300}};
    for (const Case& c : toMillivolts) {
        SCOPED_TRACE(c.counts);
        EXPECT_EQ(ursCountsToDacMv(c.counts), c.millivolts);
    }
}

TEST(DriverUtils, BeaconNumbersAndMasksConvertBothWays) {
    // Filled with ones to show that the call writes all three bytes and does not merely add a bit.
    unsigned char mask[3] = {0xFF, 0xFF, 0xFF};
    int port = 0, hub = 0, group = 0, unit = 0;
    ursDecomposeBeaconID(10213, mask, &port, &hub, &group, &unit);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(hub, 2);
    EXPECT_EQ(group, 1);
    EXPECT_EQ(unit, 3);
    // The bit is 3 * group + unit - 4. For 10213 that is 3 + 3 - 4 = 2, hence 0x04 in the first
    // byte.
    EXPECT_EQ(mask[0], 0x04);
    EXPECT_EQ(mask[1], 0x00);
    EXPECT_EQ(mask[2], 0x00);

    int count = 0, numbers[21] = {};
    ursComposeBeaconId(mask, 1, 2, &count, numbers);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(numbers[0], 10213);

    // Every one of the 21 bits, appended after what the array already holds.
    const unsigned char all[3] = {0xFF, 0xFF, 0xFF};
    int many[1 + 21] = {};
    // The count is both input and output: numbers are appended from that index on, so the entry at
    // index 0 stays.
    count = 1;
    ursComposeBeaconId(all, 3, 1, &count, many);
    ASSERT_EQ(count, 22);
    EXPECT_EQ(many[1], 30111);
    EXPECT_EQ(many[21], 30173);
    for (int i = 1; i <= 21; ++i) {
        unsigned char back[3];
        ursDecomposeBeaconID(many[i], back, nullptr, nullptr, nullptr, nullptr);
        // Puts the three bytes together, lowest first. The numbers come in bit order, so entry i
        // must give bit i - 1; the last, 30173, gives bit 20.
        uint32_t bit = back[0] | back[1] << 8 | back[2] << 16;
        EXPECT_EQ(bit, 1u << (i - 1)) << many[i];
    }

    // A negative count starts at the array's first element, never before it.
    struct Guarded { int before[4]; int numbers[21]; } guarded = {};
    count = -4;
    ursComposeBeaconId(all, 3, 1, &count, guarded.numbers);
    EXPECT_EQ(count, 21);
    EXPECT_EQ(guarded.numbers[0], 30111);
    for (int v : guarded.before) EXPECT_EQ(v, 0);
}

TEST(DriverUtils, BeaconMaskShiftStaysInRangeForAnyNumber) {
    const int numbers[] = {-1, 0, 99, 10299, 2147483647, -2147483647 - 1};
    for (int n : numbers) {
        unsigned char mask[3] = {};
        // The digits of such numbers can lead to a shift below 0 or above 31. The case passes when
        // the call returns; a build with a sanitizer would report a bad shift.
        ursDecomposeBeaconID(n, mask, nullptr, nullptr, nullptr, nullptr);   // no undefined shift
        SUCCEED() << n;
    }
    unsigned char mask[3] = {};
    ursDecomposeBeaconID(10011, mask, nullptr, nullptr, nullptr, nullptr);   // group 1, unit 1
    EXPECT_EQ(mask[0], 0x01);
    ursDecomposeBeaconID(10001, mask, nullptr, nullptr, nullptr, nullptr);   // 1 - 4: bit 29
    // For group 0, unit 1 the formula gives 1 - 4 = -3, which is 29 in five bits. The mask has
    // only 24 bits, so nothing is set.
    EXPECT_EQ(mask[0] | mask[1] | mask[2], 0);
}

TEST(DriverUtils, JoystickAxisCalibration) {
    struct Case { int raw, deadBand; double gain; int value; };
    // The axis is centred on 127. Raw 142 lies 15 above; less the dead band of 5 that is 10, times
    // 2.0 gives 20 and so 147. Raw 200 without a dead band at 0.5 gives 163.5, cut to 163. Results
    // are held between 0 and 255, and a negative gain turns the axis round.
    const Case cases[] = {
        {127 + 5 + 10, 5, 2.0, 147}, {127, 5, 2.0, 127},  {122, 5, 2.0, 127}, {132, 5, 2.0, 127},
        {112, 5, 2.0, 107},          {0, 5, 2.0, 0},      {255, 5, 2.0, 255}, {200, 0, 0.5, 163},
        {0, 0, 1e300, 0},            {255, 0, 1e300, 255}, {255, 0, -3.0, 0},  {0, 0, -3.0, 255},
        // Dead bands and raw values at the ends of the int range stay out of integer overflow.
        {0, 2147483647, 1.0, 127},   {255, -2147483647 - 1, 1.0, 0}, {-2147483647 - 1, 0, 1.0, 0},
        {2147483647, 0, 1.0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.raw << " " << c.deadBand << " " << c.gain);
        EXPECT_EQ(joyAxisCal(c.raw, c.deadBand, c.gain), c.value);
    }
    // NaN fails every comparison, so it needs a defined result of its own before the conversion to
    // an integer.
    EXPECT_EQ(joyAxisCal(200, 0, std::nan("")), 0);
    EXPECT_EQ(joyAxisCal(20, 0, std::nan("")), 0);
}

// One row of the included reference table: the number of bytes, the bytes and their expected CRC.
struct CrcVector {
    int length;
    std::vector<unsigned char> bytes;
    unsigned crc;
};
const CrcVector kCrcVectors[] = {
#include "crc_ref/crc_vectors.inc"
};

TEST(DriverUtils, CrcOfSensorBusReplies) {
    // Two spare bytes at the end take the CRC, which the call writes behind the data before
    // raising the length by 2.
    unsigned char check[11] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    int length = 9;
    addCRC(check, &length);
    EXPECT_EQ(length, 11);
    EXPECT_EQ(check[9], 0xFE);
    EXPECT_EQ(check[10], 0xE8);
    EXPECT_EQ(checkCRC(check, 11), 1);

    unsigned char abc[5] = {'a', 'b', 'c'};
    length = 3;
    addCRC(abc, &length);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(abc[3], 0xCA);
    EXPECT_EQ(abc[4], 0xDB);
    EXPECT_EQ(checkCRC(abc, 5), 1);
    // A single changed bit must make the check fail.
    abc[1] ^= 0x10;
    EXPECT_EQ(checkCRC(abc, 5), 0);
    EXPECT_EQ(sizeof CRC_buffer, 4u);

    for (const CrcVector& v : kCrcVectors) {
        SCOPED_TRACE(v.length);
        std::vector<unsigned char> buffer(v.bytes);
        // The reference rows hold only the data, so room for the CRC is made before the call
        // writes past it.
        buffer.resize(buffer.size() + 2);
        int n = v.length;
        addCRC(buffer.data(), &n);
        ASSERT_EQ(n, v.length + 2);
        // The high byte of the CRC comes first, unlike the other values on this bus.
        EXPECT_EQ(buffer[v.length] << 8 | buffer[v.length + 1], static_cast<int>(v.crc));
        EXPECT_EQ(checkCRC(buffer.data(), n), 1);
        buffer[0] ^= 0x01;
        EXPECT_EQ(checkCRC(buffer.data(), n), 0);
    }
}

TEST(DriverUtils, StationTypeNames) {
    struct Case { int code; const char* name; };
    // Codes without a name still give a text, and its form depends on the range: 80 is shown as
    // cv80, 120 as wr120 and others as the plain number, negative ones included.
    const Case cases[] = {
        {0, "<none>"},          {1, "Triangle"},          {12, "Helmet"},       {22, "Lumicor2+"},
        {59, "Tesselon BT"},    {65, "TQ3 Stylo OEM"},    {75, "Cvx Helmet"},   {99, "Petitor"},
        {104, "Wrx Hand"},      {132, "Pathmite Bluetooth"}, {150, "TQ4"},      {152, "Varn-Sensor"},
        {80, "<unknown cv80>"}, {120, "<unknown wr120>"}, {23, "<unknown 23>"}, {-7, "<unknown -7>"},
        {70 - 1, "<unknown 69>"}, {130 + 3, "<unknown 133>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(stationTypeToString(c.code), c.name);
    }
    // The pointer is kept on purpose across the second call to show that its text changes.
    const char* text = stationTypeToString(1);
    stationTypeToString(2);
    EXPECT_STREQ(text, "Stylus");   // one buffer, overwritten by the next call
}

TEST(DriverUtils, VersionTexts) {
    EXPECT_STREQ(idriverGetVersion(), "1.800");
    const std::string built = idriverGetBuildTime();
    // The date takes 11 characters, the space 1 and the time 8, which makes 20 and puts the first
    // colon at index 14.
    EXPECT_EQ(built.size(), 20u) << built;   // "Nov 12 2012 14:42:37"
    EXPECT_EQ(built[11], ' ');
    EXPECT_EQ(built[14], ':');
}

}  // namespace
