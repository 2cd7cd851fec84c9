// One 14-item IMU sample reply (items 529-542, sums of four samples) into its record: the
// library's map copy and sample conversion, side by side with a straight-line decoder of the
// same reply written for this one layout. Target: at most 2 times the straight-line decoder.
#include "driver/pull.h"
#include "driver/reply_maps.h"

#include "bench/fastest_runs.h"

#include <stdio.h>
#include <string.h>

namespace {

// Times two decoders on the same synthetic reply and prints the ratio of their times. Both loops
// rebuild the reply with makeReply before decoding, so each figure includes that cost and the
// counter moves on between samples. Library runs the map and conversion code on a configured
// device, while StraightLine keeps its running state in a Straight. Both end by checking the first
// value and the failure count, and main looks the times up by benchmark name.
constexpr int kItems[] = {529, 530, 531, 532, 533, 534, 535, 536, 537, 538, 539, 540, 541, 542};
constexpr int kCount = 14;
constexpr int kSampleCount = 4;
constexpr double kScale = 0.5, kOffset = -10.0, kTick = 0.001;

// The reply data as the device sends it, little-endian; the counter moves on by 5 ticks.
void makeReply(unsigned char* reply, uint16_t counter) {
    for (int i = 0; i < kCount - 1; ++i) {
        uint16_t v = static_cast<uint16_t>(4 * (1000 + 37 * i));
        // Four samples near 0x8000 add up to more than 16 bits can hold, so the stored sum wraps:
        // for i = 6 it is 0x20018, kept as 24.
        if (i >= 6 && i <= 8) v = static_cast<uint16_t>(4 * 0x8000 + 4 * i);
        reply[2 * i] = static_cast<unsigned char>(v);
        reply[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    reply[26] = static_cast<unsigned char>(counter);
    reply[27] = static_cast<unsigned char>(counter >> 8);
}

void Library(benchmark::State& state) {
    static SerDevice device;
    memset(&device, 0, sizeof device);
    if (!serMapBuild(&device, &device.maps.sample, SER_MAP_DATA, kItems, kCount, 0)) {
        state.SkipWithError("no map");
        return;
    }
    SerImuSample& s = device.sample;
    s.channelSelect = 0x7F;
    s.flags = 0x3FF;
    s.sampleCount = kSampleCount;
    s.scale = kScale;
    s.offset = kOffset;
    s.tickPeriod = kTick;
    s.timeReset = 1;
    device.magRecords = 2;
    device.outputMode = SER_MODE_ASYNC_PUSH;
    s.outputPeriod = 0.005;
    unsigned char reply[2 * kCount];
    uint16_t counter = 0;
    ImuDataRecord record;
    for (auto _ : state) {
        makeReply(reply, counter += 5);
        serMapCopy(&device, &device.maps.sample, reply, sizeof reply);
        serConvertImuSample(&device, &record);
        benchmark::DoNotOptimize(record);
    }
    // The first item is sent as 4 * 1000 = 4000, and 4000 * 16 / 4 gives 16000.
    if (record.values[0] != 16000 || device.failures) state.SkipWithError("wrong record");
}

// This one layout decoded by hand, with the same state kept between samples.
struct Straight {
    uint16_t previous = 0;
    bool reset = true;
    double time = 0;
    int magRecords = 2;
    int failures = 0;
};

void StraightLine(benchmark::State& state) {
    Straight st;
    unsigned char reply[2 * kCount];
    uint16_t counter = 0;
    ImuDataRecord record;
    for (auto _ : state) {
        makeReply(reply, counter += 5);
        ImuDataRecord out = {};
        uint16_t raw[kCount];
        for (int i = 0; i < kCount; ++i) raw[i] = static_cast<uint16_t>(reply[2 * i] | reply[2 * i + 1] << 8);
        for (int i = 0; i < 6; ++i) out.values[i] = static_cast<uint16_t>(raw[i] * 16u / kSampleCount);
        // The subtraction works modulo 65536: a stored 24 scales to 96, and 96 - 0x8000 wraps to
        // 32864.
        for (int i = 6; i < 9; ++i) out.values[i] = static_cast<uint16_t>(raw[i] * 16u / kSampleCount - 0x8000u);
        out.derived = static_cast<uint16_t>(raw[9] * 16u / kSampleCount) * kScale + kOffset;
        // Item 9 went into derived, so the items after it move down one place: 10 to 12 fill
        // values 9 to 11.
        for (int i = 10; i < 13; ++i) out.values[i - 1] = raw[i];
        if (st.reset) {
            st.reset = false;
        } else {
            int step = raw[13] - st.previous;
            // The 16-bit counter wraps: from 65535 to 4 the difference is -65531, and adding 65536
            // restores the step of 5.
            if (step < 0) step += 65536;
            st.time += step * kTick;
            // The added 0.1 keeps a quotient just below a whole number from being cut down. A step
            // of 5 gives 1.1, so none is missed; a step of 15 gives 3.1, so two are.
            int missed = static_cast<int>(step * kTick / 0.005 + 0.1) - 1;
            if (missed > 0) st.failures += missed < 20 ? missed : 20;
        }
        st.previous = raw[13];
        out.time = st.time;
        out.flags = 0x3FF;
        // The count starts at 2, so this branch is skipped here; below 2 it would clear bits 6 to
        // 8, turning 0x3FF into 0x23F.
        if (st.magRecords < 2) {
            out.flags &= static_cast<uint16_t>(~0x1C0);
            ++st.magRecords;
        }
        memcpy(&record, &out, sizeof out);
        benchmark::DoNotOptimize(record);
    }
    if (record.values[0] != 16000 || st.failures) state.SkipWithError("wrong record");
}

using qvbench::measured;
BENCHMARK(Library)->Apply(measured);
BENCHMARK(StraightLine)->Apply(measured);

}  // namespace

int main(int argc, char** argv) {
    qvbench::RatioReporter reporter;
    qvbench::runInterleaved(argc, argv, reporter);
    double floor = reporter.times["StraightLine"];
    printf("14-item IMU sample, map copy and conversion: %.1f ns, %.2f x the straight-line decoder "
           "(%.1f ns; target at most 2)\n",
           reporter.times["Library"], floor > 0 ? reporter.times["Library"] / floor : 0.0, floor);
    return 0;
}
