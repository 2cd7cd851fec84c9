// QVD_GetTrackingData on an open emulated tracker, with nothing new on the line and with one new
// record waiting, beside one bare non-blocking read of the same pseudo-terminal. The emulator
// answers the open and then leaves the line to the benchmark, which writes records itself.
// The real path runs from bytes written to the pseudo-terminal to the StationData a data call
// hands out, with 1, 8 and 50 ASCII or binary records waiting per call; it is counted as a
// multiple of the line rate (230,400 bit/s at 8N1: 23,040 bytes/s) and against one bare
// non-blocking read of the same bytes, measured in the same run.
// On a shared machine a single run of each says more about the neighbours than about the call:
// every benchmark runs in short repetitions, interleaved at random with the others', and the
// ratios take each one's fastest repetition.
#include "bench/fastest_runs.h"
#include "qvtrak.h"
#include "sim/precision_commands.h"
#include "sim/precision_tracker.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

struct OpenTracker {
    int master = -1;
    int slave = -1;          // the benchmark's own descriptor of the slave: FIONREAD and bare reads
    int handle = -1;
    std::string record;      // one data record in the tracker's current format
    qvsim::PrecisionTracker emulator;

    // The tracker on the given port number, sending ASCII or binary records.
    explicit OpenTracker(int port = 1, bool binary = false) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) || unlockpt(master)) return;
        std::string path = ptsname(master);
        slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        qvsim::CommandProfile commands;
        qvsim::precisionProfile(4.3f, 3, &emulator.profile(), &commands);
        emulator.profile().recordRate = 0.001;   // no records of its own
        qvsim::PrecisionCommands answers(emulator, commands);
        emulator.attachFd(master);
        char dir[] = "/tmp/qvbench-XXXXXX";
        if (!mkdtemp(dir)) return;
        std::string map = std::string(dir) + "/qvports.ini";
        FILE* f = fopen(map.c_str(), "w");
        if (!f) return;
        fprintf(f, "port%d = %s\n", port, path.c_str());
        fclose(f);
        setenv("QVPORTS_INI_DIR", dir, 1);
        setenv("QV_NOLOG", "1", 1);
        handle = QVD_OpenTracker(nullptr, port, 0, 0);
        if (binary && handle > 0) {
            // The open leaves the tracker in ASCII; switched over, it tells the library so in its
            // status record, which reading the configuration fetches.
            {
                auto guard = emulator.lock();
                emulator.profile().binary = true;
            }
            TrackerInfo info;
            QVD_GetTrackerConfig(handle, &info, 0);
        }
        record = emulator.dataRecord(1, 1.0);
        emulator.stop();   // the descriptor stays open; the benchmark writes from here on
        unlink(map.c_str());
        rmdir(dir);
        StationData data[QVD_MAX_STATIONS];
        for (int i = 0; i < 100; ++i) QVD_GetTrackingData(handle, data);   // drain the line
    }
    void waitUntilWaiting(size_t bytes) const {
        int n = 0;
        for (int i = 0; i < 100000 && (ioctl(slave, FIONREAD, &n) != 0 || n < static_cast<int>(bytes)); ++i)
            std::this_thread::yield();
    }
};

OpenTracker& tracker() {
    static OpenTracker t;
    return t;
}

OpenTracker& trackerSending(bool binary) {
    static OpenTracker ascii(2, false), bin(3, true);
    return binary ? bin : ascii;
}

// Writes count records to the line and waits until the slave sees them all; false when the
// pseudo-terminal would not take them.
bool sendRecords(OpenTracker& t, const std::string& records) {
    if (write(t.master, records.data(), records.size()) != static_cast<ssize_t>(records.size())) return false;
    t.waitUntilWaiting(records.size());
    return true;
}

int waitingBytes(const OpenTracker& t) {
    int n = 0;
    return ioctl(t.slave, FIONREAD, &n) == 0 ? n : -1;
}

using Clock = std::chrono::steady_clock;

// The real path: count records waiting, one QVD_GetTrackingData.
void RealPath(benchmark::State& state, bool binary, int count) {
    OpenTracker& t = trackerSending(binary);
    if (t.handle < 1) {
        state.SkipWithError("no emulated tracker");
        return;
    }
    std::string records;
    for (int i = 0; i < count; ++i) records += t.record;
    StationData data[QVD_MAX_STATIONS];
    int fresh = 0, left = 0;
    for (auto _ : state) {
        if (!sendRecords(t, records)) {
            state.SkipWithError("the pseudo-terminal did not take the records");
            return;
        }
        const auto t0 = Clock::now();
        QVD_GetTrackingData(t.handle, data);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        fresh += data[0].newData;
        if (const int n = waitingBytes(t); n > 0) {   // what one call left: read by the next ones
            left += n;
            for (int i = 0; i < 1000 && waitingBytes(t) > 0; ++i) QVD_GetTrackingData(t.handle, data);
        }
    }
    if (fresh != static_cast<int>(state.iterations())) state.SkipWithError("a call handed out no new record");
    state.counters["bytes"] = static_cast<double>(records.size());
    state.counters["left"] = static_cast<double>(left) / static_cast<double>(state.iterations());
}

// One bare non-blocking read() of the same bytes.
void BareReadOf(benchmark::State& state, bool binary, int count) {
    OpenTracker& t = trackerSending(binary);
    std::string records;
    for (int i = 0; i < count; ++i) records += t.record;
    std::vector<char> buffer(records.size() + 1);
    for (auto _ : state) {
        if (!sendRecords(t, records)) {
            state.SkipWithError("the pseudo-terminal did not take the records");
            return;
        }
        const auto t0 = Clock::now();
        const ssize_t got = read(t.slave, buffer.data(), buffer.size());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (got != static_cast<ssize_t>(records.size())) {
            state.SkipWithError("one read did not return every byte");
            return;
        }
    }
    state.counters["bytes"] = static_cast<double>(records.size());
}

constexpr int kRecordsPerCall[] = {1, 8, 50};
constexpr double kLineRate = 23040.0;   // bytes per second at 230,400 bit/s, 8N1

void BareRead(benchmark::State& state) {
    OpenTracker& t = tracker();
    char buffer[256];
    for (auto _ : state) benchmark::DoNotOptimize(read(t.slave, buffer, sizeof buffer));
}

void NoNewData(benchmark::State& state) {
    OpenTracker& t = tracker();
    if (t.handle < 1) {
        state.SkipWithError("no emulated tracker");
        return;
    }
    StationData data[QVD_MAX_STATIONS];
    for (auto _ : state) benchmark::DoNotOptimize(QVD_GetTrackingData(t.handle, data));
}

void OneNewRecord(benchmark::State& state) {
    OpenTracker& t = tracker();
    if (t.handle < 1) {
        state.SkipWithError("no emulated tracker");
        return;
    }
    StationData data[QVD_MAX_STATIONS];
    int fresh = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (write(t.master, t.record.data(), t.record.size()) != static_cast<ssize_t>(t.record.size()))
            state.SkipWithError("write failed");
        t.waitUntilWaiting(t.record.size());
        state.ResumeTiming();
        QVD_GetTrackingData(t.handle, data);
        fresh += data[0].newData;
    }
    if (fresh != static_cast<int>(state.iterations())) state.SkipWithError("a record was not decoded");
}

using qvbench::measured;

BENCHMARK(BareRead)->Apply(measured);
BENCHMARK(NoNewData)->Apply(measured);
BENCHMARK(OneNewRecord)->Apply(measured);

std::string pathName(const char* what, bool binary, int count) {
    return std::string(what) + (binary ? "/binary/" : "/ascii/") + std::to_string(count);
}

void registerRealPath() {
    for (bool binary : {false, true})
        for (int count : kRecordsPerCall) {
            benchmark::RegisterBenchmark(pathName("RealPath", binary, count).c_str(), RealPath, binary, count)
                ->UseManualTime()
                ->Apply(measured);
            benchmark::RegisterBenchmark(pathName("BareReadOf", binary, count).c_str(), BareReadOf, binary, count)
                ->UseManualTime()
                ->Apply(measured);
        }
}

}  // namespace

int main(int argc, char** argv) {
    registerRealPath();
    qvbench::RatioReporter reporter;
    qvbench::runInterleaved(argc, argv, reporter);
    double bare = reporter.times["BareRead"];
    if (bare > 0) {
        printf("QVD_GetTrackingData, no new data:   %.2f x one bare read (target at most 1.5)\n",
               reporter.times["NoNewData"] / bare);
        printf("QVD_GetTrackingData, one new record: %.2f x one bare read\n",
               reporter.times["OneNewRecord"] / bare);
    }
    printf("\n%-22s %7s %10s %12s %14s %10s\n", "real path", "bytes", "ns/call", "x line rate",
           "x bare read()", "left/call");
    for (bool binary : {false, true})
        for (int n : kRecordsPerCall) {
            const std::string path = pathName("RealPath", binary, n), read = pathName("BareReadOf", binary, n);
            const double ns = reporter.times[path], readNs = reporter.times[read];
            const double size = reporter.counters[path]["bytes"];
            if (ns <= 0 || readNs <= 0) continue;
            printf("%-22s %7.0f %10.0f %12.0f %14.2f %10.0f\n", path.c_str() + 9, size, ns,
                   size / (ns * 1e-9) / kLineRate, ns / readNs, reporter.counters[path]["left"]);
        }
    printf("targets: 1 record at most 2 x one bare read(); 50 records at least 10,000 x the line rate\n");
    QVD_CloseTracker(0);
    return 0;
}
