// Placeholders until the per-kind operations land: each fails without touching a device.
#include "driver/kind_ops.h"

extern "C" {

int serImuGetInfo(SerHandle*, void*) { return 0; }
int serImuGetConfig(SerHandle*, ImuOutputConfig*) { return 0; }
int serImuSetConfig(SerHandle*, const ImuOutputConfig*) { return 0; }
int serImuReady(void) { return 0; }

int serGenGetInfo(SerHandle*, void*) { return 0; }
int serGenGetMemory(SerHandle*, int, int, unsigned char*) { return 0; }
int serGenSetMemory(SerHandle*, int, int, const unsigned char*) { return 0; }
int serGenGetNvram(SerHandle*, int, int, unsigned char*) { return 0; }
int serGenSetNvram(SerHandle*, int, int, const unsigned char*) { return 0; }

int serUrsGetInfo(SerHandle*, void*) { return 0; }
int serUrsSetChannel(SerHandle*, int) { return 0; }

int serHubGetInfo(SerHandle*, void*) { return 0; }
int serHubGetConfig(SerHandle*, HubConfig*) { return 0; }

int serJoyGetInfo(SerHandle*, void*) { return 0; }
int serJoyRead(SerHandle*, JoyDataRecord**) { return 0; }
int serJoyWriteAux(SerHandle*, const unsigned char*) { return 0; }

int serLinkGetInfo(SerHandle*, void*) { return 0; }
int serLinkStatus(SerHandle*, int* linked, uint16_t* linkId) {
    if (linked) *linked = 0;
    if (linkId) *linkId = 0;
    return 0;
}
int serLinkSwap(SerHandle*, SerHandle*) { return 0; }
int serLinkTest(SerHandle*) { return 0; }
int serLinkSleep(SerHandle*, int) { return 0; }
int serLinkBattery(SerHandle*, int* state, double* volts) {
    if (state) *state = 0;
    if (volts) *volts = 0.0;
    return 0;
}
int serLinkSignal(SerHandle*, int*, int*) { return 0; }

int serCommand(SerHandle*, const unsigned char*, int, unsigned char*, int) { return 0; }

}  // extern "C"
