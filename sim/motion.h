// Motion simulator: motions as exact functions of time (attitude, body rates, specific force,
// velocity, position), an Earth field, and the samples an IMU or a navigation chip would give
// for them: raw words made through the inverse of a calibration the station can load, with
// seeded noise, a gyro bias, dropouts and spikes on demand. Also a library clock that tests
// set by hand through the time base's hooks. Test equipment, not part of the library.
//
// Frames as the tracking code has them: navigation x north, y east, z down; Cbn turns body
// vectors into the navigation frame; a resting accelerometer reads (0, 0, -g).
#pragma once
#include <stdint.h>

#include "base/calimage.h"
#include "driver/imu_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MOTION_GRAVITY 9.806650161743164

typedef enum MotionKind {
    MOTION_STILL = 0,   // the start attitude, at rest
    MOTION_TURN,        // constant body rate `rate` about the body axis `axis`
    MOTION_HEAD,        // head-motion mix: turns up to 200 deg/s, tilts, small translations
    MOTION_WALK,        // walking forward with bob and sway, slow heading changes
    MOTION_ACCEL,       // constant navigation-frame acceleration `accel` from rest, start attitude
    MOTION_ROUND        // the walk on a circle of 1.2 m radius round the origin at 1 m/s (times
                        // `scale`), turning with the path
} MotionKind;

typedef struct Motion {
    int kind;
    double euler0[3];   // start attitude (roll, pitch, yaw)
    double axis[3];     // MOTION_TURN: unit body axis
    double rate;        // MOTION_TURN: rad/s
    double accel[3];    // MOTION_ACCEL: m/s^2, navigation frame, gravity excluded
    double scale;       // MOTION_HEAD, MOTION_WALK: amplitude factor (1 = as described)
} Motion;

typedef struct MotionTruth {
    double Cbn[9];
    double euler[3];
    double rate[3];            // body frame, rad/s
    double rateDot[3];         // body frame, rad/s^2
    double specificForce[3];   // body frame, what an accelerometer reads, m/s^2
    double accel[3];           // navigation frame, gravity excluded
    double velocity[3];
    double position[3];
} MotionTruth;

void motionTruth(const Motion* motion, double t, MotionTruth* out);
// The body-frame field of a field of the given dip (rad, positive down) and strength.
void motionField(const MotionTruth* truth, double dip, double strength, double* body);

// An IMU of known calibration.
typedef struct MotionImu {
    ImuCal cal;              // as the station decodes it from `image`
    CalImage image;          // written by the calibration writer
    int imageSize;
    double temperature;      // deg C, sent in the derived value
    double gyroBias[3];      // rad/s added to the true rates
    double noise;            // fraction of the calibration's noise values; 0: noise-free
    double dip, strength;    // the Earth field
    uint16_t flags;          // presence bits of every sample (accelerometer, gyro, magnetometer, temperature)
    uint64_t random;         // noise state
} MotionImu;

// A plausible calibration: near-identity misalignments, mid-range biases, scales of a few
// thousand counts, the reference field of the simulator's default field.
void motionDefaultCal(ImuCal* cal);
// Writes cal as revision and loads what a station will decode from it; 1, or 0 when the
// revision cannot be written.
int motionImuInit(MotionImu* imu, const ImuCal* cal, int revision, uint64_t seed);
// One sample at time t (also the record time).
void motionImuSample(MotionImu* imu, const Motion* motion, double t, ImuDataRecord* out);

// Faults on demand: all three gyro (or accelerometer) words 0, and a step of counts on one
// accelerometer axis.
void motionDropout(ImuDataRecord* record, int gyro);
void motionSpike(ImuDataRecord* record, int axis, int counts);

// A navigation chip's sample: calibrated triads in the body frame.
void motionNavSample(const Motion* motion, double t, double dip, double strength, NavDataRecord* out);

// The library clock by hand: install, set, remove.
void motionClockInstall(double start);
void motionClockSet(double t);
void motionClockAdvance(double dt);
void motionClockRemove(void);

#ifdef __cplusplus
}
#endif
