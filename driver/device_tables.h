// The twelve device operation tables through which the engine reaches every device on the
// sensor bus: their types in slot order, the null templates (exported as data; their
// operations do nothing and report success, apart from the camera start and image transfers,
// which fail), and the fill functions that put the sensor-bus operations into a caller's copy.
//
// Results of every operation, unless its comment says otherwise: 1 success, 0 failure (the
// reason is in serGetLastError), 98 not complete yet (call again). A handle argument marked
// "or NULL" stands for all devices of the class when NULL. A list operation writes at most
// SER_MAX_HANDLES handle pointers: callers pass arrays of that many entries.
#pragma once
#include "driver/imu_records.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SER_MAX_HANDLES 160

typedef struct SerHandle SerHandle;
// Records of the per-kind operations, declared by the modules that own them.
typedef struct ImuOutputConfig ImuOutputConfig;
typedef struct HubConfig HubConfig;
typedef struct JoyDataRecord JoyDataRecord;
typedef struct CeiDataRecord CeiDataRecord;
typedef struct SerLinkInfo SerLinkInfo;
typedef struct CamConfig CamConfig;
typedef struct CamFactoryConfig CamFactoryConfig;
typedef struct NavConfig NavConfig;
typedef struct NavFactoryConfig NavFactoryConfig;
typedef struct CompassCal CompassCal;

typedef int (*SerListCounted)(SerHandle** handles);   // returns the number written
typedef void (*SerListPlain)(SerHandle** handles);
typedef int (*SerGetInfo)(SerHandle* handle, void* info);
typedef int (*SerSpare)(void);
typedef int (*SerGetBytes)(SerHandle* handle, int address, int count, unsigned char* buffer);
typedef int (*SerSetBytes)(SerHandle* handle, int address, int count, const unsigned char* data);
typedef const char* (*SerLastError)(void);

typedef struct GenDevice {
    uint32_t count;
    SerListCounted list;
    SerGetInfo getInfo;                // DeviceIdentity out
    SerSpare spare3;
    SerGetBytes getMemory;
    SerSetBytes setMemory;
    SerGetBytes getNvram;
    SerSetBytes setNvram;
    SerLastError lastError;
} GenDevice;

typedef struct ImuDevice {
    uint32_t count;
    SerListCounted list;
    SerGetInfo getInfo;                // DeviceInfo out
    SerSpare spare3;
    SerSpare spare4;
    int (*read)(SerHandle* handleOrNull, ImuDataRecord** records);   // one record per handle
    int (*start)(SerHandle* handleOrNull);
    int (*getConfig)(SerHandle* handle, ImuOutputConfig* config);
    int (*setConfig)(SerHandle* handleOrNull, const ImuOutputConfig* config);
    SerGetBytes getMemory;
    SerSetBytes setMemory;
    SerGetBytes getNvram;
    SerSetBytes setNvram;
    int (*ready)(void);                // 1: no read pending, or the push cycle at its first slot
    SerLastError lastError;
} ImuDevice;

typedef struct UrsDevice {
    uint32_t count;
    SerListCounted list;
    SerGetInfo getInfo;
    SerSpare spare3;
    SerSpare spare4;
    int (*read)(SerHandle* handleOrNull, double* values);   // three doubles per receiver
    int (*start)(SerHandle* handleOrNull, int beacon);
    int (*startSeveral)(SerHandle* handleOrNull, int beaconCount, const int* beacons);
    int (*setWindow)(SerHandle* handleOrNull, double start, double length);
    int (*setChannel)(SerHandle* handleOrNull, int channel);
    int (*getConfig)(SerHandle* handle, void* config);
    int (*setConfig)(SerHandle* handleOrNull, const void* config);
    SerGetBytes getMemory;
    SerSetBytes setMemory;
    SerGetBytes getNvram;
    SerSetBytes setNvram;
    SerLastError lastError;
} UrsDevice;

typedef struct HubDevice {
    uint32_t count;
    SerListCounted list;
    SerGetInfo getInfo;
    int (*identify)(int beacon, int mode);                  // beacon -1: all hubs
    int (*listBeacons)(int* count, int* numbers);
    int (*queryBeacons)(int* count, int* numbers);
    int (*getConfig)(SerHandle* handle, HubConfig* config);
    int (*setConfig)(SerHandle* handleOrNull, const HubConfig* config);
    SerGetBytes getMemory;
    SerSetBytes setMemory;
    SerLastError lastError;
} HubDevice;

typedef struct JoyDevice {
    uint32_t count;
    SerListPlain list;
    SerGetInfo getInfo;
    SerSpare spare3;
    SerSpare spare4;
    int (*read)(SerHandle* handleOrNull, JoyDataRecord** records);
    SerSpare spare6;
    int (*writeAux)(SerHandle* handleOrNull, const unsigned char* data);
    SerLastError lastError;
} JoyDevice;

typedef struct SyncDevice {
    int (*read)(int* state);
    int (*set)(void);
    int (*getSource)(int* source);
    int (*setSource)(int* source);
    SerLastError lastError;
} SyncDevice;

typedef struct CeiDevice {
    uint32_t count;
    SerListPlain list;
    SerGetInfo getInfo;
    SerSpare spare3;
    int (*read)(SerHandle* handleOrNull, CeiDataRecord** records);
    int (*start)(SerHandle* handleOrNull);
    int (*getConfig)(SerHandle* handle, void* config);
    int (*setConfig)(SerHandle* handleOrNull, const void* config);
    SerGetBytes getMemory;
    SerSetBytes setMemory;
    int (*reset)(SerHandle* handleOrNull);
    SerLastError lastError;
} CeiDevice;

typedef struct LinkDevice {
    uint32_t count;
    SerListPlain list;
    SerGetInfo getInfo;                // SerLinkInfo out
    int (*status)(SerHandle* handle, int* linked, uint16_t* linkId);
    int (*setPortChannel)(int port, int channel, int power, int gain);
    int (*swap)(SerHandle* first, SerHandle* secondOrNull);
    int (*test)(SerHandle* handle);
    int (*sleep)(SerHandle* handleOrNull, int sleep);
    int (*battery)(SerHandle* handle, int* state, double* volts);
    int (*signal)(SerHandle* handle, int* local, int* remoteOrNull);
    int (*transmitPower)(int port, int power);
    int (*receiveGain)(int port, int gain);
    SerLastError lastError;
} LinkDevice;

typedef struct DioDevice {
    int (*read)(void* context, int* value);
    int (*write)(uint32_t mask, uint32_t value);
    SerLastError lastError;
} DioDevice;

typedef struct CamDevice {
    uint32_t count;
    SerListPlain list;
    SerGetInfo getInfo;
    int (*read)(SerHandle* handle, int64_t* result);        // three result words
    int (*start)(SerHandle* handle, int mode, int targetType, int count, const uint16_t* parameters);
    int (*getConfig)(SerHandle* handle, CamConfig* config);
    int (*setConfig)(SerHandle* handleOrNull, const CamConfig* config);
    SerGetBytes getRegisters;
    SerSetBytes setRegisters;
    SerGetBytes getNvram;
    SerSetBytes setNvram;
    int (*getImage)(SerHandle* handle, int x, int y, int width, int height, int mode, int option,
                    int flags, int bufferSize, unsigned char* buffer, int* length);
    int (*sendImage)(SerHandle* handle, const unsigned char* data, int size);
    int (*reprogram)(SerHandle* handle, const char* hexPath);
    int (*getFactoryConfig)(SerHandle* handle, CamFactoryConfig* config);
    int (*setFactoryConfig)(SerHandle* handle, const CamFactoryConfig* config);
    int (*stop)(SerHandle* handleOrNull);
    SerLastError lastError;
} CamDevice;

typedef struct PsecDevice {
    uint32_t count;
    SerListPlain list;
    SerGetInfo getInfo;
    SerGetBytes getMemory;
    SerSetBytes setMemory;
    int (*setState)(SerHandle* handleOrNull, uint32_t state);
    SerLastError lastError;
} PsecDevice;

typedef struct NavDevice {
    uint32_t count;
    SerListPlain list;
    SerGetInfo getInfo;
    int (*read)(SerHandle* handleOrNull, NavDataRecord** records);
    int (*start)(SerHandle* handleOrNull);
    int (*getConfig)(SerHandle* handle, NavConfig* config);
    int (*setConfig)(SerHandle* handleOrNull, const NavConfig* config);
    int (*getFactoryConfig)(SerHandle* handle, NavFactoryConfig* config);
    int (*setFactoryConfig)(SerHandle* handle, const NavFactoryConfig* config);
    int (*getCompassCal)(SerHandle* handle, CompassCal* cal);
    int (*setCompassCal)(SerHandle* handle, const CompassCal* cal);
    SerGetBytes getMemory;
    SerGetBytes getNvram;
    SerSetBytes setNvram;
    int (*reprogram)(SerHandle* handle, const char* path);
    SerLastError lastError;
} NavDevice;

// The null templates.
extern const GenDevice genNullDevice;
extern const ImuDevice imuNullDevice;
extern const UrsDevice ursNullDevice;
extern const HubDevice hubNullDevice;
extern const JoyDevice joyNullDevice;
extern const SyncDevice syncNullDevice;
extern const CeiDevice ceiNullDevice;
extern const LinkDevice linkNullDevice;
extern const DioDevice dioNullDevice;
extern const CamDevice camNullDevice;
extern const PsecDevice psecNullDevice;
extern const NavDevice navNullDevice;

// Fill functions: each writes the current handle count of its class into the count slot (not
// for sync and digital output) and the sensor-bus operations into their slots, and returns the
// table. The count is a snapshot: a table filled before the bus is scanned says 0. No driver of
// this build fills CeiDevice.
GenDevice* serGenCreate(GenDevice* table);
ImuDevice* serImuCreate(ImuDevice* table);
UrsDevice* serUrsCreate(UrsDevice* table);
HubDevice* serHubCreate(HubDevice* table);
JoyDevice* serJoyCreate(JoyDevice* table);
SyncDevice* serSyncCreate(SyncDevice* table);
LinkDevice* serLinkCreate(LinkDevice* table);
CamDevice* serCamCreate(CamDevice* table);
PsecDevice* serPsecCreate(PsecDevice* table);
DioDevice* serDioCreate(DioDevice* table);
NavDevice* serNavCreate(NavDevice* table);

#ifdef __cplusplus
}
#endif
