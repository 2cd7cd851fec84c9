/*
 * Passes hand-made raw samples to serConvertImuSample and checks the records, with no port or bus
 * involved. imuWith() builds a device record, and each test then sets the raw words, counter or
 * mode it is about. The conversion also changes the device: running time, failures, the restart
 * mark and magRecords carry over to the next call, so the order of calls matters. The raw words
 * stay as they are.
 */
#include "driver/pull.h"

#include "base/timebase.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

// Items are appended in the given order. With scale 1 and offset 0 the derived value is not
// altered further until a test sets its own.
SerDevice imuWith(std::initializer_list<uint16_t> items, unsigned char select, uint16_t flags) {
    SerDevice d{};
    d.outputMode = SER_MODE_PULL;
    for (uint16_t item : items) d.sample.items[d.sample.itemCount++] = item;
    d.sample.channelSelect = select;
    d.sample.flags = flags;
    d.sample.scale = 1.0;
    d.magRecords = 2;   // past the start: magnetometer bits pass
    return d;
}

// One raw word in, one record word (or the derived value) out.
TEST(ImuSampleConversion, ValuesAreScaledInThirtyTwoBitsAndKeepTheLowSixteen) {
    struct Case {
        const char* what;
        uint16_t item;
        int sampleCount;
        uint16_t raw;
        // Items 529 to 537 fill values 0 to 8. Item 538 is the derived value and takes no place
        // there, so 541 lands at 11.
        int index;          // record value, or -1 for the derived value
        double expected;
    };
    // A sum is multiplied by 16 / count: 1000 x 4 = 4000, and 0x1001 x 16 = 0x10010, of which
    // 0x0010 remains. Magnetometer words then lose 0x8000, after the scaling: 0x1001 x 8 = 0x8008
    // gives 0x0008. The last case is 100 x 2 x 0.5 - 10 = 90.
    const Case cases[] = {
        {"sum of 4 samples", 529, 4, 1000, 0, 4000},
        {"count 16 is not a sum", 530, 16, 1000, 1, 1000},
        {"count 0 is not a sum", 531, 0, 1000, 2, 1000},
        {"a sum of one overflows into the low bits", 532, 1, 0x1001, 3, 0x0010},
        {"magnetometer centre", 535, 0, 0x8000, 6, 0},
        {"magnetometer below centre", 537, 0, 0x7FFF, 8, 0xFFFF},
        {"magnetometer sum of 2", 536, 2, 0x1001, 7, 0x0008},
        {"items 539-541 are copied", 541, 4, 1234, 11, 1234},
        {"derived 100 x 0.5 - 10", 538, 0, 100, -1, 40.0},
        {"derived from the sum", 538, 8, 100, -1, 90.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerDevice d = imuWith({c.item}, 0x3F, 0x3FF);
        d.sample.sampleCount = c.sampleCount;
        d.sample.scale = 0.5;
        d.sample.offset = -10;
        if (c.index < 0)
            d.sample.derivedWord = c.raw;
        else
            d.imu.values[c.index] = c.raw;
        ImuDataRecord r{};
        ASSERT_EQ(serConvertImuSample(&d, &r), 1);
        if (c.index < 0)
            EXPECT_DOUBLE_EQ(r.derived, c.expected);
        else
            EXPECT_EQ(r.values[c.index], c.expected);
        EXPECT_EQ(r.flags, 0x3FF);
        // The device keeps its raw sample: a second conversion gives the same record.
        ImuDataRecord again{};
        ASSERT_EQ(serConvertImuSample(&d, &again), 1);
        // The derived case has no index, so it compares word 0 instead.
        EXPECT_EQ(again.values[c.index < 0 ? 0 : c.index], r.values[c.index < 0 ? 0 : c.index]);
        EXPECT_DOUBLE_EQ(again.derived, r.derived);
    }
}

// A run of counter values through one device: the running time, the failures and the results.
TEST(ImuSampleConversion, CounterSequences) {
    struct Case {
        const char* what;
        int mode;
        bool rejectBackwards;
        bool restart;
        std::vector<uint16_t> counters;   // the first only starts the count (time reset)
        double ticks;                     // running time in ticks after the last
        int failures;
        int lastResult;
    };
    // Steps are taken modulo 65536: 65530 to 4 is 10, and 100 to 90 is 65526. One output period is
    // 0.005 / 0.001 = 5 ticks, so 15 ticks are three periods with two samples missed. A step of
    // 500 would miss 99 but counts 20, hence 40 for two such steps.
    const Case cases[] = {
        {"wrap from 65530 to 4", SER_MODE_PULL, false, false, {65530, 4}, 10, 0, 1},
        {"steps add up", SER_MODE_PULL, false, false, {100, 110, 130}, 30, 0, 1},
        {"backwards wraps in pull", SER_MODE_PULL, true, false, {100, 90}, 65526, 0, 1},
        {"backwards wraps in synchronous push with device stamps", SER_MODE_SYNC_PUSH, false, false, {100, 90}, 65526, 0, 1},
        {"backwards rejected in synchronous push without device stamps", SER_MODE_SYNC_PUSH, true,
         false, {100, 90}, 0, 0, 0},
        {"one output period is no miss", SER_MODE_ASYNC_PUSH, false, false, {0, 5, 10}, 10, 0, 1},
        {"three periods miss two", SER_MODE_ASYNC_PUSH, false, false, {0, 15}, 15, 2, 1},
        {"misses count at most 20 per step", SER_MODE_ASYNC_PUSH, false, false, {0, 500, 1000}, 1000, 40, 1},
        {"the restart step counts none", SER_MODE_ASYNC_PUSH, false, true, {0, 500, 515}, 515, 2, 1},
        {"no misses counted in pull", SER_MODE_PULL, false, false, {0, 500}, 500, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerDevice d = imuWith({529, 542}, 0x41, 0x003);
        d.outputMode = c.mode;
        d.sample.rejectBackwards = c.rejectBackwards;
        d.sample.restart = c.restart;
        d.sample.tickPeriod = 0.001;
        d.sample.outputPeriod = 0.005;
        d.sample.timeReset = 1;
        d.sample.runningTime = 0;
        int result = -1;
        ImuDataRecord r{};
        // All counters go through the same device, because each step is measured from the counter
        // before it.
        for (uint16_t counter : c.counters) {
            d.sample.counter = counter;
            result = serConvertImuSample(&d, &r);
        }
        EXPECT_EQ(result, c.lastResult);
        EXPECT_NEAR(d.sample.runningTime, c.ticks * 0.001, 1e-9);
        // A rejected sample gives no record time to compare; its running time, checked above, must
        // not have moved.
        if (result == 1) {
            EXPECT_NEAR(r.time, c.ticks * 0.001, 1e-9);
        }
        EXPECT_EQ(d.failures, c.failures);
        EXPECT_EQ(d.sample.restart, 0);
    }
}

TEST(ImuSampleConversion, MagnetometerBitsWaitForTheThirdRecordAfterAStart) {
    // Flags 0x1C0 are the three magnetometer bits. Held back, they leave 0x003 of 0x1C3.
    SerDevice d = imuWith({529, 535, 536, 537}, 0x09, 0x1C3);
    d.magRecords = 0;
    ImuDataRecord r{};
    // magRecords starts at 0 and is advanced by the conversion itself, so the same device has to
    // be used for all three records.
    for (int record = 1; record <= 3; record++) {
        SCOPED_TRACE(record);
        ASSERT_EQ(serConvertImuSample(&d, &r), 1);
        EXPECT_EQ(r.flags, record < 3 ? 0x003 : 0x1C3);
    }
    // Without magnetometer items nothing is held back or counted.
    SerDevice plain = imuWith({529, 530}, 0x01, 0x003);
    plain.magRecords = 0;
    ASSERT_EQ(serConvertImuSample(&plain, &r), 1);
    EXPECT_EQ(r.flags, 0x003);
    EXPECT_EQ(plain.magRecords, 0);
}

// A constant time lets the test compare the record's time exactly.
double fixedNow() { return 123.25; }

TEST(ImuSampleConversion, TimeWithoutACounterItem) {
    // The hooks are global to the process and are put back after the pull part. The push part
    // takes its time from the running time instead.
    TimeSourceHooks saved = timeSourceHooks;
    timeSourceHooks.currentTime = fixedNow;
    SerDevice d = imuWith({529}, 0x01, 0x003);
    ImuDataRecord r{};
    ASSERT_EQ(serConvertImuSample(&d, &r), 1);
    EXPECT_EQ(r.time, 123.25);   // pull: the library time now
    timeSourceHooks = saved;

    // Push: the running time, which then moves on by one output period.
    d.outputMode = SER_MODE_SYNC_PUSH;
    d.sample.runningTime = 2.0;
    d.sample.outputPeriod = 0.01;
    // The record gets the running time before it advances: 2.0 first, then 2.0 + 0.01.
    ASSERT_EQ(serConvertImuSample(&d, &r), 1);
    EXPECT_EQ(r.time, 2.0);
    ASSERT_EQ(serConvertImuSample(&d, &r), 1);
    EXPECT_DOUBLE_EQ(r.time, 2.01);
    for (uint8_t b : r.unused) EXPECT_EQ(b, 0);
    EXPECT_EQ(serConvertImuSample(nullptr, &r), 0);
    EXPECT_EQ(serConvertImuSample(&d, nullptr), 0);
}

}  // namespace
