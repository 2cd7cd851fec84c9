// Windows places of the port map, and the port-discovery functions until the registry
// search is built: they find no special port, no card and generate nothing.
#include "base/portmap.h"

namespace {

constexpr const char* kFallbacks[] = {"c:\\dev\\" PORTMAP_FILE_NAME, "c:\\" PORTMAP_FILE_NAME};

}  // namespace

extern "C" {

const char* portmapFallbackPath(int i) {
    return i >= 0 && i < static_cast<int>(sizeof kFallbacks / sizeof kFallbacks[0]) ? kFallbacks[i]
                                                                                    : nullptr;
}

int getComPortType(int) { return 0; }

int createCardPortsFile(void) { return 0; }

int pciMatchIDs(int, int, int) { return 0; }

int pciGetCommCtrlConfig(int* config) {
    if (config) *config = 0;
    return 0;
}

int isaAccessAllowed(void) { return 0; }

}  // extern "C"
