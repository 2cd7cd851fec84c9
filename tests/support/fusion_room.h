// A fusion station acquired and tracked in the simulated room, driven in the engine's order:
// one ultrasonic cycle every 25 ms (the scheduler chooses a beacon, the room fires it, the
// ranges go to acquisition while the station is lost and a fix to the station, then one
// pending range per station update), IMU samples from the motion simulator in between, and
// the filter's pose against the truth.
#pragma once
#include <stdint.h>

namespace qvtest {

struct FusionRoomRun {
    double seconds = 22.0;      // simulated time
    double rangeNoise = 0.001;  // m
    double imuNoise = 1.0;      // fraction of the calibration's noise
    double hz = 200.0;          // IMU samples per second
    uint64_t seed = 7;
};

struct FusionRoomResult {
    double acquiredAt = -1;     // s, -1: never
    double positionRms = 0;     // m, over the run from 10 s after the fix
    double orientationRms = 0;  // degrees, likewise
    int samples = 0;            // samples in the figures
    int losses = 0;             // times the station lost track after the fix
    int used = 0, refused = 0;  // ranges the filter used and refused
    int failed = 0;             // an entry point that failed (the station error tells which)
};

FusionRoomResult fusionRoomTrack(int station, const FusionRoomRun& run);

}  // namespace qvtest
