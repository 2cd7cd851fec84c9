// A radio cache file in: the bytes become the cache file of a device, which completes the
// device's identity only from a whole 32-byte record and leaves it untouched otherwise.
#include "driver/probe.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QV_NOLOG", "1", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = fopen("rf13.ini", "wb");
    if (!file) return 0;
    fwrite(data, 1, size, file);
    fclose(file);

    serDriver.firstPort = 0;
    serPorts[1].index = 1;
    static SerDevice* const device = new SerDevice;
    memset(device, 0, sizeof *device);
    device->port = &serPorts[1];
    device->address = 3;
    device->type = 99;
    device->firmware = -1;
    if (serReadRfCache(device)) {
        if (device->nvramSize < 0 || device->type > 255 || device->firmware > 255 || device->firmware < 0) abort();
        if (!device->sample.restoredFromCache) abort();
    } else if (device->type != 99 || device->firmware != -1 || device->nvramSize != 0 ||
               device->sample.restoredFromCache) {
        abort();
    }
    return 0;
}
