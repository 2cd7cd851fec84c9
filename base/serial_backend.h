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

// Backend. A descriptor above 0 is an open device. The calls that take a slot record their
// own failures (their texts are the platform's).
// The device that port index opens: the port map's device text and mapped port when an entry
// was found (device not null), else the port's default device. 0 when it does not fit size.
int serialDeviceName(int index, const char* device, int mappedPort, char* path, int size);
// The kind the slot decides by itself, or -1 when the port map and the system are asked.
int serialDeviceSlotKind(const SerialPortSlot* slot, int tableInitialised);
// The kind the system knows port number port (1-32) by, where the port map gives none.
int serialDeviceSystemKind(int port);
// Records that port index is open already; 0.
int serialDeviceInUse(int index);
// Opens slot->path once: a descriptor above 0, or 0 or below.
int serialDeviceOpen(SerialPortSlot* slot);
// Records the failed open of slot->path; 0.
int serialDeviceOpenFailed(const SerialPortSlot* slot);
// Puts a port just opened at speed: 1 when it stays open, else it is closed again.
int serialDeviceSetup(SerialPortSlot* slot, int speed);
void serialDeviceClose(SerialPortSlot* slot);
// The result of closing port index, which is not open.
int serialDeviceCloseClosed(int index);
// One read that never blocks: bytes read, 0 when nothing is waiting, below 0 on an error.
int serialDeviceRead(SerialPortSlot* slot, unsigned char* buffer, int size);
// The most bytes one serialDeviceRead of size bytes asks the system for: a read that brought
// fewer has taken all the system held.
int serialDeviceReadSize(int size);
// Bytes the system holds beyond the slot's buffer, or below 0 (recorded) when it cannot say.
int serialDeviceQueued(SerialPortSlot* slot);
// Sends the bytes; single is set for serutilSendByte, wait as its caller gave it. 1, or 0.
int serialDeviceSend(SerialPortSlot* slot, const void* data, unsigned int length, int single, int wait);
// Discards the input held in the system. 1, or 0.
int serialDeviceFlushInput(SerialPortSlot* slot);
// The pause between polls of a wait that has run past its busy window.
void serialDevicePause(unsigned int milliseconds);
// Up to 10 ms for input: 1 when the wait ended without an error.
int serialDeviceAwait(SerialPortSlot* slot);

#ifdef __cplusplus
}
#endif
