// The frames between a station's filter (body to navigation) and the user: sensor mounting,
// boresight, yaw boresight and the alignment reference frame, with the rules that rebuild their
// matrices; the post-filter and compass level switches; and the magnetometer processing that
// gives the compass yaw, the field magnitude and the dip angle.
//
// Functions taking an index accept the sensor records 0-319 and do nothing (result 0) for any
// other index.
#pragma once

#include "track/itrack.h"

#ifdef __cplusplus
extern "C" {
#endif

void constructDefaultBoresightMatrix(int index);     // M = Cbn(mounting), M^-1 its inverse
void constructBoresightMatrix(int index);            // B = Cbn(boresight)^-1
void constructBoresightYawMatrix(int index);         // Y
// A = inverse of the frame of the three alignment points; 0 with station error 1007 when the
// frame is singular (A kept). The points are rewritten from A either way.
int constructAlignmentMatrix(int index, int flag);
void constructOrientationTransformationMatrix(int index);   // T = Y A
void constructTransformationMatrices(int index);

// Boresight to the given angles, or without angles to the current user-frame orientation.
int sensBoresight(int index, const double* angles);
int sensUnboresight(int index);
// Yaw boresight to the given angle, or without one to the current user-frame yaw; with
// recordCompass the current compass yaw is kept as the compass yaw at boresight.
int sensBoresightYaw(int index, const double* angle, int recordCompass);
int sensUnboresightYaw(int index);

int getSensorPPFLevel(int index);
int setSensorPPFLevel(int index, int level);
int setSensorCompassLevel(int index, int level);

// Without vector: output = T output M^-1 B (and the customer matrices alike), the output kept
// in the saved output first. With vector and out: out = B M^-1 T vector.
void applyOrientTransformation(ItSensor* sensor, const double* vector, double* out);
// Each output optional; extra is added to the tip offset (may be null).
void applyPosTransformation(ItSensor* sensor, double* output, double* customer1, double* customer2,
                            double* customer3, const double* extra);

// Calibrates the newest magnetometer sample into the IMU's field vector.
void magGetM(ItSensor* sensor);
double magCompassYaw(ItSensor* sensor, ItImu* imu, double roll, double pitch);
// Compass yaw, field magnitude and dip from a complete magnetometer sample; 0 without one.
int magUpdateValues(ItSensor* sensor);

#ifdef __cplusplus
}
#endif
