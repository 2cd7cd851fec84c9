// The sensor-bus operations of the camera, PSEC and navigation-chip tables. Each checks its
// handle on entry (serCheckEntry) and accepts the kinds of its class.
#pragma once
#include "driver/device_tables.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The untyped pointer lets a caller pass any structure without a compiler complaint;
// serPsecGetInfo and serNavGetInfo share this form, so the caller has to match the structure to
// the device class.
int serCamGetInfo(SerHandle* handle, void* info);
int serCamRead(SerHandle* handle, int64_t* result);
// The parameter array carries no length of its own; count is the only number passed beside it.
int serCamStart(SerHandle* handle, int mode, int targetType, int count, const uint16_t* parameters);
int serCamGetConfig(SerHandle* handle, CamConfig* config);
int serCamSetConfig(SerHandle* handleOrNull, const CamConfig* config);
int serCamGetRegisters(SerHandle* handle, int address, int count, unsigned char* buffer);
int serCamSetRegisters(SerHandle* handle, int address, int count, const unsigned char* data);
// Two sizes are involved: bufferSize is given by the caller, while length is written by the call
// and is separate from the int result.
int serCamGetImage(SerHandle* handle, int x, int y, int width, int height, int mode, int option,
                   int flags, int bufferSize, unsigned char* buffer, int* length);
int serCamSendImage(SerHandle* handle, const unsigned char* data, int size);
int serCamReprogram(SerHandle* handle, const char* hexPath);
int serCamGetFactoryConfig(SerHandle* handle, CamFactoryConfig* config);
int serCamSetFactoryConfig(SerHandle* handle, const CamFactoryConfig* config);
int serCamStop(SerHandle* handleOrNull);

int serPsecGetInfo(SerHandle* handle, void* info);
// As in the camera register calls, the buffer has no size argument besides count, so the caller
// must provide the room.
int serPsecGetMemory(SerHandle* handle, int address, int count, unsigned char* buffer);
int serPsecSetMemory(SerHandle* handle, int address, int count, const unsigned char* data);

int serNavGetInfo(SerHandle* handle, void* info);
// The double pointer lets the call hand back an address instead of filling a record of the
// caller's, unlike serCamRead, which takes a plain pointer to one 64-bit value.
int serNavRead(SerHandle* handleOrNull, NavDataRecord** records);
int serNavStart(SerHandle* handleOrNull);
int serNavGetConfig(SerHandle* handle, NavConfig* config);
int serNavSetConfig(SerHandle* handleOrNull, const NavConfig* config);
int serNavGetFactoryConfig(SerHandle* handle, NavFactoryConfig* config);
int serNavSetFactoryConfig(SerHandle* handle, const NavFactoryConfig* config);
int serNavGetCompassCal(SerHandle* handle, CompassCal* cal);
int serNavSetCompassCal(SerHandle* handle, const CompassCal* cal);
int serNavReprogram(SerHandle* handle, const char* path);

#ifdef __cplusplus
}
#endif
