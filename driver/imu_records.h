// Sample records that the sensor-bus driver hands to the tracking algorithms: one IMU sample
// (`ImuDataRecord`, 48 bytes) and one navigation-chip sample (`NavDataRecord`, 120 bytes). Both
// are host-order records with the same layout on every build; the drivers fill them, the
// station code reads them.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Presence bits of the flags word: bit k stands for data item 529 + k.
#define IMU_FLAG_ACCEL 0x0007u     // accelerometer X, Y, Z
#define IMU_FLAG_GYRO 0x0038u      // gyro X, Y, Z
#define IMU_FLAG_MAG 0x01C0u       // magnetometer X, Y, Z (cleared in the first two records)
#define IMU_FLAG_DERIVED 0x0200u   // temperature (the derived value)
#define IMU_VALUES 12

typedef struct ImuDataRecord {
    uint16_t flags;                // which values are present; 0 means no new sample
    uint16_t values[IMU_VALUES];   // items 529-537 and 539-541 (magnetometer as raw - 0x8000)
    uint8_t unused[6];             // zero
    double derived;                // raw item 538 x scale + offset
    double time;                   // seconds: library time, or the device's counter time
} ImuDataRecord;

// Content flags of a navigation record.
#define NAV_FLAG_INERTIAL 0x0001
#define NAV_FLAG_MAG_X 0x0010
#define NAV_FLAG_MAG_Y 0x0020
#define NAV_FLAG_MAG_Z 0x0040
#define NAV_FLAG_AUX 0x3000
#define NAV_FLAG_RAW 0x3700

typedef struct NavDataRecord {
    int32_t contentFlags;
    int32_t reserved0;             // keeps the doubles on 8-byte offsets on every build
    double accel[3];               // m/s^2 (raw record: the three raw values)
    double rate[3];                // rad/s (raw record: the three raw values)
    double mag[3];                 // field (raw record: the three raw values)
    int32_t sequenceByte;          // last sequence byte received
    int32_t sequenceWraps;         // sequence wrap count
    double time;                   // sample time, seconds
    int32_t status;                // status bits 0x01-0x20 from bits 15-10 of the status word
    int32_t reserved1;
    double aux1;                   // first auxiliary value
    double aux2;                   // second auxiliary value
} NavDataRecord;

#ifdef __cplusplus
}
static_assert(sizeof(ImuDataRecord) == 48, "ImuDataRecord is 48 bytes");
static_assert(offsetof(ImuDataRecord, values) == 2);
static_assert(offsetof(ImuDataRecord, unused) == 26);
static_assert(offsetof(ImuDataRecord, derived) == 32);
static_assert(offsetof(ImuDataRecord, time) == 40);
static_assert(sizeof(NavDataRecord) == 120, "NavDataRecord is 120 bytes");
static_assert(offsetof(NavDataRecord, accel) == 8);
static_assert(offsetof(NavDataRecord, sequenceByte) == 80);
static_assert(offsetof(NavDataRecord, time) == 88);
static_assert(offsetof(NavDataRecord, status) == 96);
static_assert(offsetof(NavDataRecord, aux1) == 104);
static_assert(offsetof(NavDataRecord, aux2) == 112);
#endif
