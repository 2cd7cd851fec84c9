// Linux HID backend: the library reads no HID devices on Linux, so none is ever found and no
// record ever arrives.
#include "api/hid/hid.h"

extern "C" {

int HID_findDevices(HidDeviceSlot*, int) { return 0; }

int HID_GetRecord(TrackerRecord*) { return 0; }

}  // extern "C"
