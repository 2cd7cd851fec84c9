// Placeholders until the push engines land: each fails without touching a device.
#include "driver/push.h"

extern "C" {

int serStartAsyncPush(SerDeviceList*, SerDevice*) { return 0; }
int serStartSyncPush(SerDeviceList*, SerDevice*, int, const int*) { return 0; }
int serReadAsyncPushImu(SerDevice*, ImuDataRecord**) { return 0; }
int serReadSyncPushImu(SerDevice*, ImuDataRecord**) { return 0; }
int serReadSyncPushUrs(SerDevice*, double*) { return 0; }

}  // extern "C"
