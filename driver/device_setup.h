// Device set-up by class, the beacon-hub operations (which beacons fire, listing, querying
// and identifying them, the hub registers), the receivers' listening window and the PSEC
// state.
#pragma once
#include "driver/devices.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// HubFeatureBits: what a hub can do, fixed at open (HubInfo.features).
enum HubFeatureBits {
    HUB_FEATURE_QUERY = 0x01,           // answers beacon queries (command 14)
    HUB_FEATURE_REV1 = 0x02,            // carries first-revision beacons (numbers below 1000)
    HUB_FEATURE_MASKS = 0x04,           // takes beacon masks (every type-9 word below has it)
    HUB_FEATURE_WIRED = 0x08,           // no single-channel radio link beside it
    HUB_FEATURE_POWER = 0x10,           // reports its power status (memory 16)
    HUB_FEATURE_DELAY_UNIT = 0x20,      // a delay unit shares its port
    // The words the open gives each kind of hub.
    HUB_FEATURES_TYPE9 = 0x0F,          // wired type 9
    HUB_FEATURES_TYPE9_LATE = 0x1F,     // wired type 9, firmware above 49
    HUB_FEATURES_TYPE9_RADIO = 0x07,    // type 9 beside a single-channel link, beacon reported
    HUB_FEATURES_TYPE15 = 0x17,
    HUB_FEATURES_TYPE15_DELAY = 0x37,   // type 15 sharing its port with a delay unit
};
// HubClassFlags: set per hub at open and OR-ed into the hub list's flags.
enum HubClassFlags {
    HUB_CLASS_WIRED = 0x01,             // type 9 with no single-channel radio link on its port
    HUB_CLASS_RADIO_OFF = 0x02,         // type 9 beside a single-channel link whose radio is off
    HUB_CLASS_RADIO_ON = 0x04,          // ... whose radio is on
    HUB_CLASS_RADIO_FIRMWARE = 0x08,    // type 9 beside a radio link, hub firmware 80 or later
    HUB_CLASS_INDEXED = 0x10,           // type 15
    HUB_CLASS_REPORTED = 0x20,          // beacons are reported: first-revision numbers refused
    HUB_CLASS_BEACONS_FIRST = 0x40,     // beacon ids are set before the receivers start
    HUB_CLASS_BEACONS_AFTER = 0x80,     // ... after it (both: a conflict)
    HUB_CLASS_OPEN_FLAG = 0x100,
    HUB_CLASS_MINI_TRACKER = 0x2000,
};
// Beacon numbers relative to a single hub: a single-channel radio link beside it.
#define HUB_CLASS_RELATIVE (HUB_CLASS_RADIO_OFF | HUB_CLASS_RADIO_ON)

// The most beacon numbers serSetBeacons takes, and the size of the arrays that
// serHubListBeacons and serHubQueryBeacons fill.
#define SER_MAX_BEACONS 3359

// The registers of a beacon hub.
typedef struct HubConfig {
    uint16_t chirpPattern;              // memory 11-12, as stored
    uint16_t beaconTimer;               // memory 13
    uint16_t delayNodeTimer;            // memory 4-5 of a type-15 hub's delay unit; not written
    uint16_t volume;                    // memory 14
} HubConfig;

// Chooses the beacons that fire in the next cycle: numbers below 1000 name a first-revision
// beacon (alone), 1000-10000 the index (% 1000) on the type-15 hub of port number / 1000
// within the range, above 10000 a beacon of a type-9 hub (port, hub, group and unit digits).
// Numbers naming no hub are ignored. 1, or 0 with the error text.
int serSetBeacons(int count, const int* numbers);
// Beacon -1: writes the LED mode to every hub. Otherwise fires the one beacon (unless mode 0).
int serHubIdentify(int beacon, int mode);
// The beacons the hubs report (memory 8), or answer to a query: at most SER_MAX_BEACONS
// numbers. Without hubs the count is -1. 1, or the failing read's result.
int serHubListBeacons(int* count, int* numbers);
int serHubQueryBeacons(int* count, int* numbers);
// Writes chirp pattern, volume and beacon timer to the hub or to every hub.
int serHubSetConfig(SerHandle* handleOrNull, const HubConfig* config);
// The PSEC state word (complemented for polarity 0), to one PSEC device or all.
int serSetPsecState(SerHandle* handleOrNull, uint32_t state);
// Packet type 3 or 4, or 100 with configuration 31, 415 or 0x70000183 (after the unlock), at a
// data rate above 0: reply map, baud code, data rate, packet type and custom configuration.
int serSetNavPacketConfig(SerDevice* deviceOrNull, const NavConfig* config);

// The packet a navigation chip sends: packet type (memory 16), custom configuration (memory
// 32-35, packet type 100) and data rate (memory 15, the sample period in ms).
typedef struct NavConfig {
    int32_t packetType;
    int32_t customConfig;
    int32_t dataRate;
} NavConfig;

// Set-up by class, with the device's block of its station descriptor or NULL for defaults.
// Each returns 1, or 0 (or the failing transaction's result) with the error text.
//
// IMU: channel selection from the item list (or from the device), sample map, read period 0
// (pull), control register and sample count. At most SER_MAP_MAX_ITEMS items, counting the time
// item that mini trackers always carry.
int serSetupImu(SerDevice* device, const DeviceInfo* config, const int* items, int count);
// Receiver 1 or 2: timing record (clock and tick must be positive), its delay adjusted for
// the hubs and radio links, and its reply map (default: items 550 and 551).
int serSetupReceiver(SerDevice* device, int receiver, const UrsTimingRecord* timing,
                     const int* items, int count);
// Camera: image size, reply map, push mode, control register, port speed, build and imager.
int serSetupCamera(SerDevice* device, const CamBlock* config, const int* items, int count);
// PSEC: mode and state (default mode 1, state -1), control register, state 0.
int serSetupPsec(SerDevice* device, const PsecBlock* config);
// Joystick: a handle in the joystick list unless the block's three words sum to 0. *inputs
// (when given) receives its buttons + axes, 0 without a joystick.
int serSetupJoystick(SerDevice* device, const JoyBlock* joystick, int* inputs);
// Navigation chip: packet configuration (default data rate 5; type 22 packet 3, type 23 packet
// 100 with configuration 31), asynchronous push, then serSetNavPacketConfig.
int serSetupNav(SerDevice* device, const NavBlock* config);

// Default timing of a receiver without a descriptor block: the device's identity, two
// microphones in use, clock 2,500,000 Hz, tick 5.12e-5 s, delay 3.65e-4 s (before the
// adjustments of the set-up), corrections -0.00015 s and 1.5e-4 s.
void serDefaultReceiverTiming(const SerDevice* device, UrsTimingRecord* timing);

// What a listening window is computed from: the receiver's timing, and for push receivers the
// output period, the samples per period and the longest length byte of a long window.
typedef struct UrsWindowParams {
    double tick;
    double delay;
    double startCorrection;
    double endCorrection;
    int push;                           // the receiver streams (output mode 2 or 3)
    double period;                      // push: output period, s
    int samplesPerPeriod;               // push
    int longLengthLimit;                // push, windows above 0.021 s: 193, 225 or 255
} UrsWindowParams;

// Merges the window of start s and length l (seconds) into window, as the receiver's start
// will send it; every tick count is clamped before it becomes an integer and both bytes to
// 0-255, so a window ending before its start has length 0.
void serComputeReceiveWindow(const UrsWindowParams* params, double start, double length,
                             UrsWindow* window);
// The receiver's (or every receiver's) listening window for its next start: 1, or 0 without
// receivers.
int serSetReceiveWindow(SerHandle* handleOrNull, double start, double length);

#ifdef __cplusplus
}
#endif
