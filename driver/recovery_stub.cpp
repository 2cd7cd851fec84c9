// Placeholders until the recovery module lands: each fails without touching a device.
#include "driver/recovery.h"

extern "C" {

int serRecover(SerDevice*) { return 0; }
int serSetTrigger(int, int) { return 0; }
void serTriggerControl(int) {}
int serSetPower(int, int) { return 0; }
int serSetPortPower(int, int) { return 0; }
int serDioWrite(uint32_t, uint32_t) { return 0; }
int serWakeDevice(SerDevice*, int) { return 0; }
int serRestoreTxRegisters(SerDevice*) { return 0; }
int serSetCameraSharing(int) { return 0; }

}  // extern "C"
