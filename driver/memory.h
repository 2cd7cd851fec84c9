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
// One camera configuration item: set only when the camera's firmware is above minFirmware, or
// equal to it with a build number (memory 6) of at least minBuild.
typedef struct SerCamConfigItem {
    int identifier;
    int value;
    int minFirmware;
    int minBuild;
} SerCamConfigItem;
// Restores the defaults (restore set) or sets the items, then saves when save is set; factory
// selects the factory configuration for the restore and the save.
int serCameraConfig(SerDevice* device, const SerCamConfigItem* items, int count, int restore, int save,
                    int factory);
// Camera operation 80 with the flags (bit 0: the image travels at 230400 baud), the image by
// XMODEM, the port back to 115200 and a ping. 1, or 0 with the error text.
int serFirmwareTransfer(SerDevice* device, const unsigned char* image, int size, int flags);
// Divider 921600 / speed (radio links: from the radio tick) to memory 11, then the port to speed.
// 1 unchanged when the port cannot take the speed.
int serSetBaudDivider(SerDevice* device, int speed);

// Close: devices back to pull mode and 115200, ports powered off and closed, the log closed.
int serResetDevices(void);
void _closeFull(void);
void serClose(void);

#ifdef __cplusplus
}
#endif
