/*
 * Checks the arithmetic behind the output modes with plain numbers, without a bus or a device.
 * serPlanOutputMode turns a context, a requested mode and a rate into a plan: the resolved mode,
 * the base period, the period fitted to the rate, the samples per period and a verdict on the
 * rate. serRegisterValue then covers the last step, dividing a time by a tick and limiting the
 * quotient to what a register holds. Each table row is an independent case, so rows can be added
 * without regard to their order.
 */
#include "driver/output_modes.h"

#include "driver/error_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(OutputModes, ModeAndCycleFromClassFlagsLinksAndDevices) {
    struct Case {
        const char* name;
        // Rows fill this struct by position, so moving or inserting a field in SerOutputContext
        // shifts the meaning of the numbers in the table.
        SerOutputContext context;
        int requested;
        // Requested mode 1 is automatic and resolves to 2, asynchronous, or 3, synchronous. In the
        // table autoSync is 1 only where the shared port brings about mode 3; the row with minis
        // also ends in 3 but leaves it 0.
        int mode, autoSync;
        // Base period and sample count belong together: the synchronous rows pair 1/180 s with 4
        // samples and the longer periods with 3, so a cycle lasts from 22.2 ms (4/180) to 30 ms (3
        // * 0.01). Asynchronous rows carry a count of 0.
        double base;
        int samples;
        double radioFactor;
    };
    // firmware, station type, IMU, mini-tracker and link flags, IMUs, minis, navs, receivers,
    // embedded, shared port, largest radio slot
    const Case cases[] = {
        {"automatic, own port: asynchronous", {20, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}, 1, 2, 0, 1.0 / 180, 0, 1.217},
        {"automatic, shared port: synchronous", {20, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0}, 1, 3, 1, 1.0 / 180, 4, 1.217},
        {"automatic, shared port preferring async", {20, 0, 0x8000, 0, 0, 2, 0, 0, 0, 0, 1, 0}, 1, 2, 0, 1.0 / 180, 0, 1.217},
        {"automatic with minis: synchronous", {20, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0}, 1, 3, 0, 1.0 / 180, 4, 1.217},
        {"automatic embedded with navigation chips", {20, 0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 0}, 1, 2, 0, 1.0 / 180, 0, 1.217},
        {"async, firmware 42 of station type 60", {42, 60, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 2, 2, 0, 1.0 / 120, 0, 1.217},
        {"async, firmware 42 of station type 61", {42, 61, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 2, 2, 0, 1.0 / 180, 0, 1.217},
        {"sync, early radio minis", {20, 0, 0, 0x40000, 0x400, 1, 1, 0, 0, 0, 0, 3}, 3, 3, 0, 0.01, 3, 1.217},
        {"sync, first radio group in slot 3", {20, 0, 0, 0, 0x400, 1, 0, 0, 0, 0, 0, 3}, 3, 3, 0, 1.0 / 110, 3, 1.217},
        {"sync, radio-group minis on shared ports", {20, 0, 0x2000, 0x800, 0, 2, 2, 0, 0, 0, 1, 0}, 3, 3, 0, 0.01, 3, 1.122},
        {"sync, single-channel links", {20, 0, 0, 0, 0x200, 1, 0, 0, 0, 0, 0, 0}, 3, 3, 0, 1.0 / 120, 3, 1.217},
        {"sync, radio-group minis alone", {20, 0, 0, 0x1000, 0, 1, 1, 0, 0, 0, 0, 0}, 3, 3, 0, 1.0 / 120, 3, 1.217},
        {"sync, receivers and fewer minis than IMUs", {20, 0, 0, 0, 0, 2, 1, 0, 4, 0, 0, 0}, 3, 3, 0, 1.0 / 120, 3, 1.217},
        {"sync, receivers, all IMUs minis", {20, 0, 0, 0, 0, 2, 2, 0, 4, 0, 0, 0}, 3, 3, 0, 1.0 / 180, 4, 1.217},
        {"sync, radio group with slot 2", {20, 0, 0, 0, 0x800, 1, 0, 0, 0, 0, 0, 2}, 3, 3, 0, 1.0 / 120, 3, 1.217},
        {"sync, radio group, joystick on a shared port", {20, 0, 0x6000, 0, 0x1000, 1, 0, 0, 0, 0, 0, 1}, 3, 3, 0, 1.0 / 120, 3, 1.217},
        {"sync, radio group in slot 1", {20, 0, 0x2000, 0, 0x1000, 1, 0, 0, 4, 0, 0, 1}, 3, 3, 0, 1.0 / 180, 4, 1.217},
        {"sync, plain bus", {20, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 3, 3, 0, 1.0 / 180, 4, 1.217},
        {"pull", {20, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 1.217},
        {"an unknown mode stays as requested", {20, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 7, 7, 0, 0, 0, 1.217},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerOutputPlan plan;
        // A rate of 0.0 means that none was requested, so the fitted period must equal the base
        // period and the rate result stays SER_RATE_OK.
        serPlanOutputMode(&c.context, c.requested, 0.0, &plan);
        EXPECT_EQ(plan.mode, c.mode);
        EXPECT_EQ(plan.autoSync, c.autoSync);
        EXPECT_DOUBLE_EQ(plan.basePeriod, c.base);
        EXPECT_DOUBLE_EQ(plan.period, c.base);
        EXPECT_EQ(plan.samplesPerPeriod, c.samples);
        EXPECT_DOUBLE_EQ(plan.radioFactor, c.radioFactor);
        EXPECT_EQ(plan.rateResult, SER_RATE_OK);
    }
}

TEST(OutputModes, RatesGivePeriodAndSamplesPerPeriod) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        int mode, receivers;
        double rate;
        double period;
        int samples, result;
    };
    // The requested period is split into k whole base periods and stretched to fit. At 50 Hz, 0.02
    // s holds 3.6 periods of 1/180 s, so k is 3 and the period becomes 0.02 / 3. With receivers
    // the count is int(0.027 / period + 0.1) instead: 4.86 + 0.1 is cut to 4. Asynchronous mode
    // returns the multiple itself, 3/180 s at 60 Hz.
    const Case cases[] = {
        {"sync 60 Hz: three base periods", 3, 0, 60, 1.0 / 180, 3, SER_RATE_OK},
        {"sync 50 Hz: k = 3, the period stretched", 3, 0, 50, 0.02 / 3, 3, SER_RATE_OK},
        {"sync 45 Hz with receivers: 0.027 s cycles", 3, 4, 45, 1.0 / 180, 4, SER_RATE_OK},
        {"sync 1 Hz with receivers: one sample per cycle", 3, 4, 1, 1.0 / 180, 4, SER_RATE_OK},
        {"sync 30 Hz with receivers", 3, 4, 30, 1.0 / 180, 4, SER_RATE_OK},
        {"sync 400 Hz: too high, base period kept", 3, 0, 400, 1.0 / 180, 4, SER_RATE_TOO_HIGH},
        {"infinite rate: too high", 3, 0, inf, 1.0 / 180, 4, SER_RATE_TOO_HIGH},
        {"no rate", 3, 0, 0, 1.0 / 180, 4, SER_RATE_OK},
        {"negative rate: the base period", 3, 0, -60, 1.0 / 180, 4, SER_RATE_OK},
        {"NaN rate: the base period", 3, 0, nan, 1.0 / 180, 4, SER_RATE_OK},
        {"async 60 Hz: three base periods", 2, 0, 60, 3.0 / 180, 0, SER_RATE_OK},
        {"async 1000 Hz: too high", 2, 0, 1000, 1.0 / 180, 0, SER_RATE_TOO_HIGH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerOutputContext context{};
        context.firmware = 20;
        context.imuCount = 1;
        context.miniCount = 1;   // keeps the 4 of 1/180 s cycle with receivers
        context.receiverCount = c.receivers;
        SerOutputPlan plan;
        serPlanOutputMode(&context, c.mode, c.rate, &plan);
        EXPECT_EQ(plan.rateResult, c.result);
        // The fitted period comes out of several divisions, so it is compared with a tolerance
        // that allows for rounding in the last bits.
        EXPECT_NEAR(plan.period, c.period, 1e-15);
        EXPECT_EQ(plan.samplesPerPeriod, c.samples);
    }
    // A rate so low that the step count would overflow an int stays defined.
    SerOutputContext context{};
    SerOutputPlan plan;
    // The step count here would be about 1.8e302, and converting a double outside int's range is
    // undefined in C++. Only a finite period and a positive count are required, not particular
    // values.
    serPlanOutputMode(&context, 3, 1e-300, &plan);
    EXPECT_EQ(plan.rateResult, SER_RATE_OK);
    EXPECT_TRUE(std::isfinite(plan.period));
    EXPECT_GT(plan.samplesPerPeriod, 0);
}

TEST(OutputModes, SingleSampleCyclesWithReceiversAreRefused) {
    SerOutputContext context{};
    context.imuCount = 1;
    context.receiverCount = 2;
    // This flag takes precedence over the rule for receivers with fewer minis than IMUs. That rule
    // would give a base of 1/120 s, and 0.0185 s would then hold two steps and not one.
    context.miniFlags = SER_MINI_FAST_RADIO;   // base 0.01 s
    SerOutputPlan plan;
    // 1 / 0.0185 s: k = 1, so the period is 0.0185 s, and int(0.027 / 0.0185 + 0.1) = 1.
    serPlanOutputMode(&context, 3, 1 / 0.0185, &plan);
    // A refused plan is still filled in, so the count of 1 that led to the refusal can be read
    // from it.
    EXPECT_EQ(plan.samplesPerPeriod, 1);
    EXPECT_EQ(plan.rateResult, SER_RATE_NOT_SUPPORTED);
    // 1 / 0.013 s: period 0.013 s, two samples per cycle.
    serPlanOutputMode(&context, 3, 1 / 0.013, &plan);
    // 0.027 / 0.013 + 0.1 is 2.18, which is cut to 2.
    EXPECT_EQ(plan.samplesPerPeriod, 2);
    EXPECT_EQ(plan.rateResult, SER_RATE_OK);
}

TEST(OutputModes, RegisterValuesRefuseBadDivisorsAndSaturate) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value, divisor;
        int max, ok, stored;
    };
    // The divisor must be finite and positive and the value finite, otherwise the call returns 0.
    // Within those limits an out-of-range quotient is clamped and still counts as a success: -0.01
    // / 0.001 is -10 and stores 0, while 0.01 / 0.00001 is 1000 and stores 255.
    const Case cases[] = {
        {1.0 / 180, 1.0 / 1800, 255, 1, 10},
        {0.01, 0.0001, 255, 1, 100},
        {0.01, 0.00001, 255, 1, 255},      // saturates at one byte
        {0.01, 0.0000001, 65535, 1, 65535},
        {0.01, 0.0, 255, 0, -1},           // a zero tick
        {0.01, -0.001, 255, 0, -1},
        {0.01, nan, 255, 0, -1},
        {0.01, inf, 255, 0, -1},
        {inf, 0.001, 255, 0, -1},
        {-0.01, 0.001, 255, 1, 0},
        {1e300, 1e-300, 255, 1, 255},      // infinite quotient of finite numbers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value / c.divisor);
        // Starting from -1, which no successful call stores, shows that a refusal leaves the
        // output untouched.
        int stored = -1;
        EXPECT_EQ(serRegisterValue(c.value, c.divisor, c.max, &stored), c.ok);
        EXPECT_EQ(stored, c.stored);
    }
}

}  // namespace
