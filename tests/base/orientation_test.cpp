/*
 * Checks the conversions between Euler angles, quaternions and 3 x 3 rotation matrices, and the
 * routines that turn, repair or build such matrices. Reference tables supply general cases, while
 * quarter turns and simple points give results that can be followed by hand. The matrix takes body
 * vectors to navigation vectors when it stands on the left. Two conventions run through the tests
 * and are easily mixed up: the order of the quaternion elements, and whether a routine multiplies
 * with the matrix or its transpose. Argument order also differs between routines, some taking the
 * output first and others last.
 */
#include "base/orientation.h"
#include "base/matrix.h"

#include "base/maths_ref/reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using mathsref::near;
using mathsref::Random;

constexpr double kPi = 3.14159265358979323846;

// Gives the largest deviation of C times its transpose from the identity, which is 0 for a perfect
// rotation. For twice the identity it would be 3, from 4 - 1 on the diagonal.
double orthonormalityError(const double* C) {
    double CCt[9], I[9];
    matrixXmatrixTrans(3, 3, 3, C, C, CCt);
    fillIdent(3, 3, I);
    double worst = 0;
    for (int i = 0; i < 9; ++i) worst = std::fmax(worst, std::fabs(CCt[i] - I[i]));
    return worst;
}

TEST(Orientation, EulerAnglesQuaternionsAndMatricesMatchTheReference) {
    for (const mathsref::EulerRef& r : mathsref::kEulerRef) {
        SCOPED_TRACE(testing::Message() << r.euler[0] << " " << r.euler[1] << " " << r.euler[2]);
        double C[9];
        Euler2Cbn(r.euler, C);
        EXPECT_TRUE(near(C, r.C, 9, 1e-15));

        // euler2q writes the scalar first; the sign of a quaternion is free.
        double q[4];
        euler2q(r.euler, q);
        // q and -q describe the same rotation, so the result is turned to a non-negative scalar
        // part before the comparison. The table keeps the scalar last, hence the reordering in the
        // expected values.
        const double sign = q[0] < 0 ? -1.0 : 1.0;
        const double expected[4] = {r.q[3], r.q[0], r.q[1], r.q[2]};
        double signedQ[4];
        scaleVector(4, q, signedQ, sign);
        EXPECT_TRUE(near(signedQ, expected, 4, 1e-15));

        // quaternion2Cbn reads the scalar last and does not need unit length.
        double scaled[4], Cq[9];
        // The factor changes both sign and length. Matrix elements are built from products of two
        // quaternion elements, so the sign cancels, and the length must be divided out.
        scaleVector(4, r.q, scaled, -2.5);
        quaternion2Cbn(scaled, Cq);
        EXPECT_TRUE(near(Cq, r.C, 9, 1e-15));

        // With the pitch at 90 degrees, roll and yaw turn about the same axis and cannot be told
        // apart. Near that point the angles need not come back as they went in, so they are not
        // compared.
        if (std::fabs(r.euler[1]) < kPi / 2 - 1e-4) {
            double back[3] = {9, 9, 9};
            const double yaw = Cbn2Euler(C, back);
            EXPECT_DOUBLE_EQ(yaw, back[2]);   // i386 returns it with x87 precision
            EXPECT_TRUE(near(back, r.euler, 3, 1e-12));
        }
    }
}

TEST(Orientation, ConventionsOfTheAxesAndQuaternionOrder) {
    const double yaw90[3] = {0, 0, kPi / 2};
    double C[9], q[4];
    Euler2Cbn(yaw90, C);
    EXPECT_DOUBLE_EQ(C[1 * 3 + 0], 1.0);   // body x points along navigation y
    euler2q(yaw90, q);
    // A quarter turn uses half the angle: the cosine and sine of 45 degrees are both sqrt(0.5).
    // They stand first, as the scalar, and last, as the z part.
    const double qYaw[4] = {std::sqrt(0.5), 0, 0, std::sqrt(0.5)};
    EXPECT_TRUE(near(q, qYaw, 4, 1e-15));

    double I[9];
    fillIdent(3, 3, I);
    // The first has its length of 2 in the scalar, placed last, and is no rotation at all. The
    // second has no length to divide by and must also give the identity.
    const double notUnit[4] = {0, 0, 0, 2}, zero[4] = {0, 0, 0, 0};
    quaternion2Cbn(notUnit, C);
    EXPECT_TRUE(near(C, I, 9, 0));
    quaternion2Cbn(zero, C);
    EXPECT_TRUE(near(C, I, 9, 0));

    const double e[3] = {0.1, 0.2, 0.3};
    double back[3];
    Euler2Cbn(e, C);
    EXPECT_DOUBLE_EQ(Cbn2Euler(C, back), 0.3);
    EXPECT_TRUE(near(back, e, 3, 1e-15));
}

TEST(Orientation, PitchOfARoundedMatrixJustBeyondVerticalIsClamped) {
    for (double s : {1.0000001, -1.0000001, 1.0, -1.0}) {
        SCOPED_TRACE(s);
        // The pitch comes from the lower left element with its sign reversed. At 1.0000001 the arc
        // sine has no real value, so without clamping the angle would be not-a-number.
        const double C[9] = {0, 0, -s, 0, 1, 0, s, 0, 0};
        double euler[3] = {5, 5, 5};
        Cbn2Euler(C, euler);
        EXPECT_DOUBLE_EQ(euler[1], s > 0 ? -kPi / 2 : kPi / 2);
    }
}

TEST(Orientation, UpdateOrientationRotatesInBodyAxes) {
    for (const mathsref::RotvecRef& r : mathsref::kRotvecRef) {
        SCOPED_TRACE(testing::Message() << r.omega[0] << " " << r.omega[1] << " " << r.omega[2]);
        double C[9];
        // The matrix is updated in place, so each case starts from a fresh copy of the reference
        // start.
        copyVector(9, r.C0, C);
        updateOrientation(r.omega, C);
        EXPECT_TRUE(near(C, r.C1, 9, 2e-15));
    }

    double C[9], I[9];
    fillIdent(3, 3, I);
    copyVector(9, I, C);
    // Compared with tolerance 0, so a turn of 1e-11 has to leave the matrix as it was; applying it
    // would put 1e-11 beside the diagonal. Turns this small therefore do not add up over repeated
    // calls.
    const double tiny[3] = {0, 0, 1e-11};
    updateOrientation(tiny, C);
    EXPECT_TRUE(near(C, I, 9, 0));
    const double quarter[3] = {0, 0, kPi / 2};
    // C is still the identity here, so the result is the quarter turn alone: its first column (0,
    // 1, 0) takes body x to navigation y.
    updateOrientation(quarter, C);
    const double Rz[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_TRUE(near(C, Rz, 9, 1e-15));
}

TEST(Orientation, ReorthogonalisationKeepsRotationsAndRepairsDrift) {
    Random rnd(21);
    for (int i = 0; i < 20; ++i) {
        double e[3], C[9], C0[9];
        e[0] = rnd.uniform(-kPi, kPi);
        e[1] = rnd.uniform(-1.5, 1.5);
        e[2] = rnd.uniform(-kPi, kPi);
        Euler2Cbn(e, C);
        copyVector(9, C, C0);
        reorthoganlizeCbn(C);
        EXPECT_TRUE(near(C, C0, 9, 1e-15));

        // Shifts each element on its own, which spoils both the lengths and the right angles of
        // the rows.
        for (double& c : C) c += rnd.uniform(-1e-4, 1e-4);
        const double before = orthonormalityError(C);
        reorthoganlizeCbn(C);
        // One call has to shrink the error a thousandfold. A correction that leaves an error of
        // the order of the square would bring 1e-4 down to about 1e-8, well within that.
        EXPECT_LT(orthonormalityError(C), before * 1e-3);
    }
}

TEST(Orientation, FramesFromThreePoints) {
    const double P0[3] = {1, 1, 1}, P1[3] = {3, 1, 1}, P2[3] = {2, 3, 1};
    double C[9];
    // P0 to P1 is (2, 0, 0) and gives the first column. P0 to P2 is (1, 2, 0); without its part
    // along x it becomes (0, 1, 0), and the third column stands upright on both.
    formCMatrix(P0, P1, P2, C);
    const double frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_TRUE(near(C, frame, 9, 1e-15));

    // Pos2Cbn keeps the second direction as it is, not orthogonalised.
    Pos2Cbn(C, P0, P1, P2);
    // The direction (1, 2, 0) has length sqrt(5), so the second column is (v, 2v, 0). The third is
    // the cross product of the first two, (0, 0, 2v), and is not brought to unit length.
    const double v = 1 / std::sqrt(5.0);
    const double pos[9] = {1, v, 0, 0, 2 * v, 0, 0, 0, 2 * v};
    EXPECT_TRUE(near(C, pos, 9, 1e-15));
    double fromPos[3], fromCbn[3];
    // Has to give exactly the angles of the matrix from Pos2Cbn, including the effect of its
    // skewed columns.
    Pos2Euler(fromPos, P0, P1, P2);
    Cbn2Euler(C, fromCbn);
    EXPECT_TRUE(near(fromPos, fromCbn, 3, 0));

    // A tilted, turned frame: formCMatrix gives a rotation whose first column points P0 -> P1.
    const double Q0[3] = {0.3, -1, 2}, Q1[3] = {1.1, 0.4, 1.5}, Q2[3] = {-0.2, 0.6, 2.9};
    formCMatrix(Q0, Q1, Q2, C);
    EXPECT_LT(orthonormalityError(C), 1e-15);
    const double d = distance(Q0, Q1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(C[i * 3], (Q1[i] - Q0[i]) / d, 1e-15);
}

TEST(Orientation, PointsTransformedByTheTransposedMatrix) {
    const double yaw90[3] = {0, 0, kPi / 2};
    double position[3] = {1, 2, 3}, out1[3], out2[3];
    Euler2Pos(yaw90, position, out1, out2);
    // Row vector times Cbn of a 90 degree yaw: (x, y, z) -> (y, -x, z).
    const double p[3] = {2, -1, 3}, p1[3] = {2, -3, 3}, p2[3] = {4, -1, 3};
    // The point itself is replaced by its image. The other two outputs are images of points 2
    // units further along x and y: (3, 2, 3) becomes (2, -3, 3) and (1, 4, 3) becomes (4, -1, 3).
    EXPECT_TRUE(near(position, p, 3, 1e-15));
    EXPECT_TRUE(near(out1, p1, 3, 1e-15));
    EXPECT_TRUE(near(out2, p2, 3, 1e-15));

    const double rates[3] = {0, 0, 1}, point[3] = {1, 0, 0};
    double d[3];
    // A rate of 1 about z for a time of kPi / 2 is a quarter turn that takes (1, 0, 0) to (0, 1,
    // 0). The difference (-1, 1, 0) is written to d and its length returned. Here the matrix
    // stands on the left, unlike in the test of Euler2Pos above.
    EXPECT_NEAR(displacementDueToRotation(rates, point, d, kPi / 2), std::sqrt(2.0), 1e-15);
    const double moved[3] = {-1, 1, 0};
    EXPECT_TRUE(near(d, moved, 3, 1e-15));

    double C[9], Ct[9], v[3] = {0.5, -2, 1}, nav[3], body[3];
    Euler2Cbn(yaw90, C);
    transposeMatrix(3, 3, C, Ct);
    body2nav(C, v, nav);
    const double expectedNav[3] = {2, 0.5, 1};
    EXPECT_TRUE(near(nav, expectedNav, 3, 1e-15));
    // Multiplies with the matrix it is given, so the caller has to hand over the transpose to get
    // back to body axes.
    nav2body(Ct, nav, body);
    EXPECT_TRUE(near(body, v, 3, 1e-15));
    matrixXcoord(C, v, v);   // in place
    EXPECT_TRUE(near(v, expectedNav, 3, 1e-15));
}

TEST(Orientation, UnimplementedConversionsSaySo) {
    testing::internal::CaptureStdout();
    quaternion2dcm();
    dcm2quaternion();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Call to unimplemented function quaternion2dcm\n Call to unimplemented function dcm2quaternion\n ");
}

}  // namespace
