// Placeholders until the engine bridge's open, update and close are built: the engine finds no
// device, and every call fails.
#include "api/bridge/bridge_open.h"

extern "C" {

int ItrackxOpenDevice(TrackerRecord*, int, int, int, int, int32_t*) { return 0; }
int ItrackxUpdate(TrackerRecord*, int32_t*) { return 0; }
int ItrackxCloseDevice(EngineStation*) { return 0; }
void ItrackxCloseAll(void) {}

}  // extern "C"
