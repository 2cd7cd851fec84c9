// Push output: devices that stream their replies without commands, the pushed-reply reader,
// stopping push output and the communication-quality check.
#pragma once
#include "driver/devices.h"

#ifdef __cplusplus
extern "C" {
#endif

// Stops push output on one port or, with NULL, on every port of the range; with recovery set,
// also makes busy ports quiet. 1 when it succeeded.
int serStopPush(SerPort* portOrNull, int recovery);
// Floods the device with 100 no-operation frames, waits and checks that its port went quiet:
// then quality 100 and 1, else 0.
int serCancelPushDevice(SerDevice* device);
// Judges the transaction and failure counters of the listed devices: sets their quality, puts
// failing streaming devices into recovery, and returns 0 when a device failed beyond recovery.
int serCheckComm(SerDevice** devices, int count);

#ifdef __cplusplus
}
#endif
