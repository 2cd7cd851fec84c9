// Device memory: the register bytes (addresses 0-255), NVRAM blocks, the unlock and calibration
// area of the fourth-generation IMU, camera operations, firmware transfer, the baud divider, and
// the close of the driver.
#pragma once
#include "driver/devices.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Each returns 1, or the failing transaction's result (0 for a refusal) with the error text set.
int serGetMem(SerDevice* device, int address, int count, unsigned char* buffer);
int serSetMem(SerDevice* device, int address, int count, const unsigned char* data);
int serGetNvram(SerDevice* device, int address, int count, unsigned char* buffer);
int serSetNvram(SerDevice* device, int address, int count, const unsigned char* data);
int serUnlock(SerDevice* device);
int serCalBlock(SerDevice* device, int address, int count, unsigned char* buffer, int write);
// Command 15 with 16-bit parameters; result: status and two values.
int serCameraOp(SerDevice* device, int count, const uint16_t* parameters, int64_t* result,
                double timeout);
int serSetBaudDivider(SerDevice* device, int speed);

// Close: devices back to pull mode and 115200, ports powered off and closed, the log closed.
int serResetDevices(void);
void _closeFull(void);
void serClose(void);

#ifdef __cplusplus
}
#endif
