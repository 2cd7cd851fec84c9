/*
 * Converts between Euler angles, quaternions, direction-cosine matrices and frames spanned by
 * three points, and updates such a matrix in place. Nothing is kept between calls; data passes
 * through the caller's arrays. Composite functions chain the basic ones: Pos2Euler runs Pos2Cbn
 * and then Cbn2Euler, and displacementDueToRotation starts from Euler2Cbn. Repeated
 * updateOrientation calls let rounding errors build up in the matrix, which reorthoganlizeCbn
 * reduces.
 */
#include "base/orientation.h"

#include "base/matrix.h"

#include <math.h>
#include <stdio.h>

namespace {

// v must have a non-zero length, or the factor is infinite and zero components become NaN.
void unitVector(const double* v, double* out) { scaleVector(3, v, out, 1.0 / coordLength(v)); }

// C gets the columns a, b and c.
void setColumns(const double* a, const double* b, const double* c, double* C) {
    for (int i = 0; i < 3; ++i) {
        C[i * 3 + 0] = a[i];
        C[i * 3 + 1] = b[i];
        C[i * 3 + 2] = c[i];
    }
}

// out = C' p, p taken as a row vector times C.
void rowTimesMatrix(const double* p, const double* C, double* out) {
    for (int j = 0; j < 3; ++j) out[j] = p[0] * C[j] + p[1] * C[3 + j] + p[2] * C[6 + j];
}

}  // namespace

extern "C" {

void Euler2Cbn(const double* euler, double* C) {
    const double sr = sin(euler[0]), cr = cos(euler[0]);
    const double sp = sin(euler[1]), cp = cos(euler[1]);
    const double sy = sin(euler[2]), cy = cos(euler[2]);
    C[0] = cp * cy;
    C[1] = sr * sp * cy - cr * sy;
    C[2] = cr * sp * cy + sr * sy;
    C[3] = cp * sy;
    C[4] = sr * sp * sy + cr * cy;
    C[5] = cr * sp * sy - sr * cy;
    C[6] = -sp;
    C[7] = sr * cp;
    C[8] = cr * cp;
}

double Cbn2Euler(const double* C, double* euler) {
    double s = C[6];
    if (s > 1.0) s = 1.0;
    if (s < -1.0) s = -1.0;
    // Euler2Cbn puts the factor cos(pitch) in both arguments, and atan2 cancels it because asin
    // keeps pitch within +-pi/2. At those ends both arguments vanish, and roll and yaw cannot be
    // told apart.
    euler[0] = atan2(C[7], C[8]);
    euler[1] = -asin(s);
    euler[2] = atan2(C[3], C[0]);
    return euler[2];
}

void euler2q(const double* euler, double* q) {
    const double sr = sin(euler[0] / 2), cr = cos(euler[0] / 2);
    const double sp = sin(euler[1] / 2), cp = cos(euler[1] / 2);
    const double sy = sin(euler[2] / 2), cy = cos(euler[2] / 2);
    q[0] = cr * cp * cy + sr * sp * sy;
    q[1] = sr * cp * cy - cr * sp * sy;
    q[2] = cr * sp * cy + sr * cp * sy;
    q[3] = cr * cp * sy - sr * sp * cy;
}

void quaternion2Cbn(const double* q, double* C) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double n = x * x + y * y + z * z + w * w;
    if (n == 0.0) {
        fillIdent(3, 3, C);
        return;
    }
    // Dividing by the squared length removes the scale: (0, 0, 2, 2) has n = 8 and s = 0.25, so
    // C[0] = 0, C[1] = -1 and C[3] = 1, a yaw of 90 degrees.
    const double s = 2.0 / n;
    C[0] = 1.0 - s * (y * y + z * z);
    C[1] = s * (x * y - z * w);
    C[2] = s * (x * z + y * w);
    C[3] = s * (x * y + z * w);
    C[4] = 1.0 - s * (x * x + z * z);
    C[5] = s * (y * z - x * w);
    C[6] = s * (x * z - y * w);
    C[7] = s * (y * z + x * w);
    C[8] = 1.0 - s * (x * x + y * y);
}

void matrixXcoord(const double* M, const double* v, double* out) {
    // The product goes to a local first, so out may be v itself.
    double r[3];
    qvmath::mul3(M, v, r);
    copyVector(3, r, out);
}

void body2nav(const double* Cbn, const double* v, double* out) { matrixXcoord(Cbn, v, out); }

void nav2body(const double* Cnb, const double* v, double* out) { matrixXcoord(Cnb, v, out); }

void formCMatrix(const double* P1, const double* P2, const double* P3, double* C) {
    double ex[3], ey[3], ez[3], d[3];
    vectorSubtract(3, P2, P1, d);
    unitVector(d, ex);
    vectorSubtract(3, P3, P1, d);
    const double along = qvmath::dot3(d, ex);
    // For (0,0,0), (2,0,0), (3,4,0) along is 3, leaving (0,4,0) and ey = (0,1,0). Three points on
    // one line leave nothing to normalise.
    for (int i = 0; i < 3; ++i) d[i] -= along * ex[i];
    unitVector(d, ey);
    qvmath::cross3(ex, ey, ez);
    setColumns(ex, ey, ez, C);
}

void Pos2Cbn(double* C, const double* P0, const double* P1, const double* P2) {
    double u[3], v[3], w[3], d[3];
    vectorSubtract(3, P1, P0, d);
    unitVector(d, u);
    vectorSubtract(3, P2, P0, d);
    unitVector(d, v);
    // w has the sine of the angle between u and v as its length, so C is a rotation only when they
    // are perpendicular.
    qvmath::cross3(u, v, w);
    setColumns(u, v, w, C);
}

void Pos2Euler(double* euler, const double* P0, const double* P1, const double* P2) {
    double C[9];
    Pos2Cbn(C, P0, P1, P2);
    Cbn2Euler(C, euler);
}

void Cbn2Pos(const double* C, double* position, double* out1, double* out2) {
    // Copied first because position is overwritten below. Afterwards out1 - position is twice row
    // 0 of C, and out2 - position twice row 1.
    const double p0[3] = {position[0], position[1], position[2]};
    const double p1[3] = {p0[0] + 2.0, p0[1], p0[2]};
    const double p2[3] = {p0[0], p0[1] + 2.0, p0[2]};
    rowTimesMatrix(p0, C, position);
    rowTimesMatrix(p1, C, out1);
    rowTimesMatrix(p2, C, out2);
}

void Euler2Pos(const double* euler, double* position, double* out1, double* out2) {
    double C[9];
    Euler2Cbn(euler, C);
    Cbn2Pos(C, position, out1, out2);
}

double displacementDueToRotation(const double* rates, const double* p, double* d, double t) {
    double angles[3], C[9], moved[3];
    scaleVector(3, rates, angles, t);
    Euler2Cbn(angles, C);
    qvmath::mul3(C, p, moved);
    vectorSubtract(3, moved, p, d);
    return coordLength(d);
}

void reorthoganlizeCbn(double* C) {
    double CCt[9], E[9], EC[9];
    qvmath::mulTrans<3, 3, 3>(C, C, CCt);
    for (int i = 0; i < 9; ++i) E[i] = ((i % 4 == 0) ? 1.0 : 0.0) - CCt[i];
    qvmath::mul<3, 3, 3>(E, C, EC);
    for (int i = 0; i < 9; ++i) C[i] += 0.5 * EC[i];
}

void updateOrientation(const double* omega, double* C) {
    const double x = omega[0], y = omega[1], z = omega[2];
    const double a2 = x * x + y * y + z * z;
    const double a = sqrt(a2);
    // Smaller rotations leave C as it is, which also keeps a zero angle out of the divisions
    // below.
    if (a < 1e-10) return;
    const double s = sin(a) / a;
    const double h = sin(a / 2) / a;
    const double c = 2.0 * h * h;   // (1 - cos a) / a^2 without the cancellation at small angles
    const double K[9] = {0.0, -z, y, z, 0.0, -x, -y, x, 0.0};
    const double K2[9] = {x * x - a2, x * y, x * z, y * x, y * y - a2, y * z, z * x, z * y, z * z - a2};
    double R[9], out[9];
    for (int i = 0; i < 9; ++i) R[i] = ((i % 4 == 0) ? 1.0 : 0.0) + s * K[i] + c * K2[i];
    // R stands on the right because omega is in body axes; out is separate because mul must not
    // write over its input.
    qvmath::mul<3, 3, 3>(C, R, out);
    copyVector(9, out, C);
}

void quaternion2dcm(void) { fputs("Call to unimplemented function quaternion2dcm\n ", stdout); }

void dcm2quaternion(void) { fputs("Call to unimplemented function dcm2quaternion\n ", stdout); }

}  // extern "C"
