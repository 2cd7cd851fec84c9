// Inertial calibration and rates: loading a calibration image into a station's IMU, copying
// between the calibration record and the IMU, the calibrated accelerometer vector and the tilt
// it implies, calibrated rates, and the five-level rate filter with its adaptive level, dead
// zone and clamps.
#pragma once
#include <stdint.h>

#include "base/calimage.h"
#include "track/itrack.h"

#ifdef __cplusplus
extern "C" {
#endif

// Decodes the image (strict passed to the decoder) and loads it; 1, or 0 with station error
// 1008 and the IMU record unchanged.
int calEnter(uint32_t deviceType, const CalImage* image, ItImu* imu, int strict);
void staCalToImu(const ImuCal* cal, ItImu* imu);
void staImuToCal(const ItImu* imu, ImuCal* cal);
void printSensorCalData(const ItImu* imu);

// Clamps and level thresholds of the rate filter, from the calibration or the defaults.
void gyrosCalcClamps(ItImu* imu, int fromCalibration);
void accelUpdate(ItImu* imu, uint32_t deviceType);
// Roll and pitch from gravity; 1 when the measured gravity deviates strongly.
int accelBubRollPitch(const ItImu* imu, double* roll, double* pitch);
void gyroApplyCal(const ItImu* imu, const double* bias, double* rates, double dT, double rawX, double rawY,
                  double rawZ);
void gyrosUpdateRates(uint32_t deviceType, ItImu* imu, int selection, int adaptation);

#ifdef __cplusplus
}
#endif
