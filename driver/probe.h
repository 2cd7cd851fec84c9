// Device probing and registration: finds out whether a device answers at one bus address, what
// it is (its identity bytes, or for a device behind a radio link the identity cached in its
// radio cache file) and where it belongs, and registers its record in its class list with a
// handle. Also records the transmitters that the radio set-up reports and keeps the radio cache
// files tidy.
#pragma once
#include "driver/devices.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Framing words of a probe.
#define SER_FRAMING_PLAIN 0
#define SER_FRAMING_RECEIVER 512        // a wireless receiver's remote at address 0
#define SER_FRAMING_GROUP1 1024         // the radio groups behind a receiver
#define SER_FRAMING_GROUP2 2048
#define SER_FRAMING_GROUP3 4096

#define SER_RF_CACHE_SIZE 32            // bytes of a radio cache file

// Probes the address of a port (index 0-31) with the framing word (and the link id of a radio
// group) and registers what answers. ok (may be NULL) is 1 when every identity read succeeded;
// pushSuspected (may be NULL) is cleared once push output on the port has been stopped. The
// device record, or NULL.
SerDevice* serProbeDevice(int port, int address, int framing, uint16_t linkId, int* ok,
                          int* pushSuspected);
// Records a transmitter (type 16) that the radio set-up knows without talking to it.
SerDevice* serAddLinkedDevice(uint16_t linkId, int port, int address, int firmware, int framing,
                              double timerResolution, double batteryScale);

// Refreshes a link handle's information area (a SerLinkInfo) from its receiver (the handle's
// device) and its transmitter. The link status (SER_LINK_...), 1 for a NULL handle.
int serUpdateLinkInfo(SerHandle* handle);

// Completes a device's identity from the radio cache file of its port and address: link id,
// type, firmware version, NVRAM size and the info byte, the device marked as restored from the
// cache. 1, or 0 (the device untouched) unless the file holds a whole 32-byte record.
int serReadRfCache(SerDevice* device);

// Deletes the cache file and its descriptor and calibration companions ("rf25.ini": also
// "rf25.dsc" and "rf25.cal"). The result of the last delete (0 when it worked), -1 for a name
// that is not a cache file's.
int serRemoveRfCache(const char* name);
// Deletes the cache files of one port (index), or of every port for a negative one.
void serRemoveRfCaches(int port);
// Deletes the cache files that conflict with a link id now seen at a position: those of the
// link id elsewhere, and those of other link ids at the position.
void serRemoveStaleRfCaches(uint16_t linkId, int port, int address);

#ifdef __cplusplus
}
#endif
