// Strapdown processing of a station's inertial samples: screening and storing each sample,
// calibration into rates and specific force, integration into orientation, velocity and
// position, removal of a reference station's motion, the post-filter that smooths the outputs,
// and output prediction.
#pragma once
#include <stdint.h>

#include "driver/imu_records.h"
#include "track/itrack.h"

#ifdef __cplusplus
extern "C" {
#endif

void imuInit(int index, ItImu* imu);
void imuConstInit(void);

// 1 when the sample was accepted, 0 with the station error set.
int imuEnter(ItSensor* sensor, ImuDataRecord* imuRecord, NavDataRecord* navRecord);
void imuRead(ItSensor* sensor, ItSensor* reference);
void imuUpdate(ItSensor* sensor, ItSensor* reference);
void imuGetInitialOrientation(ItSensor* sensor);
void imuReset(ItSensor* sensor, const double* position);
void imuResetBiases(ItSensor* sensor);
// Seeds the post-filter rate state from the gyro bias (stations with an IMU model, an IMU and
// an enhancement level other than 0).
void imuPPFStateInit(ItSensor* sensor);

// Post-filter: the step along the filtered rates, the pull towards the filter orientation, the
// position smoothing and the reset to the filter.
void updateOrientationPPF(ItSensor* sensor);
void applyOrientPPF(double* statePool, ItSensor* sensor, int motionOnly, int yawFlag);
void applyPosPPF(ItSensor* sensor);
void resetPPFErrors(ItSensor* sensor);

void applyPosPrediction(ItSensor* sensor);
void applyOrientPrediction(ItSensor* sensor);
void applyOrientPredictionPPF(ItSensor* sensor);
// The outputs rotated by dt along the current rates.
void applyTimeCorrection(ItSensor* sensor, double dt);

// a - b wrapped into -pi..pi; a difference beyond +-2000 gives 0. pitch_diff does not wrap.
double roll_diff(double a, double b);
double yaw_diff(double a, double b);
double pitch_diff(double a, double b);

// Signs of the six inertial channel words and of the temperature as one byte; 0 for a station
// number outside 1-160.
int imuConvertToJoystick(int station, uint8_t* out);

#ifdef __cplusplus
}
#endif
