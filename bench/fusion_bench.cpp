// The fusion filter's two updates beside the bare Kalman steps they are built on, in one run:
// a range update (screening, the 16-state measurement update and the feedback) against a bare
// KFmeasUpdate of the 16-state, 1-measurement filter, and a fusion time update (F and Q of the
// model, then the sparse propagation) against a bare sparse KFtimeUpdate of 16 states. The
// station stands in the default simulated room with four microphones. The table at the end
// gives the ratios model / bare.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/kalman.h"
#include "base/orientation.h"
#include "bench/fastest_runs.h"
#include "base/matrix.h"
#include "sim/room.h"
#include "tests/support/fusion_room.h"
#include "tests/support/room_pse.h"
#include "track/filter.h"
#include "track/fusion.h"
#include "track/pse.h"
#include "track/sensor.h"

namespace {

constexpr int kStation = 0;

struct Rig {
    ItSensor* s = nullptr;
    PseHandle fixed = nullptr, mobile = nullptr;
    double timeOfFlight = 0;
    std::vector<double> P;
};

// A fusion station tracking in the default room, one beacon and one microphone in view.
Rig& rig() {
    static Rig r;
    if (r.s) return r;
    const qvsim::Room room = qvsim::roomLayout("default");
    qvsim::StationRig station = qvsim::stationRig("four", kStation);
    qvsim::rigSetPose(station, 0.05, -0.03, 0.4, 2.0, 2.0, 1.1);
    qvtest::RoomHandles handles;
    loadRoomQuietly(room, station, handles);
    EmittersFixed = room.kind;
    const std::vector<PseHandle>& fixed = handles.fixed;
    const std::vector<PseHandle>& mobile = handles.mobile[0];
    sensorSetConstInit();
    ItSensor& s = ItSensorSet[kStation];
    s.deviceType = 60;
    s.mode = IT_MODE_FUSION;
    s.on = s.ready = 1;
    s.imu->ready = 1;
    ItFilterInit(&s);
    s.trackStatus = 2;
    std::memcpy(s.Cbn, station.C, sizeof s.Cbn);
    transposeMatrix(3, 3, s.Cbn, s.Cnb);
    std::memcpy(s.position, station.position, sizeof s.position);
    const double accel[3] = {0.4, -0.3, -9.7}, rate[3] = {0.2, -0.1, 0.5};
    std::memcpy(s.imu->accel, accel, sizeof accel);
    std::memcpy(s.imu->rate, rate, sizeof rate);
    s.imu->biasDriftIndicator = 0.25;
    s.sampleTime = s.filterTime = s.measTime = 100.0;
    s.stateEnteredTime = 0.0;
    double p[3], n[3];
    qvsim::rigTransducerInRoom(station, 0, p, n);
    r.timeOfFlight = (distance(p, room.fixed[5].position) + 0.001) / s.speedOfSound;
    r.fixed = fixed[5];
    r.mobile = mobile[0];
    r.s = &s;
    // One of each update, so that F, Q and H hold the model's values for the bare steps.
    s.sampleTime += 0.01;
    P10O6_TimeUpdate(&s);
    s.fixedPse = r.fixed;
    s.mobilePse = r.mobile;
    s.range = RangeMeas{0, 100, 0, r.timeOfFlight, s.measTime};
    s.rangeStatus = 6;
    P10O6_MeasUpdate(&s);
    r.P.assign(s.filter->P, s.filter->P + 256);
    return r;
}

void rangeUpdate(benchmark::State& state) {
    Rig& r = rig();
    ItSensor& s = *r.s;
    std::memcpy(s.filter->P, r.P.data(), 256 * sizeof(double));
    s.fixedPse = r.fixed;
    s.mobilePse = r.mobile;
    s.range = RangeMeas{0, 100, 0, r.timeOfFlight, s.measTime};
    for (auto _ : state) {
        s.rangeStatus = 6;
        benchmark::DoNotOptimize(P10O6_MeasUpdate(&s));
        benchmark::ClobberMemory();
    }
    if (s.rangeStatus != 2 && s.rangeStatus != 9) state.SkipWithError("the range was not used");
}

void bareMeasUpdate(benchmark::State& state) {
    Rig& r = rig();
    KalmanFilter* kf = KFcreate(KF_P10O6, KF_IMP_SPARSE_F, 16, 1, 0);
    std::memcpy(kf->P, r.P.data(), 256 * sizeof(double));
    std::memcpy(kf->H, r.s->filter->H, 16 * sizeof(double));
    kf->R[0] = r.s->filter->R[0];
    kf->z[0] = 0.001;
    for (auto _ : state) {
        KFmeasUpdate(kf);
        benchmark::ClobberMemory();
    }
    KFdestroy(kf);
}

void timeUpdate(benchmark::State& state) {
    Rig& r = rig();
    ItSensor& s = *r.s;
    std::memcpy(s.filter->P, r.P.data(), 256 * sizeof(double));
    double t = s.filterTime;
    for (auto _ : state) {
        t += 0.01;
        s.sampleTime = t;
        benchmark::DoNotOptimize(P10O6_TimeUpdate(&s));
        benchmark::ClobberMemory();
    }
}

void bareTimeUpdate(benchmark::State& state) {
    Rig& r = rig();
    KalmanFilter* kf = KFcreate(KF_P10O6, KF_IMP_SPARSE_F, 16, 1, 0);
    std::memcpy(kf->P, r.P.data(), 256 * sizeof(double));
    std::memcpy(kf->F, r.s->filter->F, 256 * sizeof(double));
    std::memcpy(kf->sparseF, r.s->filter->sparseF, 256 * sizeof(int));
    std::memcpy(kf->Q, r.s->filter->Q, 256 * sizeof(double));
    for (int i = 0; i < 16; ++i) kf->Q[i * 17] += 1e-9;
    for (auto _ : state) {
        KFtimeUpdate(kf);
        benchmark::ClobberMemory();
    }
    KFdestroy(kf);
}

}  // namespace

int main(int argc, char** argv) {
    qvbench::measured(benchmark::RegisterBenchmark("range update", rangeUpdate));
    qvbench::measured(benchmark::RegisterBenchmark("bare KFmeasUpdate 16x1", bareMeasUpdate));
    qvbench::measured(benchmark::RegisterBenchmark("fusion time update", timeUpdate));
    qvbench::measured(benchmark::RegisterBenchmark("bare sparse KFtimeUpdate 16", bareTimeUpdate));
    qvbench::RatioReporter reporter;
    qvbench::runInterleaved(argc, argv, reporter);
    auto& t = reporter.times;
    const auto ratio = [&](const char* a, const char* b) { return t.count(a) && t.count(b) ? t[a] / t[b] : 0.0; };
    std::printf("\n%-36s %10s %10s %7s %7s\n", "fusion", "model ns", "bare ns", "ratio", "target");
    std::printf("%-36s %10.1f %10.1f %7.2f %7.2f\n", "range update / KFmeasUpdate 16x1", t["range update"],
                t["bare KFmeasUpdate 16x1"], ratio("range update", "bare KFmeasUpdate 16x1"), 2.0);
    std::printf("%-36s %10.1f %10.1f %7.2f %7.2f\n", "time update / sparse KFtimeUpdate 16", t["fusion time update"],
                t["bare sparse KFtimeUpdate 16"], ratio("fusion time update", "bare sparse KFtimeUpdate 16"), 1.5);
    const qvtest::FusionRoomResult a = qvtest::fusionRoomTrack(3, qvtest::FusionRoomRun{});
    std::printf("\nwalk in the default room (goals 2 s, 5 mm, 0.5 deg): acquired after %.3f s; position %.2f mm RMS, "
                "orientation %.3f deg RMS%s\n",
                a.acquiredAt, a.positionRms * 1000, a.orientationRms, a.failed ? " (an entry point failed)" : "");
    benchmark::Shutdown();
    return 0;
}
