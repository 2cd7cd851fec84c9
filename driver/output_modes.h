// Output modes and rates of streaming devices, and the output configuration of the IMU list:
// the choice of push mode, the base periods, the rate step and the register values that make a
// device (and the radio link it is heard through) stream at that rate.
#pragma once
#include "driver/devices.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Requested modes beyond the SER_MODE_... values a device can have.
#define SER_MODE_AUTOMATIC 1

// Class flags the output modes read and set.
#define SER_IMU_SHARED_PORT 0x2000u     // IMU list: a port carries several devices (no pull start of all)
#define SER_IMU_JOYSTICK 0x4000u        // IMU list: a device has joystick buttons or axes
#define SER_IMU_PREFER_ASYNC 0x8000u    // IMU list: the automatic mode streams asynchronously
#define SER_IMU_AUTO_SYNC 0x10000u      // IMU list: the automatic mode chose synchronous push
#define SER_MINI_FAST_RADIO 0x40000u    // mini trackers: an early radio-group firmware
#define SER_RADIO_GROUPS 0x1C00u        // mini-tracker and link flags: the three radio groups
#define SER_LINK_SINGLE 0x200u          // links: single-channel receivers
#define SER_LINK_GROUP_1 0x400u         // links: the first radio group

// What the mode choice depends on, besides the requested mode and rate.
typedef struct SerOutputContext {
    int firmware;
    int stationType;
    uint32_t imuFlags;
    uint32_t miniFlags;
    uint32_t linkFlags;
    int imuCount;                       // devices of the IMU list
    int miniCount;                      // mini-tracker devices
    int navCount;                       // navigation chips
    int receiverCount;                  // ultrasonic receivers
    int embedded;                       // the bus runs on the embedded base unit
    int portShared;                     // the device's port carries other IMU-list devices
    int largestRadioSlot;
} SerOutputContext;

// The result of the rate step.
enum {
    SER_RATE_OK = 0,
    SER_RATE_TOO_HIGH = 1,              // "Requested rate is too high": the base period stays
    SER_RATE_NOT_SUPPORTED = 2,         // "Requested rate is not supported"
};

typedef struct SerOutputPlan {
    int mode;                           // 0, 2 or 3; any other requested value is kept as given
    int autoSync;                       // the automatic choice took synchronous push
    double basePeriod;                  // seconds
    double period;                      // output period, seconds
    int samplesPerPeriod;               // 0 in asynchronous push
    double radioFactor;
    int rateResult;                     // SER_RATE_...
} SerOutputPlan;

// The mode, periods and samples per period that a requested mode and rate (Hz, 0 or less or
// not a number: the base period) give in a context. No device is touched.
void serPlanOutputMode(const SerOutputContext* context, int mode, double rate, SerOutputPlan* plan);

// A register value: value / divisor rounded, saturated to 0 ... maxValue. 0 (nothing stored)
// when the divisor is not a positive finite number or the value is not finite; else 1.
int serRegisterValue(double value, double divisor, int maxValue, int* out);

// mode: 0 pull, 1 automatic, 2 asynchronous push, 3 synchronous push; rate in Hz (0: the base
// period). changed is set when the mode, rate or period changed. 1, or 0 with the error text.
int serSetOutputMode(SerDevice* device, int mode, int* changed, double rate);

// The channel-select byte of a flags word (bit k: item 529 + k) and the items it selects, in
// reply order (the time item 542 last when selectTime). 0 when the flags name no channel or
// only part of one; else 1.
int serChannelSelect(int channelFlags, int* select);
int serChannelItems(int select, int* items, int* count);

// Builds the device's sample map from item numbers so that each value lands where the sample
// conversion reads it (the record's values, the derived word, the counter), and makes them
// its item list. 1, or 0 with the map builder's error text.
int serBuildSampleMap(SerDevice* device, const int* items, int count);

// What the control register of an IMU-list device gets: bit 0x08 (device time stamps in
// push) and bit 0x40 (the port is shared with a camera or PSEC device), from the register's
// current value.
int serImuControlBits(int control, int stationType, int firmware, int pushing, int noTimestamps,
                      int sharesWithCamera);

// The output configuration of one IMU-list device or (NULL) of all: validates the mode (0-3),
// the sample count (1-16) and the channel flags, then per device sets the output mode and
// rate, the sample count, the channel select and its sample map, the control register (and
// the receiver's for radio devices) and the transmitter's register replay table; then
// recounts the list modes. 1, or 0 with the error text.
int serConfigureImuOutput(SerDevice* deviceOrNull, int mode, int sampleCount, int channelFlags,
                          double rate);

// The output mode of the IMU list and of the receiver list from their devices (-1 when mixed,
// and in synchronous push unless every device has the same period and samples per period);
// ports with several IMU-list devices are marked shared and the IMU list gets
// SER_IMU_SHARED_PORT.
void serRecountOutputModes(void);

#ifdef __cplusplus
}
#endif
