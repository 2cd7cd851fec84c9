// Placeholder until the tracking status lands: changes nothing.
#include "track/track_status.h"

extern "C" {

void transSwitchManager(ItSensor*) {}

}  // extern "C"
