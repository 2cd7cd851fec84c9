// Linux forms of the port-discovery functions: no port here has a special type, no PCI serial
// card is looked for, and no port map is generated.
#include "base/portmap.h"

namespace {

constexpr const char* kFallbacks[] = {"/dev/" PORTMAP_FILE_NAME, "/" PORTMAP_FILE_NAME};

}  // namespace

extern "C" {

const char* portmapFallbackPath(int i) {
    return i >= 0 && i < static_cast<int>(sizeof kFallbacks / sizeof kFallbacks[0]) ? kFallbacks[i]
                                                                                    : nullptr;
}

int getComPortType(int) { return 0; }

int createCardPortsFile(void) { return 0; }

int pciMatchIDs(int, int) { return 0; }

int pciGetCommCtrlConfig(int* config) {
    if (config) *config = 0;
    return 0;
}

int isaAccessAllowed(void) { return 0; }

}  // extern "C"
