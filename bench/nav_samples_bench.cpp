// The navigation conversion of one packet of each kind (type 3, type 4, the raw record of
// packet type 100) through the library, beside a straight-line decoder of the same packet
// written here: fixed offsets, the scales inline, no kind look-up and no sequence state beyond
// the counter.
#include "bench/fastest_runs.h"
#include "driver/nav_samples.h"

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

// Times the conversion of three packet kinds by the library and by a hand-written decoder, then
// prints one ratio for each kind. makePacket builds a packet with fixed contents, and each
// benchmark gets its own copy, in which only the counter byte changes from one pass to the next.
// The library keeps its sequence state in a NavSampleState that is reset once before the loop;
// straightLine keeps the same kind of state in local variables. The names passed to ratio in main
// must match the registered benchmark functions, since the times are looked up by them.
struct Packet {
    NavPacketFormat format;
    unsigned char data[32];
    int length;
};

// Words count from 1 and lie low byte first behind the lead byte, so word w fills bytes 2w - 1 and
// 2w. The longest packet here, 13 words, takes 27 of the 32 bytes.
Packet makePacket(int packetType, uint32_t config, int words) {
    Packet p{};
    p.format = {packetType, config, 5};
    p.data[0] = 0x5A;
    for (int w = 1; w <= words; ++w) {
        // Word 1 has the counter in its low byte and 3 in its high byte, which straightLine reads
        // as the component number for type 4. The other words stay below 0x8000, so they are
        // positive when read as signed.
        unsigned value = w == 1 ? 0x0301u : 0x1000u + static_cast<unsigned>(w) * 77;
        p.data[2 * w - 1] = static_cast<unsigned char>(value & 0xFF);
        p.data[2 * w] = static_cast<unsigned char>(value >> 8);
    }
    p.length = 1 + 2 * words;
    return p;
}

void library(benchmark::State& state, Packet p) {
    NavSampleState s;
    serResetNavSample(&s);
    NavDataRecord record;
    int missed = 0;
    for (auto _ : state) {
        // The counter advances as a stream's does.
        p.data[1] = static_cast<unsigned char>(p.data[1] + 1);
        int result = serConvertNavSample(&p.format, p.data, p.length, 1, &s, &record, &missed, nullptr);
        if (result != NAV_SAMPLE_CONVERTED) state.SkipWithError("not converted");
        benchmark::DoNotOptimize(record);
        benchmark::DoNotOptimize(missed);
    }
}

// n starts at 1, as in makePacket; n = 0 would read the byte before the packet.
inline int w16(const unsigned char* d, int n) { return d[2 * n - 1] | d[2 * n] << 8; }
inline int s16(const unsigned char* d, int n) { return static_cast<int16_t>(w16(d, n)); }

void straightLine(benchmark::State& state, Packet p, int kind) {
    NavDataRecord record;
    int previous = 0, wraps = 0, missed = 0;
    double mag[3] = {};
    for (auto _ : state) {
        p.data[1] = static_cast<unsigned char>(p.data[1] + 1);
        const unsigned char* d = p.data;
        const double period = p.format.dataPeriod / 1000.0;
        const int status = w16(d, 1), counter = status & 0xFF;
        // A counter lower than the last one has wrapped. With a period of 0.005 s, going from 255
        // to 0 raises wraps to 1 and moves the counter part of the time from 1.275 to 1.28 s.
        if (counter < previous) ++wraps;
        missed = counter - previous - 1;
        previous = counter;
        memset(&record, 0, sizeof record);
        record.sequenceByte = counter;
        record.sequenceWraps = wraps;
        record.time = (wraps * 256.0 + counter) * period + w16(d, 2) * 1e-6;
        // Bits 15 to 10 of the status word land mirrored in bits 0 to 5: 0x8000 gives 1 and 0x0400
        // gives 32.
        record.status = (status >> 15 & 1) | (status >> 13 & 2) | (status >> 11 & 4) |
                        (status >> 9 & 8) | (status >> 7 & 16) | (status >> 5 & 32);
        if (kind == 100) {
            record.contentFlags = 0x3700;
            record.aux1 = s16(d, 3) * 0.0014648;
            // Only the low 12 bits are used, as a signed number: 0x800 becomes -2048 and 0xFFF
            // becomes -1.
            int low = w16(d, 4) & 0xFFF;
            record.aux2 = (low >= 0x800 ? low - 0x1000 : low) * static_cast<double>(0.05f);
            record.accel[0] = w16(d, 5), record.accel[1] = w16(d, 6), record.accel[2] = w16(d, 7);
            record.rate[0] = w16(d, 8), record.rate[1] = w16(d, 9), record.rate[2] = w16(d, 10);
            record.mag[0] = w16(d, 11), record.mag[1] = w16(d, 12), record.mag[2] = w16(d, 13);
        } else {
            record.contentFlags = 1;
            // Both constants are rounded to float before they are widened, so double literals
            // would give slightly different products. At a period of 0.005 s, a is about 0.0078125
            // and g about 0.00125.
            const double a = static_cast<double>(3.90625e-5f) / period;
            const double g = static_cast<double>(6.25e-6f) / period;
            record.accel[0] = s16(d, 3) * a, record.accel[1] = s16(d, 4) * a, record.accel[2] = s16(d, 5) * a;
            record.rate[0] = s16(d, 6) * g, record.rate[1] = s16(d, 7) * g, record.rate[2] = s16(d, 8) * g;
            if (kind == 4) {
                // A packet brings at most one component, numbered 1 to 3, and 0 means none. mag
                // lives outside the loop so that the other two keep their last values. Here the
                // number is 3, and word 9, which is 4789, puts 1.19725 into mag[2].
                int component = status >> 8 & 3;
                if (component) mag[component - 1] = s16(d, 9) / 1000.0 * 0.25;
                record.contentFlags |= 0x3000 | (component == 3 ? 0x70 : 0);
                record.aux1 = s16(d, 10) * 0.0014648;
                record.aux2 = s16(d, 11) * static_cast<double>(0.05f);
            }
            record.mag[0] = mag[0], record.mag[1] = mag[1], record.mag[2] = mag[2];
        }
        benchmark::DoNotOptimize(record);
        benchmark::DoNotOptimize(missed);
    }
}

void Type3Library(benchmark::State& s) { library(s, makePacket(3, 0, 8)); }
void Type3StraightLine(benchmark::State& s) { straightLine(s, makePacket(3, 0, 8), 3); }
void Type4Library(benchmark::State& s) { library(s, makePacket(4, 0, 11)); }
void Type4StraightLine(benchmark::State& s) { straightLine(s, makePacket(4, 0, 11), 4); }
void Type100Library(benchmark::State& s) { library(s, makePacket(100, NAV_CONFIG_RAW, 13)); }
void Type100StraightLine(benchmark::State& s) { straightLine(s, makePacket(100, NAV_CONFIG_RAW, 13), 100); }

using qvbench::measured;

BENCHMARK(Type3Library)->Apply(measured);
BENCHMARK(Type3StraightLine)->Apply(measured);
BENCHMARK(Type4Library)->Apply(measured);
BENCHMARK(Type4StraightLine)->Apply(measured);
BENCHMARK(Type100Library)->Apply(measured);
BENCHMARK(Type100StraightLine)->Apply(measured);

}  // namespace

int main(int argc, char** argv) {
    qvbench::RatioReporter reporter;
    qvbench::runInterleaved(argc, argv, reporter);
    auto ratio = [&](const char* library, const char* minimal) {
        // A baseline without a positive time yields 0.0 instead of a division by zero.
        double floor = reporter.times[minimal];
        return floor > 0 ? reporter.times[library] / floor : 0.0;
    };
    printf("type 3:   %.2f x the straight-line decoder (target at most 2)\n",
           ratio("Type3Library", "Type3StraightLine"));
    printf("type 4:   %.2f x the straight-line decoder (target at most 2)\n",
           ratio("Type4Library", "Type4StraightLine"));
    printf("type 100: %.2f x the straight-line decoder (target at most 2)\n",
           ratio("Type100Library", "Type100StraightLine"));
    return 0;
}
