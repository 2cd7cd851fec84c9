// Framing and decoding records of the default output list (position, Euler angles, tracking
// status, line end: 2, 4, 40, 1) in ASCII and binary form, as bytes per second and as a
// multiple of a 230,400 bit/s line (28,800 bytes per second, counting no start or stop bits).
#include "api/precision/record_framing.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Measures how fast a byte stream of records is framed and decoded, once as text and once as
// binary. stream builds all the bytes before timing starts, and tracker sets up the first table
// entry to expect that layout, so the two must agree on the mode, the stations and the field
// order. frameAndDecode feeds the whole stream to the framer in each iteration, then checks the
// tracker's record counts and derives the rates.
constexpr double kLineBytesPerSecond = 230400.0 / 8;
constexpr int kRecords = 2000;

void putFloat(std::string& s, float v) {
    char b[4];
    // The bytes go out in the host's own order, with no conversion.
    memcpy(b, &v, 4);
    s.append(b, 4);
}

// kRecords records of two stations with changing values.
std::string stream(bool binary) {
    std::string s;
    char buf[64];
    // An ASCII record takes 3 + 6 * 7 + 4 + 2 = 51 bytes and a binary one 3 + 24 + 1 + 2 = 30.
    // Since the stream ends on a whole record, it can be fed again from the start.
    for (int i = 0; i < kRecords; ++i) {
        int station = 1 + i % 2;
        float v[6] = {12.5f + i % 100, -3.25f - i % 37, 100.0f, (i % 360) - 180.0f, 10.5f, -5.25f};
        s += '0';
        s += static_cast<char>('0' + station);
        s += ' ';
        if (binary) {
            for (float f : v) putFloat(s, f);
            s += static_cast<char>(i % 4 + 3);
        } else {
            for (float f : v) {
                snprintf(buf, sizeof buf, "%7.2f", f);
                s += buf;
            }
            snprintf(buf, sizeof buf, "%4d", i % 4 + 3);
            s += buf;
        }
        s += "\r\n";
    }
    return s;
}

TrackerRecord* tracker(bool binary) {
    initTrackerTable();
    TrackerRecord* t = &trackerTable[0];
    t->open = 1;
    t->hardware.family = QVD_FAMILY_PRECISION;
    t->hardware.model = QVD_MODEL_QV400;
    t->hardware.interfaceKind = QVD_INTERFACE_SERIAL;
    t->hardware.maxStations = 2;
    t->binaryMode = binary;
    t->centimetreUnits = 1;
    for (StationRecord& st : t->stations) {
        for (int i = 0; i < STATION_OUTPUT_LIST_SIZE; ++i) st.outputList[i] = -1;
        // The order has to follow the fields as stream writes them; the entries after these four
        // stay at -1.
        const int list[] = {2, 4, 40, 1};
        for (int i = 0; i < 4; ++i) st.outputList[i] = list[i];
    }
    return t;
}

void frameAndDecode(benchmark::State& state, bool binary) {
    TrackerRecord* t = tracker(binary);
    const std::string bytes = stream(binary);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const int n = static_cast<int>(bytes.size());
    for (auto _ : state) {
        itComFrameBytes(t, data, n);
        benchmark::ClobberMemory();
    }
    // Equal counts would also hold if no record had been framed at all, hence the second test.
    if (t->goodRecordCount != t->recordCount || t->recordCount == 0)
        state.SkipWithError("records were not decoded");
    const double total = static_cast<double>(state.iterations()) * n;
    state.SetBytesProcessed(static_cast<int64_t>(total));
    state.counters["records"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kRecords, benchmark::Counter::kIsRate);
    // One ASCII iteration is 102,000 bytes, about 3.54 s of line time; the rate flag divides the
    // sum by the elapsed time.
    state.counters["x_line_rate"] =
        benchmark::Counter(total / kLineBytesPerSecond, benchmark::Counter::kIsRate);
}

void BM_FrameDecodeAscii(benchmark::State& state) { frameAndDecode(state, false); }
void BM_FrameDecodeBinary(benchmark::State& state) { frameAndDecode(state, true); }

}  // namespace

BENCHMARK(BM_FrameDecodeAscii);
BENCHMARK(BM_FrameDecodeBinary);
