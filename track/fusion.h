// The fusion filter model of stations that join their IMU with ultrasonic ranges: a 16-state
// error filter over attitude, gyro bias, position, velocity, accelerometer bias and speed of
// sound, its parameter table (one per station, since two entries depend on the device type),
// and the screening that decides whether a pending range reaches the filter and how it is
// clamped.
#pragma once
#include <stdint.h>

#include "base/kalman.h"
#include "track/itrack.h"

#ifdef __cplusplus
extern "C" {
#endif

#define P10O6_PAR_COUNT 53

// Fills a parameter table for a station of the given device type.
void P10O6_InitPar(double* par, uint32_t deviceType);
// The parameter table of a station's fusion filter (filled when the filter is created).
const double* P10O6_Par(const ItSensor* sensor);

KalmanFilter* P10O6_Create(ItSensor* sensor);
int P10O6_TimeUpdate(ItSensor* sensor);
// Screens the pending range and, when it is used, corrects the filter with it. 1, or 0 with
// the station error set.
int P10O6_MeasUpdate(ItSensor* sensor);

// Screens the pending range into the sensor's range status, range and residuals; the outputs
// (each 3 doubles but the scalars) are the range, the fixed transducer's position, the mobile
// transducer's room position (predicted to the range's time with predict set), its body
// offset, and the facing angles at the fixed and the mobile transducer (radians). 1 when a
// status was decided, 0 on error.
int manageDistanceMeas(ItSensor* sensor, double* range, double* fixedPosition, double* mobilePosition,
                       double* mobileOffset, int predict, double* fixedAngle, double* mobileAngle);
// The angles between the line of sight and each transducer's normal (radians); the mobile one
// is 0 in the ultrasonic-only modes. 0 (angles 0) when the two transducers coincide.
int transducerMissalignment(int mode, const double* Cbn, const PseInfo* mobile, const PseInfo* fixed,
                            const double* position, double* fixedAngle, double* mobileAngle);

#ifdef __cplusplus
}
#endif
