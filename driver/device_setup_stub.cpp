// Placeholders until the set-up and hub module lands: each fails without touching a device.
#include "driver/device_setup.h"

extern "C" {

int serSetPsecState(SerHandle*, uint32_t) { return 0; }

}  // extern "C"
