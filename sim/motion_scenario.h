// The accuracy scenario of an inertial-only station on the simulator: a calibration the
// station loads, its configuration, a still start and then the head-motion mix, every sample
// through the station's entry points in the engine's order, and the user-frame output against
// the truth. Shared by the tests and the benchmarks.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MotionAccuracy {
    double roll, pitch, yaw;   // RMS error over the head motion, degrees
    int failedSample;          // -1, or the first sample whose update failed
} MotionAccuracy;

// 60 s at rest, then 60 s of head motion, hz samples per second, on station `id`; an IMU with
// the given fraction of its calibration noise, or a navigation chip. Leaves no station behind.
MotionAccuracy motionStationAccuracy(int id, int navigationChip, double noise, double hz);

#ifdef __cplusplus
}
#endif
