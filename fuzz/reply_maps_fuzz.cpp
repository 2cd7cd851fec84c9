// Reply maps from outside input: the first byte chooses the item table (bits 0-1), the byte
// order (bit 2) and the number of items (bits 3-7, up to 31, beyond the limit of 15); then
// two bytes per item number (low byte first), then the reply bytes. The map is built and the
// reply copied into a device record, which must stay within the record.
#include "driver/devices.h"
#include "driver/error_text.h"
#include "driver/reply_maps.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static SerDevice device;
    memset(&device, 0, sizeof device);
    memcpy(device.name, "FUZZ1-1", 8);
    const int table = data[0] & 0x03;
    const int reverse = (data[0] >> 2) & 1;
    int count = data[0] >> 3;
    size_t at = 1;
    int items[32] = {};
    int given = 0;
    for (; given < count && at + 1 < size; ++given, at += 2) items[given] = data[at] | data[at + 1] << 8;
    serClearErrors();
    SerReplyMap& map = device.maps.sample;
    int built = serMapBuild(&device, &map, table, items, given, reverse);
    if (!built && map.count != 0) __builtin_trap();
    if (map.count > SER_MAP_MAX_ITEMS) __builtin_trap();
    const unsigned char* reply = data + at;
    int length = static_cast<int>(size - at);
    serMapCopy(&device, &map, reply, length);
    // Entries appended by hand go through the same checks.
    if (length > 0) serMapAppend(&map, reply[0], static_cast<size_t>(length) * 97, reply[0] / 2, reverse);
    serMapCopy(&device, &map, reply, length);
    serMapCameraDefault(&device.maps.camera, length);
    serMapCopy(&device, &device.maps.camera, reply, length);
    return 0;
}
