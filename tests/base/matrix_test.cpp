/*
 * Checks the matrix, vector, inversion and trilateration routines against results worked out by
 * hand, tabulated reference inverses and properties that must hold. Matrices are flat arrays
 * stored row by row, with the sizes passed in front. A tolerance of 0 is used where the numbers
 * are small integers or binary fractions and no rounding may appear. The inversion tests often
 * multiply a result back with the dense product, so they lean on the product tests being right.
 * Random inputs come from generators with fixed seeds, which makes a failing case repeatable. Many
 * outputs are filled with a marker first, to show what a call wrote and what it left alone.
 */
#include "base/matrix.h"
#include "base/orientation.h"

#include "base/maths_ref/reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using mathsref::near;
using mathsref::Random;

// Used both as a bad input and as a filler for outputs: it compares unequal to everything, so an
// element left unwritten fails an equality check.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

// Every element of out is finite and out times M (n x n) is the identity within tol.
testing::AssertionResult isInverse(const double* M, const double* inv, int n, double tol) {
    // 256 elements are 16 x 16, so n may be at most 16.
    double product[256], ident[256];
    matrixXmatrix(n, n, n, M, inv, product);
    fillIdent(n, n, ident);
    return near(product, ident, n * n, tol);
}

TEST(MatrixProducts, DenseProductsTransposesAndElementWiseOperations) {
    const double A[6] = {1, 2, 3, 4, 5, 6};          // 2 x 3
    const double B[6] = {7, 8, 9, 10, 11, 12};       // 3 x 2
    double C[4], Bt[6], D[4];
    // The sizes are rows of A, the shared size and columns of B. The first element is 1*7 + 2*9 +
    // 3*11 = 58.
    matrixXmatrix(2, 3, 2, A, B, C);
    const double AB[4] = {58, 64, 139, 154};
    EXPECT_TRUE(near(C, AB, 4, 0));
    transposeMatrix(3, 2, B, Bt);
    const double expectedBt[6] = {7, 9, 11, 8, 10, 12};
    EXPECT_TRUE(near(Bt, expectedBt, 6, 0));
    // The second factor is handed over already transposed, row by row as 2 x 3, and the routine
    // forms the product with its transpose. Passing Bt therefore has to give A B again.
    matrixXmatrixTrans(2, 3, 2, A, Bt, D);           // A (Bt)' = A B
    EXPECT_TRUE(near(D, AB, 4, 0));

    double S[4] = {1, 2, 3, 4};
    matrixPlusmatrix(2, 2, S, AB, S);                // in place
    const double sum[4] = {59, 66, 142, 158};
    EXPECT_TRUE(near(S, sum, 4, 0));
    // Subtracting AB from the sums must restore 1, 2, 3, 4 exactly, again with S as both input and
    // output.
    matrixMinusmatrix(2, 2, S, AB, S);
    const double back[4] = {1, 2, 3, 4};
    EXPECT_TRUE(near(S, back, 4, 0));
    // The factor comes last, after input and output. Halving is exact in binary, which is why the
    // tolerance can stay 0.
    scalerXmatrix(2, 2, S, S, -0.5);
    const double half[4] = {-0.5, -1, -1.5, -2};
    EXPECT_TRUE(near(S, half, 4, 0));

    double I[6];
    // A rectangular identity has ones where row and column number agree, so the third column of
    // this 2 x 3 matrix is all zeros.
    fillIdent(2, 3, I);
    const double rect[6] = {1, 0, 0, 0, 1, 0};
    EXPECT_TRUE(near(I, rect, 6, 0));
    const double d[3] = {2, 3, 4};
    double Dg[9], M[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1}, Md[9];
    makeDiagMatrix(3, d, Dg);
    const double diag[9] = {2, 0, 0, 0, 3, 0, 0, 0, 4};
    EXPECT_TRUE(near(Dg, diag, 9, 0));
    // A diagonal matrix on the right scales columns. With M all ones each row becomes 2, 3, 4;
    // scaling the rows by mistake would give 2, 2, 2 in the first one.
    matrixXdiag(3, M, d, Md);
    const double scaledColumns[9] = {2, 3, 4, 2, 3, 4, 2, 3, 4};
    EXPECT_TRUE(near(Md, scaledColumns, 9, 0));
    double column[2];
    // The column number counts from 0, so 1 picks the elements 2 and 5 of A.
    columnToVector(2, 3, 1, A, column);
    const double second[2] = {2, 5};
    EXPECT_TRUE(near(column, second, 2, 0));
}

// F with a fixed pattern of zeros and its index, in the layout the Kalman models use.
struct SparseFixture {
    static constexpr int n = 6;
    double F[n * n] = {};
    // Row i holds the column numbers of the non-zero elements of row i of F, ended by a negative
    // entry. A row that uses all n columns has no room for an end mark and ends with its length.
    int index[n * n];
    // The rows cover the layouts that matter: a gap after the first column, columns out of order
    // (5 before 1), an empty row, a single element and a full row without an end mark. Elements of
    // F not listed stay zero, so the dense product of the same F is a valid comparison.
    explicit SparseFixture(Random& rnd) {
        const int rows[n][n] = {{0, 3, 4, 5, -1}, {5, 1, -1}, {-1}, {3, -1}, {0, 1, 2, 3, 4, 5}, {2, -1}};
        for (int i = 0; i < n; ++i) {
            // Has to stay set once the end is met. The short initialiser lists are padded with
            // zeros, and without the flag that padding would be taken for column 0.
            bool ended = false;
            for (int l = 0; l < n; ++l) {
                index[i * n + l] = rows[i][l];
                if (ended || rows[i][l] < 0) ended = true;
                if (!ended) F[i * n + rows[i][l]] = rnd.uniform(-2, 2);
                if (ended) index[i * n + l] = -7;   // anything after the end is never read
            }
        }
        // The loop has replaced the end marks by -7. Putting -1 back in the empty row means that
        // two different negative values are tried as end marks.
        index[2 * n] = -1;
    }
};

TEST(MatrixProducts, SparseProductsMatchDenseAndEmptyRowsGiveZero) {
    Random rnd(11);
    SparseFixture s(rnd);
    constexpr int n = SparseFixture::n;
    double B[n * 4], A[4 * n];
    rnd.fill(B, n * 4, -3, 3);
    rnd.fill(A, 4 * n, -3, 3);

    double sparse[n * 4], dense[n * 4];
    // The filler makes sure that the empty row is really written as zeros and not just skipped.
    setVector(n * 4, sparse, kNaN);
    matrixSparseXmatrix(n, n, 4, s.F, B, s.index, sparse);
    matrixXmatrix(n, n, 4, s.F, B, dense);
    // Not compared with tolerance 0, because the sparse form may add the terms in index order
    // (column 5 before 1 in row 1) and so round differently.
    EXPECT_TRUE(near(sparse, dense, n * 4, 1e-13));
    for (int j = 0; j < 4; ++j) EXPECT_EQ(sparse[2 * 4 + j], 0.0);   // the row whose index begins with -1

    double sparseT[4 * n], denseT[4 * n];
    setVector(4 * n, sparseT, kNaN);
    // The index still describes the rows of F, which are the columns of its transpose. The empty
    // row 2 of F therefore shows up as a zero column 2 in the 4 x 6 result.
    matrixXmatrixSparseTrans(4, n, n, A, s.F, s.index, sparseT);
    matrixXmatrixTrans(4, n, n, A, s.F, denseT);
    EXPECT_TRUE(near(sparseT, denseT, 4 * n, 1e-13));

    // An index entry beyond the row ends it instead of reading outside F.
    int bad[n * n];
    std::memcpy(bad, s.index, sizeof bad);
    // Row 1 listed columns 5 and 1. With 99 in the second place, column 1 is dropped too and the
    // result row is just F[1][5] times row 5 of B.
    bad[1 * n + 1] = 99;
    matrixSparseXmatrix(n, n, 4, s.F, B, bad, sparse);
    for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(sparse[4 + j], s.F[1 * n + 5] * B[5 * 4 + j]);
}

TEST(Vectors, HelpersComputeOnThreeVectorsAndFloats) {
    double a[3] = {1, 2, 3};
    const double b[3] = {-2, 0.5, 4};
    // -2 + 1 + 12 = 11.
    EXPECT_DOUBLE_EQ(dotProduct(3, a, b), 11.0);
    EXPECT_DOUBLE_EQ(coordLen2(a), 14.0);
    // 4 + 0.25 + 16 = 20.25, a length of 4.5.
    EXPECT_DOUBLE_EQ(coordLength(b), std::sqrt(20.25));
    // The differences are 3, 1.5 and -1.
    EXPECT_DOUBLE_EQ(distanceSquared(a, b), 9 + 2.25 + 1);
    EXPECT_DOUBLE_EQ(distance(a, b), std::sqrt(12.25));

    // A routine that stored the first component before computing the second would use 6.5 in place
    // of 1 and get 3*(-2) - 6.5*4 = -32 where -10 is right.
    coordCrossProduct(a, b, a);   // the output may be an input
    const double cross[3] = {6.5, -10, 4.5};
    EXPECT_TRUE(near(a, cross, 3, 0));

    double v[3];
    vectorAdd(3, cross, b, v);
    vectorSubtract(3, v, b, v);
    EXPECT_TRUE(near(v, cross, 3, 0));
    scaleVector(3, b, v, 2);
    const double twice[3] = {-4, 1, 8};
    EXPECT_TRUE(near(v, twice, 3, 0));
    setVector(3, v, 7);
    // Copies two elements into a vector of sevens; the third must keep its 7.
    copyVector(2, b, v);
    const double copied[3] = {-2, 0.5, 7};
    EXPECT_TRUE(near(v, copied, 3, 0));

    const float f[3] = {1.5f, -2.25f, 0.1f};
    // The fourth element of g is a guard: the float helpers with a length of three must leave its
    // 9 alone.
    float g[4] = {9, 9, 9, 9}, h[3];
    double wide[3];
    floatToRealCopy(3, f, wide);
    // Widening a float is exact, so the result is the double nearest to nothing but 0.1f itself
    // and differs from the double 0.1.
    EXPECT_EQ(wide[2], static_cast<double>(0.1f));
    // 1e300 lies beyond the range of float and is expected to come out as infinity, not as the
    // largest float.
    const double narrowMe[3] = {0.1, 1e300, -3};
    realToFloatCopy(3, narrowMe, h);
    EXPECT_EQ(h[0], 0.1f);
    EXPECT_TRUE(std::isinf(h[1]));
    vcopyFloat(f, g);
    EXPECT_EQ(g[1], -2.25f);
    EXPECT_EQ(g[3], 9.0f);
    scaleVectorFloat(3, f, h, 2.0f);
    // h takes part as input and output. Its middle element goes -4.5, -6.75 and back to -4.5, all
    // exact in binary.
    vectorAddFloat(3, h, f, h);
    vectorSubtractFloat(3, h, f, h);
    EXPECT_EQ(h[1], -4.5f);
    vzeroFloat(3, g);
    EXPECT_EQ(g[0] + g[1] + g[2], 0.0f);
    EXPECT_EQ(g[3], 9.0f);
}

TEST(Inversion, TwoByTwoRefusesZeroDiagonalSingularAndOverflow) {
    struct Case { const char* name; double M[4]; int result; double inv[4]; };
    // A result of 0 means inverted, 1 refused. The regular case has determinant 4*6 - 7*2 = 10.
    // The two cases with a zero on the diagonal do have an inverse, yet are refused, so a caller
    // cannot take a refusal as proof of a singular matrix. 1 / 1e-310 is larger than the largest
    // double.
    const Case cases[] = {
        {"regular", {4, 7, 2, 6}, 0, {0.6, -0.7, -0.2, 0.4}},
        {"zero diagonal although regular", {0, 1, 1, 0}, 1, {}},
        {"zero second diagonal", {1, 1, 1, 0}, 1, {}},
        {"singular", {1, 2, 2, 4}, 1, {}},
        {"reciprocal overflows", {1e-310, 0, 0, 1}, 1, {}},
        {"not a number", {kNaN, 0, 0, 1}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker values show that a refusal writes nothing to the output.
        double out[4] = {-5, -5, -5, -5};
        EXPECT_EQ(inv2x2Matrix(c.M, out), c.result);
        if (c.result == 0) {
            EXPECT_TRUE(near(out, c.inv, 4, 1e-15));
        } else {
            const double untouched[4] = {-5, -5, -5, -5};
            EXPECT_TRUE(near(out, untouched, 4, 0));
        }
    }
    // The table mixes sizes; the entries of size 2 are taken here, those of size 3 further down,
    // and the full table goes through invertMatrix.
    for (const mathsref::InverseRef& r : mathsref::kInverseRef) {
        if (r.n != 2) continue;
        double out[4];
        ASSERT_EQ(inv2x2Matrix(r.M, out), 0);
        EXPECT_TRUE(near(out, r.inv, 4, 1e-13));
    }
}

// Both 3 x 3 inversions must invert every regular matrix, including rotations whose diagonal
// holds zeros or tiny values.
using Inverse3 = int (*)(const double*, double*);
// Both inversions share one signature, so the same loops can run over either, and the name tells
// in a failure message which one it was.
struct Named3 { const char* name; Inverse3 invert; };
const Named3 kInversions3[] = {{"adjugate", inv3x3Matrix}, {"Gauss-Jordan", invGaussj3x3Matrix}};

TEST(Inversion, ThreeByThreeInvertsRotationsWithRightAngles) {
    const double angles[][3] = {
        {kPi / 2, 0.3, 0.7},      // tiny diagonal element
        {0, 0, kPi / 2},          // 90 degrees about the vertical axis: zeros on the diagonal
        {kPi / 2, kPi / 2, 0}, {kPi, 0, kPi / 2}, {-kPi / 2, 0, kPi}, {0, -kPi / 2, kPi / 2},
    };
    for (const Named3& f : kInversions3) {
        SCOPED_TRACE(f.name);
        for (const auto& e : angles) {
            SCOPED_TRACE(testing::Message() << e[0] << " " << e[1] << " " << e[2]);
            double C[9], Ct[9], out[9];
            // The inverse of a rotation is its transpose, which gives the expected result without
            // a table. In double precision the cosine of kPi / 2 is about 6e-17 and not 0, and an
            // elimination that divided by such an element without looking for a larger pivot would
            // lose its digits.
            Euler2Cbn(e, C);
            transposeMatrix(3, 3, C, Ct);
            ASSERT_EQ(f.invert(C, out), 0);
            EXPECT_TRUE(near(out, Ct, 9, 1e-15));
        }
        // Every signed permutation matrix: exact zeros and ones, most diagonals all zero.
        const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (const auto& p : perms)
            for (int signs = 0; signs < 8; ++signs) {
                double P[9] = {}, out[9];
                // Bit i of signs decides the sign of row i: 5 is binary 101 and negates rows 0 and
                // 2. Six orders times eight sign patterns give 48 matrices.
                for (int i = 0; i < 3; ++i) P[i * 3 + p[i]] = (signs >> i & 1) ? -1.0 : 1.0;
                ASSERT_EQ(f.invert(P, out), 0);
                EXPECT_TRUE(isInverse(P, out, 3, 0));
            }
    }
    double out[9];
    const double e[3] = {0.2, -0.4, 2.5};
    double C[9], Ct[9];
    Euler2Cbn(e, C);
    transposeMatrix(3, 3, C, Ct);
    // Takes the three angles in place of a matrix and gives the inverse of the rotation they
    // describe.
    ASSERT_EQ(inv3x3MatrixFromEulers(e, out), 0);
    EXPECT_TRUE(near(out, Ct, 9, 1e-15));
}

TEST(Inversion, ThreeByThreeMatchesReferenceAndRandomMatrices) {
    Random rnd(3);
    for (const Named3& f : kInversions3) {
        SCOPED_TRACE(f.name);
        for (const mathsref::InverseRef& r : mathsref::kInverseRef) {
            if (r.n != 3) continue;
            double out[9];
            ASSERT_EQ(f.invert(r.M, out), 0);
            EXPECT_TRUE(near(out, r.inv, 9, 1e-13));
        }
        int tried = 0;
        // Counts the matrices kept, not those drawn. The generator runs on between the two
        // inversions, so the second one sees other matrices than the first.
        while (tried < 200) {
            double M[9], out[9], M0[9];
            rnd.fill(M, 9, -1, 1);
            double adj[9];
            if (inv3x3Matrix(M, adj) != 0) continue;
            // Keep well-conditioned ones only: |det| of at least 0.2 with entries below 1.
            double det = M[0] * (M[4] * M[8] - M[5] * M[7]) - M[1] * (M[3] * M[8] - M[5] * M[6]) +
                         M[2] * (M[3] * M[7] - M[4] * M[6]);
            // Rounding errors of an inverse grow as the determinant shrinks; without this limit
            // the tolerance of 1e-12 could not hold for unlucky draws.
            if (std::fabs(det) < 0.2) continue;
            ++tried;
            std::memcpy(M0, M, sizeof M);
            ASSERT_EQ(f.invert(M, out), 0);
            EXPECT_TRUE(isInverse(M, out, 3, 1e-12));
            EXPECT_EQ(std::memcmp(M, M0, sizeof M), 0);   // the input is left as it was
        }
    }
}

TEST(Inversion, ThreeByThreeRefusesSingularAndOverflowingMatrices) {
    // The adjugate form refuses whenever the determinant is 0 or the inverse is not finite;
    // Gauss-Jordan refuses only a zero pivot or a column without one.
    struct Case { const char* name; double M[9]; int adjugate, gaussJordan; };
    // The two numbers after each matrix are the results expected from the adjugate and the
    // Gauss-Jordan form. They differ for 1e-310, where the determinant is not 0 but the inverse
    // overflows.
    const Case cases[] = {
        {"dependent rows", {4, 2, 1, 8, 4, 2, 1, 1, 1}, 1, 1},
        {"zero row", {0, 0, 0, 0, 1, 0, 0, 0, 1}, 1, 1},
        {"inverse overflows", {1e-310, 0, 0, 0, 1, 0, 0, 0, 1}, 1, 0},
        {"not a number", {1, 0, 0, 0, kNaN, 0, 0, 0, 1}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double out[9];
        setVector(9, out, -5);
        // The order matters: the adjugate form has to meet the marker values first, because the
        // Gauss-Jordan call then writes to the same output.
        EXPECT_EQ(inv3x3Matrix(c.M, out), c.adjugate);
        EXPECT_EQ(out[4], -5.0);   // a refusal leaves the output as it was
        EXPECT_EQ(invGaussj3x3Matrix(c.M, out), c.gaussJordan);
        if (c.gaussJordan == 0) {
            EXPECT_TRUE(std::isinf(out[0]));   // reported, not refused
        }
    }
}

TEST(Inversion, InvertMatrixClampsScalarsAndUsesLuForLargerSizes) {
    struct Scalar { double x; double inv; int result; };
    // The size 1 case still delivers a number when it reports 1: a reciprocal beyond 1e20 is cut
    // to 1e20 with the sign of x, and zero and not-a-number give +1e20. 2e-20 stays inside the
    // limit, with 5e19 and result 0.
    const Scalar scalars[] = {{2, 0.5, 0}, {-4, -0.25, 0}, {1e-21, 1e20, 1}, {-1e-21, -1e20, 1},
                              {0, 1e20, 1}, {kNaN, 1e20, 1}, {2e-20, 5e19, 0}};
    for (const Scalar& s : scalars) {
        SCOPED_TRACE(s.x);
        double M = s.x, out = 0, work = 0;
        int index = 0;
        EXPECT_EQ(invertMatrix(1, &M, &out, &index, &work), s.result);
        EXPECT_EQ(out, s.inv);
    }

    double I[16], out[16], work[4];
    int index[4];
    fillIdent(4, 4, I);
    EXPECT_EQ(invertMatrix(4, I, out, index, work), 0);
    double ident[16];
    fillIdent(4, 4, ident);
    EXPECT_TRUE(near(out, ident, 16, 0));
    EXPECT_TRUE(near(I, ident, 16, 0));   // the LU factors of the identity

    for (const mathsref::InverseRef& r : mathsref::kInverseRef) {
        SCOPED_TRACE(r.n);
        double M[256], inv[256], w[16];
        int idx[16];
        // The inversion overwrites its input with the LU factors, so it works on a copy and the
        // check below multiplies with the untouched r.M. The copy takes all 256 elements whatever
        // the size n.
        std::memcpy(M, r.M, sizeof M);
        ASSERT_EQ(invertMatrix(r.n, M, inv, idx, w), 0);
        EXPECT_TRUE(near(inv, r.inv, r.n * r.n, 1e-12));
        EXPECT_TRUE(isInverse(r.M, inv, r.n, 1e-12));
    }
}

TEST(Inversion, LuReportsSingularMatrices) {
    // A zero row: the index becomes the identity permutation.
    double Z[16] = {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 1, 0, 0, 1};
    // The nines show that the index really gets written on the refusal.
    int index[4] = {9, 9, 9, 9};
    double parity = 0, scale[4];
    EXPECT_EQ(ludcmp(4, Z, index, &parity, scale), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(index[i], i);

    // A row that is the sum of two others meets an exactly zero pivot: the inversion reports it
    // and stays finite.
    double S[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0}, out[16], work[4];
    int idx[4];
    // Row 3 is row 0 plus row 1, so elimination leaves exactly zero as the last pivot.
    EXPECT_EQ(invertMatrix(4, S, out, idx, work), 1);
    for (double v : out) EXPECT_TRUE(std::isfinite(v));

    // A regular system solved by the factors, with the row exchanges the pivoting needs.
    double A[9] = {0, 2, 1, 1, 1, 0, 3, 0, 1};
    // A times (1, 2, 1) gives 2*2 + 1 = 5, 1 + 2 = 3 and 3 + 1 = 4. The zero in the upper left
    // corner makes a row exchange necessary.
    double b[3] = {5, 3, 4};   // solution (1, 2, 1)
    int p[3];
    double sc[3];
    EXPECT_EQ(ludcmp(3, A, p, &parity, sc), 0);
    // Needs the factors and the index that ludcmp left in A and p, and replaces b by the solution.
    EXPECT_EQ(lubksb(3, A, p, b), 0);
    const double x[3] = {1, 2, 1};
    EXPECT_TRUE(near(b, x, 3, 1e-15));
}

TEST(Trilateration, FindsBothPointsOfTheUnitTriangle) {
    const double P1[3] = {0, 0, 0}, P2[3] = {1, 0, 0}, P3[3] = {0, 1, 0};
    const double up[3] = {0, 0, 1}, down[3] = {0, 0, -1}, flat[3] = {1, 1, 0};
    const double above[3] = {0.5, 0.5, std::sqrt(0.5)}, below[3] = {0.5, 0.5, -std::sqrt(0.5)};
    double chosen[3], other[3];
    // Points at distance 1 from all three corners have x = y = 0.5, which leaves z*z = 1 - 0.25 -
    // 0.25 = 0.5. The direction passed after the corners picks which of the two mirror images
    // comes first.
    ASSERT_EQ(ManTrilaterate(P1, P2, P3, up, chosen, other, 1, 1, 1), 1);
    EXPECT_TRUE(near(chosen, above, 3, 1e-15));
    EXPECT_TRUE(near(other, below, 3, 1e-15));
    ASSERT_EQ(ManTrilaterate(P1, P2, P3, down, chosen, other, 1, 1, 1), 1);
    EXPECT_TRUE(near(chosen, below, 3, 1e-15));
    ASSERT_EQ(ManTrilaterate(P1, P2, P3, flat, chosen, other, 1, 1, 1), 1);   // no side: -z
    EXPECT_TRUE(near(chosen, below, 3, 1e-15));
}

TEST(Trilateration, RefusesDegenerateGeometryAndSpheresThatDoNotMeet) {
    const double O[3] = {0, 0, 0}, X[3] = {1, 0, 0}, Y[3] = {0, 1, 0}, hint[3] = {0, 0, 1};
    const double collinear[3] = {2, 0, 0}, nearlyCollinear[3] = {2, 1e-5, 0}, close[3] = {5e-5, 0, 0};
    struct Case { const char* name; const double* P2; const double* P3; double R1, R2, R3; };
    // Each case makes the geometry unusable in one way. With radii of 0.2 around corners that are
    // 1 apart, the spheres cannot touch since 0.2 + 0.2 is less than 1.
    const Case cases[] = {
        {"collinear", X, collinear, 1, 1, 1},
        {"nearly collinear", X, nearlyCollinear, 1, 1, 1},
        {"first two points together", close, Y, 1, 1, 1},
        {"spheres apart", X, Y, 0.2, 0.2, 0.2},
        {"range not a number", X, Y, kNaN, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sevens show that a refusal leaves the chosen point alone.
        double chosen[3] = {7, 7, 7}, other[3];
        EXPECT_EQ(ManTrilaterate(O, c.P2, c.P3, hint, chosen, other, c.R1, c.R2, c.R3), 0);
        EXPECT_EQ(chosen[0], 7.0);
    }
}

TEST(Trilateration, RecoversRandomPointsOnTheHintedSide) {
    Random rnd(7);
    for (int i = 0; i < 200; ++i) {
        double P[3][3], X[3];
        for (auto& p : P) rnd.fill(p, 3, -3, 3);
        rnd.fill(X, 3, -3, 3);
        double e1[3], e2[3], normal[3];
        vectorSubtract(3, P[1], P[0], e1);
        vectorSubtract(3, P[2], P[0], e2);
        // The length of this vector is twice the area of the triangle, and its dot product with
        // rel divided by that length is the height of X above the plane. The filter below uses
        // both to drop flat triangles and heights under 0.1.
        coordCrossProduct(e1, e2, normal);
        double rel[3];
        vectorSubtract(3, X, P[0], rel);
        // Points far from the plane of the three: the two solutions are well apart.
        if (coordLength(normal) < 0.5 || std::fabs(dotProduct(3, rel, normal)) < 0.1 * coordLength(normal)) continue;
        double chosen[3], other[3];
        // The hint is the direction from P[0] to X itself, so the chosen point has to be X. The
        // other one is its mirror image in the plane and keeps the same three distances.
        ASSERT_EQ(ManTrilaterate(P[0], P[1], P[2], rel, chosen, other, distance(X, P[0]), distance(X, P[1]),
                                 distance(X, P[2])), 1);
        EXPECT_TRUE(near(chosen, X, 3, 1e-9));
        for (const auto& p : P) EXPECT_NEAR(distance(other, p), distance(X, p), 1e-9);
    }
}

}  // namespace
