// IMU samples and the pull engine: the conversion of a sample reply into an ImuDataRecord, the
// start and read operations of the IMU and receiver lists, dispatched by output mode.
#pragma once
#include "driver/devices.h"

#ifdef __cplusplus
extern "C" {
#endif

// Converts the device's last sample into the record: 1, or 0 when the counter step is rejected.
int serConvertImuSample(SerDevice* device, ImuDataRecord* record);

#ifdef __cplusplus
}
#endif
