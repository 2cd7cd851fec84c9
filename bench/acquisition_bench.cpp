// One acquisition attempt of a station with four microphones in two groups and five ranges
// each, beside the same number of bare trilaterations in the same run (the attempt counts the
// ones it makes). Each attempt starts from the same stored ranges. The table at the end gives
// the ratio attempt / trilaterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/matrix.h"
#include "sim/room.h"
#include "tests/support/room_pse.h"
#include "track/acquisition.h"
#include "track/pse.h"

namespace {

constexpr int kStation = 0;

// The times start huge so that the first measurement replaces them through std::min. They live
// outside the benchmark function because main prints them after the run.
struct Figures {
    double attempt = 1e300, bare = 1e300;   // ns
    int trilaterations = 0;
} figures;

// Sets up the room, the station and its ranges once, then times an attempt and its bare
// counterpart back to back in each iteration, so both meet similar machine conditions.
void paired(benchmark::State& state) {
    const qvsim::Room room = qvsim::roomLayout("default");
    qvsim::StationRig rig = qvsim::stationRig("twoModules", kStation);
    qvsim::rigSetPose(rig, 0.05, -0.03, 0.4, 2.0, 2.0, 1.1);
    for (int s = 0; s < 160; ++s) pseCreate(s);
    pseClearFpses();
    pseClearMpses(-1);
    const int32_t word = 1;
    pseSetConfig(&word);
    std::vector<PseHandle> fixed, mobile;
    for (const auto& t : room.fixed) {
        PseInfo info = qvtest::pseInfoOf(t, -1);
        pseUnitizeNormal(&info);
        fixed.push_back(pseAddFpse(&info));
    }
    for (const auto& t : rig.mobile) {
        PseInfo info = qvtest::pseInfoOf(t, kStation);
        pseUnitizeNormal(&info);
        mobile.push_back(pseAddMpse(&info));
    }
    acqDestroy(-1);
    acqCreate(kStation, 0);
    AcqConfig config;
    acqGetConfig(&config);
    config.confirm = 0;
    acqSetConfig(&config);
    qvsim::RangeNoise noise(5, 0.001);
    double now = 1.0;
    // The list counts from 1 while roomFire takes an index from 0, so 6 fires index 5. The five
    // firings are 0.05 s apart, at 1.0 to 1.2 s.
    for (int b : {6, 7, 10, 11, 2}) {
        for (const auto& r : qvsim::roomFire(room, rig, b - 1, now, noise))
            acqEnterRangeMeas(kStation, fixed[r.fixedIndex], mobile[r.mobileIndex], r.range, now);
        now += 0.05;
    }
    static AcqRecord stored;
    // Snapshot of the record with the ranges entered; the slot pointers copied with it still refer
    // to the same registered transducers.
    std::memcpy(&stored, &acqHistories[0], sizeof stored);

    // The bare calls: the first three ranges of the first microphone.
    const AcqMobile& m = stored.mobile[0];
    const double* p[3] = {m.slotPse[0]->position, m.slotPse[1]->position, m.slotPse[2]->position};
    const double R[3] = {m.slotRange[0], m.slotRange[1], m.slotRange[2]};
    const double hint[3] = {0, 0, -1};

    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        // Restored before the clock starts, so the copy does not count towards the attempt.
        std::memcpy(&acqHistories[0], &stored, sizeof stored);
        // The first two angles repeat those given to rigSetPose; the third, 0.4 there, is passed
        // as 0.
        double euler[3] = {0.05, -0.03, 0}, position[3], C[9];
        const auto t0 = Clock::now();
        const int result = acqAttempt(kStation, euler, position, C);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(result);
        // Read now, because the next iteration overwrites the record.
        const int n = acqHistories[0].trilaterations;
        double chosen[3], other[3], sum = 0;
        const auto t2 = Clock::now();
        for (int k = 0; k < n; ++k) {
            ManTrilaterate(p[0], p[1], p[2], hint, chosen, other, R[0], R[1], R[2]);
            // Summing a result and clobbering memory keep the compiler from dropping or merging
            // the repeated calls, whose inputs never change.
            sum += chosen[2];
            benchmark::ClobberMemory();
        }
        const auto t3 = Clock::now();
        benchmark::DoNotOptimize(sum);
        const double attemptNs = std::chrono::duration<double, std::nano>(t1 - t0).count();
        const double bareNs = std::chrono::duration<double, std::nano>(t3 - t2).count();
        // Interruptions only add time, so the minimum is the steadiest figure. The two minimums
        // are kept separately and may come from different iterations.
        figures.attempt = std::min(figures.attempt, attemptNs);
        figures.bare = std::min(figures.bare, bareNs);
        figures.trilaterations = n;
        // The library expects seconds. Only the attempt is reported, which leaves the bare calls
        // out of its own timing.
        state.SetIterationTime(attemptNs * 1e-9);
    }
    state.counters["attempt_ns"] = figures.attempt;
    state.counters["bare_ns"] = figures.bare;
    state.counters["trilaterations"] = figures.trilaterations;
    // An attempt of 3000 ns beside 2000 ns of bare calls gives 1.5: half as much again as its
    // trilaterations alone.
    state.counters["ratio"] = figures.attempt / figures.bare;
}

}  // namespace

int main(int argc, char** argv) {
    // Manual time makes the library use the value from SetIterationTime instead of timing the
    // whole loop body.
    benchmark::RegisterBenchmark("attempt/4 microphones in 2 groups/5 ranges", paired)->UseManualTime()->Iterations(20000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-40s %10s %10s %6s %7s\n", "acquisition", "attempt ns", "bare ns", "calls", "ratio");
    std::printf("%-40s %10.1f %10.1f %6d %7.2f\n", "attempt, 4 microphones", figures.attempt, figures.bare,
                figures.trilaterations, figures.attempt / figures.bare);
    benchmark::Shutdown();
    return 0;
}
