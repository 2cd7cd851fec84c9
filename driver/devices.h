// The device model of the sensor bus: device handles, device records, port records, the ten
// class lists with their names and class codes, the driver-wide state that the port scan sets,
// the entry check that every table operation makes, the list operations and the LCD
// information stub. Owns the device table (159 records), the 32 port records, the class lists
// and their handles, and the driver-wide state; other subsystems see only handles.
#pragma once
#include "driver/device_tables.h"
#include "driver/imu_records.h"
#include "driver/nav_samples.h"
#include "driver/reply_maps.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SER_MAX_DEVICES 159
#define SER_PORT_COUNT 32
#define SER_PORT_BUFFER 300
#define SER_HANDLE_MAGIC 0xBABEu
#define SER_DEVICE_NAME_SIZE 20
#define SER_DEFAULT_SPEED 115200

// Handle kinds (the device type for most classes).
#define SER_KIND_UNLISTED 0
#define SER_KIND_IMU 1
#define SER_KIND_URM 2
#define SER_KIND_SURM 4
#define SER_KIND_JOYSTICK 5
#define SER_KIND_STATION 7              // the generic handle of a station-bearing device
#define SER_KIND_HUB 9
#define SER_KIND_RFRX 14
#define SER_KIND_RFTX 16
#define SER_KIND_LINK 17
#define SER_KIND_CAMERA 18
#define SER_KIND_PSEC 19
#define SER_KIND_NAV 22
#define SER_KIND_TQ4 23
#define SER_KIND_BIT(kind) (1u << (kind))
#define SER_KINDS_ANY 0xFFFFFFFFu

// Output modes of devices and class lists.
#define SER_MODE_UNSET (-1)             // also: mixed modes in one list
#define SER_MODE_PULL 0
#define SER_MODE_ASYNC_PUSH 2
#define SER_MODE_SYNC_PUSH 3

// The identity fields that begin every information block.
typedef struct DeviceIdentity {
    int32_t port;                       // port index within the range
    int32_t address;
    int32_t kindWord;
    int32_t type;
    int32_t station;
    int32_t stationType;
    int32_t firmware;
    char stationName[24];
    int32_t quality;
    int32_t portKind;
} DeviceIdentity;

// A device's information block: the identity, then class-specific data.
typedef struct DeviceInfo {
    DeviceIdentity identity;
    int32_t classData[47];
} DeviceInfo;

typedef struct SerPort SerPort;
typedef struct SerDevice SerDevice;
typedef struct SerDeviceList SerDeviceList;

// What a link handle names beyond its device (the receiver): the transmitter that the receiver
// hears, and the radio slot and channel of the link.
typedef struct SerHandleLink {
    SerDevice* transmitter;
    int32_t slot;
    int32_t channel;
} SerHandleLink;

struct SerHandle {
    uint32_t magic;                     // SER_HANDLE_MAGIC
    int32_t kind;
    SerDevice* device;
    int32_t zero;
    int32_t subIndex;                   // 0, or 1 and 2 for the receivers of a dual receiver
    unsigned char area[128];            // used by the per-class operations
    double value;
    unsigned char byte;
    int32_t word;                       // -1 when made
    SerHandleLink link;                 // link handles: transmitter, slot and channel
};

// States of the pull and push slots.
enum {
    SER_SLOT_IDLE = 0,                  // waiting for a reply
    SER_SLOT_TIMED_OUT = 1,             // pull: data arrived
    SER_SLOT_DELIVERED = 2,             // a reply delivered into the slot; pull: start pending
    SER_SLOT_READY = 3,                 // ready for the next cycle; pull: read sent
    SER_SLOT_FAILED = 4,
    SER_SLOT_STOPPED = 5,
    SER_SLOT_START_SENT = 6,
    SER_SLOT_GLOBAL_START = 7,
    SER_SLOT_START_FAILED = 8,
    SER_SLOT_NOT_EXPECTED = 9,
    SER_SLOT_EXCLUDED = 10,
    SER_SLOT_RECOVERY_READY = 11,       // ready for the next recovery step
    SER_SLOT_RECOVERY_SENT = 12,
    SER_SLOT_RECOVERY_GOOD = 13,
    SER_SLOT_RECOVERY_FAILED = 14,
    SER_SLOT_RECOVERY_PENDING = 15,
};

// A pull or push slot of a device.
typedef struct SerSlot {
    int state;
    double time;
    int attempts;
} SerSlot;

// What the output modes and the push engines keep of a device: the periods and register
// values of its streaming rate, its synchronous slot window, the reply buffers of its two
// push slots and the sequence state of its navigation samples.
typedef struct SerStreamState {
    double basePeriod;                  // seconds, of the chosen push mode
    int samplesPerPeriod;               // read count: samples in one synchronous cycle
    int readPeriod;                     // register value of the period (memory 5)
    double rate;                        // Hz as last set, 0 for the base period
    int channelFlags;                   // flags word of the configured channels
    double radioFactor;                 // radio time per sample time of a radio-linked device
    int windowStart;                    // synchronous slot window, in time units
    int windowLength;
    int replyLength;                    // data bytes of a pushed reply
    int receiverReplyLength;            // a mini tracker's receiver data in its replies
    int heldBack;                       // replies held back for an undelivered slot
    int expected;                       // samples expected and received since the last check
    int received;
    double lastHeard;                   // time of the last delivered sample
    double keepAlive;                   // time of the last keep-alive to a radio receiver
    unsigned char reply[2][SER_PORT_BUFFER];   // the data of each push slot's last reply
    NavSampleState nav;
    NavJoystickBytes joystick;          // the joystick bytes of the last navigation sample
} SerStreamState;

// The IMU information block (DeviceInfo) as an IMU's station descriptor fills it.
typedef struct ImuInfo {
    DeviceIdentity identity;
    int32_t reserved;
    double orientation[3];              // radians
    double tip[3];                      // metres
    double accelOffsets[9];             // metres, three vectors
    double timing[2];                   // the two timing values
    double temperatureOffset;           // item 538: derived value = raw x scale + offset
    double temperatureScale;
    int32_t reserved2[7];
    uint16_t sampleCount;               // 1-15, 0: keep the device's
    uint16_t reserved3;
} ImuInfo;

// One microphone of a receiver's descriptor block.
// Explicit padding keeps the descriptor layouts the same in 32-bit builds.
typedef struct UrsMicrophone {
    int32_t used;
    int32_t reserved;
    double position[3];                 // metres
    double normal[3];
    double angleLimit;                  // off-axis limit in degrees, 0: none
} UrsMicrophone;

// A receiver's timing record: the receiver block of its station descriptor (identity,
// microphones, side, time-of-flight timing, detection algorithm), or the defaults of a
// receiver without one.
typedef struct UrsTimingRecord {
    DeviceIdentity identity;
    int32_t reserved;
    UrsMicrophone microphones[4];
    int32_t side;                       // 1 or 2 on a dual receiver
    int32_t reserved2;
    double clock;                       // Hz of the time-of-flight counter
    double tick;                        // seconds per window count
    double delay;                       // seconds from the start command to the beacon's chirp
    double startCorrection;             // seconds added to the start of a listening window
    double endCorrection;               // seconds added to its end
    int32_t detection;                  // detection algorithm
    int32_t reserved3;
} UrsTimingRecord;

// A receiver's listening window, in ticks of its timing record.
typedef struct UrsWindow {
    int set;                            // since the last start
    int start;                          // window start byte sent with the start
    int length;                         // window length byte
    int beyondPeriod;                   // push: the requested length exceeds the output period
} UrsWindow;

// One receiver of a device: its timing, window and channel for the next start, its reply map
// and the values that map delivers (items 291-301 into bytes, 550 and 551 into words).
typedef struct SerReceiver {
    UrsTimingRecord timing;
    UrsWindow window;
    unsigned char channel;              // channel byte of the next start (two nibbles)
    uint8_t bytes[11];                  // items 291-301, index item - 291
    uint16_t words[2];                  // item 550 the measurement word, 551 the count word
    SerReplyMap map;
} SerReceiver;

// A hub's information block, taken at open: its identity, the power status and its
// HubFeatureBits (device_setup.h).
typedef struct HubInfo {
    DeviceIdentity identity;
    int32_t powerStatus;
    int32_t features;
} HubInfo;

// A camera's descriptor block: identity, pixel counts, orientation reference and tip offset,
// and what the set-up reads from the camera.
typedef struct CamBlock {
    DeviceIdentity identity;
    int32_t width;                      // pixels
    int32_t height;
    int32_t reserved;
    double orientation[3];              // radians
    double tip[3];                      // metres
    int32_t build;                      // build number (memory 6)
    int32_t imager;                     // imager type (memory 7)
} CamBlock;

// One element of a PSEC descriptor block.
typedef struct PsecElement {
    uint16_t kind;
    uint16_t id;
    uint32_t value;
    double size;
    double size2;
    uint16_t value16;
    uint16_t reserved[3];
    double byte8;
    double position[3];
    double normal[3];
} PsecElement;

// A PSEC device's descriptor block: the mode (1 duplex: it answers), the state it starts in and
// the polarity of its state word (0: sent complemented), then its elements.
typedef struct PsecBlock {
    DeviceIdentity identity;
    int32_t mode;
    int32_t state;
    int32_t polarity;
    int32_t elementCount;
    int32_t reserved;
    PsecElement elements[32];
} PsecBlock;

// A navigation chip's descriptor block: identity, orientation reference, tip offset, packet
// type, custom packet configuration and data rate (the NavConfig it starts with), four flags,
// and what the set-up reads from the chip.
typedef struct NavBlock {
    DeviceIdentity identity;
    int32_t reserved;
    double orientation[3];
    double tip[3];
    int32_t packetType;
    int32_t customConfig;
    int32_t dataRate;
    uint8_t flags[4];
    int32_t baudCode;                   // memory 14
    int32_t reserved2;
} NavBlock;

// A joystick's descriptor block: identity, input mask (buttons; 0x100 and 0x200 calibrate the
// axes), axis gain and dead band, and two auxiliary words (the second the length of the
// auxiliary output in bytes).
typedef struct JoyBlock {
    DeviceIdentity identity;
    uint16_t inputMask;
    uint16_t reserved;
    double gain;
    int32_t deadBand;
    uint16_t aux[2];
} JoyBlock;

typedef struct SerPsec {
    PsecBlock config;
    uint32_t state;                     // the state last set
    int acksOff;                        // the device sends no acknowledgements
} SerPsec;

typedef struct SerJoystick {
    JoyBlock config;
} SerJoystick;

// A navigation chip's packet: its configuration, the reply map (a status byte, then 16-bit
// words) with the values it delivers, and the scales of the inertial packets.
typedef struct SerNav {
    NavBlock config;
    SerReplyMap map;
    uint8_t status;
    uint8_t reserved;
    uint16_t words[14];
    double accelScale;
    double rateScale;
    double fieldScale;
    double temperatureScale;
    double auxScale;
} SerNav;

typedef struct SerCamera {
    CamBlock config;
    int highSpeed;                      // the port takes 460800 baud
} SerCamera;

// What the set-up by class keeps for a device: its receivers (the second one on dual receivers
// and mini trackers) and, for beacon hubs, the hub information and its HubClassFlags.
typedef struct SerDeviceSetup {
    SerReceiver receivers[2];
    HubInfo hub;
    uint32_t hubFlags;
    SerPsec psec;
    SerJoystick joystick;
    SerNav nav;
    SerCamera camera;
} SerDeviceSetup;

// The IMU sample configuration of a device (set by the descriptor load and the configuration
// operations), the state of its time counter and the pull engine's receiver start sequence.
// The sample map puts items 529-537 and 539-541 into the record's values (imu) and the two
// others into derivedWord and counter; the conversion reads each item where its map entry
// put it.
#define SER_MAX_MAP_ITEMS SER_MAP_MAX_ITEMS
#define SER_SELECT_TIME 0x40            // channel-select bit of the time counter (item 542)
typedef struct SerImuSample {
    uint16_t items[SER_MAX_MAP_ITEMS];  // data item numbers in reply order
    int itemCount;
    unsigned char channelSelect;        // memory 9
    uint16_t flags;                     // flags word of the records: bit k for item 529 + k
    int sampleCount;                    // 1-15: items 529-538 are sums of that many samples
    double scale;                       // item 538 -> derived value = raw x scale + offset
    double offset;
    double tickPeriod;                  // seconds per step of the time counter
    double outputPeriod;                // seconds between samples in the push modes
    int timeReset;                      // the next counter value only restarts the count
    uint16_t previousCounter;
    double runningTime;                 // seconds of device time
    int restart;                        // set by a push start: the next step counts no missed samples
    int restoredFromCache;              // the identity came from the radio cache file
    int rejectBackwards;                // synchronous push without device time stamps
    uint16_t derivedWord;               // item 538 as received
    uint16_t counter;                   // item 542 as received
    unsigned char startSequence;        // of the last receiver start on bus framing
    unsigned char receiverValid[2];     // 255: the receiver's last read carried a count
} SerImuSample;

// What the probe learnt beyond the identity: the info byte of a radio cache file, and for a
// transmitter that the radio set-up recorded without talking to it, its timer resolution and
// battery scale.
typedef struct SerProbeRecord {
    unsigned char cacheInfo;
    double timerResolution;             // seconds
    double batteryScale;
} SerProbeRecord;
// What the driver knows of a device's radio.
typedef struct SerRadio {
    unsigned char type;                 // radio type byte of a wireless receiver (memory 9):
                                        // 0x80, 0x90, 0xA0 the radio groups, else single-channel
    double tick;                        // seconds per step of the radio timer that the baud
                                        // divider of a type-0x80 link counts in, 0 until known
} SerRadio;

// What a device's link information is built from: the radio channel bytes of a single-channel
// receiver (channel switch, radio channel), its radio sync mode, its link partner (the device at
// address 0 behind a single-channel receiver, the remote device heard through a transmitter)
// and a transmitter's battery offset (the scale is SerProbeRecord::batteryScale).
typedef struct SerDeviceLink {
    unsigned char channel[2];
    unsigned char syncMode;
    SerDevice* partner;
    double batteryOffset;
} SerDeviceLink;

struct SerDevice {
    char name[SER_DEVICE_NAME_SIZE];    // tag, port number within the range + 1, bus address
    int type;                           // first byte of device memory
    int firmware;                       // -1 until read
    int stationType;
    int nvramSize;                      // bytes; 0 until read
    SerPort* port;
    int address;                        // 0-15, the high nibble of every address byte
    int framing;                        // 0 plain framing; non-zero the bus framing
    int linked;
    uint16_t linkId;                    // sent high byte first
    SerDevice* transmitter;             // parent link devices of a radio-linked device
    SerDevice* receiver;
    int crc;                            // replies to commands 6, 10, 13 and 14 end in a CRC-16
    int outputMode;                     // SER_MODE_...
    SerDeviceList* list;
    DeviceInfo info;
    ImuDataRecord imu;                  // directly after the information block

    // reply state of the framing layer
    int expectedEcho;
    int replyPending;
    int tolerant;                       // a missed pull reply is drained, its time-out not reported
    int replyLength;                    // expected data length r
    double timeout;                     // seconds
    uint16_t receivedLinkId;
    int shortReply;
    double sendTime;                    // when the command's last byte left
    double replyTime;                   // when the last complete reply arrived

    SerSlot pull[2];
    SerSlot* pullSlot;
    SerSlot push[2];
    SerSlot* pushSlot;

    int transactions;
    int failures;
    int quality;                        // percent, -1 before the first assessment

    int recoveryStep;
    int goodPings;
    int recoveryFailures;
    int magRecords;                     // records made since the last start or recovery
    int needsStop;                      // marked while push output is being stopped

    // registers as the device should have them, written back by a recovery
    int control;                        // control register (memory 4)
    unsigned char savedSampleCount;     // memory 6
    unsigned char savedReadCount;       // memory 7
    unsigned char savedReadPeriod;      // memory 5
    unsigned char savedChannelSelect;   // memory 9
    unsigned char savedControl;         // memory 4
    unsigned char savedNavPacket[5];    // types 22 and 23: memory 15-19
    unsigned char savedNavConfig[4];    // type 23: memory 32-35
    unsigned char savedNavConfigMarker; // 100 when savedNavConfig holds values

    // radio registers of a transmitter, as read at discovery
    unsigned char txPower;
    unsigned char txPowerCompanion;
    unsigned char agc;
    unsigned char agcCompanion;

    SerStreamState stream;              // output mode, rate and push-slot data
    SerDeviceMaps maps;                 // the sample and camera reply maps and the raw reply values
    SerImuSample sample;                // IMU sample configuration and time counter
    SerProbeRecord probe;               // radio cache info byte, recorded transmitter values
    SerDeviceSetup setup;               // class set-up: receiver timing and windows
    SerRadio radio;                     // the radio of a wireless receiver
    SerDeviceLink link;                 // radio channel, sync mode, partner, battery offset
};

// The information area of a link handle.
typedef struct SerLinkInfo {
    DeviceIdentity identity;
    int32_t status;                     // SER_LINK_...
    int32_t linked;
    int32_t linkId;
    int32_t channelSwitch;              // -1 for radio groups
    int32_t radioChannel;
    int32_t radioType;
    int32_t radioSync;
    int32_t slot;
    int32_t txFirmware;                 // -1: no transmitter
    int32_t txPower;                    // percent
    int32_t rxGain;                     // percent
    double batteryOffset;               // of the transmitter
    double batteryScale;
    int32_t speedChanged;               // the port was switched to a higher speed
    int32_t reserved;                   // the same size on 32-bit builds
} SerLinkInfo;

// Link states of SerLinkInfo.
enum {
    SER_LINK_COMPLETE = 0,
    SER_LINK_NO_DEVICES = 1,            // neither receiver nor transmitter
    SER_LINK_NO_PARTNER = 2,            // a radio group without transmitter, a receiver without partner
    SER_LINK_NO_RECEIVER = 3,           // a transmitter without receiver
    SER_LINK_NO_REMOTE = 4,             // a transmitter without remote device, no link id
    SER_LINK_NO_REMOTE_ID = 5,          // the same with a link id
};

// What the baud-divider change notes of a port.
typedef struct SerPortRates {
    int speedChanged;                   // a device was switched away from its first speed
} SerPortRates;

struct SerPort {
    char name[8];                       // "COM%d"
    int index;                          // serial port index 0-31
    int kind;                           // port kind of the port map: 0 ordinary, 2 Bluetooth
    int status;                         // SerPortStatus
    int open;
    int transactionOpen;                // a command was sent and its reply not yet taken
    int rxCount;
    int errorCount;                     // consecutive errors
    int writeErrors;
    unsigned char rx[SER_PORT_BUFFER];
    unsigned char tx[SER_PORT_BUFFER];
    int push;                           // devices on the port stream replies
    int shared;                         // more than one IMU-list device on the port
    int triggerEnabled;
    int speed;
    double secondsPerByte;              // 10 / speed
    void* worker;
    int workerResult;
    SerPortRates rates;                 // speed changes made by the baud divider
};

struct SerDeviceList {
    SerDevice* devices[SER_MAX_HANDLES];
    int deviceCount;
    SerHandle handles[SER_MAX_HANDLES];
    int handleCount;
    const char* name;                   // the class name in messages
    int classCode;
    int started;                        // a read is pending for the whole class
    int outputMode;                     // SER_MODE_...
    uint32_t flags;
};

enum {
    SER_LIST_GENERIC,
    SER_LIST_IMU,
    SER_LIST_URS,
    SER_LIST_MINI,
    SER_LIST_HUB,
    SER_LIST_JOYSTICK,
    SER_LIST_LINK,
    SER_LIST_CAMERA,
    SER_LIST_PSEC,
    SER_LIST_NAV,
    SER_LIST_COUNT
};

// What the radio-link set-up tells the output modes: the largest radio slot index seen.
typedef struct SerStreamDriverState {
    int largestRadioSlot;
} SerStreamDriverState;
// What the close of the driver leaves for the next open.
typedef struct SerCloseState {
    double lastCloseTime;               // library time when ports were last powered off and closed
} SerCloseState;

// What the port scan sets and the other driver modules read. Holds the load values until the
// first open.
typedef struct SerDriverState {
    int firstPort;                      // port index range of the bus
    int lastPort;
    int signalPort;                     // -1: none
    int sdpHardware;                    // 2: ports powered through GPIO pins, else by DTR
    int embedded;                       // opened on the embedded base unit
    int stationsPerPort;
    int timeoutFactor;                  // 1-50
    int rescan;                         // a single port was re-opened under a refresh
    int timerFlag;                      // the time base runs in a high-resolution mode
    int triggerMode;
    int triggerPort;                    // -1: none
    SerDevice* dioDevice;               // the digital-output device, or NULL
    int dioOutput;                      // the last value written to it
    int syncSource;                     // 1-3
    double radioDelay;                  // seconds
    SerStreamDriverState stream;        // radio slots, for the output modes
    SerCloseState close;                // when the driver last closed its ports
} SerDriverState;

extern SerDriverState serDriver;
extern SerDevice serDevices[SER_MAX_DEVICES];
extern int serDeviceCount;
extern SerPort serPorts[SER_PORT_COUNT];
extern SerDeviceList serLists[SER_LIST_COUNT];

// Empties every list: counts 0, names and class codes, started 0, mode unset, flags 0.
void serResetLists(void);

// Entry check of a table operation. Empties both error texts, then refuses with "No devices
// available" when the bus has no device, "Null device handle" for NULL unless allowNull,
// "Invalid device handle" for a wrong magic and `refusal` for a kind outside `kinds` (a mask
// of SER_KIND_BIT). With repeatRefusal the first two of those also record `refusal`, so that
// the error text reads "<refusal>: <reason>". 1: go on (a NULL handle then means all devices).
int serCheckEntry(const SerHandle* handle, uint32_t kinds, int allowNull, const char* refusal,
                  int repeatRefusal);

// List operations: the pointers of the first SER_MAX_HANDLES handles at most.
int serGenList(SerHandle** handles);
int serImuList(SerHandle** handles);
int serUrsList(SerHandle** handles);
int serHubList(SerHandle** handles);
void serJoyList(SerHandle** handles);
void serLinkList(SerHandle** handles);
void serCamList(SerHandle** handles);
void serPsecList(SerHandle** handles);
void serNavList(SerHandle** handles);

// Number of ports in the configured range.
int serGetPortCount(void);
// Does nothing; 1.
int serSendSeq(void);

typedef struct LcdInfo {
    int32_t status;                     // 0 or more: a front-panel LCD is present
    int32_t interfaceFlag;              // -1: the build has no LCD interface
    int32_t reserved[4];
} LcdInfo;

// -1, -1, 0, 0, 0, 0: no LCD on this build. 1.
int lcdGetInfo(LcdInfo* info);

#ifdef __cplusplus
}
static_assert(sizeof(DeviceIdentity) == 60, "DeviceIdentity is 60 bytes");
static_assert(sizeof(DeviceInfo) == 248, "DeviceInfo is 248 bytes");
static_assert(sizeof(LcdInfo) == 24, "LcdInfo is 24 bytes");
static_assert(offsetof(SerLinkInfo, batteryOffset) == 104, "the battery values follow the words");
static_assert(sizeof(SerLinkInfo) == 128, "SerLinkInfo is 128 bytes");
static_assert(sizeof(SerLinkInfo) <= sizeof(((SerHandle*)nullptr)->area), "link information fits the handle");
static_assert(sizeof(HubInfo) == 68, "HubInfo is 68 bytes");
static_assert(sizeof(ImuInfo) == sizeof(DeviceInfo), "ImuInfo is the IMU's DeviceInfo");
static_assert(sizeof(CamBlock) == 128, "CamBlock is 128 bytes");
static_assert(sizeof(NavBlock) == 136, "NavBlock is 136 bytes");
static_assert(sizeof(JoyBlock) == 80, "JoyBlock is 80 bytes");
static_assert(sizeof(PsecElement) == 88, "PsecElement is 88 bytes");
static_assert(offsetof(PsecBlock, elements) == 80, "PSEC elements follow the header");
static_assert(sizeof(UrsMicrophone) == 64, "UrsMicrophone is 64 bytes");
static_assert(sizeof(UrsTimingRecord) == 376, "UrsTimingRecord is 376 bytes");
static_assert(offsetof(UrsTimingRecord, microphones) == 64, "microphones follow the identity");
static_assert(offsetof(UrsTimingRecord, clock) == 328, "the timing follows the side");
static_assert(offsetof(SerDevice, imu) == offsetof(SerDevice, info) + sizeof(DeviceInfo),
              "the IMU record follows the information block");
#endif
