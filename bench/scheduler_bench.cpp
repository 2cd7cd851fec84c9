// One tracking request of a station with four microphones in a room of 300 ceiling beacons
// (track algorithm 2: every beacon weighed against every microphone), beside a bare loop in the
// same run that computes the same microphone-to-beacon squared distances, directions and angles
// and nothing else. The table at the end gives the ratio request / bare loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "sim/room.h"
#include "track/pse.h"
#include "track/scheduler.h"
#include "tests/support/room_pse.h"

namespace {

constexpr int kStation = 0;

struct Figures {
    double request = 1e300, bare = 1e300;   // ns per request
} figures;

// The same quantities as the request's cost loop: per beacon and microphone the squared
// distance and, within 5 m, the direction, the microphone's angle and the beacon's facing angle.
double bareLoop(const qvsim::Room& room, const qvsim::StationRig& rig) {
    double p[4][3], n[4][3];
    for (int j = 0; j < 4; ++j) qvsim::rigTransducerInRoom(rig, j, p[j], n[j]);
    double sum = 0;
    for (const qvsim::Transducer& b : room.fixed) {
        double e = 0;
        for (int k = 0; k < 3; ++k) e += (b.position[k] - rig.position[k]) * (b.position[k] - rig.position[k]);
        for (int j = 0; j < 4; ++j) {
            if (e > 25.0 || e < 0.01) {
                sum += e;
                continue;
            }
            double d[3];
            for (int k = 0; k < 3; ++k) d[k] = b.position[k] - p[j][k];
            e = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            const double s = 1.0 / std::sqrt(e);
            for (double& v : d) v *= s;
            sum += e + std::acos(n[j][0] * d[0] + n[j][1] * d[1] + n[j][2] * d[2]) +
                   std::acos(-(b.normal[0] * d[0] + b.normal[1] * d[1] + b.normal[2] * d[2]));
        }
    }
    return sum;
}

void paired(benchmark::State& state) {
    const qvsim::Room room = qvsim::roomLayout("ceiling300");
    qvsim::StationRig rig = qvsim::stationRig("four", kStation);
    qvsim::rigSetPose(rig, 0.05, -0.03, 0.4, 5.0, 3.75, 1.2);
    for (int s = 0; s < 160; ++s) pseCreate(s);
    pseClearFpses();
    pseClearMpses(-1);
    const int32_t word = 1;
    pseSetConfig(&word);
    for (const auto& t : room.fixed) {
        PseInfo info = qvtest::pseInfoOf(t, -1);
        pseUnitizeNormal(&info);
        pseAddFpse(&info);
    }
    for (const auto& t : rig.mobile) {
        PseInfo info = qvtest::pseInfoOf(t, kStation);
        pseUnitizeNormal(&info);
        pseAddMpse(&info);
    }
    schDestroy(-1);
    schCreate(kStation, 0);
    const SchConfig config{6, 2, 1};
    schSetConfig(&config);

    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 50;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int b = 0; b < kBatch; ++b) {
            PseHandle beacon = nullptr;
            schGetPseeRequest(kStation, 0, rig.position, rig.C, &beacon);
            benchmark::DoNotOptimize(beacon);
        }
        const auto t1 = Clock::now();
        for (int b = 0; b < kBatch; ++b) benchmark::DoNotOptimize(bareLoop(room, rig));
        const auto t2 = Clock::now();
        const double requestNs = std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch;
        const double bareNs = std::chrono::duration<double, std::nano>(t2 - t1).count() / kBatch;
        figures.request = std::min(figures.request, requestNs);
        figures.bare = std::min(figures.bare, bareNs);
        state.SetIterationTime(requestNs * kBatch * 1e-9);
    }
    state.counters["request_ns"] = figures.request;
    state.counters["bare_ns"] = figures.bare;
    state.counters["ratio"] = figures.request / figures.bare;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("tracking request/300 beacons/4 receivers", paired)->UseManualTime()->Iterations(400);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-40s %10s %10s %7s\n", "scheduler", "request ns", "bare ns", "ratio");
    std::printf("%-40s %10.1f %10.1f %7.2f\n", "tracking request, 300 beacons", figures.request, figures.bare,
                figures.request / figures.bare);
    benchmark::Shutdown();
    return 0;
}
