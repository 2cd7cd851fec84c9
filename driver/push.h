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

#ifdef __cplusplus
}
#endif
