// Reference tables of the tracking tests, written by make_tables.py; the comparison and random
// helpers of the maths tests are shared.
#pragma once
#include "base/maths_ref/reference.h"

namespace trackref {

using mathsref::near;
using mathsref::Random;

// Row layouts for the generated tables included at the end of the namespace. The rows fill these
// plain aggregates by position, so changing the order, type or size of a field means generating
// the tables again.
struct FrameRef {
    double mounting[3], boresight[3], points[9], pose[9], position[3], tip[3], offset[3];
    double orientation[9], place[3];
};
struct AlignRef { double body[9], room[9], rotation[9]; };
struct CompassRef { double euler[3]; double dip, strength; double body[3]; double yaw; };
struct RateMeansRef { int sample; double means[5][3]; };
struct TrapezoidRef { double C0[9]; double rates[40][3]; double dt; double C1[9]; };
// Sized for six states and three measurements: H is 3 by 6, R 3 by 3 and P 6 by 6.
struct StepRef {
    int kind, dual, certain;
    double sinceFirst, still, rateStill;
    int tiltFactor;
    double H[18], R[9], z[3], x[6], P[36];
};
struct PredictionRef { double C[9]; double omega[3]; double tau; double predicted[9]; };
// Sized for sixteen states and one scalar measurement, so P, F and Q are 16 by 16.
struct FusionRef {
    int kind, deviceType, first;
    double euler[3], rates[3], accel[3], previousForce[3], drift, dt;
    double position[3], offset[3], mobileNormal[3], fixed[3], fixedNormal[3], range;
    double P[256];
    double F[256], Q[256], PTime[256];
    double H[16], R, z, x[16], PMeas[256];
};

#include "track_ref.inc"

}  // namespace trackref
