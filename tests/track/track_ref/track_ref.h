// Reference tables of the tracking tests, written by make_tables.py; the comparison and random
// helpers of the maths tests are shared.
#pragma once
#include "base/maths_ref/reference.h"

namespace trackref {

using mathsref::near;
using mathsref::Random;

struct FrameRef {
    double mounting[3], boresight[3], points[9], pose[9], position[3], tip[3], offset[3];
    double orientation[9], place[3];
};
struct AlignRef { double body[9], room[9], rotation[9]; };
struct CompassRef { double euler[3]; double dip, strength; double body[3]; double yaw; };

#include "track_ref.inc"

}  // namespace trackref
