// One time update and one measurement update of the Kalman engine for the three shapes the
// filter models create (6 states and 3 measurements, 16 and 1, 6 and 1), on the sparse and the
// dense path, beside the same equations written with fixed-size Eigen matrices (Eigen's best
// case: every size known at compile time). The table at the end gives the ratio ours / Eigen.
#include "base/kalman.h"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Row patterns of F of the two models that mark it sparse.
const std::vector<std::vector<int>> kPattern6 = {{0, 3, 4, 5}, {1, 3, 4, 5}, {2, 3, 4, 5}, {3}, {4}, {5}};
const std::vector<std::vector<int>> kPattern16 = {
    {0, 3, 4, 5}, {1, 3, 4, 5}, {2, 3, 4, 5}, {3}, {4}, {5}, {6, 9}, {7, 10}, {8, 11},
    {1, 2, 9, 12, 13, 14}, {0, 2, 10, 12, 13, 14}, {0, 1, 11, 12, 13, 14}, {12}, {13}, {14}, {15}};

// One filter's model, the same numbers for both implementations: F near the identity on its
// pattern with small couplings (repeated updates grow the state only polynomially and never
// reach denormal numbers), P and R positive definite, Q diagonal.
struct Model {
    int nx, nz;
    std::vector<std::vector<int>> pattern;
    std::vector<double> F, P, Q, H, R, z, x;

    Model(int nx_, int nz_, const std::vector<std::vector<int>>& rows) : nx(nx_), nz(nz_), pattern(rows) {
        std::mt19937_64 gen(static_cast<uint64_t>(nx * 10 + nz));
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        F.assign(nx * nx, 0.0);
        for (int i = 0; i < nx; ++i)
            for (int k : pattern[i]) F[i * nx + k] = i == k ? 1.0 : 0.01 * u(gen);
        std::vector<double> A(nx * nx);
        for (double& a : A) a = u(gen);
        P.assign(nx * nx, 0.0);
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < nx; ++j) {
                double s = i == j ? 1.0 : 0.0;
                for (int k = 0; k < nx; ++k) s += 0.1 * A[i * nx + k] * A[j * nx + k];
                P[i * nx + j] = s;
            }
        Q.assign(nx * nx, 0.0);
        for (int i = 0; i < nx; ++i) Q[i * nx + i] = 1e-4;
        H.resize(nz * nx);
        for (double& h : H) h = u(gen);
        R.assign(nz * nz, 0.0);
        for (int i = 0; i < nz; ++i) R[i * nz + i] = 0.05;
        z.resize(nz);
        for (double& v : z) v = u(gen);
        x.resize(nx);
        for (double& v : x) v = u(gen);
    }
};

KalmanFilter* makeFilter(const Model& m, int type, bool sparse) {
    KalmanFilter* kf = KFcreate(type, sparse ? KF_IMP_SPARSE_F : 0, m.nx, m.nz, 0);
    std::copy(m.F.begin(), m.F.end(), kf->F);
    std::copy(m.P.begin(), m.P.end(), kf->P);
    std::copy(m.Q.begin(), m.Q.end(), kf->Q);
    std::copy(m.H.begin(), m.H.end(), kf->H);
    std::copy(m.R.begin(), m.R.end(), kf->R);
    std::copy(m.z.begin(), m.z.end(), kf->z);
    std::copy(m.x.begin(), m.x.end(), kf->Xhat);
    if (sparse)
        for (int i = 0; i < m.nx; ++i) {
            int len = 0;
            for (int k : m.pattern[i]) kf->sparseF[i * m.nx + len++] = k;
            if (len < m.nx) kf->sparseF[i * m.nx + len] = -1;
        }
    return kf;
}

template <int N, int M>
struct EigenFilter {
    Eigen::Matrix<double, N, N> F, P, Q;
    Eigen::Matrix<double, M, N> H;
    Eigen::Matrix<double, M, M> R;
    Eigen::Matrix<double, M, 1> z;
    Eigen::Matrix<double, N, 1> x;

    explicit EigenFilter(const Model& m) {
        for (int i = 0; i < N; ++i) {
            x(i) = m.x[i];
            for (int j = 0; j < N; ++j) {
                F(i, j) = m.F[i * N + j];
                P(i, j) = m.P[i * N + j];
                Q(i, j) = m.Q[i * N + j];
            }
        }
        for (int i = 0; i < M; ++i) {
            z(i) = m.z[i];
            for (int j = 0; j < N; ++j) H(i, j) = m.H[i * N + j];
            for (int j = 0; j < M; ++j) R(i, j) = m.R[i * M + j];
        }
    }
    Eigen::Matrix<double, N, N> FP;
    Eigen::Matrix<double, N, 1> Fx;
    void timeUpdate() {
        Fx.noalias() = F * x;
        x = Fx;
        FP.noalias() = F * P;
        P.noalias() = FP * F.transpose();
        P += Q;
    }
    void measUpdate() {
        const Eigen::Matrix<double, N, M> PHt = P * H.transpose();
        const Eigen::Matrix<double, M, M> S = H * PHt + R;
        const Eigen::Matrix<double, N, M> K = PHt * S.inverse();
        x.noalias() += K * (z - H * x);
        const Eigen::Matrix<double, M, N> HP = H * P;
        P.noalias() -= K * HP;
    }
};

// Both implementations advance their own copy of the same filter in alternating batches, so
// that a change in the machine's load falls on both alike; the fastest batch of each counts.
// Google Benchmark times our batches (manual time); the Eigen figure is a counter.
struct Figures {
    double ours = 1e300, eigen = 1e300;   // ns per update
};
std::map<std::string, Figures> figures;

template <typename Ours, typename Theirs>
void paired(benchmark::State& state, const std::string& name, Ours ours, Theirs theirs) {
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 200;
    Figures& f = figures[name];
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int b = 0; b < kBatch; ++b) {
            ours();
            benchmark::ClobberMemory();
        }
        const auto t1 = Clock::now();
        for (int b = 0; b < kBatch; ++b) {
            theirs();
            benchmark::ClobberMemory();
        }
        const auto t2 = Clock::now();
        const double oursNs = std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch;
        const double eigenNs = std::chrono::duration<double, std::nano>(t2 - t1).count() / kBatch;
        f.ours = std::min(f.ours, oursNs);
        f.eigen = std::min(f.eigen, eigenNs);
        state.SetIterationTime(oursNs * kBatch * 1e-9);
    }
    state.counters["ours_ns"] = f.ours;
    state.counters["eigen_ns"] = f.eigen;
    state.counters["ratio"] = f.ours / f.eigen;
}

struct FilterDeleter {
    void operator()(KalmanFilter* kf) const { KFdestroy(kf); }
};

template <int N, int M>
void registerShape(const char* shape, const Model& m, int type) {
    for (bool sparse : {true, false}) {
        const std::string tail = std::string(shape) + (sparse ? "/sparse" : "/dense");
        for (bool time : {true, false}) {
            const std::string name = (time ? "time/" : "meas/") + tail;
            benchmark::RegisterBenchmark(name.c_str(), [=, &m](benchmark::State& state) {
                std::unique_ptr<KalmanFilter, FilterDeleter> kf(makeFilter(m, type, sparse));
                EigenFilter<N, M> e(m);
                KalmanFilter* k = kf.get();
                if (time)
                    paired(state, name, [k] { KFtimeUpdate(k); }, [&e] { e.timeUpdate(); });
                else
                    paired(state, name, [k] { KFmeasUpdate(k); }, [&e] { e.measUpdate(); });
            })->UseManualTime()->Iterations(2000);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    static const Model m6x3(6, 3, kPattern6), m16x1(16, 1, kPattern16), m6x1(6, 1, kPattern6);
    registerShape<6, 3>("6x3", m6x3, KF_P0O6GAM);
    registerShape<16, 1>("16x1", m16x1, KF_P10O6);
    registerShape<6, 1>("6x1", m6x1, KF_P6O0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    std::printf("\n%-24s %10s %10s %7s\n", "update/states x meas/path", "ours ns", "Eigen ns", "ratio");
    for (const char* update : {"time/", "meas/"})
        for (const auto& [name, f] : figures)
            if (name.rfind(update, 0) == 0)
                std::printf("%-24s %10.1f %10.1f %7.2f\n", name.c_str(), f.ours, f.eigen, f.ours / f.eigen);
    benchmark::Shutdown();
    return 0;
}
