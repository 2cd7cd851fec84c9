// Reference tables written by make_tables.py, and the small helpers the maths tests share:
// element-wise comparison of arrays and a random source that gives the same numbers on every
// platform.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

namespace mathsref {

struct EulerRef { double euler[3]; double C[9]; double q[4]; };       // q scalar last
struct RotvecRef { double C0[9]; double omega[3]; double C1[9]; };
struct InverseRef { int n; double M[256]; double inv[256]; };
// Arrays hold up to 16 states, 4 measurements and 3 inputs, row-major with their own sizes.
struct KalmanRef {
    int nx, nz, nu;
    int sparse[256];
    double F[256], P[256], Q[256], G[48], u[3], x[16], H[64], R[16], z[4];
    double xTime[16], PTime[256];
    double K[64], xMeas[16], PMeas[256];
};

#include "maths_ref.inc"

inline testing::AssertionResult near(const double* actual, const double* expected, int n, double tol) {
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(actual[i] - expected[i]) <= tol))
            return testing::AssertionFailure()
                   << "element " << i << ": " << actual[i] << " vs " << expected[i] << " (tolerance " << tol
                   << ")";
    return testing::AssertionSuccess();
}

// Uniform doubles from a fixed seed, the same sequence everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : gen_(seed) {}
    double uniform(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(gen_() >> 11) * 0x1p-53; }
    void fill(double* v, int n, double lo, double hi) {
        for (int i = 0; i < n; ++i) v[i] = uniform(lo, hi);
    }

private:
    std::mt19937_64 gen_;
};

// A well-conditioned n x n matrix: the identity times 2n plus entries in -1..1, so every row is
// strictly diagonally dominant.
inline void wellConditioned(Random& rnd, int n, double* M) {
    rnd.fill(M, n * n, -1.0, 1.0);
    for (int i = 0; i < n; ++i) M[i * n + i] += (rnd.uniform(0, 1) < 0.5 ? -2.0 : 2.0) * n;
}

}  // namespace mathsref
