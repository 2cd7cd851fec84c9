// IMU sample replies in: an item list, a sample count, an output mode and the channel flags from
// the fuzzer build a device's sample map; then every further run of bytes is one sample reply
// that the map copies and the conversion turns into a record. Conversion must never read or
// write outside the record and the device, and a record may only carry the device's flags.
#include "driver/pull.h"
#include "driver/reply_maps.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The items a map may hold, and a few it may not.
constexpr int kItems[] = {529, 530, 531, 532, 533, 534, 535, 536, 537, 538, 539, 540, 541, 542, 291, 550, 551, 0, 999};
constexpr int kModes[] = {SER_MODE_PULL, SER_MODE_ASYNC_PUSH, SER_MODE_SYNC_PUSH, SER_MODE_UNSET};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QV_NOLOG", "1", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    static SerDevice* const device = new SerDevice;
    memset(device, 0, sizeof *device);
    const int count = data[0] % 18;
    if (size < 6u + static_cast<size_t>(count)) return 0;
    int items[18];
    for (int i = 0; i < count; ++i) items[i] = kItems[data[6 + i] % (sizeof kItems / sizeof kItems[0])];
    SerImuSample& s = device->sample;
    s.sampleCount = data[1] % 20;
    device->outputMode = kModes[data[2] % 4];
    s.channelSelect = data[3];
    s.flags = static_cast<uint16_t>(data[4] | data[5] << 8);
    s.rejectBackwards = data[2] & 0x10;
    s.restart = data[2] & 0x20;
    s.timeReset = data[2] & 0x40;
    s.tickPeriod = 0.001;
    s.outputPeriod = (data[3] & 0x80) ? 0.0 : 0.005;
    s.scale = 0.5;
    s.offset = -10;
    device->magRecords = data[1] >> 6;
    if (!serMapBuild(device, &device->maps.sample, SER_MAP_DATA, items, count, data[2] & 0x80)) return 0;

    size_t at = 6 + static_cast<size_t>(count);
    const int length = device->maps.sample.length;
    if (length <= 0) return 0;
    while (at + static_cast<size_t>(length) <= size) {
        if (!serMapCopy(device, &device->maps.sample, data + at, length)) abort();
        at += static_cast<size_t>(length);
        ImuDataRecord record;
        memset(&record, 0xA5, sizeof record);
        const int failures = device->failures;
        int result = serConvertImuSample(device, &record);
        if (result != 0 && result != 1) abort();
        if (result == 1) {
            if (record.flags & ~s.flags) abort();
            for (uint8_t b : record.unused)
                if (b) abort();
            if (device->failures - failures > 20 || device->failures < failures) abort();
            if (isnan(record.time)) abort();
        }
    }
    return 0;
}
