#include "driver/nav_samples.h"

#include <string.h>

namespace {

// The chips' scales, as the firmware documents them in single precision.
constexpr double kAccelScale = 3.90625e-5f;   // per count, over the sample period
constexpr double kRateScale = 6.25e-6f;
constexpr double kAux2Scale = 0.05f;
constexpr double kAux1Scale = 0.0014648;
constexpr double kMagScale = 0.25 / 1000.0;
constexpr double kOffsetUnit = 1e-6;          // the sub-sample offset counts microseconds
constexpr int kMaxMissed = 20;

struct CustomKind {
    uint32_t config;
    int kind;
};
constexpr CustomKind kCustomKinds[] = {{31, 4}, {415, 4}, {543, 4}, {927, 4}, {NAV_CONFIG_RAW, 100}};
constexpr uint32_t kJoystickConfig = 543;

// Data bytes a kind needs: through word 8 (two triads), word 9 (the magnetometer component),
// word 13 (the raw triads). Type-4 packets carry the auxiliary words 10-11 when their map has
// them.
constexpr int kBytesType3 = NAV_WORD_OFFSET(9);
constexpr int kBytesType4 = NAV_WORD_OFFSET(10);
constexpr int kBytesAux = NAV_WORD_OFFSET(12);
constexpr int kBytesJoystick = NAV_WORD_OFFSET(12) + 3;
constexpr int kBytesRaw = NAV_WORD_OFFSET(14);

inline unsigned word(const unsigned char* data, int n) {
    const unsigned char* p = data + NAV_WORD_OFFSET(n);
    return static_cast<unsigned>(p[0] | p[1] << 8);
}
inline int signedWord(const unsigned char* data, int n) {
    return static_cast<int16_t>(static_cast<uint16_t>(word(data, n)));
}

int requiredBytes(int kind) {
    return kind == 3 ? kBytesType3 : kind == 4 ? kBytesType4 : kBytesRaw;
}

// Status word bits 15 to 10 become bits 0x01 to 0x20 (the order reversed).
inline int statusBits(unsigned status) {
    return static_cast<int>((status >> 15 & 0x01) | (status >> 13 & 0x02) | (status >> 11 & 0x04) |
                            (status >> 9 & 0x08) | (status >> 7 & 0x10) | (status >> 5 & 0x20));
}

}  // namespace

extern "C" {

void serResetNavSample(NavSampleState* state) {
    if (state) memset(state, 0, sizeof *state);
}

int serNavPacketKind(const NavPacketFormat* format) {
    if (!format) return 0;
    if (format->packetType == 3 || format->packetType == 4) return format->packetType;
    if (format->packetType != 100) return 0;
    for (const CustomKind& c : kCustomKinds)
        if (c.config == format->customConfig) return c.kind;
    return 0;
}

int serConvertNavSample(const NavPacketFormat* format, const unsigned char* data, int length,
                        int countGaps, NavSampleState* state, NavDataRecord* record, int* missed,
                        NavJoystickBytes* joystick) {
    if (missed) *missed = 0;
    if (joystick) joystick->valid = 0;
    if (!format || !data || !state || !record) return NAV_SAMPLE_BAD_ARGUMENT;
    const int kind = serNavPacketKind(format);
    if (kind == 0) return NAV_SAMPLE_UNSUPPORTED;
    // A zero period would make every value and the time infinite.
    if (format->dataPeriod <= 0) return NAV_SAMPLE_NO_PERIOD;
    if (length < requiredBytes(kind)) return NAV_SAMPLE_SHORT;

    const double period = format->dataPeriod / 1000.0;
    const unsigned status = word(data, 1);
    const int counter = static_cast<int>(status & 0xFF);
    if (state->started) {
        int step = counter - state->counter;
        if (counter < state->counter) {
            ++state->wraps;
            step += 256;
        }
        if (countGaps && step > 1 && missed) *missed = step - 1 < kMaxMissed ? step - 1 : kMaxMissed;
    }
    state->started = 1;
    state->counter = counter;

    // Every field is written, the padding words included.
    NavDataRecord& r = *record;
    r.reserved0 = 0;
    r.reserved1 = 0;
    r.sequenceByte = counter;
    r.sequenceWraps = state->wraps;
    r.time = (state->wraps * 256.0 + counter) * period + word(data, 2) * kOffsetUnit;
    r.status = statusBits(status);
    if (kind == 100) {
        r.contentFlags = NAV_FLAG_RAW;
        r.aux1 = signedWord(data, 3) * kAux1Scale;
        int low12 = static_cast<int>(word(data, 4) & 0x0FFF);
        if (low12 & 0x0800) low12 -= 0x1000;
        r.aux2 = low12 * kAux2Scale;
        for (int i = 0; i < 3; ++i) {
            r.accel[i] = word(data, 5 + i);
            r.rate[i] = word(data, 8 + i);
            r.mag[i] = word(data, 11 + i);
        }
        return NAV_SAMPLE_CONVERTED;
    }
    int flags = NAV_FLAG_INERTIAL;
    const double accelScale = kAccelScale / period, rateScale = kRateScale / period;
    for (int i = 0; i < 3; ++i) {
        r.accel[i] = signedWord(data, 3 + i) * accelScale;
        r.rate[i] = signedWord(data, 6 + i) * rateScale;
    }
    r.aux1 = 0.0;
    r.aux2 = 0.0;
    if (kind == 4) {
        const int component = static_cast<int>(status >> 8 & 3);   // 1 x, 2 y, 3 z
        if (component) {
            state->mag[component - 1] = signedWord(data, 9) * kMagScale;
            state->magBits |= NAV_FLAG_MAG_X << (component - 1);
            if (component == 3) {
                flags |= NAV_FLAG_INERTIAL | state->magBits;
                state->magBits = 0;
            }
        }
        if (length >= kBytesAux) {
            flags |= NAV_FLAG_AUX;
            r.aux1 = signedWord(data, 10) * kAux1Scale;
            r.aux2 = signedWord(data, 11) * kAux2Scale;
        }
        if (format->customConfig == kJoystickConfig && format->packetType == 100 &&
            length >= kBytesJoystick && joystick) {
            const unsigned char* extra = data + NAV_WORD_OFFSET(12);
            joystick->valid = 1;
            joystick->buttons = extra[0];
            joystick->axis1 = extra[1];
            joystick->axis2 = extra[2];
        }
    }
    r.contentFlags = flags;
    for (int i = 0; i < 3; ++i) r.mag[i] = state->mag[i];
    return NAV_SAMPLE_CONVERTED;
}

}  // extern "C"
