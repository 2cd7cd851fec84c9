// Strapdown processing of a station's inertial samples: screening and storing each sample,
// calibration into rates and specific force, integration into orientation, velocity and
// position, the post-filter that smooths the outputs, and output prediction.
#pragma once

#include "track/itrack.h"

#ifdef __cplusplus
extern "C" {
#endif

// Seeds the post-filter rate state from the gyro bias (stations with an IMU model, an IMU and
// an enhancement level other than 0).
void imuPPFStateInit(ItSensor* sensor);

#ifdef __cplusplus
}
#endif
