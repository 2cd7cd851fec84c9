/* qvtrak: the public C interface of the tracker library.
 *
 * Applications include this header and link the shared library (libqvtrak.so, qvtrak.dll):
 * `pkg-config --cflags --libs qvtrak`, or find_package(qvtrak) and the target qvtrak::qvtrak.
 * Every function has C linkage; every call returns 1 for success and 0 for failure unless its
 * comment says otherwise.
 *
 * Threads. Each tracker has an in-use mark; one call at a time touches a tracker. A data call
 * that meets another call on the same tracker returns 1 without new data; a configuration
 * (guarded) call that meets one returns 0. QVD_CloseTracker waits for the call in progress on
 * that tracker to leave, then releases the line and the ring buffers. Calls on different
 * trackers run in parallel; nothing else is locked. The Linux library starts no threads: all
 * input is read inside the application's data calls.
 *
 * Output. While it opens trackers the library prints what it finds to standard output (a
 * banner with its version, each device detected, the firmware) and writes its messages, with
 * the reasons a tracker did not open, to the log "qvtrak.log" in the working folder. The first
 * message of a process starts the log anew; it stops growing at 50 MiB; with the environment
 * variable QV_NOLOG set (to any value) nothing is written to it.
 *
 * Data calls. A data call's 1 means the handle is valid, not that data arrived: each record
 * carries newData (1 when the station delivered a record since the last call handed one out),
 * and QVD_GetTrackerConfig's recordRate counts the records received per second. A null output
 * gives 0. The outputs are arrays of QVD_MAX_STATIONS records, one per station; pass an array
 * (gcc warns at a call with a single record).
 *
 * Units and conventions. Euler angles are degrees, yaw, pitch, roll, each kept in -180 to 180;
 * quaternions are scalar first (w, x, y, z); positions are metres. Library time
 * (QVD_GetTime) is seconds since the whole second of the wall clock at which the library's
 * time base started (the first open or handshake call, or the first QVD_GetTime).
 *
 * Records. Every record below is exchanged with the library as raw bytes: offsets, widths and
 * padding are fixed (all fields 1, 2 or 4 bytes wide, naturally aligned, little-endian, floats
 * IEEE single precision) and the same on every build; the checks at the end of each record
 * hold that promise at compile time, in C and in C++. The header compiles as C99 and as C++. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Layout checks ------------------------------------------------------------------ */

#if defined(__cplusplus)
#define QVD_LAYOUT_CHECK(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QVD_LAYOUT_CHECK(cond, name) _Static_assert(cond, #name)
#else /* C99: an array of negative size stops the build */
#define QVD_LAYOUT_CHECK(cond, name) typedef char qvd_layout_##name[(cond) ? 1 : -1]
#endif
#define QVD_SIZE(type, size) QVD_LAYOUT_CHECK(sizeof(type) == (size), type##_size)
#define QVD_OFFSET(type, field, offset) \
    QVD_LAYOUT_CHECK(offsetof(type, field) == (offset), type##_##field)

/* ---- Version ---------------------------------------------------------------------------
 * The version of this interface and of the library built with it (the shared library's
 * SONAME carries the major number). QVD_GetLibInfo reports the library's own version text. */
#define QVD_VERSION_MAJOR 1
#define QVD_VERSION_MINOR 0
#define QVD_VERSION_PATCH 0

/* ---- Codes ---------------------------------------------------------------------------- */

#define QVD_MAX_TRACKERS 32 /* handles 1 to 32 */
#define QVD_MAX_STATIONS 8  /* station numbers 1 to 8 */

/* Family of a tracker (the family fields of TrackerInfo and HardwareInfo). */
typedef enum DeviceFamily {
    QVD_FAMILY_NONE = 0,      /* record free */
    QVD_FAMILY_PRECISION = 1, /* the precision series and the sensor-bus devices but OrvexLS/LC */
    QVD_FAMILY_ORVEX = 2,     /* Orvex head trackers (serial, USB), sensor-bus OrvexLS and OrvexLC */
    QVD_FAMILY_BROADCAST = 3  /* a UDP broadcast source of a model the receiver does not serve */
} DeviceFamily;

/* Model of a tracker; QVD_SystemName gives its name. */
typedef enum ModelCode {
    QVD_MODEL_NONE = 0,
    QVD_MODEL_QV200 = 1,
    QVD_MODEL_QV400 = 2,
    QVD_MODEL_QV700 = 3,
    QVD_MODEL_ORVEX = 4,
    QVD_MODEL_ORVEX2 = 5,
    QVD_MODEL_ORVEX_LS = 6,
    QVD_MODEL_ORVEX_LC = 7,
    QVD_MODEL_TESSELON2 = 8,
    QVD_MODEL_TESSELON2_PRO = 9,
    QVD_MODEL_QV1400 = 10,
    QVD_MODEL_TESSELON3 = 11,
    QVD_MODEL_PATHMITE = 12,
    QVD_MODEL_ORVEX3 = 13,
    QVD_MODEL_VARN_SENSOR = 14,
    QVD_MODEL_TQ2B = 15,
    QVD_MODEL_TQ2_PLUS = 16,
    QVD_MODEL_TESSELON_BT = 17,
    QVD_MODEL_TESSELON4 = 18,
    QVD_MODEL_OVIUM_IMU = 35,
    QVD_MODEL_RF_SCOPE = 36,
    QVD_MODEL_VELTRON_IMU = 37
} ModelCode;

/* How the library reaches a tracker (the interface fields of TrackerInfo and HardwareInfo). */
typedef enum InterfaceKind {
    QVD_INTERFACE_NONE = 0,
    QVD_INTERFACE_SERIAL = 1,     /* a serial line; also every sensor-bus device on serial ports */
    QVD_INTERFACE_USB_HID = 2,
    QVD_INTERFACE_UDP_CLIENT = 3, /* reads another library's UDP broadcast */
    QVD_INTERFACE_TCP_CLIENT = 4,
    QVD_INTERFACE_KIND5 = 5,      /* no tracker kind sets it; the engine bridge tests for it */
    QVD_INTERFACE_DATA_FILES = 7, /* replays recorded sensor-data files */
    QVD_INTERFACE_PIPE = 8        /* the named-pipe source of the Windows build */
} InterfaceKind;

/* ---- Tracker settings and information --------------------------------------------------- */

/* Tracker settings and rates (QVD_GetTrackerConfig, QVD_SetTrackerConfig, QVD_GetCommInfo);
 * the TRACKER section of the ini file names its keys. */
typedef struct TrackerInfo {
    float libraryVersion;   /* the library version text read as a number */
    int32_t family;         /* DeviceFamily */
    int32_t model;          /* ModelCode */
    int32_t port;           /* serial port number, UDP or TCP port, or engine port + 1 */
    int32_t recordRate;     /* records received per second */
    float kbitRate;         /* receive rate, kilobits per second (bytes per second x 0.01) */
    int32_t syncState;      /* SyncState */
    float syncRate;         /* SyncRate, default 60.0 */
    int32_t syncPhase;      /* SyncPhase, 0-100 */
    int32_t interfaceKind;  /* InterfaceKind */
    int32_t ultTimeout;     /* UltTimeout, default 25; a tracker's reply is taken only in 11-200 */
    int32_t ultVolume;      /* UltVolume, default 3 */
    int32_t dataCallRate;   /* service calls made by the application per second */
    float firmwareVersion;
    float engineUpdateRate; /* engine updates with new data per second */
    uint8_t reserved60[4];
    float timedReadRate;    /* new readings per second seen by QVD_GetTrackingDataAtTime */
    int32_t ledEnable;      /* LedEnable */
    uint8_t reserved72[12];
} TrackerInfo;
QVD_SIZE(TrackerInfo, 84);
QVD_OFFSET(TrackerInfo, libraryVersion, 0);
QVD_OFFSET(TrackerInfo, family, 4);
QVD_OFFSET(TrackerInfo, model, 8);
QVD_OFFSET(TrackerInfo, port, 12);
QVD_OFFSET(TrackerInfo, recordRate, 16);
QVD_OFFSET(TrackerInfo, kbitRate, 20);
QVD_OFFSET(TrackerInfo, syncState, 24);
QVD_OFFSET(TrackerInfo, syncRate, 28);
QVD_OFFSET(TrackerInfo, syncPhase, 32);
QVD_OFFSET(TrackerInfo, interfaceKind, 36);
QVD_OFFSET(TrackerInfo, ultTimeout, 40);
QVD_OFFSET(TrackerInfo, ultVolume, 44);
QVD_OFFSET(TrackerInfo, dataCallRate, 48);
QVD_OFFSET(TrackerInfo, firmwareVersion, 52);
QVD_OFFSET(TrackerInfo, engineUpdateRate, 56);
QVD_OFFSET(TrackerInfo, reserved60, 60);
QVD_OFFSET(TrackerInfo, timedReadRate, 64);
QVD_OFFSET(TrackerInfo, ledEnable, 68);
QVD_OFFSET(TrackerInfo, reserved72, 72);

/* The older, shorter form of TrackerInfo (QVD_GetTrackerState, QVD_SetTrackerState,
 * QVD_GetCommState); converted field by field. */
typedef struct TrackerStateInfo {
    uint16_t family;
    uint16_t model;
    uint16_t port;
    uint16_t recordRate;
    float kbitRate;
    uint16_t syncState;
    uint8_t reserved14[2];
    float syncRate;
    uint16_t syncPhase;
    uint8_t reserved22[2];
} TrackerStateInfo;
QVD_SIZE(TrackerStateInfo, 24);
QVD_OFFSET(TrackerStateInfo, family, 0);
QVD_OFFSET(TrackerStateInfo, model, 2);
QVD_OFFSET(TrackerStateInfo, port, 4);
QVD_OFFSET(TrackerStateInfo, recordRate, 6);
QVD_OFFSET(TrackerStateInfo, kbitRate, 8);
QVD_OFFSET(TrackerStateInfo, syncState, 12);
QVD_OFFSET(TrackerStateInfo, reserved14, 14);
QVD_OFFSET(TrackerStateInfo, syncRate, 16);
QVD_OFFSET(TrackerStateInfo, syncPhase, 20);
QVD_OFFSET(TrackerStateInfo, reserved22, 22);

/* Station settings (QVD_GetStationConfig, QVD_SetStationConfig); the STATION sections of the
 * ini file name its keys. */
typedef struct StationInfo {
    int32_t stationId;            /* 1-8 */
    int32_t state;                /* State: 1 on, 0 off */
    int32_t compass;              /* Compass: 0 off, default 2 */
    int32_t imuNumber;            /* IMU assigned to the station; -1 removes the assignment */
    int32_t enhancement;          /* Enhancement, default 2 */
    int32_t sensitivity;          /* Sensitivity, default 3 */
    int32_t prediction;           /* Prediction, 0-200 */
    int32_t angleFormat;          /* AngleFormat: 1 Euler angles, 2 quaternion */
    int32_t timeStamped;          /* TimeStamped */
    int32_t getInputs;            /* GetInputs: buttons and analog inputs */
    int32_t extraData;            /* counter items; camera packets of the UDP broadcast */
    uint8_t compassCompensation;  /* CompassCompensation */
    uint8_t imuShockSuppression;  /* ImuShockSuppression */
    uint8_t urmRejectionFactor;   /* UrmRejectionFactor */
    uint8_t modeCommand;          /* non-zero: the station set-up ends with the mode command 13 */
    int32_t coordFrame;           /* CoordFrame, default 1 */
    int32_t accelSensitivity;     /* AccelSensitivity, default 2 */
    float boresightRoll;          /* boresight reference angles in degrees (engine stations) */
    float boresightPitch;
    float tipOffset[3];           /* TipOffset, metres */
    float boresightYaw;
    int32_t getCameraData;        /* GetCameraData */
    int32_t getAuxInputs;         /* GetAuxInputs */
    int32_t filterData;           /* filter items; the engine's filter state */
    int32_t motionData;           /* angular velocity, acceleration and velocity items */
} StationInfo;
QVD_SIZE(StationInfo, 96);
QVD_OFFSET(StationInfo, stationId, 0);
QVD_OFFSET(StationInfo, state, 4);
QVD_OFFSET(StationInfo, compass, 8);
QVD_OFFSET(StationInfo, imuNumber, 12);
QVD_OFFSET(StationInfo, enhancement, 16);
QVD_OFFSET(StationInfo, sensitivity, 20);
QVD_OFFSET(StationInfo, prediction, 24);
QVD_OFFSET(StationInfo, angleFormat, 28);
QVD_OFFSET(StationInfo, timeStamped, 32);
QVD_OFFSET(StationInfo, getInputs, 36);
QVD_OFFSET(StationInfo, extraData, 40);
QVD_OFFSET(StationInfo, compassCompensation, 44);
QVD_OFFSET(StationInfo, imuShockSuppression, 45);
QVD_OFFSET(StationInfo, urmRejectionFactor, 46);
QVD_OFFSET(StationInfo, modeCommand, 47);
QVD_OFFSET(StationInfo, coordFrame, 48);
QVD_OFFSET(StationInfo, accelSensitivity, 52);
QVD_OFFSET(StationInfo, boresightRoll, 56);
QVD_OFFSET(StationInfo, boresightPitch, 60);
QVD_OFFSET(StationInfo, tipOffset, 64);
QVD_OFFSET(StationInfo, boresightYaw, 76);
QVD_OFFSET(StationInfo, getCameraData, 80);
QVD_OFFSET(StationInfo, getAuxInputs, 84);
QVD_OFFSET(StationInfo, filterData, 88);
QVD_OFFSET(StationInfo, motionData, 92);

/* The older, shorter form of StationInfo (QVD_GetStationState, QVD_SetStationState). GetInputs
 * appears twice: either copy switches inputs on, and both copies are handed out. */
typedef struct StationStateInfo {
    uint16_t stationId;
    uint8_t reserved2[2];
    int32_t state;
    int32_t compass;
    int32_t imuNumber;
    uint16_t enhancement;
    uint16_t sensitivity;
    uint16_t prediction;
    uint16_t angleFormat;
    int32_t timeStamped;
    int32_t getInputs;
    uint8_t reserved32[4];
    int32_t extraData;
    int32_t getInputs2;
} StationStateInfo;
QVD_SIZE(StationStateInfo, 44);
QVD_OFFSET(StationStateInfo, stationId, 0);
QVD_OFFSET(StationStateInfo, reserved2, 2);
QVD_OFFSET(StationStateInfo, state, 4);
QVD_OFFSET(StationStateInfo, compass, 8);
QVD_OFFSET(StationStateInfo, imuNumber, 12);
QVD_OFFSET(StationStateInfo, enhancement, 16);
QVD_OFFSET(StationStateInfo, sensitivity, 18);
QVD_OFFSET(StationStateInfo, prediction, 20);
QVD_OFFSET(StationStateInfo, angleFormat, 22);
QVD_OFFSET(StationStateInfo, timeStamped, 24);
QVD_OFFSET(StationStateInfo, getInputs, 28);
QVD_OFFSET(StationStateInfo, reserved32, 32);
QVD_OFFSET(StationStateInfo, extraData, 36);
QVD_OFFSET(StationStateInfo, getInputs2, 40);

/* What the library knows of a tracker's hardware (QVD_GetSystemHardwareInfo). Capability
 * words without a name are carried for the devices and the engine, not read by the library. */
typedef struct HardwareInfo {
    int32_t valid;                 /* 1 once filled */
    int32_t family;                /* DeviceFamily */
    int32_t model;                 /* ModelCode */
    int32_t port;
    int32_t interfaceKind;         /* InterfaceKind */
    int32_t engineDevice;          /* 1: served by the tracking engine */
    int32_t ultrasonicSystem;      /* 0 none, 1 for models 2 and 3, 2 for model 10 */
    float firmwareVersion;
    char modelText[128];           /* default "Unknown" */
    int32_t tipOffsets;            /* the tracker keeps per-station tip offsets */
    int32_t capability164;         /* default 1; copied into each StationHardwareInfo */
    int32_t capability168;         /* 1 for model 3 */
    int32_t predictionAvailable;
    int32_t enhancementAvailable;  /* Enhancement and Sensitivity */
    int32_t compass;               /* the stations have a compass */
    int32_t selfTestAvailable;
    int32_t capability188;
    int32_t ultVolumeAvailable;
    int32_t capability196;         /* 1 for model 2 from firmware 3.0 */
    int32_t ultTimeoutAvailable;
    int32_t capability204;         /* 1 for model 3 from firmware 4.0 */
    int32_t maxStations;           /* default 1 */
    int32_t maxImuNumber;          /* default 1 */
    int32_t pseLimit;              /* fixed PSEs the tracker holds (16 or 300) */
    int32_t analogChannels;        /* per station */
    int32_t buttons;               /* per station */
    int32_t capability228[3];
    int32_t capability240;         /* 1 from firmware 4.0 */
    float capability244;           /* 5.0 for precision-series models 2 and 3 */
    uint8_t reserved248[12];
    int32_t capability260;
    uint8_t reserved264[44];
    int32_t serialSpeed;           /* bit/s in use */
    int32_t systemInfo;            /* last value of the system information reply */
    int32_t lineSettings;          /* the serial port's line-settings word at detection */
    uint8_t reserved320[532];
} HardwareInfo;
QVD_SIZE(HardwareInfo, 852);
QVD_OFFSET(HardwareInfo, valid, 0);
QVD_OFFSET(HardwareInfo, family, 4);
QVD_OFFSET(HardwareInfo, model, 8);
QVD_OFFSET(HardwareInfo, port, 12);
QVD_OFFSET(HardwareInfo, interfaceKind, 16);
QVD_OFFSET(HardwareInfo, engineDevice, 20);
QVD_OFFSET(HardwareInfo, ultrasonicSystem, 24);
QVD_OFFSET(HardwareInfo, firmwareVersion, 28);
QVD_OFFSET(HardwareInfo, modelText, 32);
QVD_OFFSET(HardwareInfo, tipOffsets, 160);
QVD_OFFSET(HardwareInfo, capability164, 164);
QVD_OFFSET(HardwareInfo, capability168, 168);
QVD_OFFSET(HardwareInfo, predictionAvailable, 172);
QVD_OFFSET(HardwareInfo, enhancementAvailable, 176);
QVD_OFFSET(HardwareInfo, compass, 180);
QVD_OFFSET(HardwareInfo, selfTestAvailable, 184);
QVD_OFFSET(HardwareInfo, capability188, 188);
QVD_OFFSET(HardwareInfo, ultVolumeAvailable, 192);
QVD_OFFSET(HardwareInfo, capability196, 196);
QVD_OFFSET(HardwareInfo, ultTimeoutAvailable, 200);
QVD_OFFSET(HardwareInfo, capability204, 204);
QVD_OFFSET(HardwareInfo, maxStations, 208);
QVD_OFFSET(HardwareInfo, maxImuNumber, 212);
QVD_OFFSET(HardwareInfo, pseLimit, 216);
QVD_OFFSET(HardwareInfo, analogChannels, 220);
QVD_OFFSET(HardwareInfo, buttons, 224);
QVD_OFFSET(HardwareInfo, capability228, 228);
QVD_OFFSET(HardwareInfo, capability240, 240);
QVD_OFFSET(HardwareInfo, capability244, 244);
QVD_OFFSET(HardwareInfo, reserved248, 248);
QVD_OFFSET(HardwareInfo, capability260, 260);
QVD_OFFSET(HardwareInfo, reserved264, 264);
QVD_OFFSET(HardwareInfo, serialSpeed, 308);
QVD_OFFSET(HardwareInfo, systemInfo, 312);
QVD_OFFSET(HardwareInfo, lineSettings, 316);
QVD_OFFSET(HardwareInfo, reserved320, 320);

/* A station's hardware (QVD_GetStationHardwareInfo). */
typedef struct StationHardwareInfo {
    int32_t valid;
    int32_t stationNumber;
    char idText1[20];             /* first identification text (serial number), default "N/A" */
    float firmwareVersion;
    int32_t idNumber;
    char idText2[20];             /* second identification text, default "N/A" */
    int32_t port;
    int32_t tipOffsets;           /* copies of HardwareInfo tipOffsets and capability164 */
    int32_t capability;
    int32_t word68;
    int32_t analogChannels;
    int32_t buttons;
    int32_t auxInputs;
    int32_t auxOutputBytes;
    int32_t compass;
    uint8_t reserved92[48];
    int32_t mode;                 /* 6 when the tracker does not report it */
    int32_t word144;
    uint8_t reserved148[536];
} StationHardwareInfo;
QVD_SIZE(StationHardwareInfo, 684);
QVD_OFFSET(StationHardwareInfo, valid, 0);
QVD_OFFSET(StationHardwareInfo, stationNumber, 4);
QVD_OFFSET(StationHardwareInfo, idText1, 8);
QVD_OFFSET(StationHardwareInfo, firmwareVersion, 28);
QVD_OFFSET(StationHardwareInfo, idNumber, 32);
QVD_OFFSET(StationHardwareInfo, idText2, 36);
QVD_OFFSET(StationHardwareInfo, port, 56);
QVD_OFFSET(StationHardwareInfo, tipOffsets, 60);
QVD_OFFSET(StationHardwareInfo, capability, 64);
QVD_OFFSET(StationHardwareInfo, word68, 68);
QVD_OFFSET(StationHardwareInfo, analogChannels, 72);
QVD_OFFSET(StationHardwareInfo, buttons, 76);
QVD_OFFSET(StationHardwareInfo, auxInputs, 80);
QVD_OFFSET(StationHardwareInfo, auxOutputBytes, 84);
QVD_OFFSET(StationHardwareInfo, compass, 88);
QVD_OFFSET(StationHardwareInfo, reserved92, 92);
QVD_OFFSET(StationHardwareInfo, mode, 140);
QVD_OFFSET(StationHardwareInfo, word144, 144);
QVD_OFFSET(StationHardwareInfo, reserved148, 148);

/* The wireless link of one station's port (QVD_GetPortWirelessInfo). */
typedef struct PortWirelessInfo {
    int32_t valid;
    int32_t portKind;             /* 3 for a wireless port */
    int32_t linkPresent;
    int32_t channel;              /* -1 unknown */
    int32_t linkSlots[4];
    int32_t word32;
    uint8_t reserved36[16];
} PortWirelessInfo;
QVD_SIZE(PortWirelessInfo, 52);
QVD_OFFSET(PortWirelessInfo, valid, 0);
QVD_OFFSET(PortWirelessInfo, portKind, 4);
QVD_OFFSET(PortWirelessInfo, linkPresent, 8);
QVD_OFFSET(PortWirelessInfo, channel, 12);
QVD_OFFSET(PortWirelessInfo, linkSlots, 16);
QVD_OFFSET(PortWirelessInfo, word32, 32);
QVD_OFFSET(PortWirelessInfo, reserved36, 36);

/* ---- Station data ------------------------------------------------------------------------ */

/* Camera and counter values of one station (QVD_GetCameraData hands out 8 of them). Its 22
 * words are auxiliary words 18-39 of the station's data. */
typedef struct CameraData {
    float auxWords[3];            /* auxiliary words 18-20 */
    int32_t auxWord21;
    uint8_t status;               /* copy of the tracking status */
    uint8_t reserved17[3];
    uint32_t counters[5];         /* at 20, 24, 28, 32, 36 */
    float values[4];
    float filter[6];              /* words 14-19: filter values 1-3 and 4-6 */
    uint8_t reserved80[8];
} CameraData;
QVD_SIZE(CameraData, 88);
QVD_OFFSET(CameraData, auxWords, 0);
QVD_OFFSET(CameraData, auxWord21, 12);
QVD_OFFSET(CameraData, status, 16);
QVD_OFFSET(CameraData, reserved17, 17);
QVD_OFFSET(CameraData, counters, 20);
QVD_OFFSET(CameraData, values, 40);
QVD_OFFSET(CameraData, filter, 56);
QVD_OFFSET(CameraData, reserved80, 80);

/* A station's full state (QVD_GetExtendedData, extended ring). The fields mean what the
 * fields of the same name in StationData mean. The orientation holds yaw, pitch and roll in
 * degrees (fourth word unused), or, when the station's AngleFormat is 2, the quaternion
 * scalar first (w, x, y, z). */
typedef struct StationStateExt {
    int32_t newData;              /* 1 when the state changed since it was last handed out */
    float orientation[4];         /* yaw, pitch, roll in degrees, -180 to 180; or w, x, y, z */
    float position[3];            /* metres */
    float angularVelocity[3];     /* body frame; the motion units are StationData's */
    float velocity[3];            /* navigation frame */
    float accelNav[3];            /* acceleration, navigation frame */
    float accelBody[3];           /* acceleration, body frame */
    float timeStamp;              /* seconds; 0 when the station sends no time stamp */
    float stillTime;
    int32_t buttons[8];           /* 1 pressed */
    int16_t analogs[8];
    int32_t auxValue;
    uint8_t auxInputs[4];
    float rateSecondary[3];       /* second angular-rate triple of the IMU (engine) */
    float compassYaw;             /* degrees */
    float batteryValue;
    int32_t timeSeconds;          /* time stamp: whole seconds */
    int32_t timeMicroseconds;     /* and microseconds */
    uint8_t trackingStatus;       /* 0-255, as in StationData */
    uint8_t deviceStatus;
    uint8_t batteryState;
    uint8_t residualScore;
    float rateUser[3];            /* angular velocity, user frame */
} StationStateExt;
QVD_SIZE(StationStateExt, 188);
QVD_OFFSET(StationStateExt, newData, 0);
QVD_OFFSET(StationStateExt, orientation, 4);
QVD_OFFSET(StationStateExt, position, 20);
QVD_OFFSET(StationStateExt, angularVelocity, 32);
QVD_OFFSET(StationStateExt, velocity, 44);
QVD_OFFSET(StationStateExt, accelNav, 56);
QVD_OFFSET(StationStateExt, accelBody, 68);
QVD_OFFSET(StationStateExt, timeStamp, 80);
QVD_OFFSET(StationStateExt, stillTime, 84);
QVD_OFFSET(StationStateExt, buttons, 88);
QVD_OFFSET(StationStateExt, analogs, 120);
QVD_OFFSET(StationStateExt, auxValue, 136);
QVD_OFFSET(StationStateExt, auxInputs, 140);
QVD_OFFSET(StationStateExt, rateSecondary, 144);
QVD_OFFSET(StationStateExt, compassYaw, 156);
QVD_OFFSET(StationStateExt, batteryValue, 160);
QVD_OFFSET(StationStateExt, timeSeconds, 164);
QVD_OFFSET(StationStateExt, timeMicroseconds, 168);
QVD_OFFSET(StationStateExt, trackingStatus, 172);
QVD_OFFSET(StationStateExt, deviceStatus, 173);
QVD_OFFSET(StationStateExt, batteryState, 174);
QVD_OFFSET(StationStateExt, residualScore, 175);
QVD_OFFSET(StationStateExt, rateUser, 176);

/* A station's basic data (QVD_GetData, basic ring); fields as in StationData. */
typedef struct StationStateBasic {
    uint8_t trackingStatus;       /* 0-255, as in StationData */
    uint8_t newData;              /* 1 when the station delivered a record since the last hand-out */
    uint8_t deviceStatus;
    uint8_t batteryState;
    float orientation[4];         /* as StationStateExt: degrees, or w, x, y, z (AngleFormat 2) */
    float position[3];            /* metres */
    float timeStamp;              /* seconds; 0 when the station sends no time stamp */
    int32_t buttons[8];
    int16_t analogs[8];
    int32_t auxValue;
    uint8_t auxInputs[4];
    uint8_t reserved92[28];
    float stillTime;
    float batteryValue;
    uint8_t reserved128[8];
} StationStateBasic;
QVD_SIZE(StationStateBasic, 136);
QVD_OFFSET(StationStateBasic, trackingStatus, 0);
QVD_OFFSET(StationStateBasic, newData, 1);
QVD_OFFSET(StationStateBasic, deviceStatus, 2);
QVD_OFFSET(StationStateBasic, batteryState, 3);
QVD_OFFSET(StationStateBasic, orientation, 4);
QVD_OFFSET(StationStateBasic, position, 20);
QVD_OFFSET(StationStateBasic, timeStamp, 32);
QVD_OFFSET(StationStateBasic, buttons, 36);
QVD_OFFSET(StationStateBasic, analogs, 68);
QVD_OFFSET(StationStateBasic, auxValue, 84);
QVD_OFFSET(StationStateBasic, auxInputs, 88);
QVD_OFFSET(StationStateBasic, reserved92, 92);
QVD_OFFSET(StationStateBasic, stillTime, 120);
QVD_OFFSET(StationStateBasic, batteryValue, 124);
QVD_OFFSET(StationStateBasic, reserved128, 128);

/* A station's complete data (QVD_GetTrackingData, full ring, UDP broadcast): Euler angles and
 * the quaternion of the same orientation, motion, inputs and the auxiliary words.
 *
 * Motion values come as the tracker gives them. A precision-series tracker's angular
 * velocities, accelerations and velocities are its output items, handed out unconverted (only
 * positions are turned into metres); a sensor-bus station's come from the tracking engine in
 * radians per second, metres per second squared and metres per second.
 *
 * The time stamp is the tracker's clock: a precision-series tracker's time-stamp item (it
 * counts micro- or milliseconds; the library turns them into seconds), a sensor-bus station's
 * library time of the measurement. It is 0 while the station sends no time stamp (TimeStamped
 * off, no time-stamp item in its output list). */
typedef struct StationData {
    uint8_t trackingStatus;       /* precision series: the tracker's tracking-status item, 0 when
                                     the output list lacks it; engine: quality 0-100 % as 0-255 */
    uint8_t newData;              /* 1 when the station delivered a record since the last hand-out */
    uint8_t deviceStatus;
    uint8_t batteryState;
    float euler[3];               /* yaw, pitch, roll in degrees, each in -180 to 180 */
    float quaternion[4];          /* the same orientation, scalar first: w, x, y, z */
    float position[3];            /* metres */
    float timeStamp;              /* seconds of the tracker's clock; 0 without time stamps */
    float stillTime;
    float batteryValue;
    float compassYaw;             /* degrees */
    int32_t buttons[8];           /* 1 pressed */
    int16_t analogs[8];
    int32_t auxValue;
    uint8_t auxInputs[4];
    float angularVelocity[3];     /* body frame */
    float rateUser[3];            /* angular velocity, user frame */
    float accelBody[3];           /* acceleration, body frame */
    float accelNav[3];            /* acceleration, navigation frame */
    float velocity[3];            /* navigation frame */
    float rateSecondary[3];       /* second angular-rate triple of the IMU (engine) */
    uint8_t residualScore;
    uint8_t reserved189[3];
    int32_t timeSeconds;          /* time stamp: whole seconds */
    int32_t timeMicroseconds;     /* and microseconds */
    int32_t callSeconds;          /* library time (QVD_GetTime) when handed out: whole seconds */
    int32_t callMicroseconds;     /* and microseconds */
    uint8_t reserved208[108];
    float auxWords18[3];          /* auxiliary words 18-20 */
    uint8_t reserved328[40];
    float auxWords3[5][3];        /* auxiliary words 15-17, 12-14, 9-11, 6-8, 3-5 */
    int32_t auxWord21;
    float magneticField[3];       /* auxiliary words 0-2 (engine) */
} StationData;
QVD_SIZE(StationData, 444);
QVD_OFFSET(StationData, trackingStatus, 0);
QVD_OFFSET(StationData, newData, 1);
QVD_OFFSET(StationData, deviceStatus, 2);
QVD_OFFSET(StationData, batteryState, 3);
QVD_OFFSET(StationData, euler, 4);
QVD_OFFSET(StationData, quaternion, 16);
QVD_OFFSET(StationData, position, 32);
QVD_OFFSET(StationData, timeStamp, 44);
QVD_OFFSET(StationData, stillTime, 48);
QVD_OFFSET(StationData, batteryValue, 52);
QVD_OFFSET(StationData, compassYaw, 56);
QVD_OFFSET(StationData, buttons, 60);
QVD_OFFSET(StationData, analogs, 92);
QVD_OFFSET(StationData, auxValue, 108);
QVD_OFFSET(StationData, auxInputs, 112);
QVD_OFFSET(StationData, angularVelocity, 116);
QVD_OFFSET(StationData, rateUser, 128);
QVD_OFFSET(StationData, accelBody, 140);
QVD_OFFSET(StationData, accelNav, 152);
QVD_OFFSET(StationData, velocity, 164);
QVD_OFFSET(StationData, rateSecondary, 176);
QVD_OFFSET(StationData, residualScore, 188);
QVD_OFFSET(StationData, reserved189, 189);
QVD_OFFSET(StationData, timeSeconds, 192);
QVD_OFFSET(StationData, timeMicroseconds, 196);
QVD_OFFSET(StationData, callSeconds, 200);
QVD_OFFSET(StationData, callMicroseconds, 204);
QVD_OFFSET(StationData, reserved208, 208);
QVD_OFFSET(StationData, auxWords18, 316);
QVD_OFFSET(StationData, reserved328, 328);
QVD_OFFSET(StationData, auxWords3, 368);
QVD_OFFSET(StationData, auxWord21, 428);
QVD_OFFSET(StationData, magneticField, 432);

/* The oldest data record (QVD_GetTrackerData hands out 8 of them). */
typedef struct StationDataLegacy {
    float euler[3];               /* yaw, pitch, roll in degrees, each in -180 to 180 */
    uint8_t callerBytes[4];       /* left as the caller had them */
    float position[3];            /* metres */
    float timeStamp;              /* seconds, as in StationData */
    int32_t buttons[8];           /* 1 pressed */
    int16_t analogs[8];
    int32_t auxValue;
} StationDataLegacy;
QVD_SIZE(StationDataLegacy, 84);
QVD_OFFSET(StationDataLegacy, euler, 0);
QVD_OFFSET(StationDataLegacy, callerBytes, 12);
QVD_OFFSET(StationDataLegacy, position, 16);
QVD_OFFSET(StationDataLegacy, timeStamp, 28);
QVD_OFFSET(StationDataLegacy, buttons, 32);
QVD_OFFSET(StationDataLegacy, analogs, 64);
QVD_OFFSET(StationDataLegacy, auxValue, 80);

/* ---- Position-sensing elements ------------------------------------------------------------ */

/* One position-sensing element (PSE) of an ultrasonic-inertial tracker. */
typedef struct PseEntry {
    int32_t number;               /* above 0: a valid entry; -1: no PSE */
    int32_t status;               /* 1 enabled, 0 disabled */
    float position[3];
    float direction[3];           /* the element's normal */
    uint8_t reserved32[48];       /* zero after an entry is cleared */
} PseEntry;
QVD_SIZE(PseEntry, 80);
QVD_OFFSET(PseEntry, number, 0);
QVD_OFFSET(PseEntry, status, 4);
QVD_OFFSET(PseEntry, position, 8);
QVD_OFFSET(PseEntry, direction, 20);
QVD_OFFSET(PseEntry, reserved32, 32);

/* The mobile PSEs carried by one station. */
typedef struct PseStationBlock {
    int32_t deviceNumber;         /* filled from the engine */
    uint8_t reserved4[48];        /* neither read nor written by the library */
    int32_t mobileCount;
    PseEntry mobile[8];
} PseStationBlock;
QVD_SIZE(PseStationBlock, 696);
QVD_OFFSET(PseStationBlock, deviceNumber, 0);
QVD_OFFSET(PseStationBlock, reserved4, 4);
QVD_OFFSET(PseStationBlock, mobileCount, 52);
QVD_OFFSET(PseStationBlock, mobile, 56);

/* A tracker's PSE table (QVD_GetPseConfig, QVD_SetPseConfig): the stations' mobile PSEs and the
 * fixed constellation, indexes 1 to 300 in the constellation commands. */
typedef struct TrackerPseConfig {
    PseStationBlock stations[8];  /* station 1 first */
    uint8_t reserved5568[48];     /* neither read nor written by the library */
    int32_t fixedCount;           /* number of valid fixed entries */
    PseEntry fixed[300];
} TrackerPseConfig;
QVD_SIZE(TrackerPseConfig, 29620);
QVD_OFFSET(TrackerPseConfig, stations, 0);
QVD_OFFSET(TrackerPseConfig, reserved5568, 5568);
QVD_OFFSET(TrackerPseConfig, fixedCount, 5616);
QVD_OFFSET(TrackerPseConfig, fixed, 5620);

/* ---- Magnetic, ultrasonic and diagnostic records ------------------------------------------- */

/* A station's magnetic calibration (QVD_StationMagCalStatus). */
typedef struct MagCalStatusInfo {
    int32_t valid;
    int32_t calibrated;           /* a field compass calibration is active */
    float factoryOffsets[3];
    float currentOffsets[3];
    float factoryScales[3];
    float currentScales[3];
    float matrix[3][3];           /* magnetometer matrix, rows 1 to 3 */
    float matrixCopy[3][3];
    int32_t running;
    int32_t sampleCount;
    int32_t sampleCapacity;
    int32_t solved;
    float solvedScales[3];        /* written only when solved */
    uint8_t reserved156[36];
    float solvedOffsets[3];       /* written only when solved */
    float scaledMinima[3];
    float scaledMaxima[3];
    float lastSampleValue;        /* the IMU sample's derived value at the last sample */
    uint8_t reserved232[80];
} MagCalStatusInfo;
QVD_SIZE(MagCalStatusInfo, 312);
QVD_OFFSET(MagCalStatusInfo, factoryOffsets, 8);
QVD_OFFSET(MagCalStatusInfo, matrix, 56);
QVD_OFFSET(MagCalStatusInfo, matrixCopy, 92);
QVD_OFFSET(MagCalStatusInfo, running, 128);
QVD_OFFSET(MagCalStatusInfo, solved, 140);
QVD_OFFSET(MagCalStatusInfo, solvedScales, 144);
QVD_OFFSET(MagCalStatusInfo, solvedOffsets, 192);
QVD_OFFSET(MagCalStatusInfo, scaledMinima, 204);
QVD_OFFSET(MagCalStatusInfo, scaledMaxima, 216);
QVD_OFFSET(MagCalStatusInfo, lastSampleValue, 228);
QVD_OFFSET(MagCalStatusInfo, reserved232, 232);

/* One bin of a magnetic map histogram. */
typedef struct MagMapBin {
    float start;
    float count;
} MagMapBin;
QVD_SIZE(MagMapBin, 8);

/* A station's magnetic map (QVD_StationMagMapStatus); angles in degrees. */
typedef struct MagMapStatusInfo {
    int32_t valid;
    int32_t referencePresent;
    float referenceDip;
    float referenceField;
    float dipTune[3];             /* threshold, weight, limit */
    float fieldTune[3];
    int32_t running;
    int32_t sampleCount;
    int32_t sampleCapacity;
    int32_t dipBinCount;          /* at most 100 */
    int32_t fieldBinCount;        /* at most 100 */
    uint8_t reserved60[12];
    float currentDip;
    float currentField;
    float currentYaw;
    float dipWeight;
    float fieldWeight;
    float dipStats[5];            /* minimum, maximum, histogram peak, mean, median */
    float fieldStats[5];
    MagMapBin dipBins[100];
    MagMapBin fieldBins[100];
    float table[100][100];        /* counts by [dip bin][field bin] */
    float peakDip;
    float peakField;
    float lastYaw;
    uint8_t reserved41744[12];
    float noiseFactor;
    float compassBoresightYaw;
    uint8_t reserved41764[56];
} MagMapStatusInfo;
QVD_SIZE(MagMapStatusInfo, 41820);
QVD_OFFSET(MagMapStatusInfo, running, 40);
QVD_OFFSET(MagMapStatusInfo, currentDip, 72);
QVD_OFFSET(MagMapStatusInfo, dipStats, 92);
QVD_OFFSET(MagMapStatusInfo, fieldStats, 112);
QVD_OFFSET(MagMapStatusInfo, dipBins, 132);
QVD_OFFSET(MagMapStatusInfo, fieldBins, 932);
QVD_OFFSET(MagMapStatusInfo, table, 1732);
QVD_OFFSET(MagMapStatusInfo, peakDip, 41732);
QVD_OFFSET(MagMapStatusInfo, noiseFactor, 41756);
QVD_OFFSET(MagMapStatusInfo, compassBoresightYaw, 41760);

/* A station's filter and sensor diagnostics (QVD_GetDiagData). */
typedef struct StationDiagData {
    int32_t mode;
    int32_t trackingStatus;
    float temperature;            /* degrees Celsius */
    float euler[3];               /* radians */
    float position[3];
    float canonicalState[16];
    float statePool[16];
    float covarianceDiagonal[16];
    float minimumDiagonal[16];
    int32_t rawImu[9];            /* channels 1 to 9 */
    int32_t supply;
    float imuSampleTime;
} StationDiagData;
QVD_SIZE(StationDiagData, 336);
QVD_OFFSET(StationDiagData, canonicalState, 36);
QVD_OFFSET(StationDiagData, statePool, 100);
QVD_OFFSET(StationDiagData, covarianceDiagonal, 164);
QVD_OFFSET(StationDiagData, minimumDiagonal, 228);
QVD_OFFSET(StationDiagData, rawImu, 292);
QVD_OFFSET(StationDiagData, supply, 328);
QVD_OFFSET(StationDiagData, imuSampleTime, 332);

/* One receiver (microphone) of an ultrasonic beacon firing. */
typedef struct UrsReceiverSlot {
    int32_t word1;                /* of the first slot: the entry's accepted-range count */
    int32_t status;               /* range measurement status */
    int32_t amplitude;
    float range;                  /* metres */
    float residuals[3];
    uint8_t reserved28[44];
} UrsReceiverSlot;
QVD_SIZE(UrsReceiverSlot, 72);

/* One beacon firing of the ultrasonic history. */
typedef struct UrsBeaconEntry {
    int32_t beaconPse;
    uint8_t reserved4[4];
    int32_t receptions;
    int32_t rejectedRanges;
    UrsReceiverSlot receivers[37];    /* the accepted-range count is receivers[0].word1 */
    uint8_t reserved2680[52];
} UrsBeaconEntry;
QVD_SIZE(UrsBeaconEntry, 2732);
QVD_OFFSET(UrsBeaconEntry, receivers, 16);

/* A station's ultrasonic history (QVD_GetUrsData, QVD_GetStnUrsData). */
typedef struct StationUrsData {
    UrsBeaconEntry entries[16];
    int32_t totalReceptions;
    int32_t totalRejected;
    int32_t totalAccepted;
    int32_t recordsPerSecond;     /* the tracker's record rate when handed out */
    uint8_t reserved43728[28];
    int32_t valid;
    uint8_t reserved43760[12];
} StationUrsData;
QVD_SIZE(StationUrsData, 43772);
QVD_OFFSET(StationUrsData, totalReceptions, 43712);
QVD_OFFSET(StationUrsData, recordsPerSecond, 43724);
QVD_OFFSET(StationUrsData, valid, 43756);

/* A sensor-bus port (QVD_GetPortInfo). */
typedef struct PortInfo {
    int32_t status;
    int32_t wireless;
    int16_t channel;
    int16_t linkIds[5];
} PortInfo;
QVD_SIZE(PortInfo, 20);
QVD_OFFSET(PortInfo, channel, 8);
QVD_OFFSET(PortInfo, linkIds, 10);

/* ---- Library information ------------------------------------------------------------------ */

/* One component library: name, version text and build-time text. */
typedef struct LibraryComponentInfo {
    const char* name;
    const char* version;
    const char* buildTime;
} LibraryComponentInfo;

/* QVD_GetLibInfo: the library's version and build time and its five components, in the order
 * "ibase.lib", "idriver.lib", "ihid.lib", "itrack.lib", "itrackx.lib". The texts stay valid for
 * the life of the process. */
typedef struct LibraryInfo {
    const char* version;
    const char* buildTime;
    const LibraryComponentInfo* components;
} LibraryInfo;
QVD_LAYOUT_CHECK(sizeof(LibraryComponentInfo) == 3 * sizeof(const char*), LibraryComponentInfo_size);
QVD_LAYOUT_CHECK(sizeof(LibraryInfo) == 3 * sizeof(const char*), LibraryInfo_size);

#define QVD_LIBRARY_COMPONENTS 5

/* ---- Functions ------------------------------------------------------------------------------ */

/* Sets *count to the number of open trackers. 1, or 0 when served by a tracker server. */
int QVD_NumOpenTrackers(uint16_t* count);

/* The name of a model code (ModelCode) and of a family (DeviceFamily); "Unknown" for others. */
const char* QVD_SystemName(int model);
const char* QVD_SystemType(int family);

/* Fills info; returns the number of component entries, QVD_LIBRARY_COMPONENTS. */
int QVD_GetLibInfo(LibraryInfo* info);

/* Formats a message of at most 255 characters and writes it to standard output and the
 * library log ("qvtrak.log"). Returns the number of characters formatted. The context is not
 * used. */
int QVD_printf(const void* context, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* Declares the calling process to be the tracker server (flag non-zero). Returns 1. */
int QVD_CallerIsServer(int flag);
/* Sets *isServer to 1 when the library is served by a tracker server, else 0. Returns 1. */
int QVD_SourceIsServer(int32_t* isServer);

/* ---- Opening, reading and closing trackers ------------------------------------------------ */

/* Port codes of QVD_OpenTracker: 0 everything, 333 everything even while sensor-bus devices of an
 * earlier open are unclaimed, 334 the sensor bus only, 335 the sensor bus without reading the
 * settings back, 1-32 that serial port (or what the port map "qvports.ini" puts in its place),
 * above 1000 that UDP port. The parent window and the information-screen flag are not used;
 * verbose prints the configuration steps. Returns a handle 1-32, or -1. */
int QVD_OpenTracker(void* parent, int portCode, int infoScreen, int verbose);
/* Opens trackers with port code 0 until one fails; handles (32 entries) receive each result,
 * the first -1 included. Returns the number opened. */
int QVD_OpenAllTrackers(void* parent, int32_t handles[QVD_MAX_TRACKERS], int infoScreen,
                        int verbose);
/* Closes the tracker; 1, or 0 when the tracker's kind had nothing to close. A handle outside
 * 1-32, such as QVD_CloseTracker(-1), closes every tracker and returns 1. */
int QVD_CloseTracker(int handle);
/* While the flag is set, the data calls return their last records without reading devices. */
void QVD_Halt(int flag);

/* Data calls: each services the tracker once (unless halted) and fills one record per station
 * (8), from the station's ring buffer when it runs. 1 for a valid handle, whether or not new
 * data arrived (see newData); 0 for an invalid handle or a null output. */
int QVD_GetTrackingData(int handle, StationData data[QVD_MAX_STATIONS]);
int QVD_GetData(int handle, StationStateBasic data[QVD_MAX_STATIONS]);
int QVD_GetExtendedData(int handle, StationStateExt data[QVD_MAX_STATIONS]);
int QVD_GetExtendedTrackerData(int handle, StationStateExt data[QVD_MAX_STATIONS]);
int QVD_GetTrackerData(int handle, StationDataLegacy data[QVD_MAX_STATIONS]);
/* One station's Euler angles, position and time stamp (the bit pattern of the float). 0 for a
 * station outside 1-8 or a null pointer. */
int QVD_GetTrackerDataArrays(int handle, int station, float euler[3], float position[3],
                             int32_t* timeStamp);
/* QVD_GetTrackingData waiting up to longestWait seconds for station 1's next record; station 1's
 * time stamp is moved onto library time and its orientation carried forward to wantedTime
 * (when that lies less than 0.017 s ahead). 0 until the tracker's clock offset is known. */
int QVD_GetTrackingDataAtTime(int handle, StationData data[QVD_MAX_STATIONS], double wantedTime,
                              double longestWait);
/* The 8 stations' camera records, without reading the device. */
int QVD_GetCameraData(int handle, CameraData data[QVD_MAX_STATIONS]);
/* Pointers to the raw records kept while the ini file's KeepLog is set, newest first (at most
 * 49); the number stored. The texts stay valid until the next data call. */
int QVD_GetRecordLog(int handle, char* records[49]);
/* Library time in seconds since the whole second of the wall clock at which the time base
 * started: the first open or handshake call of the process, or this call when it comes first. */
float QVD_GetTime(void);

/* Settings and descriptions as the tracker reports them; 1, or 0 when they could not be read
 * (for a station outside the tracker's stations, or while the tracker is busy). */
int QVD_GetTrackerConfig(int handle, TrackerInfo* info, int verbose);
int QVD_GetStationConfig(int handle, StationInfo* settings, int station, int verbose);
int QVD_GetSystemHardwareInfo(int handle, HardwareInfo* hardware);
int QVD_GetStationHardwareInfo(int handle, StationHardwareInfo* hardware, int station);
/* Sets (1) or clears (0) the station's boresight; resets its heading. A station that has not
 * delivered data yet takes the request with its first record. */
int QVD_Boresight(int handle, int station, int set);
int QVD_ResetHeading(int handle, int station);

/* ---- Ring buffers -------------------------------------------------------------------------
 * Three rings of past records per station: basic (StationStateBasic), extended
 * (StationStateExt) and full (StationData). While a ring runs, every new state of the station
 * is appended; the data calls then hand out its records in order, and when it is full the
 * oldest unread record gives way. Set-up takes the caller's memory for the given number of
 * records, or with memory NULL lets the library allocate it; it stops and clears the ring.
 * Every call fails with 0 for an invalid handle or station; set-up fails when memory could not
 * be had, start when the ring has no memory. Query stores the write and read indices (0 and 0
 * while the ring is empty) into the outputs given, reads the tracker, and converts the
 * station's current state into the record given (any output may be NULL). */
int QVD_SetupRingBuffer(int handle, int station, StationStateBasic* memory, uint32_t records);
int QVD_StartRingBuffer(int handle, int station);
int QVD_StopRingBuffer(int handle, int station);
int QVD_QueryRingBuffer(int handle, int station, StationStateBasic* record, int32_t* writeIndex,
                        int32_t* readIndex);

int QVD_SetupRingBufferExtended(int handle, int station, StationStateExt* memory,
                                uint32_t records);
int QVD_StartRingBufferExtended(int handle, int station);
int QVD_StopRingBufferExtended(int handle, int station);
int QVD_QueryRingBufferExtended(int handle, int station, StationStateExt* record,
                                int32_t* writeIndex, int32_t* readIndex);

int QVD_RingBufferSetup(int handle, int station, StationData* memory, uint32_t records);
int QVD_RingBufferStart(int handle, int station);
int QVD_RingBufferStop(int handle, int station);
int QVD_RingBufferQuery(int handle, int station, StationData* record, int32_t* writeIndex,
                        int32_t* readIndex);

/* ---- UDP broadcast ------------------------------------------------------------------------
 * Sends the stations' data on a UDP port: one 44-byte packet per station whose record shows new
 * data, and a camera packet after it for a station with extra data on when camera records are
 * given (8 of them, or null). Another copy of the library opens such a broadcast with the port
 * code of its port. A new port moves the sender. 1 when the packets went out, else 0. */
int QVD_UdpDataBroadcast(int handle, int port, const StationData data[QVD_MAX_STATIONS],
                         const CameraData camera[QVD_MAX_STATIONS]);
/* The same from basic records (station 1 first), converted with each station's AngleFormat. */
int QVD_UdpBroadcastData(int handle, int port, const StationStateBasic data[QVD_MAX_STATIONS],
                         const CameraData camera[QVD_MAX_STATIONS]);

/* Kept for older applications: do nothing and return 0. */
int QVD_OpenConfigWindow(void);
int QVD_DevCheckIn(void);
int QVD_DevCheckOut(void);

/* ---- Configuration and state -------------------------------------------------------------- */
/* Every call below takes a handle 1-32 and returns 1 for success, 0 for failure, unless said. */

/* A record equal to the current settings returns 1 at once; otherwise the settings are sent
 * and read back into info. */
int QVD_SetTrackerConfig(int handle, TrackerInfo* info, int verbose);
/* The current settings, with family and model as the ini file's EMULATE section names them. */
int QVD_GetCommInfo(int handle, TrackerInfo* info);
int QVD_GetTrackerState(int handle, TrackerStateInfo* state, int verbose);
int QVD_SetTrackerState(int handle, TrackerStateInfo* state, int verbose);
int QVD_GetCommState(int handle, TrackerStateInfo* state);
/* Prediction is capped at 200; the settings are read back into settings. */
int QVD_SetStationConfig(int handle, StationInfo* settings, int station, int verbose);
int QVD_GetStationState(int handle, StationStateInfo* state, int station, int verbose);
int QVD_SetStationState(int handle, StationStateInfo* state, int station, int verbose);
/* A sensor-bus port, 1-based; no handle. */
int QVD_GetPortInfo(int port, PortInfo* info);
/* With a valid handle, number is a station; without, a sensor-bus port. */
int QVD_GetPortWirelessInfo(int handle, int number, PortWirelessInfo* info);
int QVD_GetPseConfig(int handle, TrackerPseConfig* table);
int QVD_SetPseConfig(int handle, TrackerPseConfig* table);
/* Applies an ini file: path, or the tracker's own ini file when path is null. */
int QVD_ConfigureFromFile(int handle, const char* path, int verbose);
/* Save the configuration, restore the saved one, restore the defaults. */
int QVD_ConfigSave(int handle);
int QVD_ConfigPowerup(int handle);
int QVD_ConfigDefaults(int handle);
/* Sends each line of text (lines end at CR, LF or NUL; blanks and tabs are dropped) that the
 * tracker accepts as a user command, 0.05 s apart. 1. */
int QVD_SendScript(int handle, const char* text);
/* Sends count bytes to a station's auxiliary output; 1 when they were sent. */
int QVD_AuxOutput(int handle, int station, const uint8_t* bytes, int count);

/* The access handshake: QVD_GetValue hands out an 8-byte challenge and a 16-byte key; the
 * answer to QVD_SendValue is the challenge enciphered with TEA (32 cycles; words read
 * little-endian) under the key. A wrong answer locks the process out for good. */
int QVD_GetValue(uint8_t challenge[8], uint8_t key[16]);
int QVD_SendValue(const uint8_t answer[8]);

/* ---- Alignment, magnetic calibration, diagnostics --------------------------------------------- */

/* Boresight to reference angles in degrees. */
int QVD_BoresightReferenced(int handle, int station, float yaw, float pitch, float roll);
int QVD_ResetAngles(int handle, float yaw, float pitch, float roll);
/* Hands an externally measured heading to a sensor-bus station; 1 when it was taken. */
int QVD_EnterHeading(int handle, int station, float heading);

/* Magnetic calibration and magnetic map of a sensor-bus station. */
int QVD_StationMagCalStart(int handle, int station, int mode, float duration);
int QVD_StationMagCalStatus(int handle, MagCalStatusInfo* status, int station);
int QVD_StationMagCalCancel(int handle, int station);
int QVD_StationMagCalApply(int handle, int station);
int QVD_StationMagCalClear(int handle, int station);
int QVD_StationMagMapStart(int handle, int station, float duration);
int QVD_StationMagMapStatus(int handle, MagMapStatusInfo* status, int station);
int QVD_StationMagMapApply(int handle, int station, int unused1, int unused2, float dip,
                           float field);
int QVD_StationMagMapClear(int handle, int station);

/* The engine's error list, newest first: count, error words (code in the low 16 bits, station
 * in the high 16 bits) and texts; the lists must hold 99 entries. */
int QVD_GetErrorList(int handle, int32_t* count, int32_t words[99], const char* texts[99]);
int QVD_ClearErrorList(int handle);
/* The ultrasonic history of a station (station 1 for QVD_GetUrsData), and a station's
 * diagnostics (after the access handshake). While reading is halted: 1, output untouched. */
int QVD_GetStnUrsData(int handle, int station, StationUrsData* data);
int QVD_GetUrsData(int handle, StationUrsData* data);
int QVD_GetDiagData(int handle, int station, StationDiagData* data);
/* Runs a self test; the report text (valid until the next self test) and its length, or null.
 * Without a tracker only test 3 runs, after the access handshake. */
const char* QVD_SelfTest(int handle, int test, int* length);

#ifdef __cplusplus
}
#endif
