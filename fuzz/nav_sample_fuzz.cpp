// Navigation sample replies in: the first byte chooses the packet settings (bits 0-2 a packet
// type or custom configuration, bits 3-7 the data period in milliseconds, 0 included), the
// rest is a run of packets, each preceded by its length byte, converted one after the other
// with one sequence state, as a device's stream would be.
#include "driver/nav_samples.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {

struct Setting {
    int packetType;
    uint32_t config;
};
constexpr Setting kSettings[] = {{3, 0}, {4, 0}, {100, 31}, {100, 415}, {100, 543},
                                 {100, 927}, {100, NAV_CONFIG_RAW}, {100, 7}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Setting& s = kSettings[data[0] & 7];
    const NavPacketFormat format{s.packetType, s.config, data[0] >> 3};
    NavSampleState state;
    serResetNavSample(&state);
    size_t at = 1;
    while (at < size) {
        const size_t length = data[at++];
        const size_t n = length < size - at ? length : size - at;
        // A copy of exactly the packet's bytes, so that a read past them is caught.
        unsigned char packet[256];
        memcpy(packet, data + at, n);
        at += n;
        NavDataRecord record;
        NavJoystickBytes joystick;
        int missed = -1;
        int result = serConvertNavSample(&format, packet, static_cast<int>(n), 1, &state, &record,
                                         &missed, &joystick);
        if (missed < 0 || missed > 20) __builtin_trap();
        if (result == NAV_SAMPLE_CONVERTED) {
            if (!isfinite(record.time) || record.time < 0) __builtin_trap();
            for (int i = 0; i < 3; ++i)
                if (!isfinite(record.accel[i]) || !isfinite(record.rate[i]) || !isfinite(record.mag[i]))
                    __builtin_trap();
            if (record.sequenceByte < 0 || record.sequenceByte > 255) __builtin_trap();
        } else if (format.dataPeriod > 0 && result == NAV_SAMPLE_NO_PERIOD) {
            __builtin_trap();
        }
    }
    return 0;
}
