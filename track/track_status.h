// Tracking status of a station: the status table driven by pending event bits, the loss test
// and resets around it, motion detection and the still-time measures.
#pragma once

#include "track/itrack.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs the loss test and applies the lowest pending event bit.
void transSwitchManager(ItSensor* sensor);

#ifdef __cplusplus
}
#endif
