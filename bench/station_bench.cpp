// One cycle of an inertial-only station (staUpdate with one sample: entry, calibration and
// integration, the filter's time update, one measurement update and the outputs) beside a bare
// time and measurement update of the same 6-state, 3-measurement filter, in alternating batches
// of one run. Printed at the end: the ratio station / bare filter, the station cycles per second
// on one core as a multiple of 320,000 (160 stations at 2 kHz), and the figures of the accuracy
// scenario.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "base/kalman.h"
#include "sim/motion.h"
#include "sim/motion_scenario.h"
#include "track/station.h"

namespace {

struct Figures {
    double station = 1e300, bare = 1e300;   // ns per cycle
} figures;

constexpr int kId = 4;
constexpr double kHz = 2000.0;

// A configured station that has been at rest for a second, and a second of head-motion
// samples to feed it.
struct Rig {
    MotionImu sim;
    std::vector<ImuDataRecord> samples;
    double t = 0.0;
    size_t next = 0;

    Rig() {
        staDestroy(-1);
        motionClockInstall(0.0);
        ImuCal cal;
        motionDefaultCal(&cal);
        motionImuInit(&sim, &cal, 26, 2);
        sim.noise = 0.5;
        StationConfig c;
        staCreate(kId);
        staGetConfig(kId, &c);
        staLoadImuCal(kId, &sim.image, 0);
        c.on = 1;
        c.mode = 0;
        staSetConfig(kId, &c);
        const Motion head{MOTION_HEAD, {0, 0, 0}, {}, 0, {}, 1};
        MotionTruth start;
        motionTruth(&head, 0.0, &start);
        const Motion still{MOTION_STILL, {start.euler[0], start.euler[1], start.euler[2]}, {}, 0, {}, 1};
        ImuDataRecord r;
        for (int k = 0; k < kHz; ++k) {
            motionImuSample(&sim, &still, 0.0, &r);
            r.time = t;
            staUpdate(kId, &r, nullptr, t);
            t += 1.0 / kHz;
        }
        for (int k = 0; k < kHz; ++k) {
            motionImuSample(&sim, &head, k / kHz, &r);
            samples.push_back(r);
        }
    }
    ~Rig() {
        staDestroy(-1);
        motionClockRemove();
    }
    void cycle() {
        ImuDataRecord r = samples[next];
        next = (next + 1) % samples.size();
        r.time = t;
        motionClockSet(t);
        staUpdate(kId, &r, nullptr, t);
        t += 1.0 / kHz;
    }
};

// The bare filter: the orientation model's shape, sparse F, a well-conditioned P.
KalmanFilter* bareFilter() {
    KalmanFilter* kf = KFcreate(KF_P0O6GAM, KF_IMP_SPARSE_F, 6, 3, 0);
    constexpr int kPattern[6][4] = {{0, 3, 4, 5}, {1, 3, 4, 5}, {2, 3, 4, 5}, {3, -1}, {4, -1}, {5, -1}};
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 6; ++c) {
            kf->sparseF[r * 6 + c] = c < 4 ? kPattern[r][c] : -1;
            kf->F[r * 6 + c] = r == c ? 1.0 : 0.0;
            kf->P[r * 6 + c] = r == c ? 0.01 : 0.0;
            kf->Q[r * 6 + c] = r == c ? 1e-6 : 0.0;
        }
        if (r < 3)
            for (int c = 3; c < 6; ++c) kf->F[r * 6 + c] = 0.0005 * (c - r);
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 6; ++c) kf->H[r * 6 + c] = r == c ? 9.8 : 0.1 * (c - r);
        kf->R[r * 3 + r] = 0.04;
        kf->z[r] = 0.01 * (r + 1);
    }
    return kf;
}

void cycles(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 200;
    Rig rig;
    KalmanFilter* kf = bareFilter();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int b = 0; b < kBatch; ++b) {
            rig.cycle();
            benchmark::ClobberMemory();
        }
        const auto t1 = Clock::now();
        for (int b = 0; b < kBatch; ++b) {
            KFtimeUpdate(kf);
            KFmeasUpdate(kf);
            benchmark::ClobberMemory();
        }
        const auto t2 = Clock::now();
        const double station = std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch;
        const double bare = std::chrono::duration<double, std::nano>(t2 - t1).count() / kBatch;
        figures.station = std::min(figures.station, station);
        figures.bare = std::min(figures.bare, bare);
        state.SetIterationTime(station * kBatch * 1e-9);
    }
    KFdestroy(kf);
    state.counters["station_ns"] = figures.station;
    state.counters["bare_ns"] = figures.bare;
    state.counters["ratio"] = figures.station / figures.bare;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("station/cycle", cycles)->UseManualTime()->Iterations(500);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    const double perSecond = 1e9 / figures.station;
    std::printf("\nstation cycle %.1f ns, bare filter update %.1f ns: ratio %.2f (target at most 4)\n",
                figures.station, figures.bare, figures.station / figures.bare);
    std::printf("station cycles per second on one core: %.0f = %.2f x 320,000 (goal at least 1)\n", perSecond,
                perSecond / 320000.0);
    const MotionAccuracy imu = motionStationAccuracy(kId, 0, 0.5, 200.0);
    const MotionAccuracy clean = motionStationAccuracy(kId, 0, 0.0, 200.0);
    const MotionAccuracy nav = motionStationAccuracy(kId, 1, 0.0, 200.0);
    std::printf("accuracy, RMS degrees roll / pitch / yaw over 60 s of head motion:\n");
    std::printf("  IMU with noise   %.4f / %.4f / %.4f (goals 0.5 / 0.5 / 2)\n", imu.roll, imu.pitch, imu.yaw);
    std::printf("  IMU noise-free   %.4f / %.4f / %.4f (goal 0.05)\n", clean.roll, clean.pitch, clean.yaw);
    std::printf("  navigation chip  %.4f / %.4f / %.4f (goal 0.05)\n", nav.roll, nav.pitch, nav.yaw);
    benchmark::Shutdown();
    return 0;
}
