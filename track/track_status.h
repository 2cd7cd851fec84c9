// Tracking status of a station: the status table driven by pending event bits, the loss test
// and resets around it, motion detection and the still-time measures.
#pragma once
#include <stdint.h>

#include "track/itrack.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs the loss test and applies the lowest pending event bit.
void transSwitchManager(ItSensor* sensor);
// Raises the rotation and translation events after each integration.
void motionDetect(ItSensor* sensor);
// Still time and rate-still time of an inertial sensor and of a navigation chip.
void updateStillTime(ItImu* imu, int sensitivity, int tiltCompFactor, double dt);
void navUpdateStillTime(ItImu* imu, int sensitivity, int tiltCompFactor, uint32_t deviceType, double dt);
// Pulls the gyro biases towards the still means of their raw channels (a: rate per 10 s of
// still time).
void stillTimeGyroBiasUpdate(ItImu* imu, double a, double b);

#ifdef __cplusplus
}
#endif
