// What the portable serial core (serial.cpp) and a platform backend (serial_posix.cpp,
// win32/serial_win32.cpp) give each other. The core owns the slots and the error text; the
// backend moves bytes and drives the line.
#pragma once
#include "base/serial.h"

#ifdef __cplusplus
extern "C" {
#endif

// The slot of an open port, or null. An invalid index says nothing; a closed port records
// "<caller>: COM%d is not open" when caller is given; before the first open nothing is
// recorded unless reportUninitialised is set.
SerialPortSlot* serialOpenSlot(int index, const char* caller, int reportUninitialised);
// Records a failure like _serutilError and returns 0.
int serialFail(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Backend. A descriptor above 0 is an open device.
int serialDeviceOpen(const char* path);
void serialDeviceClose(int descriptor);
// One non-blocking read: bytes read, 0 when nothing is waiting, below 0 on an error.
int serialDeviceRead(int descriptor, unsigned char* buffer, int size);
// Writes all bytes (blocking, or one non-blocking attempt). 1, or 0 and the system's error
// number in error.
int serialDeviceWrite(int descriptor, const void* data, unsigned int length, int blocking,
                      int* error);
int serialDeviceFlushInput(int descriptor);
// The pause between polls of a wait that has run past its busy window.
void serialDevicePause(unsigned int milliseconds);
// Up to 10 ms for input: 1 when the wait ended without an error.
int serialDeviceAwait(int descriptor);

#ifdef __cplusplus
}
#endif
