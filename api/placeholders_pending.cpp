// Placeholders for the guards, tracker operations and command layer: each returns its failure
// result. The file goes when those modules land.
#include "api/placeholders_pending.h"

extern "C" {

// Returns 0 as the value to hand to haltRestore, which ignores it, so the pair changes no state.
int32_t haltRaise(void) { return 0; }
void haltRestore(int32_t) {}
// Reports failure without filling the saved guard, so its fields must not be read after a 0.
int trackerGuardEnter(TrackerRecord*, int, TrackerGuard*) { return 0; }
void trackerGuardLeave(TrackerRecord*, const TrackerGuard*) {}

int QVD_getStationHardwareInfo(TrackerRecord*, StationHardwareInfo*, int) { return 0; }
int QVD_configureTracker(TrackerRecord*, int) { return 0; }
int QVD_boresight(TrackerRecord*, int, int) { return 0; }
int QVD_resetHeading(TrackerRecord*, int) { return 0; }

int iSerialSendCommand(TrackerRecord*, const char*) { return 0; }
int iSerialAllowUserCommand(TrackerRecord*, const char*) { return 0; }
int iSerialApplyConfiguration(TrackerRecord*, int) { return 0; }
int iSerialGetPortWirelessInfo(TrackerRecord*, int, PortWirelessInfo*) { return 0; }
int iSerialBoresightReferenced(TrackerRecord*, int, float, float, float) { return 0; }
int iSerialAuxOutput(TrackerRecord*, int, const uint8_t*, int) { return 0; }
// The length is zeroed along with the null result, so a caller that goes by the length finds no
// text.
const char* iSerialSelfTest(TrackerRecord*, int, int* length) {
    if (length) *length = 0;
    return nullptr;
}

int OrvexResetAngles(TrackerRecord*, float, float, float) { return 0; }

}  // extern "C"
