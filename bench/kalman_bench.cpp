// One time update and one measurement update of the Kalman engine for the three shapes the
// filter models create (6 states and 3 measurements, 16 and 1, 6 and 1), on the sparse and the
// dense path, beside the same equations written with fixed-size Eigen matrices in every form a
// careful user would try: both storage orders, Eigen's product and its coefficient-wise
// lazyProduct, noalias throughout, the reciprocal of a scalar innovation instead of an inverse,
// and for the sparse rows F as an Eigen sparse matrix of the same pattern. The fastest form of
// each case is the baseline. The table at the end gives the ratio ours / baseline.
//
// The program is built twice: with the project's flags (kalman_bench), and with -O3
// -march=native (kalman_bench_native), where Eigen is compiled for this very CPU and the
// library is the same shipped one. Both print the ISA the library's kernels chose.
#include "base/kalman.h"

#include <Eigen/Dense>
#include <Eigen/Sparse>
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

// One filter's model, the same numbers for every implementation: F near the identity on its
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

// How the Eigen form multiplies: Eigen's product (which picks its own kernel by size) or the
// coefficient-wise lazyProduct; for the sparse rows F is a sparse matrix.
enum class Form { product, lazy, sparse };

template <int N, int M, int Order, Form form>
struct EigenFilter {
    using Square = Eigen::Matrix<double, N, N, Order>;
    Square F, P, Q, FP;
    Eigen::Matrix<double, M, N, M == 1 ? Eigen::RowMajor : Order> H, HP;
    Eigen::Matrix<double, N, M, M == 1 ? Eigen::ColMajor : Order> PHt, K;
    Eigen::Matrix<double, M, M, Order> R, S;
    Eigen::Matrix<double, M, 1> z;
    Eigen::Matrix<double, N, 1> x, Fx;
    Eigen::SparseMatrix<double, Eigen::RowMajor> Fs;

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
        std::vector<Eigen::Triplet<double>> entries;
        for (int i = 0; i < N; ++i)
            for (int k : m.pattern[i]) entries.emplace_back(i, k, m.F[i * N + k]);
        Fs.resize(N, N);
        Fs.setFromTriplets(entries.begin(), entries.end());
        Fs.makeCompressed();
    }

    void timeUpdate() {
        if constexpr (form == Form::product) {
            Fx.noalias() = F * x;
            FP.noalias() = F * P;
            P.noalias() = FP * F.transpose();
            P += Q;
        } else if constexpr (form == Form::lazy) {
            Fx.noalias() = F.lazyProduct(x);
            FP.noalias() = F.lazyProduct(P);
            P.noalias() = FP.lazyProduct(F.transpose()) + Q;
        } else {
            Fx.noalias() = Fs * x;
            FP.noalias() = Fs * P;
            P.noalias() = (Fs * FP.transpose()).transpose();   // F (F P)' = (F P F')'
            P += Q;
        }
        x = Fx;
    }

    void measUpdate() {
        if constexpr (M == 1) {
            // One measurement: the innovation is a scalar and its inverse a reciprocal.
            if constexpr (form == Form::lazy) {
                PHt.noalias() = P.lazyProduct(H.transpose());
                HP.noalias() = H.lazyProduct(P);
            } else {
                PHt.noalias() = P * H.transpose();
                HP.noalias() = H * P;
            }
            const double s = H.row(0).dot(PHt.col(0)) + R(0, 0);
            K = PHt * (1.0 / s);
            x += K * (z(0) - H.row(0).dot(x));
            if constexpr (form == Form::lazy)
                P.noalias() -= K.lazyProduct(HP);
            else
                P.noalias() -= K * HP;
        } else if constexpr (form == Form::lazy) {
            PHt.noalias() = P.lazyProduct(H.transpose());
            S.noalias() = H.lazyProduct(PHt) + R;
            K.noalias() = PHt.lazyProduct(S.inverse());
            x.noalias() += K.lazyProduct(z - H.lazyProduct(x));
            HP.noalias() = H.lazyProduct(P);
            P.noalias() -= K.lazyProduct(HP);
        } else {
            PHt.noalias() = P * H.transpose();
            S.noalias() = H * PHt;
            S += R;
            K.noalias() = PHt * S.inverse();
            x.noalias() += K * (z - H * x);
            HP.noalias() = H * P;
            P.noalias() -= K * HP;
        }
    }
};

// A contestant advances its own copy of the filter kBatch times per call.
constexpr int kBatch = 200;
struct Contestant {
    std::string name;
    std::shared_ptr<void> object;
    void (*batch)(void*);
};

template <typename T, bool time>
void runBatch(void* p) {
    T* t = static_cast<T*>(p);
    for (int b = 0; b < kBatch; ++b) {
        if constexpr (time)
            t->timeUpdate();
        else
            t->measUpdate();
        benchmark::ClobberMemory();
    }
}

struct OursFilter {
    KalmanFilter* kf;
    explicit OursFilter(KalmanFilter* filter) : kf(filter) {}
    OursFilter(const OursFilter&) = delete;
    OursFilter& operator=(const OursFilter&) = delete;
    void timeUpdate() { KFtimeUpdate(kf); }
    void measUpdate() { KFmeasUpdate(kf); }
    ~OursFilter() { KFdestroy(kf); }
};

template <int N, int M, int Order, Form form, bool time>
Contestant eigenContestant(const Model& m, const char* name) {
    using E = EigenFilter<N, M, Order, form>;
    return {name, std::make_shared<E>(m), runBatch<E, time>};
}

// Every contestant runs one batch in turn, so that a change in the machine's load falls on all
// alike; the fastest batch of each counts. Google Benchmark times our batches (manual time).
struct Figures {
    double ours = 1e300, baseline = 1e300;   // ns per update
    std::string form;                        // the fastest Eigen form
};
std::map<std::string, Figures> figures;

void interleaved(benchmark::State& state, const std::string& name, std::vector<Contestant>& all) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> best(all.size(), 1e300);
    for (auto _ : state) {
        for (size_t c = 0; c < all.size(); ++c) {
            const auto t0 = Clock::now();
            all[c].batch(all[c].object.get());
            const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kBatch;
            best[c] = std::min(best[c], ns);
            if (c == 0) state.SetIterationTime(ns * kBatch * 1e-9);
        }
    }
    Figures& f = figures[name];
    f.ours = best[0];
    for (size_t c = 1; c < all.size(); ++c)
        if (best[c] < f.baseline) {
            f.baseline = best[c];
            f.form = all[c].name;
        }
    state.counters["ours_ns"] = f.ours;
    state.counters["eigen_ns"] = f.baseline;
    state.counters["ratio"] = f.ours / f.baseline;
}

template <int N, int M, bool time>
std::vector<Contestant> contestants(const Model& m, int type, bool sparse) {
    std::vector<Contestant> all;
    all.push_back({"ours", std::make_shared<OursFilter>(makeFilter(m, type, sparse)),
                   runBatch<OursFilter, time>});
    all.push_back(eigenContestant<N, M, Eigen::ColMajor, Form::product, time>(m, "col/product"));
    all.push_back(eigenContestant<N, M, Eigen::ColMajor, Form::lazy, time>(m, "col/lazy"));
    all.push_back(eigenContestant<N, M, Eigen::RowMajor, Form::product, time>(m, "row/product"));
    all.push_back(eigenContestant<N, M, Eigen::RowMajor, Form::lazy, time>(m, "row/lazy"));
    if (sparse && time) {
        all.push_back(eigenContestant<N, M, Eigen::ColMajor, Form::sparse, time>(m, "col/sparse"));
        all.push_back(eigenContestant<N, M, Eigen::RowMajor, Form::sparse, time>(m, "row/sparse"));
    }
    return all;
}

template <int N, int M>
void registerShape(const char* shape, const Model& m, int type) {
    for (bool sparse : {true, false}) {
        const std::string tail = std::string(shape) + (sparse ? "/sparse" : "/dense");
        for (bool time : {true, false}) {
            const std::string name = (time ? "time/" : "meas/") + tail;
            benchmark::RegisterBenchmark(name.c_str(), [=, &m](benchmark::State& state) {
                std::vector<Contestant> all = time ? contestants<N, M, true>(m, type, sparse)
                                                   : contestants<N, M, false>(m, type, sparse);
                interleaved(state, name, all);
            })->UseManualTime()->Iterations(1000);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // --kernels=<set> runs the library on another kernel set than its own choice.
    static const char* const kSetNames[] = {"general", "plain", "SSE2", "AVX2"};
    for (int a = 1; a < argc; ++a)
        if (std::string(argv[a]).rfind("--kernels=", 0) == 0) {
            const std::string want = argv[a] + 10;
            for (int set = 0; set < 4; ++set)
                if (want == kSetNames[set] && KFselectKernels(set) != 0) {
                    std::fprintf(stderr, "this CPU does not run the %s kernels\n", kSetNames[set]);
                    return 1;
                }
            for (int b = a; b + 1 < argc; ++b) argv[b] = argv[b + 1];
            --argc;
            break;
        }
    static const Model m6x3(6, 3, kPattern6), m16x1(16, 1, kPattern16), m6x1(6, 1, kPattern6);
    registerShape<6, 3>("6x3", m6x3, KF_P0O6GAM);
    registerShape<16, 1>("16x1", m16x1, KF_P10O6);
    registerShape<6, 1>("6x1", m6x1, KF_P6O0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

#ifdef __AVX512F__
    const char* eigenIsa = "AVX-512";
#elif defined(__AVX2__)
    const char* eigenIsa = "AVX2";
#elif defined(__AVX__)
    const char* eigenIsa = "AVX";
#else
    const char* eigenIsa = "SSE2";
#endif
    std::printf("\nEigen built for %s, the library's kernels: %s\n", eigenIsa, kSetNames[KFkernelSet()]);
    std::printf("%-24s %10s %10s %7s  %s\n", "update/states x meas/path", "ours ns", "Eigen ns", "ratio",
                "fastest Eigen form");
    for (const char* update : {"time/", "meas/"})
        for (const auto& [name, f] : figures)
            if (name.rfind(update, 0) == 0)
                std::printf("%-24s %10.1f %10.1f %7.2f  %s\n", name.c_str(), f.ours, f.baseline,
                            f.ours / f.baseline, f.form.c_str());
    benchmark::Shutdown();
    return 0;
}
