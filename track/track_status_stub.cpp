// Placeholders until the tracking status lands: they change nothing.
#include "track/track_status.h"

extern "C" {

void transSwitchManager(ItSensor*) {}
void motionDetect(ItSensor*) {}
void updateStillTime(ItImu*, int, int, double) {}
void navUpdateStillTime(ItImu*, int, int, uint32_t, double) {}

}  // extern "C"
