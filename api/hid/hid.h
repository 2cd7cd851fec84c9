// USB head trackers (model code 5, family 2) seen as HID devices: a table of up to 128 devices
// found by the platform backend, claimed one per tracker record, and the decoding of their
// records. The Linux backend finds no device, so nothing is ever claimed there; the layer keeps
// its whole interface because detection, service and close call it on every platform.
#pragma once
#include "api/tracker_table.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HID_MAX_DEVICES 128
#define HID_KIND_HEAD_TRACKER 1

// One device found by the backend.
typedef struct HidDeviceSlot {
    uint16_t kind;                      // HID_KIND_HEAD_TRACKER, or another device
    uint8_t reserved[14];
} HidDeviceSlot;

// Claims a free head tracker for the record: family 2, model 5, interface 2, port = the
// device number. 1 when one was claimed, else 0.
int HID_OpenDevice(TrackerRecord* tracker);
// 1 when a record was read into the tracker's receive frame, else 0.
int HID_GetRecord(TrackerRecord* tracker);
// Releases the record's device: 1 when it had one, else 0.
int HID_CloseDevice(TrackerRecord* tracker);
int HID_ResetHeading(TrackerRecord* tracker, int flag);
int HID_ResetAngles(TrackerRecord* tracker);
// Forgets every device and claim.
void HID_CloseAll(void);

// The HID layer's component version and build time.
const char* ihidGetVersion(void);
const char* ihidGetBuildTime(void);

// Decodes the record in the receive frame (yaw, pitch, roll at bytes 5, 7 and 9) into
// station 1's state.
void HID_decodeRecord(TrackerRecord* tracker);
// Stores head-tracker angles (yaw, pitch, roll as signed 16-bit little-endian values) in a
// station's state: degrees, the heading offset taken off the yaw, position 0, new data set.
void HID_storeAngles(StationRecord* station, const uint8_t angles[6]);

// Backend: fills up to maximum slots with the devices present; returns how many.
int HID_findDevices(HidDeviceSlot* slots, int maximum);

#ifdef __cplusplus
}
#endif
