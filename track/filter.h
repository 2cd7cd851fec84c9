// The glue between a station and its Kalman filter: the tuning record, the choice of model by
// mode, the canonical state slots, covariance and state initialisation with their memory of
// earlier confidence, the deliveries, the track-loss test, and the orientation filter model of
// inertial-only stations with its tilt, compass and still measurements.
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
// Per canonical slot (16 doubles): the estimate, the covariance diagonal, its minimum; 0 for a
// slot without a state. A null filter writes nothing.
void ItFilterDeliverXhat(const KalmanFilter* kf, double* out);
void ItFilterDeliverPdiag(const KalmanFilter* kf, double* out);
void ItFilterDeliverPdiagMin(const KalmanFilter* kf, double* out);
// Delivers the estimate and zeroes it (error-state feedback).
void ItFilterApplyXhat(KalmanFilter* kf, double* out);
void ItFilterZeroXhat(KalmanFilter* kf);
void ItFilterUpdateMinPDiag(KalmanFilter* kf);
// 1 when the station's track is lost.
int ItFilterDetermineTrackLoss(ItSensor* sensor, KalmanFilter* kf, const double* tuning);
// 1 when the station has a ready IMU and an orientation filter of the inertial-only model.
int isKF_P0O6(const ItSensor* sensor);
void KFdisplayMatrix(const double* values, int rows, int columns);
// The compass noise factor of a station (-1: the compass disagrees with its boresight
// reference beyond the tolerance); 1.0 for a station that does not exist.
double staRangeMagNoise(int id);

// The models: each creates the station's filter, sets its update functions and returns the
// filter, or null.
KalmanFilter* P0O6GAM_Create(ItSensor* sensor);
int P0O6GAM_TimeUpdate(ItSensor* sensor);
int P0O6GAM_MeasUpdate(ItSensor* sensor);
KalmanFilter* P6O0U_Create(ItSensor* sensor);

#ifdef __cplusplus
}
#endif
