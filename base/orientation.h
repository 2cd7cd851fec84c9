// Orientation conventions shared by every subsystem: Euler angles (roll, pitch, yaw in radians,
// about x, y and z), the body-to-navigation direction-cosine matrix Cbn = Rz(yaw) Ry(pitch)
// Rx(roll) (3 x 3, row-major, v_nav = Cbn v_body), quaternions, frames built from three points,
// and the incremental rotation and re-orthogonalisation of Cbn.
//
// Quaternions: euler2q writes them scalar first (w, x, y, z); quaternion2Cbn reads them scalar
// last (x, y, z, w). Callers pair them knowingly; they are not each other's inverse.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void Euler2Cbn(const double* euler, double* C);
// Writes roll, pitch and yaw; returns the yaw. A C[2][0] that rounding put just outside -1..1
// counts as +-1 (pitch -+pi/2).
double Cbn2Euler(const double* C, double* euler);
void euler2q(const double* euler, double* q);
// The quaternion need not be unit length; an all-zero one gives the identity.
void quaternion2Cbn(const double* q, double* C);

void matrixXcoord(const double* M, const double* v, double* out);   // out = M v (3 x 3)
void body2nav(const double* Cbn, const double* v, double* out);     // out = Cbn v
void nav2body(const double* Cnb, const double* v, double* out);     // out = Cnb v; give it Cbn'

// Orthonormal frame of three points: columns unit(P2 - P1), the unit part of P3 - P1 normal to
// the first, and their cross product.
void formCMatrix(const double* P1, const double* P2, const double* P3, double* C);
// Columns unit(P1 - P0), unit(P2 - P0) (not orthogonalised) and their cross product.
void Pos2Cbn(double* C, const double* P0, const double* P1, const double* P2);
void Pos2Euler(double* euler, const double* P0, const double* P1, const double* P2);
// position becomes C' position; out1 and out2 get C' (position + (2,0,0)) and C' (position + (0,2,0)).
void Cbn2Pos(const double* C, double* position, double* out1, double* out2);
void Euler2Pos(const double* euler, double* position, double* out1, double* out2);
// d = Euler2Cbn(rates * t) p - p; returns |d|.
double displacementDueToRotation(const double* rates, const double* p, double* d, double t);

void reorthoganlizeCbn(double* C);                          // C += (I - C C') C / 2
void updateOrientation(const double* omega, double* C);     // C = C R(omega), omega in body axes

void quaternion2dcm(void);
void dcm2quaternion(void);

#ifdef __cplusplus
}
#endif
