#include "base/kalman.h"
#include "base/matrix.h"

#include "base/maths_ref/reference.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// A filter whose arrays cannot be had must come back null without leaking what was allocated
// before; the sanitizer build then has to hand out null instead of stopping the program.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using mathsref::KalmanRef;
using mathsref::kKalmanRef;
using mathsref::near;
using mathsref::Random;

struct FilterDeleter {
    void operator()(KalmanFilter* kf) const { KFdestroy(kf); }
};
using Filter = std::unique_ptr<KalmanFilter, FilterDeleter>;

Filter make(int nx, int nz, int nu, bool sparse) {
    Filter kf(KFcreate(KF_GENERIC, sparse ? KF_IMP_SPARSE_F : 0, nx, nz, nu));
    EXPECT_NE(kf, nullptr);
    return kf;
}

// Copies a reference case into a filter of its shape.
void load(KalmanFilter* kf, const KalmanRef& c) {
    const int nx = c.nx, nz = c.nz, nu = c.nu;
    copyVector(nx * nx, c.F, kf->F);
    copyVector(nx * nx, c.P, kf->P);
    copyVector(nx * nx, c.Q, kf->Q);
    copyVector(nx * nu, c.G, kf->G);
    copyVector(nu, c.u, kf->u);
    copyVector(nx, c.x, kf->Xhat);
    copyVector(nz * nx, c.H, kf->H);
    copyVector(nz * nz, c.R, kf->R);
    copyVector(nz, c.z, kf->z);
    if (kf->sparseF) memcpy(kf->sparseF, c.sparse, sizeof(int) * nx * nx);
}

// A random symmetric matrix, as a covariance is (which the kernels may rely on).
void fillSymmetric(Random& rnd, double* P, int n) {
    rnd.fill(P, n * n, -1, 1);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) P[i * n + j] = P[j * n + i];
}

// The kernel sets this build and this CPU run; the general loops come first.
std::vector<int> runnableKernelSets() {
    std::vector<int> sets;
    for (int set : {KF_KERNELS_GENERAL, KF_KERNELS_PLAIN, KF_KERNELS_SSE2, KF_KERNELS_AVX2})
        if (KFselectKernels(set) == 0) sets.push_back(set);
    return sets;
}

TEST(KalmanFilter, UpdatesMatchTheEquationsOnDenseAndSparsePaths) {
    for (int set : runnableKernelSets()) {
        ASSERT_EQ(KFselectKernels(set), 0);
        for (const KalmanRef& c : kKalmanRef) {
            for (bool sparse : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.nx << " states, " << c.nz << " measurements, " << c.nu
                                                << " inputs, " << (sparse ? "sparse" : "dense") << ", kernels "
                                                << set);
                Filter kf = make(c.nx, c.nz, c.nu, sparse);
                load(kf.get(), c);
                KFtimeUpdate(kf.get());
                EXPECT_TRUE(near(kf->Xhat, c.xTime, c.nx, 1e-12));
                EXPECT_TRUE(near(kf->P, c.PTime, c.nx * c.nx, 1e-12));
                KFmeasUpdate(kf.get());
                EXPECT_TRUE(near(kf->K, c.K, c.nx * c.nz, 1e-12));
                EXPECT_TRUE(near(kf->Xhat, c.xMeas, c.nx, 1e-12));
                EXPECT_TRUE(near(kf->P, c.PMeas, c.nx * c.nx, 1e-12));
            }
        }
    }
}

// Each kernel set, forced in turn, follows the general loops over many cycles of the shapes
// the models create, with the transition patterns the models give F.
TEST(KalmanFilter, EveryKernelSetFollowsTheGeneralLoops) {
    const std::vector<int> sets = runnableKernelSets();
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_NE(std::find(sets.begin(), sets.end(), KF_KERNELS_SSE2), sets.end());
#if defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        EXPECT_NE(std::find(sets.begin(), sets.end(), KF_KERNELS_AVX2), sets.end());
    }
#endif
#endif
    EXPECT_EQ(KFselectKernels(KF_KERNELS_AVX2 + 1), -1);
    EXPECT_EQ(KFselectKernels(-1), -1);

    const std::vector<std::vector<int>> pattern6 = {{0, 3, 4, 5}, {1, 3, 4, 5}, {2, 3, 4, 5}, {3}, {4}, {5}};
    const std::vector<std::vector<int>> pattern16 = {
        {0, 3, 4, 5}, {1, 3, 4, 5}, {2, 3, 4, 5}, {3}, {4}, {5}, {6, 9}, {7, 10}, {8, 11},
        {1, 2, 9, 12, 13, 14}, {0, 2, 10, 12, 13, 14}, {0, 1, 11, 12, 13, 14}, {12}, {13}, {14}, {15}};
    struct Shape { int nx, nz; const std::vector<std::vector<int>>& pattern; };
    const Shape shapes[] = {{6, 3, pattern6}, {6, 1, pattern6}, {16, 1, pattern16}};
    for (const Shape& shape : shapes) {
        for (bool sparse : {false, true}) {
            const int nx = shape.nx, nz = shape.nz;
            // Runs 40 cycles of one filter on the set in use; the same numbers for every set.
            auto run = [&](Filter& kf) {
                Random rnd(nx * 10 + nz);
                for (int i = 0; i < nx; ++i) {
                    int len = 0;
                    for (int k : shape.pattern[i]) {
                        kf->F[i * nx + k] = (k == i ? 1.0 : 0.0) + rnd.uniform(-0.05, 0.05);
                        if (sparse) kf->sparseF[i * nx + len++] = k;
                    }
                    if (sparse && len < nx) kf->sparseF[i * nx + len] = -1;
                    kf->P[i * nx + i] = 1.0;
                    kf->Q[i * nx + i] = 1e-3;
                    kf->Xhat[i] = rnd.uniform(-1, 1);
                }
                for (int i = 0; i < nz; ++i) kf->R[i * nz + i] = 0.1;
                for (int cycle = 0; cycle < 40; ++cycle) {
                    rnd.fill(kf->H, nz * nx, -1, 1);
                    rnd.fill(kf->z, nz, -1, 1);
                    KFtimeUpdate(kf.get());
                    KFmeasUpdate(kf.get());
                }
            };
            ASSERT_EQ(KFselectKernels(KF_KERNELS_GENERAL), 0);
            Filter general = make(nx, nz, 0, sparse);
            run(general);
            for (int set : sets) {
                SCOPED_TRACE(testing::Message() << nx << " states, " << nz << " measurements, "
                                                << (sparse ? "sparse" : "dense") << ", kernels " << set);
                ASSERT_EQ(KFselectKernels(set), 0);
                Filter kf = make(nx, nz, 0, sparse);
                EXPECT_EQ(KFkernelSet(), set);   // a filter created later keeps the forced set
                run(kf);
                EXPECT_TRUE(near(kf->Xhat, general->Xhat, nx, 1e-12));
                EXPECT_TRUE(near(kf->P, general->P, nx * nx, 1e-12));
                EXPECT_TRUE(near(kf->K, general->K, nx * nz, 1e-12));
            }
        }
    }
}

// The first filter picks the widest set the CPU runs: every wider one is refused.
TEST(KalmanFilter, FirstFilterPicksTheWidestKernelsTheCpuRuns) {
    Filter kf = make(6, 3, 0, true);
    const int chosen = KFkernelSet();
    EXPECT_GE(chosen, KF_KERNELS_PLAIN);
    for (int set = chosen + 1; set <= KF_KERNELS_AVX2; ++set) EXPECT_EQ(KFselectKernels(set), -1) << set;
    EXPECT_EQ(KFkernelSet(), chosen);
}

// Random transition matrices with random sparse patterns: the sparse path must give what the
// dense one gives, over many cycles, for the shapes with kernels of their own and others.
TEST(KalmanFilter, SparseAndDensePathsAgreeOverManyCycles) {
    Random rnd(11);
    for (int nx : {3, 6, 7, 16, 20}) {
        for (int nz : {1, 3}) {
            SCOPED_TRACE(testing::Message() << nx << " states, " << nz << " measurements");
            Filter dense = make(nx, nz, 0, false), sparse = make(nx, nz, 0, true);
            int* index = sparse->sparseF;
            for (int i = 0; i < nx; ++i) {
                int len = 0;
                for (int k = nx - 1; k >= 0; --k)   // listed in falling order; the diagonal always
                    if (k == i || rnd.uniform(0, 1) < 0.3) {
                        index[i * nx + len++] = k;
                        dense->F[i * nx + k] = (k == i ? 1.0 : 0.0) + rnd.uniform(-0.05, 0.05);
                    }
                if (len < nx) index[i * nx + len] = -1;
            }
            for (int i = 0; i < nx; ++i) {
                dense->P[i * nx + i] = 1.0;
                dense->Q[i * nx + i] = 1e-3;
                dense->Xhat[i] = rnd.uniform(-1, 1);
            }
            for (int i = 0; i < nz; ++i) dense->R[i * nz + i] = 0.1;
            copyVector(nx * nx, dense->P, sparse->P);
            copyVector(nx, dense->Xhat, sparse->Xhat);
            for (int cycle = 0; cycle < 50; ++cycle) {
                rnd.fill(dense->H, nz * nx, -1, 1);
                rnd.fill(dense->z, nz, -1, 1);
                copyVector(nx * nx, dense->F, sparse->F);
                copyVector(nx * nx, dense->Q, sparse->Q);
                copyVector(nz * nx, dense->H, sparse->H);
                copyVector(nz * nz, dense->R, sparse->R);
                copyVector(nz, dense->z, sparse->z);
                KFtimeUpdate(dense.get());
                KFtimeUpdate(sparse.get());
                KFmeasUpdate(dense.get());
                KFmeasUpdate(sparse.get());
            }
            EXPECT_TRUE(near(sparse->Xhat, dense->Xhat, nx, 1e-12));
            EXPECT_TRUE(near(sparse->P, dense->P, nx * nx, 1e-12));
        }
    }
}

TEST(KalmanFilter, CreateGivesTheShapesTheModelsAskFor) {
    struct Shape { int type, imp, nx, nz, nu; };
    const Shape shapes[] = {{KF_P0O6GAM, 1, 6, 3, 0}, {KF_P10O6, 1, 16, 1, 0}, {KF_P6O0, 1, 6, 1, 0},
                            {KF_GENERIC, 0, 4, 7, 2}, {KF_GENERIC, 1, 3, 1, 5}, {KF_GENERIC, 0, 1, 0, 0}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.nx << " states, " << s.nz << " measurements, " << s.nu << " inputs");
        Filter kf(KFcreate(s.type, s.imp, s.nx, s.nz, s.nu));
        ASSERT_NE(kf, nullptr);
        EXPECT_EQ(kf->type, s.type);
        EXPECT_EQ(kf->kf_imp, s.imp);
        EXPECT_EQ(kf->covInitialised, 0);
        EXPECT_EQ(kf->measPhase, 0);
        EXPECT_EQ(kf->initCovariance, nullptr);
        EXPECT_EQ(kf->resetState, nullptr);
        EXPECT_EQ(kf->lossTest, nullptr);
        EXPECT_EQ(kf->u == nullptr, s.nu == 0);
        EXPECT_EQ(kf->G == nullptr, s.nu == 0);
        EXPECT_EQ(kf->sparseF != nullptr, s.imp == 1);
        for (int i = 0; i < KF_SLOT_COUNT; ++i) EXPECT_EQ(kf->resetFlags[i], 0);
        // Fewer than six states: only as many slots as there are states are preset.
        for (int i = 0; i < s.nx; ++i) EXPECT_EQ(kf->pool_idx[i], i < 6 ? i : 0);

        // Every array is cleared and holds its size: the sanitizer build stops on a write beyond.
        const int m = std::max({s.nx, s.nz, s.nu});
        struct Array { double* p; int n; };
        const Array arrays[] = {{kf->Xhat, s.nx}, {kf->z, s.nz}, {kf->u, s.nu},
                                {kf->F, s.nx * s.nx}, {kf->P, s.nx * s.nx}, {kf->H, s.nz * s.nx},
                                {kf->K, s.nx * s.nz}, {kf->Q, s.nx * s.nx}, {kf->R, s.nz * s.nz},
                                {kf->G, s.nx * s.nu}, {kf->work1, m * m}, {kf->work2, m * m},
                                {kf->work3, m * m}, {kf->workVector, m},
                                {kf->minCovariance, s.nx}, {kf->lossRatio, s.nx}};
        for (const Array& a : arrays)
            for (int i = 0; i < a.n; ++i) {
                EXPECT_EQ(a.p[i], 0.0);
                a.p[i] = 1.0;
            }
        for (int i = 0; i < m; ++i) kf->indexVector[i] = i;
        if (kf->sparseF)
            for (int i = 0; i < m * m; ++i) kf->sparseF[i] = -1;
        for (int i = 0; i < s.nx; ++i) kf->pool_idx[i] = i;
        memset(kf->resetFlags, 1, KF_SLOT_COUNT);
    }
    KFdestroy(nullptr);
}

TEST(KalmanFilter, CreateRefusesImpossibleShapesWithoutLeaking) {
    EXPECT_EQ(KFcreate(KF_GENERIC, 0, 0, 1, 0), nullptr);
    EXPECT_EQ(KFcreate(KF_GENERIC, 0, 6, -1, 0), nullptr);
    EXPECT_EQ(KFcreate(KF_GENERIC, 0, 6, 1, -1), nullptr);

    // The state vector can be had, the covariance of so many states cannot.
    testing::internal::CaptureStdout();
    EXPECT_EQ(KFcreate(KF_GENERIC, 1, 1 << 24, 1, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Kalman filter creation failed");
}

TEST(KalmanFilter, TimeUpdateWithIdentityTransitionKeepsTheState) {
    for (int nx : {1, 6, 16}) {
        for (bool sparse : {false, true}) {
            SCOPED_TRACE(testing::Message() << nx << (sparse ? " sparse" : " dense"));
            Filter kf = make(nx, 1, 0, sparse);
            Random rnd(nx);
            fillIdent(nx, nx, kf->F);
            for (int i = 0; sparse && i < nx; ++i) {
                kf->sparseF[i * nx] = i;
                if (nx > 1) kf->sparseF[i * nx + 1] = -1;
            }
            fillSymmetric(rnd, kf->P, nx);
            rnd.fill(kf->Xhat, nx, -1, 1);
            double P[256], x[16];
            copyVector(nx * nx, kf->P, P);
            copyVector(nx, kf->Xhat, x);
            KFtimeUpdate(kf.get());
            EXPECT_TRUE(near(kf->P, P, nx * nx, 0));
            EXPECT_TRUE(near(kf->Xhat, x, nx, 0));
        }
    }
}

// A row of the sparse index ends at its first entry outside the matrix: a model's stray column
// number must neither reach past F nor count.
TEST(KalmanFilter, SparseRowsEndAtTheFirstColumnOutsideTheMatrix) {
    for (int nx : {5, 6, 16}) {
        SCOPED_TRACE(nx);
        Filter kf = make(nx, 1, 0, true);
        Random rnd(nx);
        fillIdent(nx, nx, kf->F);
        fillSymmetric(rnd, kf->P, nx);
        double P[256];
        copyVector(nx * nx, kf->P, P);
        for (int i = 0; i < nx; ++i) {
            int* row = kf->sparseF + i * nx;
            for (int l = 0; l < nx; ++l) row[l] = i;   // counted twice if reading went on
            row[1] = nx + 7;                           // the diagonal, then a stray column
        }
        kf->sparseF[1 * nx] = nx;                      // row 1 lists nothing at all
        KFtimeUpdate(kf.get());
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < nx; ++j)
                EXPECT_EQ(kf->P[i * nx + j], i == 1 || j == 1 ? 0.0 : P[i * nx + j]) << i << ", " << j;
    }
}

TEST(KalmanFilter, ScalarFilterFollowsTheClosedForm) {
    Filter kf = make(1, 1, 0, false);
    kf->H[0] = 1;
    kf->P[0] = 1;
    kf->R[0] = 1;
    kf->Xhat[0] = 0;
    kf->z[0] = 2;
    KFmeasUpdate(kf.get());
    EXPECT_DOUBLE_EQ(kf->K[0], 0.5);
    EXPECT_DOUBLE_EQ(kf->Xhat[0], 1.0);
    EXPECT_DOUBLE_EQ(kf->P[0], 0.5);

    // A vanishing innovation variance is clamped, not refused: its reciprocal becomes 1e20.
    kf->P[0] = 1e-30;
    kf->R[0] = 0;
    KFmeasUpdate(kf.get());
    EXPECT_DOUBLE_EQ(kf->K[0], 1e-10);
    EXPECT_TRUE(std::isfinite(kf->Xhat[0]) && std::isfinite(kf->P[0]));
}

// With two or more measurements a singular or overflowing innovation covariance must leave the
// filter as it was instead of turning it into NaN for good.
// One measurement whose variance vanishes: 1 / s is clamped to 1e20 on every kernel set, so
// that the gain is 1e-11 * 1e20 and P[0][0] loses 1 %, where an unclamped 1 / s would wipe it.
TEST(KalmanFilter, VanishingVarianceIsClampedOnEveryKernelSet) {
    for (int set : runnableKernelSets())
        for (int nx : {6, 16}) {
            SCOPED_TRACE(testing::Message() << nx << " states, kernels " << set);
            ASSERT_EQ(KFselectKernels(set), 0);
            Filter kf = make(nx, 1, 0, false);
            for (int i = 0; i < nx; ++i) kf->P[i * nx + i] = 1.0;
            kf->H[0] = 1e-11;
            kf->z[0] = 1.0;
            KFmeasUpdate(kf.get());
            EXPECT_NEAR(kf->K[0], 1e9, 1e-3);
            EXPECT_NEAR(kf->Xhat[0], 1e9, 1e-3);
            EXPECT_NEAR(kf->P[0], 0.99, 1e-12);
            for (int i = 1; i < nx * nx; ++i) EXPECT_EQ(kf->P[i], i % (nx + 1) == 0 ? 1.0 : 0.0) << i;
        }
}

TEST(KalmanFilter, SingularInnovationLeavesTheStateAlone) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case { const char* name; int nx, nz; double rDiag; bool zeroH; };
    const Case cases[] = {
        {"2 x 2 zero", 6, 2, 0.0, true},    {"3 x 3 zero", 6, 3, 0.0, true},
        {"3 x 3 infinite", 6, 3, kInf, false}, {"3 x 3 NaN", 16, 3, kNaN, false},
        {"4 x 4 zero", 6, 4, 0.0, true},    {"4 x 4 infinite", 16, 4, kInf, false},
    };
    for (int set : runnableKernelSets()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", kernels " << set);
            ASSERT_EQ(KFselectKernels(set), 0);
            Filter kf = make(c.nx, c.nz, 0, false);
            Random rnd(5);
            for (int i = 0; i < c.nx; ++i) kf->P[i * c.nx + i] = 1.0;
            rnd.fill(kf->Xhat, c.nx, -1, 1);
            if (!c.zeroH) rnd.fill(kf->H, c.nz * c.nx, -1, 1);
            for (int i = 0; i < c.nz; ++i) kf->R[i * c.nz + i] = c.rDiag;
            rnd.fill(kf->z, c.nz, -1, 1);
            double P[256], x[16];
            copyVector(c.nx * c.nx, kf->P, P);
            copyVector(c.nx, kf->Xhat, x);
            KFmeasUpdate(kf.get());
            EXPECT_TRUE(near(kf->P, P, c.nx * c.nx, 0));
            EXPECT_TRUE(near(kf->Xhat, x, c.nx, 0));

            // And the filter goes on once the measurements are sound again.
            for (int i = 0; i < c.nz; ++i) kf->R[i * c.nz + i] = 0.5;
            rnd.fill(kf->H, c.nz * c.nx, -1, 1);
            KFmeasUpdate(kf.get());
            for (int i = 0; i < c.nx; ++i) EXPECT_LT(kf->P[i * c.nx + i], 1.0);
        }
    }
}

TEST(KalmanFilter, XlateIsTheInverseOfThePoolIndex) {
    Filter six = make(6, 1, 0, true);
    KFmakeXlate(six.get());
    for (int slot = 0; slot < KF_SLOT_COUNT; ++slot) EXPECT_EQ(six->xlate[slot], slot < 6 ? slot : -1);

    // Slots out of order, one taken twice (the first state wins), one state outside the slots.
    Filter eight = make(8, 1, 0, true);
    const int pool[8] = {15, 3, 0, 3, 7, 1, 99, -1};
    memcpy(eight->pool_idx, pool, sizeof pool);
    KFmakeXlate(eight.get());
    const int xlate[KF_SLOT_COUNT] = {2, 5, -1, 1, -1, -1, -1, 4, -1, -1, -1, -1, -1, -1, -1, 0};
    for (int slot = 0; slot < KF_SLOT_COUNT; ++slot) EXPECT_EQ(eight->xlate[slot], xlate[slot]) << slot;
}

TEST(KalmanFilter, DumpWritesEveryArrayRowMajor) {
    Filter kf(KFcreate(KF_P0O6GAM, 1, 6, 3, 0));
    ASSERT_NE(kf, nullptr);
    for (int i = 0; i < 18; ++i) kf->H[i] = i;
    for (int i = 0; i < 36; ++i) kf->sparseF[i] = i % 7 == 6 ? -1 : i % 7;
    kf->Xhat[2] = 0.1;   // printed in single precision
    KFmakeXlate(kf.get());
    KFprintStateToFile(kf.get(), "state.txt");
    std::string text = qvtest::readFile("state.txt");
    std::erase(text, '\r');   // a text file: Windows ends its lines with CR LF

    EXPECT_EQ(text.rfind("\n                 Dump of Kalman Filter Information \n\n"
                         "Filter Type = KF_P0O6GAM\nkf_imp = 1\nnx     = 6\nnz     = 3\nnu     = 0\n"
                         "\n\nPrinting Vector = Xhat with 6 elements\n[ 0]=0.000000e+00\n[ 1]=0.000000e+00\n"
                         "[ 2]=1.000000e-01\n",
                         0),
              0u);
    const std::string hTitle = "\n\nPrinting Matrix = H with 3 by 6 elements\n";
    const size_t h = text.find(hTitle);
    ASSERT_NE(h, std::string::npos);
    std::string rows;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 6; ++j) {
            char line[40];
            snprintf(line, sizeof line, "[%2d][%2d]=%e\n", i, j, static_cast<double>(i * 6 + j));
            rows += line;
        }
    EXPECT_EQ(text.compare(h + hTitle.size(), rows.size(), rows), 0) << text.substr(h, 400);
    for (const char* section : {"Vector = z with 3 elements", "Vector = u with 0 elements",
                                "Matrix = K with 6 by 3 elements", "Matrix = R with 3 by 3 elements",
                                "Matrix = G with 6 by 0 elements", "Matrix = Work2 with 6 by 6 elements",
                                "Vector = sparseF with 6 elements\n[ 0]=0\n[ 1]=1\n",
                                "Vector = pool_idx with 6 elements", "Vector = xlate with 16 elements"})
        EXPECT_NE(text.find(section), std::string::npos) << section;
    EXPECT_EQ(text.substr(text.size() - 8), "[15]=-1\n");

    kf->type = 7;
    KFprintStateToFile(kf.get(), "unknown.txt");
    text = qvtest::readFile("unknown.txt");
    std::erase(text, '\r');
    EXPECT_NE(text.find("\n\nUnknow Filter Type\nkf_imp"), std::string::npos);

    testing::internal::CaptureStdout();
    KFprintStateToFile(kf.get(), "no such folder/state.txt");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not open state file");

    const double v[2] = {1, 2};
    const int iv[2] = {1, 2};
    KFprintRealMat(nullptr, "M", v, 1, 2);
    KFprintRealVect(nullptr, "v", v, 2);
    KFprintIntVect(nullptr, "i", iv, 2);
}

}  // namespace
