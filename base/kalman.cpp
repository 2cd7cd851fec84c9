#include "base/kalman.h"

#include "base/matrix.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <utility>

namespace {

// ---- Creation -------------------------------------------------------------------------------

// count cleared elements, none when count is 0; false when they could not be had. count is
// checked against the address space, so no product of dimensions can wrap round. Xhat, the
// work space and the model's vectors need no clearing, but a dump then never shows stale memory.
template <typename T>
bool allocateArray(T** slot, uint64_t count) {
    *slot = nullptr;
    if (count == 0) return true;
    if (count > SIZE_MAX / sizeof(T)) return false;
    *slot = static_cast<T*>(calloc(static_cast<size_t>(count), sizeof(T)));
    return *slot != nullptr;
}

void freeArrays(KalmanFilter* kf) {
    void* arrays[] = {kf->resetFlags, kf->Xhat, kf->z, kf->u, kf->F, kf->P, kf->H, kf->K, kf->Q,
                      kf->R, kf->G, kf->work1, kf->work2, kf->work3, kf->workVector,
                      kf->indexVector, kf->sparseF, kf->pool_idx, kf->minCovariance, kf->lossRatio};
    for (void* array : arrays) free(array);
}

// ---- Fixed-shape kernels ----------------------------------------------------------------------
// The shapes the filter models create get kernels whose sizes are known at compile time; every
// other shape takes the run-time loops of the matrix module. The kernels work on pairs of
// doubles (two lanes of a vector register where the target has them). Rows accumulate their
// products in the order of the plain loops; dot products run in two interleaved partial sums,
// so the two paths agree to rounding, not to the bit.

typedef double Pair __attribute__((vector_size(16)));
#if defined(__GNUC__) && !defined(__clang__)
// Without SSE (the i386 build) the pairs are two plain doubles; they never cross a call, so
// how such a call would pass them does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// The kernels only pay when the compiler sees them whole inside each update.
#define QV_KERNEL __attribute__((always_inline)) inline
#define QV_UNROLLED __attribute__((always_inline))

QV_KERNEL Pair load(const double* p) {
    Pair v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

QV_KERNEL void store(double* p, Pair v) { __builtin_memcpy(p, &v, sizeof v); }

// f(0), f(1), ... f(Count - 1) with compile-time arguments, so that arrays indexed by them live
// in registers.
template <int Count, typename Body>
QV_KERNEL void unrolled(Body&& f) {
    [&]<int... I>(std::integer_sequence<int, I...>) QV_UNROLLED {
        (f(std::integral_constant<int, I>{}), ...);
    }(std::make_integer_sequence<int, Count>{});
}

// One row of C doubles (C even) accumulated in registers: row = sum of s * (row of a matrix).
// A sum starts from its first product rather than from 0, one addition less on every chain.
template <int C>
struct RowSum {
    static_assert(C % 2 == 0, "rows of pairs");
    Pair v[C / 2];

    QV_KERNEL void zero() {
        unrolled<C / 2>([&](auto h) QV_UNROLLED { v[h] = Pair{0.0, 0.0}; });
    }
    QV_KERNEL void first(double s, const double* row) {
        const Pair sv = {s, s};
        unrolled<C / 2>([&](auto h) QV_UNROLLED { v[h] = sv * load(row + 2 * h); });
    }
    QV_KERNEL void add(double s, const double* row) {
        const Pair sv = {s, s};
        unrolled<C / 2>([&](auto h) QV_UNROLLED { v[h] += sv * load(row + 2 * h); });
    }
    QV_KERNEL void first(double s, const RowSum& row) {
        const Pair sv = {s, s};
        unrolled<C / 2>([&](auto h) QV_UNROLLED { v[h] = sv * row.v[h]; });
    }
    QV_KERNEL void add(double s, const RowSum& row) {
        const Pair sv = {s, s};
        unrolled<C / 2>([&](auto h) QV_UNROLLED { v[h] += sv * row.v[h]; });
    }
    QV_KERNEL double at(int j) const { return v[j / 2][j % 2]; }
    QV_KERNEL void storeTo(double* out) const {
        unrolled<C / 2>([&](auto h) QV_UNROLLED { store(out + 2 * h, v[h]); });
    }
    QV_KERNEL void storePlus(const double* q, double* out) const {   // out = row + q
        unrolled<C / 2>([&](auto h) QV_UNROLLED { store(out + 2 * h, v[h] + load(q + 2 * h)); });
    }
    QV_KERNEL void subtractFrom(double* out) const {                 // out -= row
        unrolled<C / 2>([&](auto h) QV_UNROLLED { store(out + 2 * h, load(out + 2 * h) - v[h]); });
    }
    // Column k of out, a matrix of stride columns.
    QV_KERNEL void storeColumn(double* out, int k, int stride = C) const {
        unrolled<C / 2>([&](auto h) QV_UNROLLED {
            out[(2 * h) * stride + k] = v[h][0];
            out[(2 * h + 1) * stride + k] = v[h][1];
        });
    }
};

// Columns k and k + 1 (k even) of out (C x C) = rows a and b (+ the same columns of q): the two
// rows are transposed pair by pair.
template <int C>
QV_KERNEL void storeColumns(const RowSum<C>& a, const RowSum<C>& b, double* out, int k, const double* q = nullptr) {
    unrolled<C / 2>([&](auto h) QV_UNROLLED {
        const int even = (2 * h) * C + k, odd = even + C;
        Pair lo = {a.v[h][0], b.v[h][0]}, hi = {a.v[h][1], b.v[h][1]};
        if (q) {
            lo += load(q + even);
            hi += load(q + odd);
        }
        store(out + even, lo);
        store(out + odd, hi);
    });
}

// Sum of a[k] b[k] over N (even) elements, in two interleaved partial sums.
template <int N>
QV_KERNEL double dot(const double* a, const double* b) {
    Pair acc = load(a) * load(b);
    unrolled<N / 2 - 1>([&](auto h) QV_UNROLLED { acc += load(a + 2 * h + 2) * load(b + 2 * h + 2); });
    return acc[0] + acc[1];
}

// The sums of a0[k] b[k] and of a1[k] b[k] as one pair.
template <int N>
QV_KERNEL Pair dotPair(const double* a0, const double* a1, const double* b) {
    Pair s0 = load(a0) * load(b), s1 = load(a1) * load(b);
    unrolled<N / 2 - 1>([&](auto h) QV_UNROLLED {
        const Pair bh = load(b + 2 * h + 2);
        s0 += load(a0 + 2 * h + 2) * bh;
        s1 += load(a1 + 2 * h + 2) * bh;
    });
    return Pair{s0[0], s1[0]} + Pair{s0[1], s1[1]};
}

// p[0] + ... + p[K-1] as a balanced tree: fewer additions wait on one another.
template <int K>
QV_KERNEL Pair treeSum(const Pair* p) {
    if constexpr (K == 1)
        return p[0];
    else
        return treeSum<K / 2>(p) + treeSum<K - K / 2>(p + K / 2);
}

// r + the sum of a[k] b[k]: the innovation variance, on the critical path of the update.
template <int N>
QV_KERNEL double dotPlus(const double* a, const RowSum<N>& b, double r) {
    Pair p[N / 2 + 1];
    unrolled<N / 2>([&](auto h) QV_UNROLLED { p[h] = load(a + 2 * h) * b.v[h]; });
    p[N / 2] = Pair{r, 0.0};
    const Pair sum = treeSum<N / 2 + 1>(p);
    return sum[0] + sum[1];
}

template <int N>
QV_KERNEL double dot(const double* a, const RowSum<N>& b) {
    Pair acc = load(a) * b.v[0];
    unrolled<N / 2 - 1>([&](auto h) QV_UNROLLED { acc += load(a + 2 * h + 2) * b.v[h + 1]; });
    return acc[0] + acc[1];
}

// Row i of F times B (N x N), over the listed columns of that row only (see sparseRowLength).
template <int N>
QV_KERNEL RowSum<N> sparseRowTimes(const double* F, const int* sparse, int i, const double* B) {
    RowSum<N> r;
    const int* cols = sparse + i * N;
    const double* f = F + i * N;
    int l = 0;
    if (static_cast<unsigned>(cols[0]) >= static_cast<unsigned>(N)) {
        r.zero();
        return r;
    }
    r.first(f[cols[0]], B + cols[0] * N);
    while (++l < N && static_cast<unsigned>(cols[l]) < static_cast<unsigned>(N)) r.add(f[cols[l]], B + cols[l] * N);
    return r;
}

// Rows of C elements taken together by the blocked products: short rows leave registers for
// several, whose sums then advance side by side instead of waiting on one another.
constexpr int rowBlock(int C) { return C <= 6 ? 3 : 1; }

// out[r] = row r of A (R rows of K elements) times B (K x C).
template <int R, int K, int C>
QV_KERNEL void rowsTimes(const double* A, const double* B, RowSum<C> (&out)[R]) {
    unrolled<R>([&](auto r) QV_UNROLLED { out[r].first(A[r * K], B); });
    for (int k = 1; k < K; ++k) unrolled<R>([&](auto r) QV_UNROLLED { out[r].add(A[r * K + k], B + k * C); });
}

// out = A B (+ Q), A (N x K), B (K x C), its rows taken in blocks where N allows.
template <int N, int K, int C>
QV_KERNEL void product(const double* A, const double* B, double* out, const double* Q = nullptr) {
    constexpr int R = N % rowBlock(C) == 0 ? rowBlock(C) : 1;
    for (int i = 0; i < N; i += R) {
        RowSum<C> rows[R];
        rowsTimes<R, K, C>(A + i * K, B, rows);
        unrolled<R>([&](auto r) QV_UNROLLED {
            if (Q)
                rows[r].storePlus(Q + (i + r) * C, out + (i + r) * C);
            else
                rows[r].storeTo(out + (i + r) * C);
        });
    }
}

// Xhat = F Xhat, dense: F's sparse index covers only the covariance products.
template <int N>
QV_KERNEL void propagateState(const double* F, double* x) {
    Pair next[N / 2];
    for (int i = 0; i < N / 2; ++i) next[i] = dotPair<N>(F + (2 * i) * N, F + (2 * i + 1) * N, x);
    for (int i = 0; i < N / 2; ++i) store(x + 2 * i, next[i]);
}

// P = (F P) F' + Q. The second product runs as F (F P)', row i of which is column i of the
// result, so both products are rows of F times a matrix.
template <int N>
void timeUpdateSparse(KalmanFilter* kf) {
    const double* F = kf->F;
    const int* sparse = kf->sparseF;
    double* FPt = kf->work1;
    for (int i = 0; i < N; i += 2)
        storeColumns<N>(sparseRowTimes<N>(F, sparse, i, kf->P), sparseRowTimes<N>(F, sparse, i + 1, kf->P), FPt, i);
    for (int i = 0; i < N; i += 2)
        storeColumns<N>(sparseRowTimes<N>(F, sparse, i, FPt), sparseRowTimes<N>(F, sparse, i + 1, FPt), kf->P, i,
                        kf->Q);
    propagateState<N>(kf->F, kf->Xhat);
}

// Dense, the second product takes pairs of dot products (row i of F P with rows j and j + 1
// of F) for few states, where that saves transposing F, and rows of F P times F' for many.
template <int N>
void timeUpdateDense(KalmanFilter* kf) {
    double* FP = kf->work1;
    const double* F = kf->F;
    product<N, N, N>(F, kf->P, FP);
    if constexpr (N <= 6) {
        unrolled<N>([&](auto i) QV_UNROLLED {
            unrolled<N / 2>([&](auto h) QV_UNROLLED {
                const int at = i * N + 2 * h;
                store(kf->P + at, dotPair<N>(F + (2 * h) * N, F + (2 * h + 1) * N, FP + i * N) + load(kf->Q + at));
            });
        });
    } else {
        double* Ft = kf->work3;
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) Ft[j * N + i] = F[i * N + j];
        product<N, N, N>(FP, Ft, kf->P, kf->Q);
    }
    propagateState<N>(F, kf->Xhat);
}

// S^-1 of the m x m innovation covariance; false when the update must be skipped. The variance
// of a single measurement is clamped instead (its reciprocal becomes +-1e20), never refused.
inline bool invertInnovation(KalmanFilter* kf, int m, double* S, double* Sinv) {
    if (m == 1) {
        qvmath::reciprocalClamped(S[0], Sinv);
        return true;
    }
    if (m == 3) return qvmath::inverse3(S, Sinv) == 0;   // what invertMatrix does for 3, inline
    if (invertMatrix(m, S, Sinv, kf->indexVector, kf->workVector) != 0) return false;
    if (m == 2) return true;   // the 2 x 2 inversion refuses what is not finite itself
    for (int i = 0; i < m * m; ++i)
        if (!isfinite(Sinv[i])) return false;
    return true;
}

// Measurement update of few states: every intermediate stays in registers, and only K, Xhat
// and P are written.
template <int N, int M>
void measUpdateRegisters(KalmanFilter* kf) {
    const double* P = kf->P;
    const double* H = kf->H;
    RowSum<N> HPt[M];   // (P H')'
    RowSum<N> HP[M];
    // H P does not wait on the inversion; formed first, it overlaps with it, as long as H P and
    // H P' fit in the registers together. With one measurement both come from one pass over P.
    constexpr bool earlyHP = M == 1;
    if constexpr (M == 1) {
        RowSum<N> h;
        unrolled<N / 2>([&](auto k) QV_UNROLLED { h.v[k] = load(H + 2 * k); });
        unrolled<N / 2>([&](auto i) QV_UNROLLED {
            RowSum<N> r0, r1;
            unrolled<N / 2>([&](auto k) QV_UNROLLED {
                r0.v[k] = load(P + (2 * i) * N + 2 * k);
                r1.v[k] = load(P + (2 * i + 1) * N + 2 * k);
            });
            Pair s0 = r0.v[0] * h.v[0], s1 = r1.v[0] * h.v[0];
            unrolled<N / 2 - 1>([&](auto k) QV_UNROLLED {
                s0 += r0.v[k + 1] * h.v[k + 1];
                s1 += r1.v[k + 1] * h.v[k + 1];
            });
            HPt[0].v[i] = Pair{s0[0], s1[0]} + Pair{s0[1], s1[1]};
            if (i == 0)
                HP[0].first(H[0], r0);
            else
                HP[0].add(H[2 * i], r0);
            HP[0].add(H[2 * i + 1], r1);
        });
    } else {
        // Each pair of rows of P is read once for all rows of H.
        unrolled<N / 2>([&](auto i) QV_UNROLLED {
            RowSum<N> r0, r1;
            unrolled<N / 2>([&](auto k) QV_UNROLLED {
                r0.v[k] = load(P + (2 * i) * N + 2 * k);
                r1.v[k] = load(P + (2 * i + 1) * N + 2 * k);
            });
            unrolled<M>([&](auto c) QV_UNROLLED {
                const double* hc = H + c * N;
                Pair s0 = r0.v[0] * load(hc), s1 = r1.v[0] * load(hc);
                unrolled<N / 2 - 1>([&](auto k) QV_UNROLLED {
                    const Pair hk = load(hc + 2 * k + 2);
                    s0 += r0.v[k + 1] * hk;
                    s1 += r1.v[k + 1] * hk;
                });
                HPt[c].v[i] = Pair{s0[0], s1[0]} + Pair{s0[1], s1[1]};
            });
        });
    }
    double y[M];
    for (int b = 0; b < M; ++b) y[b] = kf->z[b] - dot<N>(H + b * N, kf->Xhat);
    double S[M * M], Sinv[M * M];
    for (int a = 0; a < M; ++a)
        for (int b = 0; b < M; ++b) S[a * M + b] = dotPlus<N>(H + a * N, HPt[b], kf->R[a * M + b]);
    if (!invertInnovation(kf, M, S, Sinv)) return;

    RowSum<N> Kt[M];
    unrolled<M>([&](auto b) QV_UNROLLED {
        Kt[b].first(Sinv[b], HPt[0]);
        unrolled<M - 1>([&](auto c) QV_UNROLLED { Kt[b].add(Sinv[(c + 1) * M + b], HPt[c + 1]); });
        if (M == 1)
            Kt[b].storeTo(kf->K);
        else
            Kt[b].storeColumn(kf->K, b, M);
    });
    RowSum<N> correction;
    correction.first(y[0], Kt[0]);
    unrolled<M - 1>([&](auto b) QV_UNROLLED { correction.add(y[b + 1], Kt[b + 1]); });
    correction.storePlus(kf->Xhat, kf->Xhat);

    if (!earlyHP) rowsTimes<M, N, N>(H, P, HP);
    const double* K = kf->K;
    unrolled<N>([&](auto i) QV_UNROLLED {
        RowSum<N> d;
        d.first(earlyHP ? Kt[0].at(i) : K[i * M], HP[0]);
        unrolled<M - 1>([&](auto c) QV_UNROLLED { d.add(K[i * M + c + 1], HP[c + 1]); });
        d.subtractFrom(kf->P + i * N);
    });
}

// One measurement of many states: one pass over the rows of P gives P H' (to memory) and H P
// (in registers, where it stays for the covariance update).
template <int N>
void measUpdateSingle(KalmanFilter* kf) {
    const double* P = kf->P;
    const double* H = kf->H;
    alignas(16) double PHt[N];
    RowSum<N> HP;
    for (int k = 0; k < N; ++k) {
        const double* row = P + k * N;
        const Pair hk = {H[k], H[k]};
        Pair d = load(row) * load(H);
        if (k == 0)
            HP.v[0] = hk * load(row);
        else
            HP.v[0] += hk * load(row);
        unrolled<N / 2 - 1>([&](auto h) QV_UNROLLED {
            const Pair p = load(row + 2 * h + 2);
            d += p * load(H + 2 * h + 2);
            if (k == 0)
                HP.v[h + 1] = hk * p;
            else
                HP.v[h + 1] += hk * p;
        });
        PHt[k] = d[0] + d[1];
    }
    RowSum<N> pht;
    unrolled<N / 2>([&](auto h) QV_UNROLLED { pht.v[h] = load(PHt + 2 * h); });
    const double y = kf->z[0] - dot<N>(H, kf->Xhat);
    double S = dotPlus<N>(H, pht, kf->R[0]), Sinv;
    invertInnovation(kf, 1, &S, &Sinv);

    RowSum<N> K;
    K.first(Sinv, pht);
    K.storeTo(kf->K);
    RowSum<N> correction;
    correction.first(y, K);
    correction.storePlus(kf->Xhat, kf->Xhat);
    for (int i = 0; i < N; ++i) {
        RowSum<N> d;
        d.first(kf->K[i], HP);
        d.subtractFrom(kf->P + i * N);
    }
}

// ---- Any shape --------------------------------------------------------------------------------

// Kept out of line, so that the dispatch to the fixed shapes stays a plain jump.
__attribute__((noinline)) void timeUpdateGeneric(KalmanFilter* kf) {
    const int n = kf->nx;
    if (kf->kf_imp & KF_IMP_SPARSE_F) {
        matrixSparseXmatrix(n, n, n, kf->F, kf->P, kf->sparseF, kf->work1);
        matrixXmatrixSparseTrans(n, n, n, kf->work1, kf->F, kf->sparseF, kf->work2);
    } else {
        matrixXmatrix(n, n, n, kf->F, kf->P, kf->work1);
        matrixXmatrixTrans(n, n, n, kf->work1, kf->F, kf->work2);
    }
    matrixPlusmatrix(n, n, kf->work2, kf->Q, kf->P);
    matrixXmatrix(n, n, 1, kf->F, kf->Xhat, kf->work1);
    copyVector(n, kf->work1, kf->Xhat);
}

__attribute__((noinline)) void measUpdateGeneric(KalmanFilter* kf) {
    const int n = kf->nx, m = kf->nz;
    double* W1 = kf->work1;
    double* W2 = kf->work2;
    double* W3 = kf->work3;
    matrixXmatrixTrans(n, n, m, kf->P, kf->H, W1);   // P H'
    matrixXmatrix(m, n, m, kf->H, W1, W2);
    matrixPlusmatrix(m, m, W2, kf->R, W2);           // S
    if (!invertInnovation(kf, m, W2, W3)) return;
    matrixXmatrix(n, m, m, W1, W3, kf->K);
    double* y = kf->workVector;
    matrixXmatrix(m, n, 1, kf->H, kf->Xhat, y);
    vectorSubtract(m, kf->z, y, y);
    matrixXmatrix(n, m, 1, kf->K, y, W2);
    vectorAdd(n, kf->Xhat, W2, kf->Xhat);
    matrixXmatrix(m, n, n, kf->H, kf->P, W1);        // H P
    matrixXmatrix(n, m, n, kf->K, W1, W2);
    matrixMinusmatrix(n, n, kf->P, W2, kf->P);
}

struct TimeShape {
    int nx;
    void (*dense)(KalmanFilter*);
    void (*sparse)(KalmanFilter*);
};
constexpr TimeShape kTimeShapes[] = {
    {6, timeUpdateDense<6>, timeUpdateSparse<6>},
    {16, timeUpdateDense<16>, timeUpdateSparse<16>},
};

struct MeasShape {
    int nx, nz;
    void (*update)(KalmanFilter*);
};
constexpr MeasShape kMeasShapes[] = {
    {6, 1, measUpdateRegisters<6, 1>},
    {6, 3, measUpdateRegisters<6, 3>},
    {16, 1, measUpdateSingle<16>},
};

// ---- Dump -------------------------------------------------------------------------------------

constexpr const char* kTypeNames[] = {"KF_GENERIC", "KF_P10O6", "KF_P6O0", "KF_P0O6GAM"};

}  // namespace

extern "C" {

KalmanFilter* KFcreate(int type, int kf_imp, int nx, int nz, int nu) {
    if (nx < 1 || nz < 0 || nu < 0) return nullptr;
    KalmanFilter* kf = static_cast<KalmanFilter*>(calloc(1, sizeof(KalmanFilter)));
    if (!kf) return nullptr;
    kf->type = type;
    kf->kf_imp = static_cast<unsigned char>(kf_imp);
    kf->nx = nx;
    kf->nz = nz;
    kf->nu = nu;
    if (!allocateArray(&kf->resetFlags, KF_SLOT_COUNT)) {
        free(kf);
        return nullptr;
    }
    const uint64_t n = static_cast<uint64_t>(nx), z = static_cast<uint64_t>(nz), u = static_cast<uint64_t>(nu);
    uint64_t m = n > z ? n : z;
    if (u > m) m = u;
    const bool ok = allocateArray(&kf->Xhat, n) && allocateArray(&kf->z, z) &&
                    allocateArray(&kf->u, u) && allocateArray(&kf->F, n * n) &&
                    allocateArray(&kf->P, n * n) && allocateArray(&kf->H, z * n) &&
                    allocateArray(&kf->K, n * z) && allocateArray(&kf->Q, n * n) &&
                    allocateArray(&kf->R, z * z) && allocateArray(&kf->G, n * u) &&
                    allocateArray(&kf->work1, m * m) && allocateArray(&kf->work2, m * m) &&
                    allocateArray(&kf->work3, m * m) && allocateArray(&kf->workVector, m) &&
                    allocateArray(&kf->indexVector, m) &&
                    (!(kf_imp & KF_IMP_SPARSE_F) || allocateArray(&kf->sparseF, m * m)) &&
                    allocateArray(&kf->pool_idx, n) && allocateArray(&kf->minCovariance, n) &&
                    allocateArray(&kf->lossRatio, n);
    if (!ok) {
        fputs("Kalman filter creation failed", stdout);
        KFdestroy(kf);
        return nullptr;
    }
    // Every model has at least six states, but a smaller filter must not be written past.
    for (int i = 0; i < nx && i < 6; ++i) kf->pool_idx[i] = i;
    return kf;
}

void KFdestroy(KalmanFilter* kf) {
    if (!kf) return;
    freeArrays(kf);
    free(kf);
}

void KFtimeUpdate(KalmanFilter* kf) {
    if (!kf) return;
    void (*update)(KalmanFilter*) = timeUpdateGeneric;
    for (const TimeShape& shape : kTimeShapes)
        if (shape.nx == kf->nx) {
            update = kf->kf_imp & KF_IMP_SPARSE_F ? shape.sparse : shape.dense;
            break;
        }
    if (kf->nu < 1) return update(kf);   // the models' case: a plain jump
    update(kf);
    const int n = kf->nx;
    matrixXmatrix(n, kf->nu, 1, kf->G, kf->u, kf->work2);
    vectorAdd(n, kf->Xhat, kf->work2, kf->Xhat);
}

void KFmeasUpdate(KalmanFilter* kf) {
    if (!kf || kf->nz < 1) return;
    for (const MeasShape& shape : kMeasShapes)
        if (shape.nx == kf->nx && shape.nz == kf->nz) {
            shape.update(kf);
            return;
        }
    measUpdateGeneric(kf);
}

void KFmakeXlate(KalmanFilter* kf) {
    if (!kf) return;
    for (int slot = 0; slot < KF_SLOT_COUNT; ++slot) {
        kf->xlate[slot] = -1;
        for (int j = 0; j < kf->nx; ++j)
            if (kf->pool_idx[j] == slot) {
                kf->xlate[slot] = j;
                break;
            }
    }
}

void KFprintRealMat(FILE* file, const char* name, const double* M, int rows, int columns) {
    if (!file) return;
    fprintf(file, "\n\nPrinting Matrix = %s with %d by %d elements\n", name, rows, columns);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            fprintf(file, "[%2d][%2d]=%e\n", i, j, static_cast<double>(static_cast<float>(M[i * columns + j])));
}

void KFprintRealVect(FILE* file, const char* name, const double* v, int n) {
    if (!file) return;
    fprintf(file, "\n\nPrinting Vector = %s with %d elements\n", name, n);
    for (int i = 0; i < n; ++i) fprintf(file, "[%2d]=%e\n", i, static_cast<double>(static_cast<float>(v[i])));
}

void KFprintIntVect(FILE* file, const char* name, const int* v, int n) {
    if (!file) return;
    fprintf(file, "\n\nPrinting Vector = %s with %d elements\n", name, n);
    for (int i = 0; i < n; ++i) fprintf(file, "[%2d]=%d\n", i, v[i]);
}

void KFprintStateToFile(const KalmanFilter* kf, const char* path) {
    if (!kf) return;
    FILE* f = fopen(path, "w");
    if (!f) {
        fputs("Could not open state file", stdout);
        return;
    }
    const int nx = kf->nx, nz = kf->nz, nu = kf->nu;
    fputs("\n                 Dump of Kalman Filter Information \n\n", f);
    if (kf->type >= 0 && kf->type < static_cast<int>(sizeof kTypeNames / sizeof kTypeNames[0]))
        fprintf(f, "Filter Type = %s\n", kTypeNames[kf->type]);
    else
        fputs("Unknow Filter Type\n", f);
    fprintf(f, "kf_imp = %d\n", kf->kf_imp);
    fprintf(f, "nx     = %d\n", nx);
    fprintf(f, "nz     = %d\n", nz);
    fprintf(f, "nu     = %d\n", nu);
    KFprintRealVect(f, "Xhat", kf->Xhat, nx);
    KFprintRealVect(f, "z", kf->z, nz);
    KFprintRealVect(f, "u", kf->u, nu);
    KFprintRealMat(f, "F", kf->F, nx, nx);
    KFprintRealMat(f, "P", kf->P, nx, nx);
    KFprintRealMat(f, "H", kf->H, nz, nx);
    KFprintRealMat(f, "K", kf->K, nx, nz);
    KFprintRealMat(f, "Q", kf->Q, nx, nx);
    KFprintRealMat(f, "R", kf->R, nz, nz);
    KFprintRealMat(f, "G", kf->G, nx, nu);
    KFprintRealMat(f, "Work1", kf->work1, nx, nx);
    KFprintRealMat(f, "Work2", kf->work2, nx, nx);
    if (kf->sparseF) KFprintIntVect(f, "sparseF", kf->sparseF, nx);
    KFprintIntVect(f, "pool_idx", kf->pool_idx, nx);
    KFprintIntVect(f, "xlate", kf->xlate, KF_SLOT_COUNT);
    fclose(f);
}

}  // extern "C"
