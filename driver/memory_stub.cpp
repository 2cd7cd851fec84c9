// Placeholders until the device memory module lands: each fails without touching a device.
#include "driver/memory.h"

extern "C" {

int serGetMem(SerDevice*, int, int, unsigned char*) { return 0; }
int serSetMem(SerDevice*, int, int, const unsigned char*) { return 0; }
int serGetNvram(SerDevice*, int, int, unsigned char*) { return 0; }
int serSetNvram(SerDevice*, int, int, const unsigned char*) { return 0; }
int serUnlock(SerDevice*) { return 0; }
int serCalBlock(SerDevice*, int, int, unsigned char*, int) { return 0; }
int serCameraOp(SerDevice*, int, const uint16_t*, int64_t*, double) { return 0; }
int serSetBaudDivider(SerDevice*, int) { return 0; }
int serResetDevices(void) { return 0; }
void _closeFull(void) {}
void serClose(void) {}

}  // extern "C"
