// Device recovery, the trigger line that paces the bus, port power (DTR or GPIO pins), the
// digital-output device, the wake-up of radio devices, the restoring of radio transmit
// registers and the camera transmit-sharing bit.
#pragma once
#include "driver/devices.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One step of a device's recovery: 1 back in service, 98 in progress, 0 a step failed.
int serRecover(SerDevice* device);
int serSetTrigger(int port, int state);
void serTriggerControl(int state);
int serSetPower(int port, int state);
int serSetPortPower(int port, int state);
// Slot 1 of DioDevice: new output = (old & ~mask) | (mask & value).
int serDioWrite(uint32_t mask, uint32_t value);
int serWakeDevice(SerDevice* device, int fixedAddress);
int serRestoreTxRegisters(SerDevice* device);
int serSetCameraSharing(int port);

#ifdef __cplusplus
}
#endif
