// Placeholders until the radio-link module lands: each fails without touching a device.
#include "driver/radio_links.h"

extern "C" {

int serSetPortChannel(int, int, int, int) { return 0; }
int serSetTransmitPower(int, int) { return 0; }
int serSetReceiveGain(int, int) { return 0; }

}  // extern "C"
