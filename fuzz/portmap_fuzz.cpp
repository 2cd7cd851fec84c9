// Port-map files in: every line is read as the lookup of each port and of the order value reads it.
#include "base/portmap.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int ports[] = {-1, 0, 1, 2, 5, 32, 33};
    for (int port : ports) {
        FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
        if (!file) return 0;
        int order = 0;
        PortMapEntry entry;
        if (portmapScan(file, port, &order, &entry) && port > 0) {
            char node[100];
            portmapDeviceNode(entry.device, entry.mappedPort, node, sizeof node);
        }
        fclose(file);
    }
    return 0;
}
