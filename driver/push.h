// Push output: devices that stream their replies without commands, the pushed-reply reader,
// stopping push output and the communication-quality check.
#pragma once
#include "driver/devices.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A class flag (SerDeviceList flags): report every communication failure of the class's devices.
#define SER_CLASS_DEBUG 0x80000000u

// Stops push output on one port or, with NULL, on every port of the range; with recovery set,
// also makes busy ports quiet. 1 when it succeeded.
int serStopPush(SerPort* portOrNull, int recovery);
// Floods the device with 100 no-operation frames, waits and checks that its port went quiet:
// then quality 100 and 1, else 0.
int serCancelPushDevice(SerDevice* device);
// Judges the transaction and failure counters of the listed devices: sets their quality, puts
// failing streaming devices into recovery, and returns 0 when a device failed beyond recovery.
int serCheckComm(SerDevice** devices, int count);
// Failures the communication check lets a device count before it acts: 99 in asynchronous push,
// else 20 on plain framing and 70 on bus framing.
int serFailureThreshold(const SerDevice* device);

// Takes every complete pushed reply from the port's receive buffer into the push slot of its
// device. 98 while a device of the port still waits for its reply (or a reply is incomplete or
// held back), 1 when none does, 0 when the port cannot be read.
int serReadPushed(SerPort* port);

// The starts and reads of the push modes, for the IMU list or the receiver list (list), one
// device or all (NULL). Records as the list's table read takes them. 1 done, 98 in progress, 0.
int serStartAsyncPush(SerDeviceList* list, SerDevice* deviceOrNull);
int serStartSyncPush(SerDeviceList* list, SerDevice* deviceOrNull, int beaconCount,
                     const int* beacons);
int serReadAsyncPushImu(SerDevice* deviceOrNull, ImuDataRecord** records);
int serReadSyncPushImu(SerDevice* deviceOrNull, ImuDataRecord** records);
int serReadSyncPushUrs(SerDevice* deviceOrNull, double* values);
// The asynchronous read of one camera: its reply's three result words (status and two values).
int serReadAsyncPushCam(SerDevice* camera, int64_t* results);

// The synchronous cycle: the index of the sample due next (0 ... samples per period - 1) and
// the time the cycle started.
int serPushCycleIndex(void);
double serPushCycleStart(void);
void serResetPushCycle(void);

// The asynchronous read of the navigation list: one record per device of the list, or the
// device's record in records[0].
int serReadAsyncPushNav(SerDevice* deviceOrNull, NavDataRecord** records);

#ifdef __cplusplus
}
#endif
