// Station objects: the entry points through which the engine creates a station, configures
// it, feeds it IMU, navigation-chip and range samples, advances it and reads it out, with the
// checks every entry point shares (lookup, usability, pointers, life-cycle event) and the
// five-state life cycle that orders the calls. Owns the life cycle of the station tables.
#pragma once
#include <stdint.h>

#include "base/calimage.h"
#include "driver/imu_records.h"
#include "track/itrack.h"
#include "track/pse.h"
#include "track/station_config.h"

#ifdef __cplusplus
extern "C" {
#endif

// A station's IMU set-up as the engine keeps it.
typedef struct ImuConfig {
    int32_t noAccelTriad;         // 1: X and Y accelerometers only
    int32_t accelOffsetsOn;       // correct the accelerometers for their lever arms
    double accelPosition[3][3];   // X, Y and Z accelerometer relative to the rotation centre, m
    ImuCal cal;
} ImuConfig;

// The compass calibration of a navigation chip, as the engine's PSE configuration holds it.
typedef struct CompassCal {
    int32_t flag;
    int32_t reserved;
    double offset[3];
    double scale[3];
    double refDip;     // rad
    double refField;
} CompassCal;

const char* itrackGetVersion(void);
const char* itrackGetBuildTime(void);

int staCreate(int id);
int staDestroy(int id);   // -1: every station
int staLoadPseConfig(int id);
int staGetImuConfig(int id, ImuConfig* config);
int staSetImuConfig(int id, const ImuConfig* config);
int staLoadImuCal(int id, const CalImage* image, int fromDevice);
int staLoadImuCompassCal(int id, const CompassCal* cal);
int staSetConfig(int id, StationConfig* config);
int staGetConfig(int id, StationConfig* config);

// 1 sample used, 2 waiting, 0 error.
int staEnterImuData(int id, ImuDataRecord* imu, NavDataRecord* nav);
int staUpdateTime(int id);
int staUpdateMeas(int id, double time);
int staUpdateExports(int id);
int staUpdate(int id, ImuDataRecord* imu, NavDataRecord* nav, double time);
int staEnterRangeMeas(int id, PseHandle emitter, PseHandle receiver, const RangeMeas* meas);
int staEnterState(int id, const double* orientation, const double* position, double time);
int staEnterHeading(int id, double heading);

int staBoresight(int id, int flag, StationConfig* config);
int staBoresightYaw(int id, int flag, StationConfig* config);
int staResetAlignmentRef(int id, StationConfig* config);

int staGetRawOrientation(int id, double* rollPitchYaw, int* deviating);
int staGetStationState(int id, int* status, int* still, double* speedOfSound, double* orientation, double* euler,
                       double* position);
int staGetRangeMeasStatus(int id, double* range, int* status, double* residuals);
int staApplyTimeCorrection(int id, double time);
int staDump(int id, const char* path);

// The reference station of a station, or null.
ItSensor* sensorGetRef(ItSensor* sensor);

// The station of an id after the lookup checks and, with usable, the usability checks; null
// with the station error set.
ItSensor* staFind(int id, int usable);
// 1 when p is a valid pointer argument (null counts as invalid here).
int staValidPointer(const void* p);

#ifdef __cplusplus
}
#endif
