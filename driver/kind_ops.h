// The sensor-bus operations of the IMU, receiver, hub, joystick, generic and link tables, and
// the table-free serCommand. Each checks its handle on entry (serCheckEntry) and hands the
// device to the engine that serves it.
#pragma once
#include "driver/device_tables.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// IMU table.
int serImuGetInfo(SerHandle* handle, void* info);
int serImuRead(SerHandle* handleOrNull, ImuDataRecord** records);
int serImuStart(SerHandle* handleOrNull);
int serImuGetConfig(SerHandle* handle, ImuOutputConfig* config);
int serImuSetConfig(SerHandle* handleOrNull, const ImuOutputConfig* config);
int serImuReady(void);

// Generic table; the memory and NVRAM operations serve the other tables too.
int serGenGetInfo(SerHandle* handle, void* identity);
int serGenGetMemory(SerHandle* handle, int address, int count, unsigned char* buffer);
int serGenSetMemory(SerHandle* handle, int address, int count, const unsigned char* data);
int serGenGetNvram(SerHandle* handle, int address, int count, unsigned char* buffer);
int serGenSetNvram(SerHandle* handle, int address, int count, const unsigned char* data);

// Receiver table.
int serUrsGetInfo(SerHandle* handle, void* info);
int serUrsRead(SerHandle* handleOrNull, double* values);
int serUrsStart(SerHandle* handleOrNull, int beacon);
int serUrsStartSeveral(SerHandle* handleOrNull, int beaconCount, const int* beacons);
int serUrsSetChannel(SerHandle* handleOrNull, int channel);

// Hub table.
int serHubGetInfo(SerHandle* handle, void* info);
int serHubGetConfig(SerHandle* handle, HubConfig* config);

// Joystick table.
int serJoyGetInfo(SerHandle* handle, void* info);
int serJoyRead(SerHandle* handleOrNull, JoyDataRecord** records);
int serJoyWriteAux(SerHandle* handleOrNull, const unsigned char* data);

// Link table.
int serLinkGetInfo(SerHandle* handle, void* info);
int serLinkStatus(SerHandle* handle, int* linked, uint16_t* linkId);
int serLinkSwap(SerHandle* first, SerHandle* secondOrNull);
int serLinkTest(SerHandle* handle);
int serLinkSleep(SerHandle* handleOrNull, int sleep);
int serLinkBattery(SerHandle* handle, int* state, double* volts);
int serLinkSignal(SerHandle* handle, int* local, int* remoteOrNull);

// One transaction with any handle (time-out 0.05 s, no retries).
int serCommand(SerHandle* handle, const unsigned char* command, int count, unsigned char* reply,
               int replyLength);

#ifdef __cplusplus
}
#endif
