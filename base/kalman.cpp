#include "base/kalman.h"

#include "base/matrix.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <atomic>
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
// other shape takes the run-time loops of the matrix module. The kernels work on vectors of W
// doubles: 1 (plain doubles), 2 (SSE2) or 4 (AVX2, whose builds also fuse each multiply and add;
// see the kernel sets at the end of this section). Sums run in W interleaved partial sums or as
// balanced trees, and the measurement kernels and the sparse time update of six states take P
// as the symmetric matrix a covariance is (H P for P H', F (F P)' for F P F'), so the paths
// agree to rounding, not to the bit.

template <int W>
struct Lanes;
template <>
struct Lanes<1> {
    typedef double V __attribute__((vector_size(8)));
};
template <>
struct Lanes<2> {
    typedef double V __attribute__((vector_size(16)));
};
template <>
struct Lanes<4> {
    typedef double V __attribute__((vector_size(32)));
};
template <int W>
using Vec = typename Lanes<W>::V;
using Pair = Vec<2>;
#if defined(__GNUC__)
// Without SSE (the i386 build) the vectors are plain doubles, and without AVX the wide ones are
// pairs of pairs; they never cross a call, so how such a call would pass them does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// The kernels only pay when the compiler sees them whole inside each update.
#define QV_KERNEL __attribute__((always_inline)) inline
#define QV_UNROLLED __attribute__((always_inline))

template <int W>
QV_KERNEL Vec<W> load(const double* p) {
    Vec<W> v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
QV_KERNEL void store(double* p, V v) {
    __builtin_memcpy(p, &v, sizeof v);
}

template <int W>
QV_KERNEL Vec<W> splat(double s) {
    if constexpr (W == 1)
        return Vec<W>{s};
    else if constexpr (W == 2)
        return Vec<W>{s, s};
    else
        return Vec<W>{s, s, s, s};
}

// f(0), f(1), ... f(Count - 1) with compile-time arguments, so that arrays indexed by them live
// in registers.
template <int Count, typename Body>
QV_KERNEL void unrolled(Body&& f) {
    [&]<int... I>(std::integer_sequence<int, I...>) QV_UNROLLED {
        (f(std::integral_constant<int, I>{}), ...);
    }(std::make_integer_sequence<int, Count>{});
}

// The sum of the lanes of v, pairwise.
template <int W>
QV_KERNEL double laneSum(Vec<W> v) {
    if constexpr (W == 1)
        return v[0];
    else if constexpr (W == 2)
        return v[0] + v[1];
    else
        return (v[0] + v[2]) + (v[1] + v[3]);
}

// Lane l of the result is the lane sum of s[l]: W dot products finished side by side.
template <int W>
QV_KERNEL Vec<W> laneSums(const Vec<W>* s) {
    if constexpr (W == 1) {
        return s[0];
    } else if constexpr (W == 2) {
        return Pair{s[0][0], s[1][0]} + Pair{s[0][1], s[1][1]};
    } else {
        const Vec<4> t0 = __builtin_shufflevector(s[0], s[1], 0, 4, 2, 6) + __builtin_shufflevector(s[0], s[1], 1, 5, 3, 7);
        const Vec<4> t1 = __builtin_shufflevector(s[2], s[3], 0, 4, 2, 6) + __builtin_shufflevector(s[2], s[3], 1, 5, 3, 7);
        return __builtin_shufflevector(t0, t1, 0, 1, 4, 5) + __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    }
}

// The same for a vector type V of one, two or four doubles.
template <typename V>
QV_KERNEL V loadAs(const double* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// Hides what v holds from the compiler, which then keeps it in a register as it is, neither
// reading it from memory again at each use nor deriving it another way. Clang checks the
// register against the instruction set of the function as written, where a vector of four has
// none, so there only pairs are pinned.
template <typename V>
QV_KERNEL void pinned(V& v) {
#if defined(__GNUC__) && defined(__SSE2__)
#if defined(__clang__)
    if constexpr (sizeof(V) <= 16)
#endif
        __asm__("" : "+x"(v));
#else
    (void)v;
#endif
}

// s broadcast to a row's vectors. Where the row ends in a pair, the pair is the low half of the
// wide broadcast, which the compiler is kept from seeing: it would rather broadcast the pair
// and widen it, a shuffle more for every factor.
template <int C, int W>
QV_KERNEL Vec<W> rowFactor(double s) {
    Vec<W> v = splat<W>(s);
    if constexpr (C % W != 0) pinned(v);
    return v;
}

// The same for a factor in memory, which the wide broadcast then reads directly: one load and
// no shuffle. (Where the row ends in a pair, the compiler would load the factor, broadcast it
// to a pair and widen that.)
template <int C, int W>
QV_KERNEL Vec<W> rowFactorAt(const double* s) {
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    if constexpr (W == 4 && C % W != 0) {
        Vec<W> v;
        __asm__("vbroadcastsd %1, %0" : "=x"(v) : "m"(*s));
        return v;
    }
#endif
    return rowFactor<C, W>(*s);
}

// The two pairs of v exchanged. The compiler would take the general permutation, twice as slow
// on the CPUs at hand.
QV_KERNEL Vec<4> swapHalves(Vec<4> v) {
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    Vec<4> r;
    __asm__("vperm2f128 $1, %1, %1, %0" : "=x"(r) : "x"(v));
    return r;
#else
    return __builtin_shufflevector(v, v, 2, 3, 0, 1);
#endif
}

// v, or its first two lanes as a pair where V is one: the tail of a row takes the same factor
// as the row (a factor broadcast once, not once per width).
template <typename V, int W>
QV_KERNEL V narrowTo(Vec<W> v) {
    if constexpr (sizeof(V) == sizeof(Vec<W>))
        return v;
    else
        return __builtin_shufflevector(v, v, 0, 1);
}

// One row of C doubles accumulated in registers: row = sum of s * (row of a matrix). The row
// is C / W vectors of W lanes, and a pair at its end where four lanes do not divide C (six
// states: one vector of four and a pair). A sum starts from its first product rather than from
// 0, one addition less on every chain.
template <int C, int W>
struct RowSum {
    static constexpr int kVectors = C / W;
    static constexpr int kTail = C % W;
    static_assert(kTail == 0 || (W == 4 && kTail == 2), "rows of whole vectors and at most a pair");
    Vec<W> v[kVectors];
    Pair t;   // the last two elements when kTail is 2, else unused

    // f(vector, offset of its first element) for each vector of the row.
    template <typename Body>
    QV_KERNEL void each(Body&& f) {
        unrolled<kVectors>([&](auto h) QV_UNROLLED { f(v[h], W * h); });
        if constexpr (kTail != 0) f(t, kVectors * W);
    }
    template <typename Body>
    QV_KERNEL void each(Body&& f) const {
        unrolled<kVectors>([&](auto h) QV_UNROLLED { f(v[h], W * h); });
        if constexpr (kTail != 0) f(t, kVectors * W);
    }
    // f(vector, the same vector of other, offset).
    template <typename Body>
    QV_KERNEL void each(const RowSum& other, Body&& f) {
        unrolled<kVectors>([&](auto h) QV_UNROLLED { f(v[h], other.v[h], W * h); });
        if constexpr (kTail != 0) f(t, other.t, kVectors * W);
    }

    QV_KERNEL RowSum operator+(const RowSum& other) const {
        RowSum sum = *this;
        sum.each(other, [&](auto& x, const auto& y, int) QV_UNROLLED { x += y; });
        return sum;
    }
    QV_KERNEL void zero() {
        each([&](auto& x, int) QV_UNROLLED { x = decltype(+x){}; });
    }
    QV_KERNEL void first(double s, const double* row) { first(rowFactor<C, W>(s), row); }
    QV_KERNEL void add(double s, const double* row) { add(rowFactor<C, W>(s), row); }
    QV_KERNEL void firstAt(const double* s, const double* row) { first(rowFactorAt<C, W>(s), row); }
    QV_KERNEL void firstAt(const double* s, const RowSum& row) { first(rowFactorAt<C, W>(s), row); }
    QV_KERNEL void addAt(const double* s, const RowSum& row) { add(rowFactorAt<C, W>(s), row); }
    QV_KERNEL void addAt(const double* s, const double* row) { add(rowFactorAt<C, W>(s), row); }
    QV_KERNEL void first(Vec<W> sv, const double* row) {   // factors already broadcast
        each([&](auto& x, int at) QV_UNROLLED { x = narrowTo<decltype(+x), W>(sv) * loadAs<decltype(+x)>(row + at); });
    }
    QV_KERNEL void add(Vec<W> sv, const double* row) {
        each([&](auto& x, int at) QV_UNROLLED { x += narrowTo<decltype(+x), W>(sv) * loadAs<decltype(+x)>(row + at); });
    }
    QV_KERNEL void first(double s, const RowSum& row) { first(rowFactor<C, W>(s), row); }
    QV_KERNEL void first(Vec<W> sv, const RowSum& row) {   // a factor already broadcast
        each(row, [&](auto& x, const auto& r, int) QV_UNROLLED { x = narrowTo<decltype(+x), W>(sv) * r; });
    }
    QV_KERNEL void add(double s, const RowSum& row) { add(rowFactor<C, W>(s), row); }
    QV_KERNEL void add(Vec<W> sv, const RowSum& row) {
        each(row, [&](auto& x, const auto& r, int) QV_UNROLLED { x += narrowTo<decltype(+x), W>(sv) * r; });
    }
    QV_KERNEL void loadFrom(const double* row) {
        each([&](auto& x, int at) QV_UNROLLED { x = loadAs<decltype(+x)>(row + at); });
    }
    QV_KERNEL double at(int j) const { return j < kVectors * W ? v[j / W][j % W] : t[j - kVectors * W]; }
    QV_KERNEL void storeTo(double* out) const {
        each([&](const auto& x, int at) QV_UNROLLED { store(out + at, x); });
    }
    QV_KERNEL void storePlus(const double* q, double* out) const {   // out = row + q
        each([&](const auto& x, int at) QV_UNROLLED { store(out + at, x + loadAs<decltype(+x)>(q + at)); });
    }
    QV_KERNEL void subtractFrom(double* out) const {                 // out -= row
        each([&](const auto& x, int at) QV_UNROLLED { store(out + at, loadAs<decltype(+x)>(out + at) - x); });
    }
    QV_KERNEL void scaledSubtractFrom(Vec<W> sv, double* out) const {   // out -= s row
        each([&](const auto& x, int at) QV_UNROLLED {
            store(out + at, loadAs<decltype(+x)>(out + at) - narrowTo<decltype(+x), W>(sv) * x);
        });
    }
    // Column k of out, a matrix of stride columns.
    QV_KERNEL void storeColumn(double* out, int k, int stride = C) const {
        unrolled<C>([&](auto j) QV_UNROLLED { out[j * stride + k] = at(j); });
    }
};

// Pins a row to registers where the compiler would rather read it from memory again at each use
// (as many loads as multiplications), which makes the loads, not the arithmetic, the limit.
template <int C, int W>
QV_KERNEL void keepInRegisters(RowSum<C, W>& row) {
    if constexpr (W > 1) row.each([&](auto& x, int) QV_UNROLLED { pinned(x); });
}

// Columns k and k + 1 (k even) of out (C x C) = rows a and b (+ the same columns of q): the two
// rows are transposed pair by pair.
template <int C, int W>
QV_KERNEL void storeColumns(const RowSum<C, W>& a, const RowSum<C, W>& b, double* out, int k,
                            const double* q = nullptr) {
    auto put = [&](int row, Pair pair) QV_UNROLLED {
        const int at = row * C + k;
        if (q) pair += load<2>(q + at);
        store(out + at, pair);
    };
    if constexpr (W == 4) {
        // Four elements of each row at once: one shuffle of the two makes two of the pairs
        // and a second the other two, each pair then half a register.
        unrolled<C / 4>([&](auto h) QV_UNROLLED {
            const Vec<4> even = __builtin_shufflevector(a.v[h], b.v[h], 0, 4, 2, 6);
            const Vec<4> odd = __builtin_shufflevector(a.v[h], b.v[h], 1, 5, 3, 7);
            put(4 * h, __builtin_shufflevector(even, even, 0, 1));
            put(4 * h + 1, __builtin_shufflevector(odd, odd, 0, 1));
            put(4 * h + 2, __builtin_shufflevector(even, even, 2, 3));
            put(4 * h + 3, __builtin_shufflevector(odd, odd, 2, 3));
        });
        if constexpr (RowSum<C, W>::kTail != 0) {
            put(C - 2, __builtin_shufflevector(a.t, b.t, 0, 2));
            put(C - 1, __builtin_shufflevector(a.t, b.t, 1, 3));
        }
    } else {
        unrolled<C>([&](auto j) QV_UNROLLED { put(j, Pair{a.at(j), b.at(j)}); });
    }
}

// Sum of a[k] b[k] over N elements, in W interleaved partial sums.
template <int N, int W>
QV_KERNEL double dot(const double* a, const double* b) {
    static_assert(N % W == 0, "whole vectors");
    Vec<W> acc = load<W>(a) * load<W>(b);
    unrolled<N / W - 1>([&](auto h) QV_UNROLLED { acc += load<W>(a + W * h + W) * load<W>(b + W * h + W); });
    return laneSum<W>(acc);
}

// The sums of a_l[k] b[k] for the W rows a_l = a + l * stride, as one vector.
template <int N, int W>
QV_KERNEL Vec<W> dots(const double* a, int stride, const double* b) {
    Vec<W> s[W];
    unrolled<W>([&](auto l) QV_UNROLLED { s[l] = load<W>(a + l * stride) * load<W>(b); });
    unrolled<N / W - 1>([&](auto h) QV_UNROLLED {
        const Vec<W> bh = load<W>(b + W * h + W);
        unrolled<W>([&](auto l) QV_UNROLLED { s[l] += load<W>(a + l * stride + W * h + W) * bh; });
    });
    return laneSums<W>(s);
}

// p[0] + ... + p[K-1] as a balanced tree: fewer additions wait on one another.
template <int K, typename V>
QV_KERNEL V treeSum(const V* p) {
    if constexpr (K == 1)
        return p[0];
    else
        return treeSum<K / 2>(p) + treeSum<K - K / 2>(p + K / 2);
}

// Row i of F times B (N x N), over the listed columns of that row only (see sparseRowLength).
template <int N, int W>
QV_KERNEL RowSum<N, W> sparseRowTimes(const double* F, const int* sparse, int i, const double* B) {
    RowSum<N, W> r;
    const int* cols = sparse + i * N;
    const double* f = F + i * N;
    int l = 0;
    if (static_cast<unsigned>(cols[0]) >= static_cast<unsigned>(N)) {
        r.zero();
        return r;
    }
    r.firstAt(f + cols[0], B + cols[0] * N);
    while (++l < N && static_cast<unsigned>(cols[l]) < static_cast<unsigned>(N)) r.addAt(f + cols[l], B + cols[l] * N);
    return r;
}

// Rows of C elements taken together by the blocked products: short rows leave registers for
// several, whose sums then advance side by side instead of waiting on one another.
constexpr int rowBlock(int C, int W) {
    const int vectors = C / W + (C % W != 0);
    return vectors <= 3 ? 3 : vectors <= 4 ? 2 : 1;
}

// out[r] = row r of A (R rows of K elements) times B (K x C).
template <int R, int K, int C, int W>
QV_KERNEL void rowsTimes(const double* A, const double* B, RowSum<C, W> (&out)[R]) {
    if constexpr (R == 1) {
        out[0].first(A[0], B);
        for (int k = 1; k < K; ++k) out[0].add(A[k], B + k * C);
    } else {
        // Each row of B is read once for all R rows.
        RowSum<C, W> b;
        b.loadFrom(B);
        keepInRegisters(b);
        unrolled<R>([&](auto r) QV_UNROLLED { out[r].first(A[r * K], b); });
        for (int k = 1; k < K; ++k) {
            b.loadFrom(B + k * C);
            keepInRegisters(b);
            unrolled<R>([&](auto r) QV_UNROLLED { out[r].add(A[r * K + k], b); });
        }
    }
}

// out = A B (+ Q), A (N x K), B (K x C), its rows taken in blocks where N allows.
template <int N, int K, int C, int W>
QV_KERNEL void product(const double* A, const double* B, double* out, const double* Q = nullptr) {
    constexpr int R = N % rowBlock(C, W) == 0 ? rowBlock(C, W) : 1;
    for (int i = 0; i < N; i += R) {
        RowSum<C, W> rows[R];
        rowsTimes<R, K, C, W>(A + i * K, B, rows);
        unrolled<R>([&](auto r) QV_UNROLLED {
            if (Q)
                rows[r].storePlus(Q + (i + r) * C, out + (i + r) * C);
            else
                rows[r].storeTo(out + (i + r) * C);
        });
    }
}

// At = A' (N x N, N even): blocks of four by four or two by two as the vectors allow.
template <int N, int W>
QV_KERNEL void transpose(const double* A, double* At) {
    if constexpr (W == 4 && N % 4 == 0) {
        for (int i = 0; i < N; i += 4)
            for (int j = 0; j < N; j += 4) {
                const Vec<4> r0 = load<4>(A + i * N + j), r1 = load<4>(A + (i + 1) * N + j);
                const Vec<4> r2 = load<4>(A + (i + 2) * N + j), r3 = load<4>(A + (i + 3) * N + j);
                const Vec<4> t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
                const Vec<4> t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
                const Vec<4> t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
                const Vec<4> t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
                store(At + j * N + i, __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
                store(At + (j + 1) * N + i, __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
                store(At + (j + 2) * N + i, __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
                store(At + (j + 3) * N + i, __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
            }
    } else if constexpr (W >= 2) {
        for (int i = 0; i < N; i += 2)
            for (int j = 0; j < N; j += 2) {
                const Pair r0 = load<2>(A + i * N + j), r1 = load<2>(A + (i + 1) * N + j);
                store(At + j * N + i, __builtin_shufflevector(r0, r1, 0, 2));
                store(At + (j + 1) * N + i, __builtin_shufflevector(r0, r1, 1, 3));
            }
    } else {
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) At[j * N + i] = A[i * N + j];
    }
}

// Xhat = F Xhat, dense: F's sparse index covers only the covariance products.
template <int N, int W>
QV_KERNEL void propagateState(const double* F, double* x) {
    Vec<W> next[N / W];
    for (int i = 0; i < N / W; ++i) next[i] = dots<N, W>(F + (W * i) * N, N, x);
    for (int i = 0; i < N / W; ++i) store(x + W * i, next[i]);
}

// P = (F P) F' + Q. The second product runs as F (F P)', row i of which is column i of the
// result, so both products are rows of F times a matrix.
template <int N, int W>
QV_KERNEL void timeUpdateSparse(KalmanFilter* kf) {
    const double* F = kf->F;
    const int* sparse = kf->sparseF;
    double* FPt = kf->work1;
    for (int i = 0; i < N; i += 2)
        storeColumns<N, W>(sparseRowTimes<N, W>(F, sparse, i, kf->P), sparseRowTimes<N, W>(F, sparse, i + 1, kf->P),
                           FPt, i);
    for (int i = 0; i < N; i += 2)
        storeColumns<N, W>(sparseRowTimes<N, W>(F, sparse, i, FPt), sparseRowTimes<N, W>(F, sparse, i + 1, FPt),
                           kf->P, i, kf->Q);
    propagateState<N, N % W == 0 ? W : 2>(kf->F, kf->Xhat);
}

// Dense, the second product takes W dot products at a time (row i of F P with rows j to
// j + W - 1 of F) for few states, where that saves transposing F, and rows of F P times F' for
// many.
template <int N, int W>
QV_KERNEL void timeUpdateDense(KalmanFilter* kf) {
    double* FP = kf->work1;
    const double* F = kf->F;
    product<N, N, N, W>(F, kf->P, FP);
    if constexpr (N <= 6 && W <= 2) {
        unrolled<N>([&](auto i) QV_UNROLLED {
            unrolled<N / W>([&](auto h) QV_UNROLLED {
                const int at = i * N + W * h;
                store(kf->P + at, dots<N, W>(F + (W * h) * N, N, FP + i * N) + load<W>(kf->Q + at));
            });
        });
    } else {
        double* Ft = kf->work3;
        transpose<N, W>(F, Ft);
        product<N, N, N, W>(FP, Ft, kf->P, kf->Q);
    }
    propagateState<N, N % W == 0 ? W : 2>(F, kf->Xhat);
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

// Sum of h[k] times row k of B (K rows of C elements): pairs of rows, then the pairs added as a
// balanced tree, so that no sum waits on more than a few others.
template <int K, int C, int W>
QV_KERNEL RowSum<C, W> rowCombination(const double* h, const double* B) {
    static_assert(K % 2 == 0, "rows in pairs");
    RowSum<C, W> pairs[K / 2];
    unrolled<K / 2>([&](auto p) QV_UNROLLED {
        pairs[p].firstAt(h + 2 * p, B + 2 * p * C);
        pairs[p].addAt(h + 2 * p + 1, B + (2 * p + 1) * C);
    });
    return treeSum<K / 2>(pairs);
}

// r + the sum of the row's elements, in every lane: the innovation variance, ready to divide
// by as a vector. The row's vectors fold into one, whose lanes then add crosswise. Where the
// row ends in a pair (four lanes), r has been added to that pair.
template <int C, int W>
QV_KERNEL Vec<W> splatTotal(const RowSum<C, W>& row, double r) {
    using Row = RowSum<C, W>;
    if constexpr (W == 1) {
        double p[C + 1];
        unrolled<C>([&](auto j) QV_UNROLLED { p[j] = row.v[j][0]; });
        p[C] = r;
        return Vec<1>{treeSum<C + 1>(p)};
    } else {
        Vec<W> sum = treeSum<Row::kVectors>(row.v);
        if constexpr (W == 2) {
            sum += Pair{r, 0.0};
            return sum + __builtin_shufflevector(sum, sum, 1, 0);
        } else {
            // r is in the tail already where the row has one. The pair widened with zeros is
            // a plain register move; the pairs add in-lane first, the cheaper shuffle.
            if constexpr (Row::kTail != 0)
                sum += __builtin_shufflevector(row.t, Pair{}, 0, 1, 2, 3);
            else
                sum += Vec<4>{r, 0.0, 0.0, 0.0};
            sum += __builtin_shufflevector(sum, sum, 1, 0, 3, 2);
            return sum + swapHalves(sum);
        }
    }
}

// out[j] = column j of the matrix whose rows are in[0..N-1], in registers.
template <int N, int W>
QV_KERNEL void transposeRows(const RowSum<N, W> (&in)[N], RowSum<N, W> (&out)[N]) {
    if constexpr (W == 4 && N == 6) {
        auto lo = [](Vec<4> a, Vec<4> b) QV_UNROLLED { return __builtin_shufflevector(a, b, 0, 4, 2, 6); };
        auto hi = [](Vec<4> a, Vec<4> b) QV_UNROLLED { return __builtin_shufflevector(a, b, 1, 5, 3, 7); };
        // Columns 0 to 3: the first four rows as a 4 x 4 block, the last two as pairs.
        const Vec<4> t0 = lo(in[0].v[0], in[1].v[0]), t1 = hi(in[0].v[0], in[1].v[0]);
        const Vec<4> t2 = lo(in[2].v[0], in[3].v[0]), t3 = hi(in[2].v[0], in[3].v[0]);
        out[0].v[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        out[1].v[0] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        out[2].v[0] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        out[3].v[0] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
        const Vec<4> u0 = lo(in[4].v[0], in[5].v[0]), u1 = hi(in[4].v[0], in[5].v[0]);
        out[0].t = __builtin_shufflevector(u0, u0, 0, 1);
        out[1].t = __builtin_shufflevector(u1, u1, 0, 1);
        out[2].t = __builtin_shufflevector(u0, u0, 2, 3);
        out[3].t = __builtin_shufflevector(u1, u1, 2, 3);
        // Columns 4 and 5, from the rows' tails.
        const Pair p01 = __builtin_shufflevector(in[0].t, in[1].t, 0, 2), q01 = __builtin_shufflevector(in[0].t, in[1].t, 1, 3);
        const Pair p23 = __builtin_shufflevector(in[2].t, in[3].t, 0, 2), q23 = __builtin_shufflevector(in[2].t, in[3].t, 1, 3);
        out[4].v[0] = __builtin_shufflevector(p01, p23, 0, 1, 2, 3);
        out[5].v[0] = __builtin_shufflevector(q01, q23, 0, 1, 2, 3);
        out[4].t = __builtin_shufflevector(in[4].t, in[5].t, 0, 2);
        out[5].t = __builtin_shufflevector(in[4].t, in[5].t, 1, 3);
    } else {
        static_assert(N % W == 0, "whole vectors");
        unrolled<N>([&](auto j) QV_UNROLLED {
            unrolled<N / W>([&](auto h) QV_UNROLLED {
                unrolled<W>([&](auto l) QV_UNROLLED { out[j].v[h][l.value] = in[W * h + l].at(j); });
            });
        });
    }
}

// Sum of a[k] times row k over the N rows, in two halves added at the end (chains half as
// long); row(k) is the row, in registers or in memory.
template <int N, int W, typename Rows>
QV_KERNEL RowSum<N, W> combination(const double* a, Rows&& row) {
    RowSum<N, W> half[2];
    unrolled<2>([&](auto h) QV_UNROLLED {
        constexpr int k0 = decltype(h)::value * N / 2;
        half[h].firstAt(a + k0, row(k0));
        unrolled<N / 2 - 1>([&](auto k) QV_UNROLLED { half[h].addAt(a + k0 + k + 1, row(k0 + k + 1)); });
    });
    return half[0] + half[1];
}

// P = F P F' + Q with the intermediate product in registers. Rows read at run-time positions,
// and rows of a product with every row of a matrix, come from memory, written whole rows at a
// time, so that the reads take them straight from the stores.
template <int N, int W, bool sparse>
QV_KERNEL void timeUpdateRegisters(KalmanFilter* kf) {
    using Row = RowSum<N, W>;
    const double* F = kf->F;
    double* P = kf->P;
    if constexpr (sparse) {
        // F (F P)', which is F P F' for a symmetric P: both products take rows of F.
        Row FP[N], FPt[N];
        unrolled<N>([&](auto i) QV_UNROLLED { FP[i] = sparseRowTimes<N, W>(F, kf->sparseF, i, P); });
        transposeRows<N, W>(FP, FPt);
        double* work = kf->work1;
        unrolled<N>([&](auto k) QV_UNROLLED { FPt[k].storeTo(work + k * N); });
        unrolled<N>([&](auto i) QV_UNROLLED {
            sparseRowTimes<N, W>(F, kf->sparseF, i, work).storePlus(kf->Q + i * N, P + i * N);
        });
    } else {
        // F (P F'), rows of P times F' first. F' does not wait on P, and neither does
        // transposing F.
        Row Fr[N], Ft[N], PFt[N];
        unrolled<N>([&](auto i) QV_UNROLLED { Fr[i].loadFrom(F + i * N); });
        transposeRows<N, W>(Fr, Ft);
        double* work = kf->work3;
        unrolled<N>([&](auto k) QV_UNROLLED { Ft[k].storeTo(work + k * N); });
        unrolled<N>([&](auto j) QV_UNROLLED {
            PFt[j] = combination<N, W>(P + j * N, [&](int k) QV_UNROLLED { return work + k * N; });
        });
        unrolled<N>([&](auto i) QV_UNROLLED {
            combination<N, W>(F + i * N, [&](int k) QV_UNROLLED -> const Row& { return PFt[k]; })
                .storePlus(kf->Q + i * N, P + i * N);
        });
    }
    propagateState<N, N % W == 0 ? W : 2>(F, kf->Xhat);
}

// 1 / s of a variance already in every lane, clamped to +-1e20 as the matrix module's inverse
// of a 1 x 1 matrix is.
template <int W>
QV_KERNEL Vec<W> reciprocalClamped(Vec<W> s) {
    if (__builtin_fabs(s[0]) > 1e-20) return splat<W>(1.0) / s;
    return splat<W>(s[0] < 0.0 ? -1e20 : 1e20);
}

// One measurement of few states. P is a covariance, symmetric, so P H' is H P read as a column:
// one pass of row combinations over P gives both. The products H P[i] H P of the covariance
// update do not wait on the innovation either; formed while 1 / s is computed, they leave one
// fused multiply-subtract per vector after it.
template <int N, int W>
QV_KERNEL void measUpdateOne(KalmanFilter* kf) {
    using Row = RowSum<N, W>;
    const double* H = kf->H;
    // H P = (the first rows' share) + (the last two rows' share): s = H P H' takes each share
    // as soon as it is there.
    const Row first = rowCombination<N - 2, N, W>(H, kf->P);
    Row last;
    last.firstAt(H + N - 2, kf->P + (N - 2) * N);
    last.addAt(H + N - 1, kf->P + (N - 1) * N);
    const Row HP = first + last;
    Row h;
    h.loadFrom(H);
    Row products;
    unrolled<Row::kVectors>([&](auto k) QV_UNROLLED { products.v[k] = h.v[k] * first.v[k] + h.v[k] * last.v[k]; });
    if constexpr (Row::kTail != 0) products.t = h.t * first.t + (h.t * last.t + Pair{kf->R[0], 0.0});
    const double y = kf->z[0] - dot<N, N % W == 0 ? W : 2>(H, kf->Xhat);
    const Vec<W> s = splatTotal(products, kf->R[0]);
    // The factors H P[i] broadcast from memory: loads, where broadcasts from a register would
    // take two shuffles each. The work space lies at a fixed distance from P, where a stack
    // array could fall 4 KiB apart from it and make its reads wait on the stores.
    double* hp = kf->work1;
    HP.storeTo(hp);
    // Many states leave no registers for the products: they then follow the reciprocal.
    constexpr bool early = N <= 8;
    Row outer[early ? N : 1];
    if constexpr (early) unrolled<N>([&](auto i) QV_UNROLLED { outer[i].firstAt(hp + i, HP); });
    const Vec<W> sinv = reciprocalClamped<W>(s);

    auto gainAndState = [&]() QV_UNROLLED {
        Row K;
        K.first(sinv, HP);
        K.storeTo(kf->K);
        Row x;
        x.loadFrom(kf->Xhat);
        x.add(y, K);
        x.storeTo(kf->Xhat);
    };
    double* P = kf->P;
    if constexpr (early) {
        // P first, which the next update waits on.
        unrolled<N>([&](auto i) QV_UNROLLED { outer[i].scaledSubtractFrom(sinv, P + i * N); });
        gainAndState();
    } else {
        gainAndState();
        for (int i = 0; i < N; ++i) {
            Row d;
            d.first(sinv * splat<W>(hp[i]), HP);
            d.subtractFrom(P + i * N);
        }
    }
}

// The sum of the row's elements.
template <int C, int W>
QV_KERNEL double rowTotal(const RowSum<C, W>& row) {
    using Row = RowSum<C, W>;
    if constexpr (W == 1) {
        double p[C];
        unrolled<C>([&](auto j) QV_UNROLLED { p[j] = row.v[j][0]; });
        return treeSum<C>(p);
    } else {
        Vec<W> sum = treeSum<Row::kVectors>(row.v);
        Pair pair;
        if constexpr (W == 2) {
            pair = sum;
        } else {
            pair = __builtin_shufflevector(sum, sum, 0, 1) + __builtin_shufflevector(sum, sum, 2, 3);
            if constexpr (Row::kTail != 0) pair += row.t;
        }
        return pair[0] + pair[1];
    }
}

// Three measurements of few states, for a symmetric P (see measUpdateOne). S is symmetric too;
// its inverse is the matrix of cofactors C over the determinant, so that P H' S^-1 H P is
// T / det with T = (H P)' C (H P), which, like K det = (H P)' C, does not wait on the
// division. A singular or overflowing S skips the update, as the inversion of 3 x 3 matrices
// refuses it.
template <int N, int W>
QV_KERNEL void measUpdateThree(KalmanFilter* kf) {
    using Row = RowSum<N, W>;
    const double* H = kf->H;
    const double* R = kf->R;
    Row HP[3];
    unrolled<3>([&](auto c) QV_UNROLLED { HP[c] = rowCombination<N, N, W>(H + c * N, kf->P); });
    Row h[3];
    unrolled<3>([&](auto c) QV_UNROLLED { h[c].loadFrom(H + c * N); });
    auto entry = [&](int a, int b) QV_UNROLLED {
        Row products;
        products.each(HP[b], [&](auto& x, const auto& hp, int at) QV_UNROLLED { x = loadAs<decltype(+x)>(H + a * N + at) * hp; });
        return rowTotal(products) + R[a * 3 + b];
    };
    const double a = entry(0, 0), b = entry(0, 1), c = entry(0, 2);
    const double e = entry(1, 1), f = entry(1, 2), i = entry(2, 2);
    double y[3];
    for (int m = 0; m < 3; ++m) y[m] = kf->z[m] - dot<N, N % W == 0 ? W : 2>(H + m * N, kf->Xhat);
    // The cofactors: C = [A B Cc; B D E; Cc E F].
    const double A = e * i - f * f, B = f * c - b * i, Cc = b * f - e * c;
    const double D = a * i - c * c, E = c * b - a * f, F = a * e - b * b;
    const double det = a * A + b * B + c * Cc;

    // G[m] = row m of C (H P), then T[r] = sum of (H P)[m][r] G[m].
    double* hp = kf->work1;   // as in measUpdateOne
    unrolled<3>([&](auto m) QV_UNROLLED { HP[m].storeTo(hp + m * N); });
    const double cof[3][3] = {{A, B, Cc}, {B, D, E}, {Cc, E, F}};
    Row G[3];
    unrolled<3>([&](auto m) QV_UNROLLED {
        G[m].first(cof[m][0], HP[0]);
        G[m].add(cof[m][1], HP[1]);
        G[m].add(cof[m][2], HP[2]);
    });
    Row T[N];
    unrolled<N>([&](auto r) QV_UNROLLED {
        T[r].firstAt(hp + r, G[0]);
        T[r].addAt(hp + N + r, G[1]);
        T[r].addAt(hp + 2 * N + r, G[2]);
    });
    if (det == 0.0) return;
    const double rdet = 1.0 / det;
    // x * 0 is 0 for every finite x and NaN for infinities and NaNs.
    const double probe = ((A * rdet * 0.0 + B * rdet * 0.0) + (Cc * rdet * 0.0 + D * rdet * 0.0)) +
                         (E * rdet * 0.0 + F * rdet * 0.0);
    if (probe != 0.0) return;

    const Vec<W> r = splat<W>(rdet);
    Row K[3];
    unrolled<3>([&](auto m) QV_UNROLLED {
        K[m].first(r, G[m]);
        K[m].storeColumn(kf->K, m, 3);
    });
    Row x;
    x.loadFrom(kf->Xhat);
    unrolled<3>([&](auto m) QV_UNROLLED { x.add(y[m], K[m]); });
    x.storeTo(kf->Xhat);
    double* P = kf->P;
    unrolled<N>([&](auto row) QV_UNROLLED { T[row].scaledSubtractFrom(r, P + row * N); });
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

// ---- Kernel sets -------------------------------------------------------------------------------
// One set per instruction set the fixed shapes are built for. The first filter created picks
// the widest the CPU runs, so one generic x86-64 build (the Windows DLL included) runs AVX2 where
// the machine has it. The AVX2 entries are compiled for that instruction set alone; everything
// they call is inlined into them, so nothing of it reaches a CPU without it.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QV_KERNELS_AVX2 1
#define QV_AVX2 __attribute__((target("avx2,fma")))
#endif

struct TimeShape {
    int nx;
    void (*dense)(KalmanFilter*);
    void (*sparse)(KalmanFilter*);
};

struct MeasShape {
    int nx, nz;
    void (*update)(KalmanFilter*);
};

struct KernelSet {
    int id;
    TimeShape time[2];
    MeasShape meas[3];
};

template <auto kernel>
struct OnBase {
    static void run(KalmanFilter* kf) { kernel(kf); }
};

// W6 and W16: the vector widths of the 6- and 16-state kernels.
template <template <auto> class On, int W6, int W16>
constexpr KernelSet kernelSet(int id) {
    return {id,
            // Pairs and plain doubles leave too few registers to hold F P whole.
            {{6, W6 == 4 ? On<timeUpdateRegisters<6, W6, false>>::run : On<timeUpdateDense<6, W6>>::run,
              W6 == 4 ? On<timeUpdateRegisters<6, W6, true>>::run : On<timeUpdateSparse<6, W6>>::run},
             {16, On<timeUpdateDense<16, W16>>::run, On<timeUpdateSparse<16, W16>>::run}},
            {{6, 1, On<measUpdateOne<6, W6>>::run},
             {6, 3, On<measUpdateThree<6, W6>>::run},
             {16, 1, On<measUpdateOne<16, W16>>::run}}};
}

constexpr KernelSet kGeneralLoops = {KF_KERNELS_GENERAL,   // matches no shape
                                     {{-1, nullptr, nullptr}, {-1, nullptr, nullptr}},
                                     {{-1, -1, nullptr}, {-1, -1, nullptr}, {-1, -1, nullptr}}};
constexpr KernelSet kPlainKernels = kernelSet<OnBase, 1, 1>(KF_KERNELS_PLAIN);
#ifdef __SSE2__
constexpr KernelSet kSse2Kernels = kernelSet<OnBase, 2, 2>(KF_KERNELS_SSE2);
constexpr const KernelSet* kBaseline = &kSse2Kernels;
#else
constexpr const KernelSet* kBaseline = &kPlainKernels;
#endif
#ifdef QV_KERNELS_AVX2
template <auto kernel>
struct OnAvx2 {
    QV_AVX2 static void run(KalmanFilter* kf) { kernel(kf); }
};
constexpr KernelSet kAvx2Kernels = kernelSet<OnAvx2, 4, 4>(KF_KERNELS_AVX2);
#endif

// The set this build and this CPU can run, or null.
const KernelSet* runnableSet(int id) {
    switch (id) {
    case KF_KERNELS_GENERAL:
        return &kGeneralLoops;
    case KF_KERNELS_PLAIN:
        return &kPlainKernels;
#ifdef __SSE2__
    case KF_KERNELS_SSE2:
        return &kSse2Kernels;
#endif
#ifdef QV_KERNELS_AVX2
    case KF_KERNELS_AVX2:
        __builtin_cpu_init();
        // Reported only where the operating system also saves the wide registers.
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return &kAvx2Kernels;
        return nullptr;
#endif
    default:
        return nullptr;
    }
}

// The set in use: the baseline of the build until the first filter is created (or a set is
// forced), then the widest the CPU runs. Filters of several threads may race to set it; they
// all store the same.
std::atomic<const KernelSet*> activeKernels{kBaseline};
std::atomic<bool> kernelsChosen{false};

void chooseKernels() {
    if (kernelsChosen.load(std::memory_order_relaxed)) return;
    for (int id : {KF_KERNELS_AVX2, KF_KERNELS_SSE2, KF_KERNELS_PLAIN})
        if (const KernelSet* set = runnableSet(id)) {
            activeKernels.store(set, std::memory_order_relaxed);
            break;
        }
    kernelsChosen.store(true, std::memory_order_relaxed);
}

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
    chooseKernels();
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
    for (const TimeShape& shape : activeKernels.load(std::memory_order_relaxed)->time)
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
    for (const MeasShape& shape : activeKernels.load(std::memory_order_relaxed)->meas)
        if (shape.nx == kf->nx && shape.nz == kf->nz) {
            shape.update(kf);
            return;
        }
    measUpdateGeneric(kf);
}

int KFselectKernels(int set) {
    const KernelSet* kernels = runnableSet(set);
    if (!kernels) return -1;
    activeKernels.store(kernels, std::memory_order_relaxed);
    kernelsChosen.store(true, std::memory_order_relaxed);
    return 0;
}

int KFkernelSet(void) { return activeKernels.load(std::memory_order_relaxed)->id; }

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
