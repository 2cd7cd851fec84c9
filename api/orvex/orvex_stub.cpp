// Placeholders until the Orvex head-tracker driver is built: no device answers, and every call
// fails.
#include "api/orvex/orvex.h"

extern "C" {

int OrvexOpen(TrackerRecord*) { return 0; }
int OrvexRequestTrackerUpdate(TrackerRecord*) { return 0; }
int serviceTracker_QVD_ORVEX_Continuous(TrackerRecord*) { return 0; }
int serviceTracker_QVD_ORVEX_Polled(TrackerRecord*) { return 0; }
int OrvexResetHeading(TrackerRecord*, int) { return 0; }
int OrvexResetAngles(TrackerRecord*, float, float, float) { return 0; }
int OrvexGetStationConfig(TrackerRecord*, StationInfo*, int) { return 0; }
int OrvexSetStationConfig(TrackerRecord*, StationInfo*, int) { return 0; }

}  // extern "C"
