// The driver's small text files in: the bytes become "qvfiles.ini" (looked up for a few
// ports, with and without a destination) and a hex data file read into a short buffer.
#include "driver/data_files.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

bool writeFile(const char* path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path, "wb");
    if (!file) return false;
    fwrite(data, 1, size, file);
    fclose(file);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!writeFile(SENSOR_FILE_LIST, data, size)) return 0;
    const int ports[] = {-1, 0, 1, 9, 31, 1000};
    for (int port : ports) {
        char name[SENSOR_FILE_NAME_SIZE];
        int present = 0;
        if (getSensorFileName(port, name, &present) && strlen(name) >= sizeof name) __builtin_trap();
        getSensorFileName(port, nullptr, nullptr);
    }
    if (!writeFile("radio.dat", data, size)) return 0;
    unsigned char bytes[16];
    int count = 0;
    dataFileRead("radio.dat", static_cast<int>(sizeof bytes), bytes, &count);
    if (count < 0 || count > static_cast<int>(sizeof bytes)) __builtin_trap();
    return 0;
}
