// Dense linear algebra on caller-owned arrays of doubles (and a few float helpers): products,
// sums, transposes, 3-vector helpers, the inversions with their guards, LU decomposition and
// the trilateration of a point from three ranges. A matrix of r rows and c columns is r * c
// doubles, row-major; nothing is allocated, nothing checks dimensions, and unless a function
// says otherwise its output must not overlap an input.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Products and element-wise operations.
void matrixXmatrix(int r, int n, int c, const double* A, const double* B, double* C);           // C = A B
void matrixXmatrixTrans(int r, int n, int c, const double* A, const double* B, double* C);      // C = A B'
// Sparse index: for each of the r (respectively c) rows of F, n ints holding the columns of
// that row's non-zero elements in any order, ending at the first negative entry or after n.
void matrixSparseXmatrix(int r, int n, int c, const double* F, const double* B, const int* sparse,
                         double* C);                                                            // C = F B
void matrixXmatrixSparseTrans(int r, int n, int c, const double* A, const double* F,
                              const int* sparse, double* C);                                    // C = A F'
void transposeMatrix(int r, int c, const double* A, double* B);
void matrixPlusmatrix(int r, int c, const double* A, const double* B, double* C);   // C may be A or B
void matrixMinusmatrix(int r, int c, const double* A, const double* B, double* C);  // C may be A or B
void scalerXmatrix(int r, int c, const double* A, double* B, double s);             // B may be A
void copyMatrix(int r, int c, const double* A, double* B);
void fillIdent(int r, int c, double* M);
void makeDiagMatrix(int n, const double* d, double* D);
void matrixXdiag(int n, const double* A, const double* d, double* B);   // column j of A times d[j]
// v[i] = M[k + i * stride]: column k of a matrix of stride columns.
void columnToVector(int n, int stride, int k, const double* M, double* v);
void displayMatrix(void);

// Vectors.
double dotProduct(int n, const double* a, const double* b);
void coordCrossProduct(const double* a, const double* b, double* out);
void scaleVector(int n, const double* a, double* out, double s);
void setVector(int n, double* v, double x);
void vectorAdd(int n, const double* a, const double* b, double* out);
void vectorSubtract(int n, const double* a, const double* b, double* out);
void copyVector(int n, const double* src, double* dst);
double coordLen2(const double* v);
double coordLength(const double* v);
double distanceSquared(const double* a, const double* b);
double distance(const double* a, const double* b);
void floatToRealCopy(int n, const float* src, double* dst);
void realToFloatCopy(int n, const double* src, float* dst);
void vcopyFloat(const float* src, float* dst);
void vzeroFloat(int n, float* v);
void scaleVectorFloat(int n, const float* a, float* out, float s);
void vectorAddFloat(int n, const float* a, const float* b, float* out);
void vectorSubtractFloat(int n, const float* a, const float* b, float* out);

// Inversion and solving: 0 success, 1 singular or refused. A refusing inversion leaves out as
// it was, except invertMatrix for n >= 4, which writes what the substitution produced.
int inv2x2Matrix(const double* M, double* out);
int inv3x3Matrix(const double* M, double* out);
int invGaussj3x3Matrix(const double* M, double* out);
int inv3x3MatrixFromEulers(const double* euler, double* out);
// n = 1 clamps the reciprocal of a tiny value to +-1e20 (result 1); n >= 4 overwrites M with
// its LU factors. index (n ints) and work (n doubles) are scratch.
int invertMatrix(int n, double* M, double* out, int* index, double* work);
int ludcmp(int n, double* A, int* index, double* parity, double* scale);
int lubksb(int n, const double* LU, const int* index, double* b);

// The two points at distances R1, R2, R3 from P1, P2, P3; chosen is the one on the side of the
// P1-P2-P3 plane that hint points to. 1 when found, 0 when the points are degenerate or the
// spheres do not meet.
int ManTrilaterate(const double* P1, const double* P2, const double* P3, const double* hint,
                   double* chosen, double* other, double R1, double R2, double R3);

#ifdef __cplusplus
}

// Fixed-size kernels for the hot paths (the Kalman engine and the orientation code). The C
// functions above fall back on the same loops with run-time sizes.
namespace qvmath {

template <int R, int N, int C>
inline void mul(const double* __restrict A, const double* __restrict B, double* __restrict out) {
    for (int i = 0; i < R; ++i) {
        double row[C];
        for (int j = 0; j < C; ++j) row[j] = 0.0;
        for (int k = 0; k < N; ++k) {
            const double a = A[i * N + k];
            for (int j = 0; j < C; ++j) row[j] += a * B[k * C + j];
        }
        for (int j = 0; j < C; ++j) out[i * C + j] = row[j];
    }
}

// out (R x C) = A (R x N) times the transpose of B (C x N).
template <int R, int N, int C>
inline void mulTrans(const double* __restrict A, const double* __restrict B, double* __restrict out) {
    for (int i = 0; i < R; ++i)
        for (int j = 0; j < C; ++j) {
            double sum = 0.0;
            for (int k = 0; k < N; ++k) sum += A[i * N + k] * B[j * N + k];
            out[i * C + j] = sum;
        }
}

inline void mul3(const double* __restrict M, const double* __restrict v, double* __restrict out) {
    out[0] = M[0] * v[0] + M[1] * v[1] + M[2] * v[2];
    out[1] = M[3] * v[0] + M[4] * v[1] + M[5] * v[2];
    out[2] = M[6] * v[0] + M[7] * v[1] + M[8] * v[2];
}

inline void cross3(const double* a, const double* b, double* __restrict out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Entries of one row of a sparse index: the row ends at the first entry outside 0..n-1 or
// after n entries, so a stray column number can never reach past the matrix.
inline int sparseRowLength(const int* row, int n) {
    int len = 0;
    while (len < n && row[len] >= 0 && row[len] < n) ++len;
    return len;
}

// Adjugate over determinant, exact for any regular matrix whatever its diagonal holds (a
// rotation by a right angle about one axis has zeros there). Returns 1 when the determinant is
// 0 (out untouched) or the inverse is not finite (out written all the same), else 0.
inline int inverse3(const double* M, double* out) {
    const double a = M[0], b = M[1], c = M[2];
    const double d = M[3], e = M[4], f = M[5];
    const double g = M[6], h = M[7], i = M[8];
    const double A = e * i - f * h, B = f * g - d * i, C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    if (det == 0.0) return 1;
    const double s = 1.0 / det;
    const double r[9] = {A * s, (c * h - b * i) * s, (b * f - c * e) * s,
                         B * s, (a * i - c * g) * s, (c * d - a * f) * s,
                         C * s, (b * g - a * h) * s, (a * e - b * d) * s};
    for (int k = 0; k < 9; ++k) out[k] = r[k];
    // x * 0 is 0 for every finite x and NaN for infinities and NaNs.
    double z[9];
    for (int k = 0; k < 9; ++k) z[k] = r[k] * 0.0;
    const double probe = (((z[0] + z[1]) + (z[2] + z[3])) + ((z[4] + z[5]) + (z[6] + z[7]))) + z[8];
    return probe != 0.0;
}

// The inverse of a 1 x 1 matrix as invertMatrix gives it: 1 / x, or +-1e20 when |x| <= 1e-20
// (+1e20 for a NaN). Returns 0, or 1 when clamped.
inline int reciprocalClamped(double x, double* out) {
    if (__builtin_fabs(x) > 1e-20) {
        *out = 1.0 / x;
        return 0;
    }
    *out = x < 0.0 ? -1e20 : 1e20;
    return 1;
}

}  // namespace qvmath
#endif
