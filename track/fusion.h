// The fusion filter model of stations that join their IMU with ultrasonic ranges.
#pragma once

#include "base/kalman.h"
#include "track/itrack.h"

#ifdef __cplusplus
extern "C" {
#endif

KalmanFilter* P10O6_Create(ItSensor* sensor);

#ifdef __cplusplus
}
#endif
