// Device set-up by class, the beacon-hub operations (which beacons fire, listing, querying
// and identifying them, the hub registers), the receivers' listening window and the PSEC
// state.
#pragma once
#include "driver/device_tables.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Chooses the beacons that fire in the next cycle. 1, or 0 with the error text.
int serSetBeacons(int count, const int* numbers);
int serHubIdentify(int beacon, int mode);
int serHubListBeacons(int* count, int* numbers);
int serHubQueryBeacons(int* count, int* numbers);
int serHubSetConfig(SerHandle* handleOrNull, const HubConfig* config);
int serSetReceiveWindow(SerHandle* handleOrNull, double start, double length);
int serSetPsecState(SerHandle* handleOrNull, uint32_t state);

#ifdef __cplusplus
}
#endif
