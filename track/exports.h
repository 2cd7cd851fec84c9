// Station outputs and error feedback: the filter's error estimates moved into the station's
// kinematic state after every measurement update, the state pool that keeps the last of them
// per station, and the outputs: post-filtered, predicted and turned into the user's frames.
#pragma once

#include <stdint.h>

#include "base/kalman.h"
#include "track/itrack.h"

#ifdef __cplusplus
extern "C" {
#endif

// A station's outputs in the user's frames.
typedef struct StationExports {
    double orientation[9];     // output orientation: post-filtered, predicted, transformed
    double euler[3];           // output roll, pitch, yaw
    double position[3];        // alignment frame; the filter position in inertial-only mode
    double accel[3];           // calibrated accelerometer vector turned by the mounting matrix
    double rate[3];            // calibrated rates turned by the mounting matrix
    double rateUser[3];        // calibrated rates in the user frame
    double rateSecondary[3];
    double rateFiltered[3];    // the rate-filter level the sensitivity selects
    double navAccel[3];        // navigation acceleration, gravity removed, transformed
    double velocity[3];
    double field[3];
    double compassYaw;
    double engine[2];          // the engine's own fields; not written here
    double orientationRaw[9];  // saved output times the inverse mounting matrix
    double time;               // IMU sample time, or the library time without an IMU
    int32_t trackStatus;
    int32_t reserved;
    double sos;
    double stillTime;
} StationExports;

// Euler angles and positions of the three customer outputs.
typedef struct ExportsKWRT {
    struct { double euler[3]; double position[3]; } pairs[3];
} ExportsKWRT;

// The filter state in canonical slot order: Euler angles, rates, position, velocity,
// acceleration, speed of sound.
typedef struct CanonicalState {
    double values[IT_SLOT_COUNT];
} CanonicalState;

// The outputs after a filter update.
void updateExports(ItSensor* sensor);
// Output calls: 1 also for a missing or unusable station (the error text set, nothing
// written); 0 only for an invalid pointer. extra (optional) adds to the tip offset.
int staGetExports(int id, const double* extra, StationExports* out);
int staGetExportsKWRT(int id, const double* extra, ExportsKWRT* out);
int staGetFilterState(int id, CanonicalState* state, double* pool, double* pdiag, double* pdiagMin);

void applyErrorEstimates(ItSensor* sensor, KalmanFilter* kf);
// The station's last applied estimate, 16 doubles in canonical slot order.
void sensorDeliverStatePool(const ItSensor* sensor, double* out);

#ifdef __cplusplus
}
#endif
