// Placeholder until the inertial processing lands: changes nothing.
#include "track/imu.h"

extern "C" {

void imuPPFStateInit(ItSensor*) {}

}  // extern "C"
