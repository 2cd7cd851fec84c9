// Placeholders until the set-up and hub module lands: each fails without touching a device.
#include "driver/device_setup.h"

extern "C" {

int serSetBeacons(int, const int*) { return 0; }
int serHubIdentify(int, int) { return 0; }
int serHubListBeacons(int* count, int*) {
    if (count) *count = 0;
    return 0;
}
int serHubQueryBeacons(int* count, int*) {
    if (count) *count = 0;
    return 0;
}
int serHubSetConfig(SerHandle*, const HubConfig*) { return 0; }
int serSetReceiveWindow(SerHandle*, double, double) { return 0; }
int serSetPsecState(SerHandle*, uint32_t) { return 0; }

}  // extern "C"
