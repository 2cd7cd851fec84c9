// The records that the tracking modules share: the sensor record of a station (`ItSensor`), its
// inertial unit (`ItImu`), the range record, and the station tables they live in. The tables
// are plain statics of the library, exported by name; the station module gives them their life
// cycle. Angles are radians (roll, pitch, yaw), lengths metres, times seconds of the time base;
// 3 x 3 matrices are nine doubles, row-major.
#pragma once
#include <stdint.h>

#include "base/magweight.h"
#include "track/pse.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IT_SENSOR_COUNT 320   // sensor records; stations 0-159 use the first 160
#define IT_STATION_COUNT 160  // stations, IMU records and per-station tables
#define IT_SLOT_COUNT 16      // canonical filter slots (attitude, rates, position, velocity,
                              // acceleration, speed of sound)
#define IT_TUNING_COUNT 40
#define IT_RATE_LEVELS 5
#define IT_RATE_RING 257
#define IT_RAW_WORDS 12

// Presence bits of the IMU's presence words.
#define IT_PRESENT_ACCEL 0x0007u
#define IT_PRESENT_GYRO 0x0038u
#define IT_PRESENT_MAG 0x01C0u
#define IT_PRESENT_TEMP 0x0200u

// Pending tracking-status event bits.
#define IT_EVENT_GO_LOST 0x02u
#define IT_EVENT_STATE_ENTERED 0x04u
#define IT_EVENT_ROTATION_STILL 0x08u
#define IT_EVENT_ROTATION_STARTED 0x10u
#define IT_EVENT_TRANSLATION_STARTED 0x20u
#define IT_EVENT_TRANSLATION_STOPPED 0x40u

// Filter modes.
#define IT_MODE_NONE (-1)
#define IT_MODE_INERTIAL 0
#define IT_MODE_ULTRASONIC 1
#define IT_MODE_DUAL 2
#define IT_MODE_FUSION 3
#define IT_MODE_ULTRASONIC_ENGINE 4

#define IT_SPEED_OF_SOUND 344.3999938964844
// Standard gravity as the tracking code holds it: 9.80665 in single precision.
#define IT_GRAVITY 9.806650161743164

struct KalmanFilter;

// One range between a fixed and a mobile transducer, as the receiver service enters it.
typedef struct RangeMeas {
    uint16_t status;        // cleared by the service before entry
    uint16_t signalLevel;   // above 239: strong signal
    int32_t reserved;
    double timeOfFlight;    // s
    double time;            // s
} RangeMeas;

// The inertial unit of one station: calibration, calibrated samples, the rate filter, still
// detection and the integration state.
typedef struct ItImu {
    uint8_t ready;            // 1: usable
    uint8_t index;
    uint8_t started;          // 1 from start
    double previousTime;

    // Accelerometer.
    double accel[3];          // calibrated, m/s^2
    double accelBias[3];      // working values, raw counts
    double accelBiasCal[3];   // calibrated values
    double accelScale[3];     // counts per g ("Accel K1")
    double accelLinear[3];    // temperature coefficients
    double accelQuadratic[3];
    double accelNoise[3];
    double accelSigma[3];
    double calTemperature;    // calibration reference temperature
    double accelMisalignInv[9];
    uint16_t accelMask;       // required accelerometer bits: 7 full triad, 3 X and Y only
    int32_t dualAxis;

    // Gyros.
    double rate[3];           // calibrated, rad/s
    double rateSecondary[3];  // from the calibrated bias, or a navigation chip's own rates
    double previousRate[3];
    double rateDot[3];        // angular acceleration estimate
    double rateDotPrevious[3];   // the rates the estimate last differenced
    double gyroBias[3];       // working values: raw counts, rad/s for navigation chips
    double gyroBiasCopy[3];
    double gyroBiasDrift[3];
    double levelBias[IT_RATE_LEVELS][3];
    double gyroMisalignInv[9];
    double gyroBiasCal[3];
    double gyroSens[3];       // counts per rad/s
    double gyroLinear[3];
    double gyroQuadratic[3];
    double gyroNoise[3];
    double gyroSigma[3];
    double gyroAsym[3];
    double gyroAccelSens[9];
    double gyroCalTemperature;

    // Rate filter: five levels of box-car means over a ring of raw gyro samples.
    double levelRate[IT_RATE_LEVELS][3];          // outputs, levels 0-4
    double levelRatePrevious[IT_RATE_LEVELS][3];
    double levelValue[IT_RATE_LEVELS][3];         // before the dead zone
    float ring[IT_RATE_RING][3];
    int16_t ringIndex;
    double sums[IT_RATE_LEVELS][3];               // lags 1, 4, 16, 64, 256
    int32_t adaptiveLevel;
    int32_t levelSamples;
    int32_t adaptiveSwitch;
    double sampleInterval;
    double slowZRate;
    double biasSuspicion;
    double gravityDeviation;                      // low-pass |a| - g

    // Magnetometer and the IMU's own alignment.
    double field[3];          // body frame
    double compassOffset[3];
    double compassScale[3];
    uint8_t compassCalValid;
    uint8_t magRefValid;
    double refDip;
    double refField;
    int32_t alignmentOn;
    double alignment[9];
    double alignmentOffset[3];
    double magMisalignInv[9];
    double magBias[3];
    double magScale[3];
    double magNoise[3];
    double magSigma[3];
    double magLinear[3];
    double magQuadratic[3];
    double magCalTemperature;
    // Calibration terms the processing does not use, kept so that a calibration read back
    // from a station is the one it was given: per sensor (accelerometer, gyro, magnetometer)
    // random walk, bias random walk, bias ramp, bias instability, bias interval.
    double calTerms[3][5][3];
    double accelAsym[3];
    double accelAccelSens[9];
    double magAsym[3];
    double magAccelSens[9];
    int32_t calOptions;       // bit 1 acceleration sensitivity, bit 2 asymmetry
    double rawNoiseAccel[3];  // noise times scale, raw counts
    double rawNoiseGyro[3];
    double rawNoiseMag[3];
    double gyroClamp[3];
    double gyroThreshold[4][3];  // levels 1-4

    // Calibration identity and tables.
    int32_t serial;
    uint16_t revision;
    int32_t deviceWord1;
    int32_t deviceWord2;
    uint32_t calDate;
    double extension[73];
    double noiseA;
    double noiseB;

    // The newest sample.
    uint16_t raw[IT_RAW_WORDS];  // accelerometer, gyro, magnetometer X-Z, three auxiliary words
    double temperature;          // deg C
    double sampleTime;

    // Screening.
    uint16_t previousFlags;
    uint16_t previousRaw[IT_RAW_WORDS];
    int32_t hasPrevious;
    double accelAverage[3];
    uint8_t averageSeen[3];
    int32_t dropouts;
    uint16_t presence;           // this cycle
    uint16_t presenceAccum;      // accumulated

    // Integration and still detection.
    double lastIntegration;
    double stillTime;
    int32_t stillCount;
    double stillMean[9];
    double stillReference[9];
    double rateStillTime;
    int32_t rateStillCount;
    double rateStillMean[9];
    double rateStillReference[9];
    uint8_t biasSettled;

    // Temperature tracking.
    uint8_t tempFirst;
    double tempRefTime;
    double tempRef;
    double tempAccum;
    double tempSlow;
    double tempFast;
    uint8_t tempComputing;
    double biasDriftIndicator;   // starts 0.25

    double rateMagnitude;        // filtered |omega|
    uint16_t ppfSeeded;
    uint8_t rateFilterActive;
    double rotationVector[3];
    uint8_t integrated;
    int32_t accelOffsetsOn;
    double accelPosition[3][3];  // X, Y and Z accelerometer relative to the rotation centre
} ItImu;

typedef struct ItSensor ItSensor;
typedef int (*ItModelUpdate)(ItSensor* sensor);

// One station.
struct ItSensor {
    // Identity and state.
    uint8_t on;
    uint8_t ready;
    int8_t mode;
    uint32_t deviceType;
    uint16_t index;            // 0-319, so wider than a byte
    uint8_t imuModel;          // 1: the mode's filter uses the IMU
    ItImu* imu;                // null for records 160-319
    int32_t mpseCount;

    // Pending range.
    PseHandle mobilePse;
    PseHandle fixedPse;
    RangeMeas range;
    uint32_t rangeStatus;
    double lastMeasTime;
    double lastCompassTime;
    double lastStillTime;
    double lastRange;
    double rangeResidual[3];

    // Settings.
    uint8_t enhancement;
    uint8_t ppfSwitch1;
    uint8_t ppfSwitch2;
    uint8_t tiltComp;
    uint8_t tiltCompFactor;
    uint8_t yawComp;
    uint8_t sensitivity;
    uint8_t compassComp;
    uint32_t externalHeadingOn;
    double externalHeading;
    uint8_t imuRejection;
    uint8_t urmRejectionFactor;
    double measNoiseFactor;
    double compassBoresightYaw;   // 10.0: none
    double compassTolerance;
    double compassNoiseFactor;

    // Filter.
    struct KalmanFilter* filter;
    double tuning[IT_TUNING_COUNT];
    ItModelUpdate timeUpdate;
    ItModelUpdate measUpdate;
    double filterTime;
    double measTime;
    uint32_t trackStatus;
    uint32_t events;
    double yawCorrectionLevel;   // filtered size of the yaw corrections of the feedback

    // Kinematic state, navigation frame.
    double acceleration[3];
    double previousAcceleration[3];
    double velocity[3];
    double previousVelocity[3];
    double speedOfSound;
    uint32_t firstTimeUpdate;
    double previousSpecificForce[3];
    double position[3];          // filter
    double outputPosition[3];
    double positionCopy[3];      // before the post-filter
    double ppfPosition[3];

    // Orientation.
    double ppfEuler[3];
    double ppfMatrix[9];
    double euler[3];             // filter
    double outputEuler[3];
    double ppfErrors[3];
    double Cbn[9];
    double Cnb[9];
    double output[9];
    double savedOutput[9];
    double customer[3][9];
    double alignment[9];         // A
    double boresightInv[9];      // B
    double yawBoresight[9];      // Y
    double mountingInv[9];       // M^-1
    double mounting[9];          // M
    double transformation[9];    // T = Y A

    // Frames.
    double alignmentOrigin[3];
    double envelopeMin[3];
    double envelopeMax[3];
    double alignmentPoints[3][3];
    double boresightAngles[3];
    double mountingAngles[3];
    double boresightYawAngle;

    // Compass.
    double lastCompassYaw;       // -999.0: none
    double filterYawAtCompass;
    double compassYaw;
    double compassYawRate;
    double compassYawRateFiltered;
    double fieldMagnitude;
    double dipAngle;
    MagTunePars dipTune;
    MagTunePars strengthTune;

    // Dead-band post-filter.
    double deadBandActive;
    double angleLower[3];
    double angleUpper[3];
    double positionLower[3];
    double positionUpper[3];

    // Offsets and prediction.
    double tipOffset[3];
    double sensorOffset[3];
    double sensorOffsetTurned[3];
    double positionPrediction;
    double orientationPrediction;

    // Timing and counters.
    double sampleInterval;
    double sampleTime;           // newest sample
    double firstSampleTime;
    uint32_t firstSample;
    double hostTime;             // of the last sample
    double lossTime;
    double stateEnteredTime;
    uint32_t rangeClamp;
    uint32_t quickLosses;
    uint32_t pending;
    double rangeResidualLevel;
    double distTol;
    uint32_t detAlg;
    double referenceOffset[3];
    double spareVector[3];
    uint8_t referenceStation;
};

extern ItSensor ItSensorSet[IT_SENSOR_COUNT];
extern ItImu ItImuConst[IT_STATION_COUNT];
// Life-cycle state of each sensor record: -1 not created, 0-4 the station states.
extern int32_t ItStationState[IT_SENSOR_COUNT];
extern int32_t ItStationsCreated;
// The last error estimate applied to each station, canonical slot order.
extern double ItStatePool[IT_SENSOR_COUNT][IT_SLOT_COUNT];
// The reference-station flags of the sensor records as the configuration set them, so that
// the reference can be found without reading every record.
extern uint8_t ItReferenceFlags[IT_SENSOR_COUNT];
// The transducer configuration word: 1 when the fixed transducers emit.
extern int32_t EmittersFixed;

// Navigation-chip device types (22, 130-132, 150-152).
int itIsNavChip(uint32_t deviceType);

#ifdef __cplusplus
}
#endif
