// Windows serial backend until the Win32 communication layer is built: no device opens, and
// every call that needs the line reports failure.
#include "base/serial_backend.h"

#include <windows.h>

extern "C" {

int serialDeviceOpen(const char*) { return 0; }

void serialDeviceClose(int) {}

int serialDeviceRead(int, unsigned char*, int) { return -1; }

int serialDeviceWrite(int, const void*, unsigned int, int, int* error) {
    if (error) *error = 0;
    return 0;
}

int serialDeviceFlushInput(int) { return 0; }

int serialDeviceAwait(int) { return 0; }

void serialDevicePause(unsigned int milliseconds) { Sleep(milliseconds); }

int serutilSetSpeed(int, unsigned int) { return 0; }

int serutilSetRTSState(int, int) { return 0; }

int serutilSetDTRState(int, int) { return 0; }

int serutilGetCTSState(int, int*) { return 0; }

int serutilGetDSRState(int, int*) { return 0; }

int serutilGetDCDState(int, int*) { return 0; }

int serutilGetCommState(int, SerialCommSettings*) { return 0; }

}  // extern "C"
