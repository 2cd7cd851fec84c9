// Navigation samples: the conversion of one pushed reply of a navigation chip or a
// fourth-generation IMU into a NavDataRecord. A pure function of the reply's data bytes, the
// device's packet settings and the sequence state it carries from sample to sample.
#pragma once
#include "driver/imu_records.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The raw packet configuration (packet type 100 with this custom configuration).
#define NAV_CONFIG_RAW 0x70000183u

// Layout of a sample reply's data: one byte, then little-endian 16-bit words 1-13 from byte 1.
#define NAV_WORD_OFFSET(word) (1 + 2 * ((word) - 1))

// The packet settings of a device: packet type register (memory 16), custom packet
// configuration (memory 32-35) and the data period register in milliseconds (memory 15).
typedef struct NavPacketFormat {
    int packetType;
    uint32_t customConfig;
    int dataPeriod;
} NavPacketFormat;

// What the conversion keeps of a device between samples. Zero it (or call
// serResetNavSample) at every start.
typedef struct NavSampleState {
    int started;                        // a sample has been taken since the reset
    int counter;                        // the last sequence byte
    int wraps;                          // times the sequence byte wrapped
    int magBits;                        // magnetometer components of the group so far
    double mag[3];                      // the latest value of each component
} NavSampleState;

// The joystick bytes that configuration 543 carries.
typedef struct NavJoystickBytes {
    int valid;
    unsigned char buttons;
    unsigned char axis1;
    unsigned char axis2;
} NavJoystickBytes;

// Results of the conversion.
enum {
    NAV_SAMPLE_BAD_ARGUMENT = 0,
    NAV_SAMPLE_CONVERTED = 1,           // the record is written
    NAV_SAMPLE_UNSUPPORTED = 2,         // an unsupported packet configuration; nothing written
    NAV_SAMPLE_NO_PERIOD = 3,           // data period 0 (or negative); nothing written
    NAV_SAMPLE_SHORT = 4,               // fewer data bytes than the packet kind needs
};

void serResetNavSample(NavSampleState* state);

// The packet kind a format is converted as: 3, 4 (also the custom configurations 31, 415, 543
// and 927), 100 (the raw configuration) or 0 (unsupported).
int serNavPacketKind(const NavPacketFormat* format);

// Converts the data bytes of one reply into the record. countGaps: count the sequence numbers
// missed since the previous sample (asynchronous push after the first sample of a start);
// their number, at most 20, goes to missed. joystick (may be NULL) gets the bytes of
// configuration 543. The state advances only when the record is written.
int serConvertNavSample(const NavPacketFormat* format, const unsigned char* data, int length,
                     int countGaps, NavSampleState* state, NavDataRecord* record, int* missed,
                     NavJoystickBytes* joystick);

#ifdef __cplusplus
}
#endif
