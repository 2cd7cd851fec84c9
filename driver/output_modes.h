// Output modes and rates of streaming devices, and the output configuration of the IMU list.
#pragma once
#include "driver/devices.h"

#ifdef __cplusplus
extern "C" {
#endif

// mode: 0 pull, 1 automatic, 2 asynchronous push, 3 synchronous push; rate in Hz (0: the base
// period). changed is set when the mode, rate or period changed. 1, or 0 with the error text.
int serSetOutputMode(SerDevice* device, int mode, int* changed, double rate);

#ifdef __cplusplus
}
#endif
