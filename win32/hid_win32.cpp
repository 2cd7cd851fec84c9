// Windows HID backend, until the HID access layer lands: finds no device and reads nothing.
#include "api/hid/hid.h"

extern "C" {

int HID_findDevices(HidDeviceSlot*, int) { return 0; }

int HID_GetRecord(TrackerRecord*) { return 0; }

}  // extern "C"
