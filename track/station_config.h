// A station's configuration as the tracking engine exchanges it whole: settings, frames and
// IMU alignment of one station. Angles in radians, lengths in metres. The layout is the same
// 480 bytes on every build: the padding that 8-byte aligned doubles need is spelled out, so the
// i386 build (whose doubles align to 4) has the same offsets.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StationConfig {
    int32_t on;                      // nonzero: switched on
    int32_t deviceType;              // StationType of the device
    int32_t mode;                    // filter mode, -1 to 4
    int32_t enhancement;             // post-filter level 0-3
    int32_t tiltComp;                // 0-1
    int32_t tiltCompFactor;          // 0-4
    int32_t yawComp;                 // 0-2
    int32_t reserved0;
    double prediction;               // s, >= 0
    int32_t sensitivity;             // 0-3
    int32_t reserved1;
    double sensorOffset[3];
    double tipOffset[3];
    double mountingAngles[3];
    double boresightAngles[3];       // roll, pitch, yaw
    double boresightYawAngle;
    double alignmentPoints[3][3];    // origin, point on +X, point in the XY plane
    double envelopeMin[3];
    double envelopeMax[3];
    double distTol;
    int32_t detAlg;
    int32_t urmRejectionFactor;
    double measNoiseFactor;
    double referenceOffset[3];
    double spareVector[3];
    int32_t referenceStation;
    int32_t compassComp;
    int32_t imuRejection;
    int32_t reserved2;
    double compassBoresightYaw;      // 10.0 = none
    double compassTolerance;
    int32_t imuAlignmentOn;
    int32_t reserved3;
    double imuAlignment[3][3];
    double imuAlignmentOffset[3];
} StationConfig;

#ifdef __cplusplus
static_assert(sizeof(StationConfig) == 480, "StationConfig is exchanged whole");
static_assert(__builtin_offsetof(StationConfig, prediction) == 32, "StationConfig layout");
static_assert(__builtin_offsetof(StationConfig, boresightAngles) == 120, "StationConfig layout");
static_assert(__builtin_offsetof(StationConfig, measNoiseFactor) == 288, "StationConfig layout");
static_assert(__builtin_offsetof(StationConfig, imuAlignment) == 384, "StationConfig layout");
#endif

#ifdef __cplusplus
}
#endif
