// The glue between a station and its Kalman filter: the tuning record, the choice of model by
// mode, the canonical state slots, covariance and state initialisation, and the orientation
// filter model of inertial-only stations.
#pragma once

#include "base/kalman.h"
#include "track/itrack.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes the tuning and creates the mode's filter; 1 when a filter was created.
int ItFilterInit(ItSensor* sensor);
void ItFilterPInit(KalmanFilter* kf, const double* tuning);
void ItFilterxhatInit(KalmanFilter* kf);
// 1 when the station has a ready IMU and an orientation filter of the inertial-only model.
int isKF_P0O6(const ItSensor* sensor);

#ifdef __cplusplus
}
#endif
