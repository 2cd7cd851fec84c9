/*
 * Builds sample replies byte by byte, runs them through serConvertNavSample and compares the
 * record, return code, gap count and joystick bytes with values worked out by hand. Most checks go
 * through one helper that hands all outputs back together. The sequence state belongs to the
 * caller: tests that keep one state across calls exercise counter wraps, gaps and magnetometer
 * collection, so the order of their steps matters. The table tests start each case from a new
 * state, so their cases are independent.
 */
#include "driver/nav_samples.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

// The data bytes of one sample reply: a lead byte, then words 1-13 little-endian.
std::vector<unsigned char> packet(std::initializer_list<unsigned> words, int extraBytes = 0) {
    // The lead byte puts word n at byte 2n - 1, so 8 words make 17 bytes and 13 words make 27.
    std::vector<unsigned char> data{0x5A};
    for (unsigned w : words) {
        data.push_back(static_cast<unsigned char>(w & 0xFF));
        data.push_back(static_cast<unsigned char>(w >> 8 & 0xFF));
    }
    for (int i = 0; i < extraBytes; ++i) data.push_back(0);
    return data;
}

// Keeps the low 16 bits of the two's complement form, so -1000 becomes 0xFC18 and can be packed as
// an unsigned word.
constexpr unsigned u16(int v) { return static_cast<unsigned>(v) & 0xFFFF; }

struct Converted {
    int result;
    NavDataRecord record;
    int missed;
    NavJoystickBytes joystick;
};

Converted convert(const NavPacketFormat& format, const std::vector<unsigned char>& data,
                  NavSampleState& state, int countGaps = 0) {
    // Zeroed first, so an output the converter leaves untouched reads as 0 instead of garbage.
    Converted c{};
    c.record.contentFlags = -1;   // shows whether the record was written
    c.result = serConvertNavSample(&format, data.data(), static_cast<int>(data.size()), countGaps,
                                   &state, &c.record, &c.missed, &c.joystick);
    return c;
}

TEST(NavConversion, ValuesOfEachPacketKind) {
    // The scales are rounded to float before widening. Plain double literals would differ by far
    // more than the 4 ULPs that EXPECT_DOUBLE_EQ tolerates.
    const double accel = static_cast<double>(3.90625e-5f), rate = static_cast<double>(6.25e-6f);
    const double aux2 = static_cast<double>(0.05f);
    struct Case {
        const char* name;
        NavPacketFormat format;
        std::vector<unsigned char> data;
        int flags;
        double accel0, rate2, mag2, aux1, aux2, time;
        int status;
    };
    // Word 1 holds the counter in its low byte and word 2 adds microseconds: counter 5 at 10 ms
    // plus 250 gives 0.05025 s. In 0xA400 bits 15, 13 and 10 are set, which map to 0x01, 0x04 and
    // 0x20. Types 3 and 4 divide the scaled triads by the period: -2560 * 3.90625e-5 / 0.01 is
    // about -10. In the raw record, 0xF801 keeps 0x801 = 2049, which as a signed 12-bit number is
    // 2049 - 4096 = -2047.
    const Case cases[] = {
        {"type 3, 10 ms: triads over the period",
         {3, 0, 10},
         packet({0x0005, 250, u16(-2560), 0, 0, 0, 0, 1600}),
         NAV_FLAG_INERTIAL, -2560 * accel / 0.01, 1600 * rate / 0.01, 0, 0, 0, 5 * 0.01 + 250e-6, 0},
        {"status bits 15-10 to 0x01-0x20",
         {3, 0, 5},
         packet({0xA400 | 7, 0, 0, 0, 0, 0, 0, 0}),
         NAV_FLAG_INERTIAL, 0, 0, 0, 0, 0, 7 * 0.005, 0x01 | 0x04 | 0x20},
        {"type 4 with auxiliary values",
         {4, 0, 5},
         packet({0x0001, 0, 100, 0, 0, 0, 0, 0, 0, u16(-1000), 300}),
         NAV_FLAG_INERTIAL | NAV_FLAG_AUX, 100 * accel / 0.005, 0, 0, -1000 * 0.0014648, 300 * aux2,
         0.005, 0},
        {"type 4 map without auxiliary words",
         {4, 0, 5},
         packet({0x0001, 0, 0, 0, 0, 0, 0, 0, 0}),
         NAV_FLAG_INERTIAL, 0, 0, 0, 0, 0, 0.005, 0},
        {"custom 415 is converted as type 4",
         {100, 415, 5},
         packet({0x0301, 0, 0, 0, 0, 0, 0, 0, 4000, 0, 0}),
         NAV_FLAG_INERTIAL | NAV_FLAG_AUX | NAV_FLAG_MAG_Z, 0, 0, 1.0, 0, 0, 0.005, 0},
        {"raw record: unscaled triads, 12-bit signed second value",
         {100, NAV_CONFIG_RAW, 5},
         packet({0x0002, 0, u16(-100), 0xF801, 1, 2, 65535, 4, 5, 6, 7, 8, 9}),
         NAV_FLAG_RAW, 1, 6, 9, -100 * 0.0014648, -2047 * aux2, 0.010, 0},
        {"raw record: bits above the low 12 ignored",
         {100, NAV_CONFIG_RAW, 5},
         packet({0x0002, 0, 0, 0x37FF, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         NAV_FLAG_RAW, 0, 0, 0, 0, 2047 * aux2, 0.010, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each case keeps counters and collected magnetometer components from
        // leaking into the next; the 415 case relies on this to report z alone.
        NavSampleState state{};
        Converted got = convert(c.format, c.data, state);
        ASSERT_EQ(got.result, NAV_SAMPLE_CONVERTED);
        EXPECT_EQ(got.record.contentFlags, c.flags);
        EXPECT_DOUBLE_EQ(got.record.accel[0], c.accel0);
        EXPECT_DOUBLE_EQ(got.record.rate[2], c.rate2);
        EXPECT_DOUBLE_EQ(got.record.mag[2], c.mag2);
        EXPECT_DOUBLE_EQ(got.record.aux1, c.aux1);
        EXPECT_DOUBLE_EQ(got.record.aux2, c.aux2);
        EXPECT_DOUBLE_EQ(got.record.time, c.time);
        EXPECT_EQ(got.record.status, c.status);
    }
}

TEST(NavConversion, SequenceWrapsTimeAndMissedSamples) {
    const NavPacketFormat format{3, 0, 10};
    struct Step {
        int counter, countGaps;
        int wraps, missed;
        double time;
    };
    // Missed samples are the counter difference minus one: 251 to 255 gives 3, and 255 to 258 (2
    // after the wrap) gives 2. From 2 to 200 would be 197 but is capped at 20. Time uses 256 *
    // wraps + counter, so the capped step still lands on 456 * 0.01 = 4.56. An equal counter is
    // not a wrap; a smaller one is.
    const Step steps[] = {
        {250, 1, 0, 0, 2.50},      // the first sample of a start counts nothing
        {251, 1, 0, 0, 2.51},
        {255, 1, 0, 3, 2.55},
        {2, 1, 1, 2, 2.58},        // wrapped: 256 + 2
        {2, 1, 1, 0, 2.58},        // a repeated sample is no gap
        {200, 1, 1, 20, 4.56},     // at most 20 per reply
        {210, 0, 1, 0, 4.66},      // not counted after a restart
    };
    NavSampleState state{};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.counter);
        Converted got = convert(format, packet({static_cast<unsigned>(s.counter), 0, 0, 0, 0, 0, 0, 0}),
                                state, s.countGaps);
        // A failure here ends the test, because the later steps build on the state this one
        // leaves.
        ASSERT_EQ(got.result, NAV_SAMPLE_CONVERTED);
        EXPECT_EQ(got.record.sequenceByte, s.counter);
        EXPECT_EQ(got.record.sequenceWraps, s.wraps);
        EXPECT_EQ(got.missed, s.missed);
        EXPECT_NEAR(got.record.time, s.time, 1e-12);
    }
}

TEST(NavConversion, Type4CollectsMagnetometerComponentsUntilZ) {
    const NavPacketFormat format{4, 0, 5};
    struct Step {
        unsigned component;
        int raw;
        int magFlags;              // beyond the inertial and auxiliary flags
        double x, y, z;
    };
    // Raw values scale by 0.00025, so 1000 becomes 0.25. Collected values show in the record at
    // once, but the flags wait for z, which reports the components gathered since the previous z.
    // In the last step x and y keep their old values without flags.
    const Step steps[] = {
        {1, 1000, 0, 0.25, 0, 0},
        {0, 9999, 0, 0.25, 0, 0},                 // no component in this packet
        {2, -2000, 0, 0.25, -0.5, 0},
        {3, 4000, NAV_FLAG_MAG_X | NAV_FLAG_MAG_Y | NAV_FLAG_MAG_Z, 0.25, -0.5, 1.0},
        {3, 400, NAV_FLAG_MAG_Z, 0.25, -0.5, 0.1},   // a new group: only z collected
    };
    NavSampleState state{};
    unsigned counter = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(counter);
        // The component number sits just above the counter byte in word 1; the counter stays below
        // 256 here, so the two cannot overlap.
        Converted got = convert(format, packet({s.component << 8 | counter++, 0, 0, 0, 0, 0, 0, 0, u16(s.raw), 0, 0}),
                                state);
        ASSERT_EQ(got.result, NAV_SAMPLE_CONVERTED);
        EXPECT_EQ(got.record.contentFlags, NAV_FLAG_INERTIAL | NAV_FLAG_AUX | s.magFlags);
        EXPECT_DOUBLE_EQ(got.record.mag[0], s.x);
        EXPECT_DOUBLE_EQ(got.record.mag[1], s.y);
        EXPECT_DOUBLE_EQ(got.record.mag[2], s.z);
    }
}

TEST(NavConversion, Configuration543CarriesJoystickBytes) {
    NavSampleState state{};
    std::vector<unsigned char> data = packet({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The 11 words end at byte 22, so the joystick block takes bytes 23 to 26 and the reply is 27
    // bytes long.
    data.insert(data.end(), {0x81, 12, 250, 0});
    Converted got = convert({100, 543, 5}, data, state);
    ASSERT_EQ(got.result, NAV_SAMPLE_CONVERTED);
    EXPECT_EQ(got.joystick.valid, 1);
    EXPECT_EQ(got.joystick.buttons, 0x81);
    EXPECT_EQ(got.joystick.axis1, 12);
    // 250 has its top bit set, so this also checks that the axis byte is not read as negative.
    EXPECT_EQ(got.joystick.axis2, 250);
    // Other configurations leave the joystick alone.
    got = convert({100, 415, 5}, data, state);
    EXPECT_EQ(got.joystick.valid, 0);
}

TEST(NavConversion, RefusesWithoutWritingTheRecord) {
    struct Case {
        const char* name;
        NavPacketFormat format;
        int bytes;
        int result;
    };
    // The first four cases have 27 bytes, enough even for a raw record, so length cannot be what
    // refuses them. The last two are one byte below the 17 and 27 their formats need.
    const Case cases[] = {
        {"packet type 5", {5, 0, 5}, 27, NAV_SAMPLE_UNSUPPORTED},
        {"custom configuration 32", {100, 32, 5}, 27, NAV_SAMPLE_UNSUPPORTED},
        {"data period 0", {3, 0, 0}, 27, NAV_SAMPLE_NO_PERIOD},
        {"negative data period", {4, 0, -5}, 27, NAV_SAMPLE_NO_PERIOD},
        {"type 3 one byte short", {3, 0, 5}, 16, NAV_SAMPLE_SHORT},
        {"raw record one byte short", {100, NAV_CONFIG_RAW, 5}, 26, NAV_SAMPLE_SHORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NavSampleState state{};
        // The data is all zero, so its counter is 0. Had a refused reply been taken into the
        // sequence after 200, the counter would change and a wrap would be counted, which the
        // checks below would catch.
        state.started = 1;
        state.counter = 200;
        std::vector<unsigned char> data(static_cast<size_t>(c.bytes), 0);
        Converted got = convert(c.format, data, state, 1);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.record.contentFlags, -1);
        EXPECT_EQ(state.counter, 200);   // the sequence state stays where it was
        EXPECT_EQ(state.wraps, 0);
    }
    NavSampleState state{};
    NavDataRecord record{};
    unsigned char data[27] = {};
    EXPECT_EQ(serConvertNavSample(nullptr, data, 27, 0, &state, &record, nullptr, nullptr),
              NAV_SAMPLE_BAD_ARGUMENT);
    // This format is the unsupported type 5, so the result also shows that null data is reported
    // ahead of the packet type.
    EXPECT_EQ(serConvertNavSample(&cases[0].format, nullptr, 27, 0, &state, &record, nullptr, nullptr),
              NAV_SAMPLE_BAD_ARGUMENT);
}

}  // namespace
