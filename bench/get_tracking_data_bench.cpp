// QVD_GetTrackingData on an open emulated tracker, with nothing new on the line and with one new
// record waiting, beside one bare non-blocking read of the same pseudo-terminal. The emulator
// answers the open and then leaves the line to the benchmark, which writes records itself.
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

    OpenTracker() {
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
        fprintf(f, "port1 = %s\n", path.c_str());
        fclose(f);
        setenv("QVPORTS_INI_DIR", dir, 1);
        setenv("QV_NOLOG", "1", 1);
        handle = QVD_OpenTracker(nullptr, 1, 0, 0);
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

}  // namespace

int main(int argc, char** argv) {
    qvbench::RatioReporter reporter;
    qvbench::runInterleaved(argc, argv, reporter);
    double bare = reporter.times["BareRead"];
    if (bare > 0) {
        printf("QVD_GetTrackingData, no new data:   %.2f x one bare read (target at most 1.5)\n",
               reporter.times["NoNewData"] / bare);
        printf("QVD_GetTrackingData, one new record: %.2f x one bare read\n",
               reporter.times["OneNewRecord"] / bare);
    }
    QVD_CloseTracker(0);
    return 0;
}
