// Placeholder until the output-mode module lands: fails without touching a device.
#include "driver/output_modes.h"

extern "C" int serSetOutputMode(SerDevice*, int, int* changed, double) {
    if (changed) *changed = 0;
    return 0;
}
