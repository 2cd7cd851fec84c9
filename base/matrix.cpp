/*
 * Dense matrix and short vector arithmetic on row-major arrays that the caller owns; nothing here
 * allocates. Above the plain products sit the inverses: invertMatrix uses closed forms up to size
 * 3 and otherwise factors with ludcmp, then solves one column at a time with lubksb.
 * ManTrilaterate builds on the vector helpers and the 2x2 inverse to intersect three spheres.
 * Results differ in sense: the LU routines return nonzero for a singular matrix, while
 * ManTrilaterate returns 1 for success.
 */
#include "base/matrix.h"

#include "base/orientation.h"

#include <math.h>

namespace {

// Smallest pivot size the LU routines divide by.
constexpr double kTiny = 1e-20;

bool allFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!isfinite(v[i])) return false;
    return true;
}

using qvmath::sparseRowLength;

}  // namespace

extern "C" {

// A is r x n and B is n x c. C is written while A and B are still being read, so it must not
// overlap either; the same holds for the three products that follow.
void matrixXmatrix(int r, int n, int c, const double* A, const double* B, double* C) {
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) {
            double sum = 0.0;
            for (int k = 0; k < n; ++k) sum += A[i * n + k] * B[k * c + j];
            C[i * c + j] = sum;
        }
}

// B is passed untransposed as c x n, so each element of C is the dot product of a row of A and a
// row of B.
void matrixXmatrixTrans(int r, int n, int c, const double* A, const double* B, double* C) {
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) {
            double sum = 0.0;
            for (int k = 0; k < n; ++k) sum += A[i * n + k] * B[j * n + k];
            C[i * c + j] = sum;
        }
}

// Row i of sparse starts at i * n and lists the columns to visit. A list of 0, 3, -1 reduces the
// sum to F[i][0] * B[0][j] + F[i][3] * B[3][j]. A non-zero element missing from the list is
// silently left out of the product, and an empty list yields a row of zeros.
void matrixSparseXmatrix(int r, int n, int c, const double* F, const double* B, const int* sparse,
                         double* C) {
    for (int i = 0; i < r; ++i) {
        const int* cols = sparse + i * n;
        int len = sparseRowLength(cols, n);
        for (int j = 0; j < c; ++j) {
            double sum = 0.0;
            for (int l = 0; l < len; ++l) sum += F[i * n + cols[l]] * B[cols[l] * c + j];
            C[i * c + j] = sum;
        }
    }
}

// F is c x n and untransposed, so its row i produces column i of C; the outer loop runs over F's
// rows so that each list is measured once.
void matrixXmatrixSparseTrans(int r, int n, int c, const double* A, const double* F,
                              const int* sparse, double* C) {
    for (int i = 0; i < c; ++i) {
        const int* cols = sparse + i * n;
        int len = sparseRowLength(cols, n);
        for (int j = 0; j < r; ++j) {
            double sum = 0.0;
            for (int l = 0; l < len; ++l) sum += A[j * n + cols[l]] * F[i * n + cols[l]];
            C[j * c + i] = sum;
        }
    }
}

// B becomes c x r and must not be A, since elements would be overwritten before they are read.
void transposeMatrix(int r, int c, const double* A, double* B) {
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) B[j * r + i] = A[i * c + j];
}

void matrixPlusmatrix(int r, int c, const double* A, const double* B, double* C) {
    for (int i = 0; i < r * c; ++i) C[i] = A[i] + B[i];
}

void matrixMinusmatrix(int r, int c, const double* A, const double* B, double* C) {
    for (int i = 0; i < r * c; ++i) C[i] = A[i] - B[i];
}

void scalerXmatrix(int r, int c, const double* A, double* B, double s) {
    for (int i = 0; i < r * c; ++i) B[i] = s * A[i];
}

void copyMatrix(int r, int c, const double* A, double* B) {
    for (int i = 0; i < r * c; ++i) B[i] = A[i];
}

void fillIdent(int r, int c, double* M) {
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) M[i * c + j] = i == j ? 1.0 : 0.0;
}

void makeDiagMatrix(int n, const double* d, double* D) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) D[i * n + j] = i == j ? d[i] : 0.0;
}

// Multiplying by a diagonal matrix from the right scales column j by d[j], which avoids building
// the full diagonal matrix.
void matrixXdiag(int n, const double* A, const double* d, double* B) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) B[i * n + j] = A[i * n + j] * d[j];
}

// k is the column and stride the row length of M, so a column can be taken from a matrix wider
// than n.
void columnToVector(int n, int stride, int k, const double* M, double* v) {
    for (int i = 0; i < n; ++i) v[i] = M[k + i * stride];
}

void displayMatrix(void) {}

double dotProduct(int n, const double* a, const double* b) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

void coordCrossProduct(const double* a, const double* b, double* out) {
    // The local result lets out be the same array as a or b.
    double r[3];
    qvmath::cross3(a, b, r);
    copyVector(3, r, out);
}

void scaleVector(int n, const double* a, double* out, double s) {
    for (int i = 0; i < n; ++i) out[i] = s * a[i];
}

void setVector(int n, double* v, double x) {
    for (int i = 0; i < n; ++i) v[i] = x;
}

void vectorAdd(int n, const double* a, const double* b, double* out) {
    for (int i = 0; i < n; ++i) out[i] = a[i] + b[i];
}

void vectorSubtract(int n, const double* a, const double* b, double* out) {
    for (int i = 0; i < n; ++i) out[i] = a[i] - b[i];
}

void copyVector(int n, const double* src, double* dst) {
    for (int i = 0; i < n; ++i) dst[i] = src[i];
}

double coordLen2(const double* v) { return qvmath::dot3(v, v); }

double coordLength(const double* v) { return sqrt(coordLen2(v)); }

double distanceSquared(const double* a, const double* b) {
    double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return coordLen2(d);
}

double distance(const double* a, const double* b) { return sqrt(distanceSquared(a, b)); }

void floatToRealCopy(int n, const float* src, double* dst) {
    for (int i = 0; i < n; ++i) dst[i] = src[i];
}

void realToFloatCopy(int n, const double* src, float* dst) {
    for (int i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
}

void vcopyFloat(const float* src, float* dst) {
    for (int i = 0; i < 3; ++i) dst[i] = src[i];
}

void vzeroFloat(int n, float* v) {
    for (int i = 0; i < n; ++i) v[i] = 0.0f;
}

void scaleVectorFloat(int n, const float* a, float* out, float s) {
    for (int i = 0; i < n; ++i) out[i] = s * a[i];
}

void vectorAddFloat(int n, const float* a, const float* b, float* out) {
    for (int i = 0; i < n; ++i) out[i] = a[i] + b[i];
}

void vectorSubtractFloat(int n, const float* a, const float* b, float* out) {
    for (int i = 0; i < n; ++i) out[i] = a[i] - b[i];
}

// The documented closed form keeps its refusal of a zero diagonal element; a singular matrix
// or a result that overflowed is refused too instead of being handed out as infinities.
int inv2x2Matrix(const double* M, double* out) {
    // For {2, 1, 1, 1} the steps give r[0] = 1 / (2 - 1) = 1, r[3] = 1 / (1 - 0.5) = 2 and both
    // off-diagonals -1. Dividing by a and d is why neither may be zero, even where the determinant
    // is not.
    const double a = M[0], b = M[1], c = M[2], d = M[3];
    if (a == 0.0 || d == 0.0 || a * d - b * c == 0.0) return 1;
    double r[4];
    r[0] = 1.0 / (a - b * c / d);
    r[3] = 1.0 / (d - b * c / a);
    r[1] = -b * r[3] / a;
    r[2] = -c * r[0] / d;
    if (!allFinite(r, 4)) return 1;
    // Copying only at the end leaves out untouched on refusal and allows it to be M.
    copyVector(4, r, out);
    return 0;
}

int inv3x3Matrix(const double* M, double* out) {
    double r[9];
    if (qvmath::inverse3(M, r) != 0) return 1;
    copyVector(9, r, out);
    return 0;
}

// Gauss-Jordan elimination with full pivoting, carried out in a local copy: the inverse grows in
// the columns that elimination clears. A refused matrix leaves out unchanged.
int invGaussj3x3Matrix(const double* M, double* out) {
    constexpr int n = 3;
    double a[9];
    copyVector(9, M, a);
    int indxc[n], indxr[n], ipiv[n] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        double big = 0.0;
        int irow = -1, icol = -1;
        for (int j = 0; j < n; ++j) {
            if (ipiv[j] == 1) continue;
            for (int k = 0; k < n; ++k) {
                if (ipiv[k] == 0) {
                    // With >= an all-zero remainder still selects a pivot, which the zero test
                    // below then refuses; if every candidate is NaN, icol stays -1 and is refused
                    // as well.
                    if (fabs(a[j * n + k]) >= big) {
                        big = fabs(a[j * n + k]);
                        irow = j;
                        icol = k;
                    }
                } else if (ipiv[k] > 1) {
                    return 1;
                }
            }
        }
        if (icol < 0 || ++ipiv[icol] > 1) return 1;
        // Swapping rows puts the pivot on the diagonal. The positions are recorded because this
        // permutes the columns of the result.
        if (irow != icol)
            for (int l = 0; l < n; ++l) {
                double t = a[irow * n + l];
                a[irow * n + l] = a[icol * n + l];
                a[icol * n + l] = t;
            }
        indxr[i] = irow;
        indxc[i] = icol;
        if (a[icol * n + icol] == 0.0) return 1;
        const double pivinv = 1.0 / a[icol * n + icol];
        // Storing 1 before scaling puts the identity's element in the pivot's place, so a pivot of
        // 4 ends as 0.25 without a second matrix.
        a[icol * n + icol] = 1.0;
        for (int l = 0; l < n; ++l) a[icol * n + l] *= pivinv;
        for (int ll = 0; ll < n; ++ll) {
            if (ll == icol) continue;
            const double dum = a[ll * n + icol];
            a[ll * n + icol] = 0.0;
            for (int l = 0; l < n; ++l) a[ll * n + l] -= a[icol * n + l] * dum;
        }
    }
    // The column swaps must be undone in the reverse order of the row swaps, or the permutation
    // would not cancel.
    for (int l = n - 1; l >= 0; --l) {
        if (indxr[l] == indxc[l]) continue;
        for (int k = 0; k < n; ++k) {
            double t = a[k * n + indxr[l]];
            a[k * n + indxr[l]] = a[k * n + indxc[l]];
            a[k * n + indxc[l]] = t;
        }
    }
    copyVector(9, a, out);
    return 0;
}

int inv3x3MatrixFromEulers(const double* euler, double* out) {
    double C[9];
    Euler2Cbn(euler, C);
    return inv3x3Matrix(C, out);
}

// Above size 3, M is overwritten by its factors and out must be a separate array, as M is read for
// every column. index and work then need n elements each. Unlike the 2x2 and 3x3 cases, out is
// filled even when the result is nonzero, so callers must check the result before using it.
int invertMatrix(int n, double* M, double* out, int* index, double* work) {
    if (n < 1) return 1;
    if (n == 1) return qvmath::reciprocalClamped(M[0], out);
    if (n == 2) return inv2x2Matrix(M, out);
    if (n == 3) return inv3x3Matrix(M, out);
    double parity;
    // work first holds the row scales, which are finished with once the factoring ends, and is
    // then reused for the columns of the identity.
    int result = ludcmp(n, M, index, &parity, work);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) work[i] = i == j ? 1.0 : 0.0;
        result |= lubksb(n, M, index, work);
        for (int i = 0; i < n; ++i) out[i * n + j] = work[i];
    }
    return result;
}

// Factors A in place with partial pivoting: U lies on and above the diagonal, L below it with its
// unit diagonal implied. index[j] is the row exchanged with row j, and parity flips sign with each
// exchange.
int ludcmp(int n, double* A, int* index, double* parity, double* scale) {
    *parity = 1.0;
    for (int i = 0; i < n; ++i) {
        double big = 0.0;
        for (int j = 0; j < n; ++j) big = fmax(big, fabs(A[i * n + j]));
        if (big == 0.0) {
            // A zero row ends the factoring early, yet invertMatrix still calls lubksb, so index
            // must hold valid rows.
            for (int k = 0; k < n; ++k) index[k] = k;
            return 1;
        }
        // Scaling compares pivots as if each row's largest element were 1. For rows (2, 1000) and
        // (1, 1) the first column weighs 0.002 against 1, so the second row is chosen although 2
        // is larger.
        scale[i] = 1.0 / big;
    }
    int result = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i) {
            double sum = A[i * n + j];
            for (int k = 0; k < i; ++k) sum -= A[i * n + k] * A[k * n + j];
            A[i * n + j] = sum;
        }
        double big = 0.0;
        int imax = j;
        for (int i = j; i < n; ++i) {
            double sum = A[i * n + j];
            for (int k = 0; k < j; ++k) sum -= A[i * n + k] * A[k * n + j];
            A[i * n + j] = sum;
            const double weighted = scale[i] * fabs(sum);
            if (weighted >= big) {
                big = weighted;
                imax = i;
            }
        }
        if (j != imax) {
            for (int k = 0; k < n; ++k) {
                double t = A[imax * n + k];
                A[imax * n + k] = A[j * n + k];
                A[j * n + k] = t;
            }
            *parity = -*parity;
            // Only the moved row's scale is needed later; row j is finished, so its own scale is
            // not saved.
            scale[imax] = scale[j];
        }
        index[j] = imax;
        if (A[j * n + j] == 0.0) {
            // The substitute keeps the division below defined, while the result still reports the
            // matrix as singular.
            A[j * n + j] = kTiny;
            result = 1;
        }
        for (int i = j + 1; i < n; ++i) A[i * n + j] /= A[j * n + j];
    }
    return result;
}

// Solves for one right-hand side, replacing b with the solution. The forward pass needs no
// division because L has a unit diagonal; the backward pass divides by U's pivots.
int lubksb(int n, const double* LU, const int* index, double* b) {
    int first = -1;   // first non-zero element of b: the substitution skips the leading zeros
    for (int i = 0; i < n; ++i) {
        const int ip = index[i];
        // The row exchanges are replayed on b during the pass, in the order ludcmp made them.
        double sum = b[ip];
        b[ip] = b[i];
        if (first >= 0)
            for (int j = first; j < i; ++j) sum -= LU[i * n + j] * b[j];
        else if (sum != 0.0)
            first = i;
        b[i] = sum;
    }
    int result = 0;
    for (int i = n - 1; i >= 0; --i) {
        double sum = b[i];
        for (int j = i + 1; j < n; ++j) sum -= LU[i * n + j] * b[j];
        double pivot = LU[i * n + i];
        if (fabs(pivot) < kTiny) {
            // Keeps the pivot's sign while bounding the quotient, and reports the solution as
            // unreliable.
            pivot = pivot < 0.0 ? -kTiny : kTiny;
            result = 1;
        }
        b[i] = sum / pivot;
    }
    return result;
}

// Finds the two points at distances R1, R2 and R3 from P1, P2 and P3, mirror images in the plane
// of the centres. With centres (0,0,0), (2,0,0), (0,2,0) and all radii squared 3, x = y = 1 and D
// = 1, so a hint of (0,0,5) gives chosen (1,1,1) and other (1,1,-1). On a 0 return neither output
// is written.
int ManTrilaterate(const double* P1, const double* P2, const double* P3, const double* hint,
                   double* chosen, double* other, double R1, double R2, double R3) {
    double ex[3], ey[3], ez[3], d2[3], d3[3];
    vectorSubtract(3, P2, P1, d2);
    const double L = coordLength(d2);
    // Written as a negated >= so that NaN coordinates are refused along with coinciding centres.
    if (!(L >= 1e-4)) return 0;
    scaleVector(3, d2, ex, 1.0 / L);
    vectorSubtract(3, P3, P1, d3);
    const double along = qvmath::dot3(d3, ex);
    for (int i = 0; i < 3; ++i) ey[i] = d3[i] - along * ex[i];
    const double width = coordLength(ey);
    // Refuses nearly collinear centres, whose plane is poorly defined; the bound scales with the
    // distance from P1 to P2.
    if (!(width >= L * 1e-4)) return 0;
    scaleVector(3, ey, ey, 1.0 / width);
    qvmath::cross3(ex, ey, ez);

    // Local coordinates: G has the columns ex, ey, ez, so G' p is (ex.p, ey.p, ez.p).
    double q[2] = {qvmath::dot3(ex, d2), qvmath::dot3(ey, d2)};
    double m[2] = {qvmath::dot3(ex, d3), qvmath::dot3(ey, d3)};
    double q2 = coordLen2(d2), m2 = coordLen2(d3);
    // Orders the two equations so that the larger product lies on the diagonal, where inv2x2Matrix
    // accepts no zero. The squared lengths and radii move too, so each row keeps its own
    // right-hand side.
    if (!(fabs(q[0] * m[1]) > fabs(m[0] * q[1]))) {
        for (int i = 0; i < 2; ++i) {
            double t = q[i];
            q[i] = m[i];
            m[i] = t;
        }
        double t = q2;
        q2 = m2;
        m2 = t;
        t = R2;
        R2 = R3;
        R3 = t;
    }
    const double A[4] = {q[0], q[1], m[0], m[1]};
    double Ainv[4];
    if (inv2x2Matrix(A, Ainv) != 0) return 0;
    // Subtracting the sphere about P2 from the one about P1 removes the squared unknowns and
    // leaves p.d2 = (|d2|^2 + R1^2 - R2^2) / 2, with p measured from P1; w does the same for P3.
    const double u = (q2 + R1 * R1 - R2 * R2) / 2.0;
    const double w = (m2 + R1 * R1 - R3 * R3) / 2.0;
    const double x = Ainv[0] * u + Ainv[1] * w;
    const double y = Ainv[2] * u + Ainv[3] * w;
    const double D = R1 * R1 - x * x - y * y;
    // A negative D means the spheres share no point; at zero both answers coincide in the plane.
    if (!(D >= 0.0)) return 0;
    const double z = sqrt(D);
    // hint is used as a direction against the plane's normal, not as a position. If it lies in the
    // plane, the side opposite ez is chosen.
    const double zChosen = z * qvmath::dot3(ez, hint) > 0.0 ? z : -z;
    for (int i = 0; i < 3; ++i) {
        const double inPlane = P1[i] + ex[i] * x + ey[i] * y;
        chosen[i] = inPlane + ez[i] * zChosen;
        other[i] = inPlane - ez[i] * zChosen;
    }
    return 1;
}

}  // extern "C"
