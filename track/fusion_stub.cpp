// Placeholder until the fusion model lands: no filter is made.
#include "track/fusion.h"

extern "C" {

KalmanFilter* P10O6_Create(ItSensor*) { return nullptr; }

}  // extern "C"
