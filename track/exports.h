// Station outputs and error feedback: the filter's error estimates moved into the station's
// kinematic state after every measurement update, and the state pool that keeps the last of
// them per station.
#pragma once

#include "base/kalman.h"
#include "track/itrack.h"

#ifdef __cplusplus
extern "C" {
#endif

void applyErrorEstimates(ItSensor* sensor, KalmanFilter* kf);
// The station's last applied estimate, 16 doubles in canonical slot order.
void sensorDeliverStatePool(const ItSensor* sensor, double* out);

#ifdef __cplusplus
}
#endif
