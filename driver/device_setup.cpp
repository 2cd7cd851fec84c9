#include "driver/device_setup.h"

#include "base/timebase.h"
#include "driver/dev_utils.h"
#include "driver/error_text.h"
#include "driver/framing.h"
#include "driver/memory.h"
#include "driver/output_modes.h"
#include "driver/push.h"
#include "driver/recovery.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace {

constexpr double kDefaultClock = 2500000.0;
constexpr double kDefaultTick = 5.12e-5;
constexpr double kDefaultDelay = 3.65e-4;
constexpr double kDefaultStartCorrection = -0.00015;
constexpr double kDefaultEndCorrection = 1.5e-4;

// Listening windows: the pull receivers' longest window, and the limits of short push windows.
constexpr double kShortWindow = 0.021;
constexpr int kShortPushEnd = 250;
constexpr int kShortPushStart = 245;
constexpr int kByteLimit = 255;
// Tick counts are clamped to this before they become integers: far beyond any window byte,
// far inside an int.
constexpr double kTickLimit = 1.0e6;

constexpr int kGroupFraming = 1024;
constexpr int kGroupBits = 0x1800;
constexpr int kWirelessReceiver = 14;

// The radio group of a device: its framing word, or for a wireless receiver its radio type
// (0x80, 0x90, 0xA0 for the groups 1024, 2048, 4096). 0: wired or a single-channel link.
int radioGroup(const SerDevice& d) {
    if (d.framing == kGroupFraming || (d.framing & kGroupBits)) return d.framing & (kGroupFraming | kGroupBits);
    if (d.type == kWirelessReceiver) {
        switch (d.radio.type) {
        case 0x80: return 1024;
        case 0x90: return 2048;
        case 0xA0: return 4096;
        default: return 0;
        }
    }
    return 0;
}

int ticks(double seconds, double tick) {
    double count = seconds / tick;
    if (isnan(count)) return 0;
    return static_cast<int>(std::clamp(count, -kTickLimit, kTickLimit));
}

// The longest length byte of a long push window: radio groups fit their slots.
int longLengthLimit(const SerDevice& d) {
    const int group = radioGroup(d);
    if (group == kGroupFraming && d.firmware > 70) return 193;
    if (group & kGroupBits) return 225;
    return kByteLimit;
}

SerReceiver& receiverOf(const SerHandle& h) {
    return h.device->setup.receivers[h.subIndex == 2 ? 1 : 0];
}

// The device's output period and samples per period (push receivers).
void outputTiming(const SerDevice&, double* period, int* samples) {
    *period = 0.0;
    *samples = 0;
}

void setWindow(const SerHandle& h, double start, double length) {
    SerReceiver& r = receiverOf(h);
    const SerDevice& d = *h.device;
    UrsWindowParams p = {};
    p.tick = r.timing.tick;
    p.delay = r.timing.delay;
    p.startCorrection = r.timing.startCorrection;
    p.endCorrection = r.timing.endCorrection;
    p.push = d.outputMode == SER_MODE_ASYNC_PUSH || d.outputMode == SER_MODE_SYNC_PUSH;
    outputTiming(d, &p.period, &p.samplesPerPeriod);
    p.longLengthLimit = longLengthLimit(d);
    serComputeReceiveWindow(&p, start, length, &r.window);
}


// ---- shared steps

constexpr int kMiniTracker = 12;

int writeByte(SerDevice& d, int address, int value) {
    const unsigned char byte = static_cast<unsigned char>(value);
    return serSetMem(&d, address, 1, &byte);
}

int noDevice() {
    serRecordError("Null device handle");
    return 0;
}

// The device's descriptor block, or the defaults; the identity always from the device.
template <typename Block, typename Defaults>
void takeBlock(Block& to, const Block* from, const SerDevice& d, Defaults defaults) {
    if (from) {
        to = *from;
    } else {
        memset(&to, 0, sizeof to);
        defaults(to);
    }
    to.identity = d.info.identity;
}

// A handle of the kind for the device in the list, unless it has one (a re-scan).
bool addHandle(int which, SerDevice* device, int kind, int subIndex) {
    SerDeviceList& list = serLists[which];
    const int n = std::clamp(list.handleCount, 0, SER_MAX_HANDLES);
    for (int i = 0; i < n; ++i)
        if (list.handles[i].device == device && list.handles[i].subIndex == subIndex) return true;
    if (n >= SER_MAX_HANDLES) {
        serRecordError("No handles available for %s", list.name);
        return false;
    }
    bool listed = false;
    const int devices = std::clamp(list.deviceCount, 0, SER_MAX_HANDLES);
    for (int i = 0; i < devices; ++i) listed = listed || list.devices[i] == device;
    if (!listed && devices < SER_MAX_HANDLES) {
        list.devices[devices] = device;
        list.deviceCount = devices + 1;
    }
    SerHandle& h = list.handles[n];
    memset(&h, 0, sizeof h);
    h.magic = SER_HANDLE_MAGIC;
    h.kind = kind;
    h.device = device;
    h.subIndex = subIndex;
    h.word = -1;
    list.handleCount = n + 1;
    return true;
}

// ---- PSEC devices

constexpr int kPsecDuplex = 1;
constexpr int kPsecSkipped = 2;
constexpr int kPsecAckBit = 0x02;          // control register: acknowledgements off
constexpr double kPsecTimeout = 0.05;

bool imuRecovering(const SerPort* port) {
    const SerDeviceList& imus = serLists[SER_LIST_IMU];
    for (int i = 0; i < std::clamp(imus.deviceCount, 0, SER_MAX_HANDLES); ++i) {
        const SerDevice* d = imus.devices[i];
        if (d && d->port == port && d->pushSlot && d->pushSlot->state >= SER_SLOT_RECOVERY_READY &&
            d->pushSlot->state <= SER_SLOT_RECOVERY_PENDING)
            return true;
    }
    return false;
}

int writeControl(SerDevice& d, int value) {
    int result = writeByte(d, SDP_MEM_CONTROL, value);
    if (result == 1) {
        d.control = value;
        d.savedControl = static_cast<unsigned char>(value);
    }
    return result;
}

int setPsecState(SerDevice& d, uint32_t state) {
    SerPsec& psec = d.setup.psec;
    if (psec.config.mode == kPsecSkipped || imuRecovering(d.port)) return 1;
    if (d.port->push && !psec.acksOff) {
        if (writeControl(d, d.control | kPsecAckBit) != 1) {
            serRecordError("Failed to set control register for %s", d.name);
            serRecordError("Failed to disable PSEC acks");
            return 0;
        }
        psec.acksOff = 1;
    }
    const uint32_t value = psec.config.polarity == 0 ? ~state : state;
    const unsigned char command[5] = {SDP_CMD_CLASS, static_cast<unsigned char>(value),
                                      static_cast<unsigned char>(value >> 8),
                                      static_cast<unsigned char>(value >> 16),
                                      static_cast<unsigned char>(value >> 24)};
    int result = psec.acksOff ? serSendCommand(&d, command, 5, -1, kPsecTimeout)
                              : serTransact(&d, command, 5, nullptr, 0, kPsecTimeout);
    if (result != 1) {
        serRecordError("Failed to set PSEC state for %s", d.name);
        return result;
    }
    psec.state = state;
    return 1;
}

// ---- IMUs

constexpr int kTimeItem = 542;
constexpr unsigned char kSelectTime = SER_SELECT_TIME;
constexpr unsigned char kSelectWithoutTime = 7;    // accelerations and rates
constexpr unsigned char kSelectDropped = 0x60;     // firmware 42-43, station types 60-61
constexpr double kDefaultTimingValues[2] = {10000000.0, 100000000.0};
constexpr int kControlRadio = 0x04;
constexpr int kControlCrc = 0x02;
constexpr int kReceiverFraming = 512;
constexpr uint32_t kMiniOldFirmware = 0x20000;     // mini-tracker class flags
constexpr uint32_t kMiniGroupFirmware = 0x40000;
constexpr uint32_t kImuPortKindOne = 0x100000;     // IMU class flags

// The channel-select bit and flags-word bits of each IMU data item (0: always sent).
struct ImuItem {
    int item;
    unsigned char select;
    uint16_t flags;
};
constexpr ImuItem kImuItems[] = {
    {529, 0x01, 0x001}, {530, 0x01, 0x002}, {531, 0x02, 0x004}, {532, 0x04, 0x008},
    {533, 0x04, 0x010}, {534, 0x04, 0x020}, {535, 0x08, 0x040}, {536, 0x08, 0x080},
    {537, 0x10, 0x100}, {538, 0x20, 0x200}, {539, 0, 0},         {540, 0, 0},
    {541, 0, 0},         {kTimeItem, kSelectTime, 0},
};

const ImuItem* imuItem(int item) {
    for (const ImuItem& i : kImuItems)
        if (i.item == item) return &i;
    return nullptr;
}

uint16_t flagsOf(unsigned char select) {
    uint16_t flags = 0;
    for (const ImuItem& i : kImuItems)
        if (i.select & select) flags = static_cast<uint16_t>(flags | i.flags);
    return flags;
}

bool radioDevice(const SerDevice& d) { return radioGroup(d) != 0; }

// The item list: the caller's (with the time item of mini trackers), or the one the device's
// channel selection names. 0 with the error text.
int imuItems(SerDevice& d, const int* items, int count, int* list, int* n, unsigned char* select) {
    const bool mini = d.type == kMiniTracker;
    if (items) {
        bool timed = false;
        for (int i = 0; i < count; ++i) timed = timed || items[i] == kTimeItem;
        const int total = count + (mini && !timed ? 1 : 0);
        if (count < 0 || total > SER_MAX_MAP_ITEMS) {
            serRecordError("Too many data items");
            serRecordError("Failed to make data item list for %s", d.name);
            return 0;
        }
        *select = timed ? 0 : kSelectWithoutTime;
        for (int i = 0; i < count; ++i) {
            const ImuItem* item = imuItem(items[i]);
            if (!item) {
                serRecordError("Reply item %#04x unknown for IMU", items[i]);
                serRecordError("Failed to determine channel select for %s", d.name);
                return 0;
            }
            *select = static_cast<unsigned char>(*select | item->select);
            list[i] = items[i];
        }
        *n = count;
        if (mini && !timed) {
            list[(*n)++] = kTimeItem;
            *select = static_cast<unsigned char>(*select | kSelectTime);
        }
        return 1;
    }
    int result = serGetMem(&d, SDP_MEM_CHANNEL_SELECT, 1, select);
    if (result != 1) {
        serRecordError("Failed to get channel select for %s", d.name);
        return 0;
    }
    if (mini) *select = static_cast<unsigned char>(*select | kSelectTime);
    *n = 0;
    for (const ImuItem& i : kImuItems)
        if (i.select & *select) list[(*n)++] = i.item;
    return 1;
}

// The sample map of the items whose bit is selected (or that have none), as many as a map holds.
int buildSampleMap(SerDevice& d, const int* list, int n, unsigned char select) {
    int chosen[SER_MAX_MAP_ITEMS];
    int k = 0;
    for (int i = 0; i < n && k < SER_MAX_MAP_ITEMS; ++i) {
        const ImuItem* item = imuItem(list[i]);
        if (!item || (item->select && !(item->select & select))) continue;
        chosen[k++] = item->item;
    }
    return serBuildSampleMap(&d, chosen, k);
}

// A register write of the IMU set-up: on bus framing a failure only reports.
void imuWrite(SerDevice& d, int address, int value, const char* message, bool* failed) {
    if (writeByte(d, address, value) == 1) return;
    serRecordError(message, d.name);
    if (!d.framing) *failed = true;
}

// ---- receivers

constexpr int kDefaultReceiverItems[] = {550, 551};
constexpr int kFirstReceiverByte = 291;
constexpr int kLastReceiverByte = 301;
constexpr int kFirstReceiverWord = 550;
// Delay adjustments, seconds.
constexpr double kRadioHubDelay = 0.002;        // beacons reported beside a radio that is on
constexpr double kHubDelay = 0.000415;
constexpr double kLateHubDelay = -0.000086;     // type-9 hub firmware 80 or later beside a link
constexpr double kGroup1024Delay = -0.001571;
constexpr double kGroupOneSlotDelay = -0.000487;
constexpr double kGroupDelay = -0.000927;

bool positiveFinite(double v) { return isfinite(v) && v > 0; }

double adjustedDelay(const SerDevice& d, double delay) {
    const uint32_t hub = serLists[SER_LIST_HUB].flags;
    constexpr uint32_t kKinds = HUB_CLASS_WIRED | HUB_CLASS_RELATIVE | HUB_CLASS_INDEXED;
    if ((hub & HUB_CLASS_REPORTED) && (hub & kKinds) == HUB_CLASS_RADIO_ON)
        delay += kRadioHubDelay;
    else if (!(hub & HUB_CLASS_OPEN_FLAG))
        delay += kHubDelay;
    if (hub & HUB_CLASS_RADIO_FIRMWARE) delay += kLateHubDelay;
    const int group = radioGroup(d);
    if (group == kGroupFraming)
        delay += kGroup1024Delay;
    else if (group & kGroupBits)
        delay += serDriver.stationsPerPort < 2 ? kGroupOneSlotDelay : kGroupDelay;
    return delay + serDriver.radioDelay;
}

// Points the map's entries at the receiver's own values, so both receivers of a device keep
// theirs apart.
void retargetReceiverMap(SerReceiver& r, size_t receiverOffset) {
    for (int i = 0; i < r.map.count; ++i) {
        SerMapEntry& e = r.map.entries[i];
        if (e.item >= kFirstReceiverByte && e.item <= kLastReceiverByte)
            e.destination = static_cast<uint16_t>(receiverOffset + offsetof(SerReceiver, bytes) +
                                                  (e.item - kFirstReceiverByte));
        else if (e.item == kFirstReceiverWord || e.item == kFirstReceiverWord + 1)
            e.destination = static_cast<uint16_t>(receiverOffset + offsetof(SerReceiver, words) +
                                                  2 * (e.item - kFirstReceiverWord));
    }
}

// ---- joysticks

constexpr uint32_t kJoystickInputsFlag = 0x4000;   // IMU or mini-tracker class flags
constexpr uint32_t kJoystickAuxFlag = 0x8000;
constexpr int kNavRegister17 = 17;
constexpr int kNavRegister19 = 19;
constexpr int kJoystickEnableBit = 0x02;           // type 23, register 17
constexpr int kJoystickRegister19 = 63;

// ---- navigation chips (types 22 and 23)

constexpr int kNavChip = 22;
constexpr int kNavImu = 23;
constexpr int kNavPacketPlain = 3;
constexpr int kNavPacketAux = 4;
constexpr int kNavPacketCustom = 100;
constexpr uint32_t kNavRawConfig = 0x70000183u;
constexpr int kNavDefaultRate = 5;
constexpr int kNavDefaultCustom = 31;
constexpr int kNavBaseSpeed = 921600;

// Packet configurations and the items of their replies (a status byte, then 16-bit words).
struct NavPacket {
    int packetType;
    uint32_t custom;            // packet type 100 only
    int items;
};
constexpr NavPacket kNavPackets[] = {
    {kNavPacketPlain, 0, 9}, {kNavPacketAux, 0, 10}, {kNavPacketCustom, 31, 10},
    {kNavPacketCustom, 415, 12}, {kNavPacketCustom, kNavRawConfig, 14},
};

const NavPacket* navPacket(const NavConfig& c) {
    for (const NavPacket& p : kNavPackets)
        if (p.packetType == c.packetType &&
            (p.packetType != kNavPacketCustom || p.custom == static_cast<uint32_t>(c.customConfig)))
            return &p;
    return nullptr;
}

// The baud code a packet needs: 1 (921600), 2, 4 or 8 (115200).
int navBaudCode(const SerDevice& d, const SerReplyMap& map, int dataRate) {
    if (d.stationType >= 20 && d.stationType <= 22) return dataRate < kNavDefaultRate ? 4 : 8;
    const double needed = (map.length + 2) * (1000.0 / dataRate) * 10 * 1.15;
    if (needed > 460800) return 1;
    if (needed > 230400) return 2;
    if (needed > 115200) return 4;
    return 8;
}

SerDevice* cameraOfStation(const SerDevice& d) {
    for (int i = 0; i < serDeviceCount && i < SER_MAX_DEVICES; ++i) {
        SerDevice& c = serDevices[i];
        if (c.type == SER_KIND_CAMERA && c.port == d.port && c.info.identity.station == d.info.identity.station)
            return &c;
    }
    return nullptr;
}


// Tries the speed of a new baud code on the port and goes back: 1 when the port takes it.
int tryNavSpeed(SerDevice& d, int code, bool* taken) {
    SerPort& port = *d.port;
    const int own = port.speed;
    *taken = serSetPortSpeed(&port, kNavBaseSpeed / code) == 1;
    if (serSetPortSpeed(&port, own) != 1) {
        serRecordError("Failed to restore speed for %s", d.name);
        return 0;
    }
    return 1;
}

int setNavBaud(SerDevice& d, int code) {
    SerNav& nav = d.setup.nav;
    if (code == nav.config.baudCode) return 1;
    bool taken = false;
    if (tryNavSpeed(d, code, &taken) != 1) return 0;
    if (!taken) return 1;   // the port cannot run that fast: the chip keeps its speed
    SerDevice* camera = cameraOfStation(d);
    int result = camera ? writeByte(*camera, SDP_MEM_BEACONS, code) : 1;
    if (result == 1) result = writeByte(d, SDP_MEM_HUB_VOLUME, code);
    if (result != 1) {
        serRecordError("Failed to set baud rate for %s", d.name);
        return result;
    }
    nav.config.baudCode = code;
    if (serSetPortSpeed(d.port, kNavBaseSpeed / code) != 1) {
        serRecordError("Failed to set speed for %s", d.name);
        return 0;
    }
    return 1;
}

// Scale values of the inertial packets, single precision as the chip states them.
constexpr double kNavAccelScale = 3.90625e-5f;
constexpr double kNavRateScale = 6.25e-6f;
constexpr double kNavFieldScale = 0.25f;
constexpr double kNavTemperatureScale = 0.05f;
constexpr double kNavAuxScale = 0.0014648;

int buildNavMap(SerDevice& d, const NavPacket& packet) {
    SerNav& nav = d.setup.nav;
    serMapClear(&nav.map);
    int ok = serMapAppend(&nav.map, 1, offsetof(SerDevice, setup.nav.status), 0, 0);
    for (int i = 0; ok && i < packet.items - 1; ++i)
        ok = serMapAppend(&nav.map, 2, offsetof(SerDevice, setup.nav.words) + 2 * i, 0, 0);
    if (!ok) serMapClear(&nav.map);
    return ok;
}

int applyNavPacket(SerDevice& d, const NavConfig& config) {
    const NavPacket* packet = config.dataRate > 0 ? navPacket(config) : nullptr;
    if (!packet) {
        serRecordError("Unsupported packet config for %s", d.name);
        return 0;
    }
    SerNav& nav = d.setup.nav;
    const bool raw = packet->custom == kNavRawConfig;
    if (raw) {
        int result = serUnlock(&d);
        if (result != 1) return result;
    }
    if (!buildNavMap(d, *packet)) {
        serRecordError("Unsupported packet config for %s", d.name);
        return 0;
    }
    if (!raw) {
        nav.accelScale = kNavAccelScale;
        nav.rateScale = kNavRateScale;
        nav.fieldScale = kNavFieldScale;
        nav.temperatureScale = kNavTemperatureScale;
        nav.auxScale = kNavAuxScale;
    }
    int result = setNavBaud(d, navBaudCode(d, nav.map, config.dataRate));
    if (result != 1) return result;
    result = writeByte(d, SDP_MEM_NAV_REGISTERS, config.dataRate);
    if (result != 1) {
        serRecordError("Failed to set data rate for %s", d.name);
        return result;
    }
    d.savedNavPacket[0] = static_cast<unsigned char>(config.dataRate);
    if (d.type == kNavChip) {
        result = writeByte(d, SDP_MEM_NAV_REGISTERS + 1, config.packetType);
        if (result != 1) {
            serRecordError("Failed to set packet type for %s", d.name);
            return result;
        }
        d.savedNavPacket[1] = static_cast<unsigned char>(config.packetType);
    }
    if (config.packetType == kNavPacketCustom) {
        const uint32_t c = static_cast<uint32_t>(config.customConfig);
        const unsigned char bytes[4] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                                        static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 24)};
        result = serSetMem(&d, SDP_MEM_NAV_PACKET, 4, bytes);
        if (result != 1) {
            serRecordError("Failed to set custom packet config for %s", d.name);
            return result;
        }
        memcpy(d.savedNavConfig, bytes, 4);
        d.savedNavConfigMarker = kNavPacketCustom;
    }
    nav.config.packetType = config.packetType;
    nav.config.customConfig = config.customConfig;
    nav.config.dataRate = config.dataRate;
    return 1;
}

// ---- cameras

constexpr int kCameraHighSpeed = 460800;
constexpr int kCameraOldImager = 10;        // firmware 100-103
constexpr int kCameraSmallImager = 20;      // 640 x 480
constexpr int kCameraBuildAddress = 6;
constexpr int kCameraImagerAddress = 7;
constexpr int kNoHighSpeedStation = 22;

void cameraSize(CamBlock& c, bool large) {
    c.width = large ? 1280 : 640;
    c.height = large ? 1024 : 480;
}

// The port takes 460800 baud and its own speed again: the camera may send images that fast.
int probeHighSpeed(SerDevice& d) {
    SerPort& port = *d.port;
    const int own = port.speed;
    const bool taken = serSetPortSpeed(&port, kCameraHighSpeed) == 1;
    if (serSetPortSpeed(&port, own) != 1) {
        serRecordError("Failed to restore port speed for %s", d.name);
        return 0;
    }
    d.setup.camera.highSpeed = taken ? 1 : 0;
    return 1;
}

// ---- beacon hubs

constexpr int kRev1Limit = 1000;                  // numbers below: first-revision beacons
constexpr int kIndexedLimit = 10000;              // 1000-10000: index numbers of type-15 hubs
constexpr int kIndexesPerHub = 32;
constexpr int kIndexesPerCommand = 4;
constexpr int kMaskBytes = 3;
constexpr unsigned char kRev1Marker = 0x80;
constexpr double kBeaconTimeout = 0.003;
constexpr double kQueryTimeout = 0.05;
constexpr double kIdentifyWait = 0.005;
constexpr double kPollPause = 0.001;
constexpr int kTypeMaskHub = 9;
constexpr int kTypeIndexHub = 15;
SerDeviceList& hubs() { return serLists[SER_LIST_HUB]; }

int hubCount() { return std::clamp(hubs().deviceCount, 0, SER_MAX_HANDLES); }

SerDevice* hubAt(int i) {
    SerDevice* d = hubs().devices[i];
    return d && d->port ? d : nullptr;
}

bool portInRange(int index) {
    return index >= serDriver.firstPort && index <= serDriver.lastPort && index >= 0 &&
           index < SER_PORT_COUNT;
}

// Numbers of type-9 hubs are relative to the one hub beside a single-channel radio link, else
// to the first port of the range.
bool hubRelative() {
    return (hubs().flags & HUB_CLASS_RELATIVE) && hubCount() == 1 && !serDriver.embedded;
}

int numberOffset() {
    if (hubRelative()) {
        const SerDevice* only = hubAt(0);
        if (only) return only->port->index * 10000 + only->address * 100;
    }
    return serDriver.firstPort * 10000;
}

SerDevice* findHub(int portIndex, int address, int type, int features) {
    if (!portInRange(portIndex)) return nullptr;
    for (int i = 0; i < hubCount(); ++i) {
        SerDevice* d = hubAt(i);
        if (d && d->port->index == portIndex && d->address == address && d->type == type &&
            (d->setup.hub.features & features) == features)
            return d;
    }
    return nullptr;
}

SerDevice* findIndexHub(int number) {
    const int portIndex = number / 1000 + serDriver.firstPort - 1;
    if (!portInRange(portIndex)) return nullptr;
    for (int i = 0; i < hubCount(); ++i) {
        SerDevice* d = hubAt(i);
        if (d && d->port->index == portIndex && d->type == kTypeIndexHub) return d;
    }
    return nullptr;
}

// The type-9 hub of a number above 10000 and the bit of its beacon.
SerDevice* findMaskHub(int number, unsigned char* mask) {
    if (number > INT32_MAX - numberOffset()) return nullptr;
    int port = 0, hub = 0, group = 0, unit = 0;
    ursDecomposeBeaconID(number + numberOffset(), mask, &port, &hub, &group, &unit);
    if (port < 1 || port > serDriver.lastPort + 1 || hub < 1 || hub > 5 || group < 1 ||
        group > 7 || unit < 1 || unit > 3)
        return nullptr;
    return findHub(port - 1, hub - 1, kTypeMaskHub, HUB_FEATURE_MASKS);
}

// What one hub is to be sent.
struct HubEntry {
    SerDevice* hub;
    unsigned char bytes[kIndexesPerHub];   // index bytes, or the mask, or the first-revision number
    int count;                             // bytes in use
    int sent;                              // bytes already taken by the hub
    bool indexes;                          // index bytes, four per command
    bool done;
};

struct BeaconPlan {
    HubEntry entries[SER_MAX_HANDLES];
    int count;
};

HubEntry* entryFor(BeaconPlan& plan, SerDevice* hub) {
    for (int i = 0; i < plan.count; ++i)
        if (plan.entries[i].hub == hub) return &plan.entries[i];
    if (plan.count >= SER_MAX_HANDLES) return nullptr;
    HubEntry& e = plan.entries[plan.count++];
    e = HubEntry{};
    e.hub = hub;
    return &e;
}

// The next command of an entry: four index bytes, or the three mask or first-revision bytes.
int nextCommand(const HubEntry& e, unsigned char* command) {
    command[0] = SDP_CMD_CLASS;
    if (e.indexes) {
        for (int i = 0; i < kIndexesPerCommand; ++i)
            command[1 + i] = e.sent + i < e.count ? e.bytes[e.sent + i] : 0;
        return 1 + kIndexesPerCommand;
    }
    memcpy(command + 1, e.bytes, kMaskBytes);
    return 1 + kMaskBytes;
}

int takenPerCommand(const HubEntry& e) { return e.indexes ? kIndexesPerCommand : kMaskBytes; }

// Collects the replies of the commands sent in one round (report flag off).
void collectReplies(HubEntry* const* sent, int n, bool* good) {
    const int report = serTransport.report;
    serTransport.report = 0;
    for (int i = 0; i < n; ++i) good[i] = false;
    bool waiting = true;
    int results[SER_PORT_COUNT] = {};
    for (int i = 0; i < n; ++i) results[i] = SDP_PENDING;
    while (waiting) {
        waiting = false;
        for (int i = 0; i < n; ++i) {
            if (results[i] != SDP_PENDING) continue;
            results[i] = serGetReply(sent[i]->hub, nullptr);
            if (results[i] == SDP_PENDING) waiting = true;
        }
        if (waiting) iDelay(kPollPause);
    }
    for (int i = 0; i < n; ++i) good[i] = results[i] == 1;
    serTransport.report = report;
}

// A failed command: false once the hub has failed too often (its entry is then given up).
bool countFailure(HubEntry& e) {
    SerDevice& d = *e.hub;
    ++d.transactions;
    if (++d.failures <= serFailureThreshold(&d)) return true;
    if (!d.framing) serRecordError("Device communication error for %s", d.name);
    d.failures = 0;
    d.transactions = 0;
    e.done = true;
    return false;
}

// Sends every entry, one hub per port at a time, until each is done or failed too often.
int sendPlan(BeaconPlan& plan) {
    int result = 1;
    for (;;) {
        HubEntry* sent[SER_PORT_COUNT];
        int n = 0;
        bool portBusy[SER_PORT_COUNT] = {};
        for (int i = 0; i < plan.count; ++i) {
            HubEntry& e = plan.entries[i];
            if (e.done) continue;
            const int port = e.hub->port->index;
            if (port < 0 || port >= SER_PORT_COUNT) {
                e.done = true;
                continue;
            }
            if (portBusy[port]) continue;
            portBusy[port] = true;
            unsigned char command[1 + kIndexesPerCommand];
            const int length = nextCommand(e, command);
            if (serSendCommand(e.hub, command, length, 0, kBeaconTimeout) == 1) {
                sent[n++] = &e;
            } else if (!countFailure(e)) {
                result = 0;
            }
        }
        if (n == 0) {
            bool left = false;
            for (int i = 0; i < plan.count; ++i) left = left || !plan.entries[i].done;
            if (!left) return result;
            continue;
        }
        bool good[SER_PORT_COUNT];
        collectReplies(sent, n, good);
        for (int i = 0; i < n; ++i) {
            HubEntry& e = *sent[i];
            if (!good[i]) {
                if (!countFailure(e)) result = 0;
                continue;
            }
            ++e.hub->transactions;
            e.sent += takenPerCommand(e);
            if (e.sent >= e.count) e.done = true;
        }
    }
}

int setRev1Beacon(int number) {
    if (hubs().flags & HUB_CLASS_REPORTED) {
        serRecordError("Rev 1 beacon %d can't be used with newer beacons", number);
        return 0;
    }
    static BeaconPlan plan;
    plan.count = 0;
    for (int i = 0; i < hubCount(); ++i) {
        SerDevice* d = hubAt(i);
        if (!d || !(d->setup.hub.features & HUB_FEATURE_REV1)) continue;
        HubEntry* e = entryFor(plan, d);
        if (!e) break;
        e->bytes[0] = static_cast<unsigned char>(number);
        e->bytes[1] = static_cast<unsigned char>(number >> 8);
        e->bytes[2] = kRev1Marker;
        e->count = kMaskBytes;
    }
    return sendPlan(plan);
}

// The beacon numbers of a mask hub (or a query reply), offset as the caller numbers them.
void appendMaskNumbers(const SerDevice& hub, const unsigned char* mask, int* total, int* written,
                       int* numbers) {
    int found[21];
    int n = 0;
    ursComposeBeaconId(mask, hub.port->index + 1, hub.address + 1, &n, found);
    const int offset = numberOffset();
    for (int i = 0; i < n; ++i) {
        ++*total;
        if (*written < SER_MAX_BEACONS) numbers[(*written)++] = found[i] - offset;
    }
}


// One hub's beacons for a listing: 1, or the failing read's result with the error text.
using HubLister = int (*)(SerDevice& hub, int* total, int* written, int* numbers);

int listHub(SerDevice& d, int* total, int* written, int* numbers) {
    if (d.type == kTypeIndexHub) {
        unsigned char beacons = 0;
        int result = serGetMem(&d, SDP_MEM_BEACONS, 1, &beacons);
        if (result != 1) {
            serRecordError("Failed to get beacon count for %s", d.name);
            return result;
        }
        const int base = (d.port->index - serDriver.firstPort + 1) * 1000;
        for (int k = 1; k <= beacons; ++k, ++*total)
            if (*written < SER_MAX_BEACONS) numbers[(*written)++] = base + k;
        return 1;
    }
    unsigned char mask[kMaskBytes] = {};
    int result = serGetMem(&d, SDP_MEM_BEACONS, kMaskBytes, mask);
    if (result != 1) {
        serRecordError("Failed to get beacon status for %s", d.name);
        return result;
    }
    appendMaskNumbers(d, mask, total, written, numbers);
    return 1;
}

int queryHub(SerDevice& d, int* total, int* written, int* numbers) {
    if (!(d.setup.hub.features & HUB_FEATURE_QUERY)) return 1;
    const unsigned char command = SDP_CMD_READ_RECEIVER;
    unsigned char mask[kMaskBytes] = {};
    int result = serTransact(&d, &command, 1, mask, kMaskBytes, kQueryTimeout);
    if (result != 1) {
        serRecordError("Beacon query failed for %s", d.name);
        return result;
    }
    appendMaskNumbers(d, mask, total, written, numbers);
    return 1;
}

// At most SER_MAX_BEACONS numbers are written; the count says how many were.
int listBeacons(int* count, int* numbers, HubLister lister) {
    serClearErrors();
    if (!count || !numbers) {
        serRecordError("Null beacon list");
        return 0;
    }
    if (hubCount() <= 0) {
        *count = -1;
        return 1;
    }
    int total = 0, written = 0;
    for (int i = 0; i < hubCount(); ++i) {
        SerDevice* d = hubAt(i);
        if (!d) continue;
        int result = lister(*d, &total, &written, numbers);
        if (result != 1) {
            *count = written;
            return result;
        }
    }
    if (total > written) serRecordError("Illegal beacon count %d", total);
    *count = written;
    return 1;
}

}  // namespace

extern "C" {

void serDefaultReceiverTiming(const SerDevice* device, UrsTimingRecord* timing) {
    if (!timing) return;
    memset(timing, 0, sizeof *timing);
    if (device) timing->identity = device->info.identity;
    timing->microphones[0].used = 1;
    timing->microphones[1].used = 1;
    timing->clock = kDefaultClock;
    timing->tick = kDefaultTick;
    timing->delay = kDefaultDelay;
    timing->startCorrection = kDefaultStartCorrection;
    timing->endCorrection = kDefaultEndCorrection;
}

void serComputeReceiveWindow(const UrsWindowParams* p, double start, double length,
                             UrsWindow* window) {
    if (!p || !window) return;
    const double tick = p->tick;
    int d, e, f;
    if (!p->push) {
        d = ticks(kShortWindow, tick);
        e = std::min(d, kByteLimit);
        f = kByteLimit;
    } else if (length > kShortWindow) {
        d = ticks((p->samplesPerPeriod - 1) * p->period, tick);
        e = std::min(d, kByteLimit);
        f = p->longLengthLimit;
    } else {
        d = kShortPushEnd;
        e = kShortPushStart;
        f = ticks(0.5 * p->period, tick);
    }
    if (p->push) window->beyondPeriod = length > p->period;
    const int a = ticks(p->delay + start + p->startCorrection, tick);
    const int b = ticks(p->delay + start + length + p->endCorrection, tick);
    int first = std::max(std::min(a, e), 0);
    int end = std::min(d, b - a + first);
    if (window->set) {
        first = std::min(first, window->start);
        end = std::max(end, window->start + window->length);
    }
    window->start = std::clamp(first, 0, kByteLimit);
    window->length = std::clamp(std::min(end - first, f), 0, kByteLimit);
    window->set = 1;
}

int serSetBeacons(int count, const int* numbers) {
    if (count == 0) return 1;
    if (hubCount() <= 0) {
        serRecordError("No %s available", hubs().name);
        return 0;
    }
    if (count < 0 || count > SER_MAX_BEACONS || !numbers) {
        serRecordError("Illegal beacon count %d", count);
        return 0;
    }
    if (count == 1 && numbers[0] < kRev1Limit) return setRev1Beacon(numbers[0]);

    static BeaconPlan plan;
    plan.count = 0;
    for (int i = 0; i < count; ++i) {
        const int number = numbers[i];
        if (number < kRev1Limit) {
            serRecordError("Beacon %d must be used alone", number);
            return 0;
        }
        if (number <= kIndexedLimit) {
            SerDevice* hub = findIndexHub(number);
            if (!hub) continue;
            HubEntry* e = entryFor(plan, hub);
            if (!e) continue;
            if (e->count >= kIndexesPerHub) {
                serRecordError("Too many beacons requested");
                return 0;
            }
            e->indexes = true;
            e->bytes[e->count++] = static_cast<unsigned char>(number % 1000);
            continue;
        }
        unsigned char mask[kMaskBytes];
        SerDevice* hub = findMaskHub(number, mask);
        if (!hub) continue;
        HubEntry* e = entryFor(plan, hub);
        if (!e) continue;
        for (int b = 0; b < kMaskBytes; ++b) e->bytes[b] |= mask[b];
        e->count = kMaskBytes;
    }
    return sendPlan(plan);
}

int serHubIdentify(int beacon, int mode) {
    serClearErrors();
    if (hubCount() <= 0) {
        serRecordError("No %s available", hubs().name);
        return 0;
    }
    if (beacon == -1) {
        const unsigned char value = static_cast<unsigned char>(mode);
        for (int i = 0; i < hubCount(); ++i) {
            SerDevice* d = hubAt(i);
            if (!d) continue;
            int result = serSetMem(d, SDP_MEM_CONTROL, 1, &value);
            if (result != 1) {
                serRecordError("Failed to set beacon LED mode for %s", d->name);
                return result;
            }
        }
        return 1;
    }
    if (mode == 0) return 1;
    const SerDevice* hub = nullptr;
    if (beacon >= kRev1Limit) {
        unsigned char mask[kMaskBytes];
        hub = beacon <= kIndexedLimit ? findIndexHub(beacon) : findMaskHub(beacon, mask);
        if (!hub) {
            serRecordError("Beacon %d not found", beacon);
            return 0;
        }
    }
    if (serSetBeacons(1, &beacon) != 1) {
        serRecordError("Failed to set beacon ID for %s", hub ? hub->name : hubs().name);
        return 0;
    }
    if (serSetTrigger(-1, 1) != 1) {
        serRecordError("Error triggering beacon hubs");
        return 0;
    }
    iDelay(kIdentifyWait);
    return 1;
}

int serHubListBeacons(int* count, int* numbers) { return listBeacons(count, numbers, listHub); }

int serHubQueryBeacons(int* count, int* numbers) { return listBeacons(count, numbers, queryHub); }

int serHubSetConfig(SerHandle* handle, const HubConfig* config) {
    if (!serCheckEntry(handle, SER_KIND_BIT(SER_KIND_HUB), 1,
                       "Can't set beacon hub config with supplied handle", 0))
        return 0;
    if (!config) {
        serRecordError("Null beacon hub config");
        return 0;
    }
    if (!handle && hubCount() <= 0) {
        serRecordError("No devices available");
        serRecordError("Failed to get beacon hub device list");
        return 0;
    }
    const int n = handle ? 1 : hubCount();
    for (int i = 0; i < n; ++i) {
        SerDevice* d = handle ? handle->device : hubAt(i);
        if (!d || !d->port) continue;
        const unsigned char chirp[2] = {static_cast<unsigned char>(config->chirpPattern),
                                        static_cast<unsigned char>(config->chirpPattern >> 8)};
        const unsigned char volume = static_cast<unsigned char>(config->volume);
        const unsigned char timer = static_cast<unsigned char>(config->beaconTimer);
        int result = serSetMem(d, SDP_MEM_BAUD_DIVIDER, 2, chirp);
        if (result != 1) {
            serRecordError("Failed to set beacon chirp pattern for %s", d->name);
            return result;
        }
        result = serSetMem(d, SDP_MEM_HUB_VOLUME, 1, &volume);
        if (result != 1) {
            serRecordError("Failed to set beacon volume for %s", d->name);
            return result;
        }
        result = serSetMem(d, SDP_MEM_HUB_TIMER, 1, &timer);
        if (result != 1) {
            serRecordError("Failed to set beacon timer for %s", d->name);
            return result;
        }
    }
    return 1;
}

int serSetupImu(SerDevice* device, const DeviceInfo* config, const int* items, int count) {
    if (!device || !device->port) return noDevice();
    SerDevice& d = *device;
    ImuInfo info;
    if (config) {
        memcpy(&info, config, sizeof info);
    } else {
        memset(&info, 0, sizeof info);
        info.timing[0] = kDefaultTimingValues[0];
        info.timing[1] = kDefaultTimingValues[1];
    }
    info.identity = d.info.identity;
    memcpy(&d.info, &info, sizeof info);

    int list[SER_MAX_MAP_ITEMS + 1];
    int n = 0;
    unsigned char select = 0;
    if (!imuItems(d, items, count, list, &n, &select)) return 0;
    if (d.firmware >= 42 && d.firmware <= 43 && d.stationType >= 60 && d.stationType <= 61)
        select = static_cast<unsigned char>(select & ~kSelectDropped);
    SerImuSample& s = d.sample;
    s.channelSelect = select;
    s.flags = flagsOf(static_cast<unsigned char>(select & ~kSelectTime));
    s.scale = info.temperatureScale;
    s.offset = info.temperatureOffset;
    buildSampleMap(d, list, n, select);

    bool failed = false;
    imuWrite(d, SDP_MEM_CHANNEL_SELECT, select, "Failed to set channel select for %s", &failed);
    d.savedChannelSelect = select;
    imuWrite(d, SDP_MEM_READ_PERIOD, 0, "Failed to set read period for %s", &failed);
    d.savedReadPeriod = 0;
    d.outputMode = SER_MODE_PULL;

    int control = radioDevice(d) ? kControlRadio : 0;
    if (d.framing == kReceiverFraming &&
        ((d.type == kMiniTracker && d.firmware > 47) || d.stationType == 62)) {
        control |= kControlCrc;
        d.crc = 1;
    }
    if (writeControl(d, control) != 1) {
        serRecordError("Failed to set control register for %s", d.name);
        if (!d.framing) failed = true;
    }

    if (info.sampleCount > 0) {
        imuWrite(d, SDP_MEM_SAMPLE_COUNT, info.sampleCount, "Failed to set sample count for %s", &failed);
        s.sampleCount = info.sampleCount;
    } else if (!s.restoredFromCache) {
        unsigned char samples = 0;
        int result = serGetMem(&d, SDP_MEM_SAMPLE_COUNT, 1, &samples);
        if (result != 1) {
            serRecordError("Failed to get sample count for %s", d.name);
            return 0;
        }
        s.sampleCount = samples;
    }
    d.savedSampleCount = static_cast<unsigned char>(s.sampleCount);

    if (d.type == kMiniTracker) {
        uint32_t& mini = serLists[SER_LIST_MINI].flags;
        if (d.firmware < 39) mini |= kMiniOldFirmware;
        if (d.framing == kGroupFraming && d.firmware < 71) mini |= kMiniGroupFirmware;
        mini |= static_cast<uint32_t>(d.framing);
        if (d.port->kind == 1) serLists[SER_LIST_IMU].flags |= kImuPortKindOne;
    }
    return failed ? 0 : 1;
}

int serSetupReceiver(SerDevice* device, int receiver, const UrsTimingRecord* timing,
                     const int* items, int count) {
    if (!device) return noDevice();
    if (receiver != 1 && receiver != 2) {
        serRecordError("Illegal receiver number %d for %s", receiver, device->name);
        return 0;
    }
    if (timing && (!positiveFinite(timing->clock) || !positiveFinite(timing->tick))) {
        serRecordError("Invalid timing record for %s", device->name);
        return 0;
    }
    SerReceiver& r = device->setup.receivers[receiver - 1];
    if (timing)
        r.timing = *timing;
    else
        serDefaultReceiverTiming(device, &r.timing);
    r.timing.identity = device->info.identity;
    r.timing.delay = adjustedDelay(*device, r.timing.delay);
    r.window = UrsWindow{};
    const int* list = items ? items : kDefaultReceiverItems;
    const int n = items ? count : 2;
    if (n < 0 || !serMapBuild(device, &r.map, SER_MAP_DATA, list, n, 0)) {
        if (n < 0) serRecordError("Failed to set up map info for %s", device->name);
        serMapClear(&r.map);
        return 0;
    }
    retargetReceiverMap(r, offsetof(SerDevice, setup.receivers) + (receiver - 1) * sizeof(SerReceiver));
    return 1;
}

int serSetupNav(SerDevice* device, const NavBlock* config) {
    if (!device || !device->port) return noDevice();
    SerNav& nav = device->setup.nav;
    const bool imu = device->type == kNavImu;
    takeBlock(nav.config, config, *device, [imu](NavBlock& b) {
        b.dataRate = kNavDefaultRate;
        b.packetType = imu ? kNavPacketCustom : kNavPacketPlain;
        if (imu) b.customConfig = kNavDefaultCustom;
    });
    device->outputMode = SER_MODE_ASYNC_PUSH;
    unsigned char baud = 0, r17 = 0, r19 = 0;
    int result = serGetMem(device, SDP_MEM_HUB_VOLUME, 1, &baud);
    if (result == 1) result = serGetMem(device, kNavRegister17, 1, &r17);
    if (result == 1) result = serGetMem(device, kNavRegister19, 1, &r19);
    if (result != 1) {
        serRecordError("Failed to get register for %s", device->name);
        return result;
    }
    nav.config.baudCode = baud;
    device->savedNavPacket[kNavRegister17 - SDP_MEM_NAV_REGISTERS] = r17;
    device->savedNavPacket[kNavRegister19 - SDP_MEM_NAV_REGISTERS] = r19;
    const NavConfig packet = {nav.config.packetType, nav.config.customConfig, nav.config.dataRate};
    return applyNavPacket(*device, packet);
}

int serSetNavPacketConfig(SerDevice* device, const NavConfig* config) {
    if (device) {
        if (!device->port) return 0;
        if (!config) {
            serRecordError("Unsupported packet config for %s", device->name);
            return 0;
        }
        return applyNavPacket(*device, *config);
    }
    SerDeviceList& list = serLists[SER_LIST_NAV];
    const int n = std::clamp(list.deviceCount, 0, SER_MAX_HANDLES);
    if (n == 0) {
        serRecordError("Failed to get VSDP device list");
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        SerDevice* d = list.devices[i];
        if (!d) continue;
        int result = serSetNavPacketConfig(d, config);
        if (result != 1) return result;
    }
    return 1;
}

int serSetupCamera(SerDevice* device, const CamBlock* config, const int* items, int count) {
    if (!device || !device->port) return noDevice();
    SerCamera& cam = device->setup.camera;
    const bool large = device->firmware > 99;
    takeBlock(cam.config, config, *device, [large](CamBlock& b) { cameraSize(b, large); });
    cam.highSpeed = 0;
    if (items) {
        if (count < 0 || !serMapBuild(device, &device->maps.camera, SER_MAP_CAMERA, items, count, 0)) {
            if (count < 0) serRecordError("Failed to set up map info for %s", device->name);
            serMapClear(&device->maps.camera);
            return 0;
        }
    } else {
        serMapCameraDefault(&device->maps.camera, device->firmware);
    }
    device->outputMode = SER_MODE_ASYNC_PUSH;
    int result = writeControl(*device, 0);
    if (result != 1) {
        serRecordError("Failed to set control register for %s", device->name);
        return result;
    }
    if (device->firmware <= 99) return 1;
    if (device->stationType != kNoHighSpeedStation && !probeHighSpeed(*device)) return 0;
    unsigned char byte = 0;
    result = serGetMem(device, kCameraBuildAddress, 1, &byte);
    if (result != 1) {
        serRecordError("Failed to get build number for %s", device->name);
        return result;
    }
    cam.config.build = byte;
    if (device->firmware > 103) {
        result = serGetMem(device, kCameraImagerAddress, 1, &byte);
        if (result != 1) {
            serRecordError("Failed to get imager type for %s", device->name);
            return result;
        }
        cam.config.imager = byte;
        if (byte == kCameraSmallImager) cameraSize(cam.config, false);
    } else {
        cam.config.imager = kCameraOldImager;
    }
    return 1;
}

int serSetupPsec(SerDevice* device, const PsecBlock* config) {
    if (!device || !device->port) return noDevice();
    SerPsec& psec = device->setup.psec;
    takeBlock(psec.config, config, *device, [](PsecBlock& b) {
        b.mode = kPsecDuplex;
        b.state = -1;
        b.polarity = 1;
    });
    psec.acksOff = 0;
    if (psec.config.mode == kPsecDuplex) {
        int result = writeControl(*device, 0);
        if (result != 1) {
            serRecordError("Failed to set control register for %s", device->name);
            return result;
        }
    } else {
        psec.acksOff = 1;
    }
    return setPsecState(*device, 0);
}

int serSetPsecState(SerHandle* handle, uint32_t state) {
    if (!serCheckEntry(handle, SER_KIND_BIT(SER_KIND_PSEC), 1,
                       "Can't set PSEC state with supplied handle", 0))
        return 0;
    if (handle) return handle->device && handle->device->port ? setPsecState(*handle->device, state) : 0;
    SerDeviceList& list = serLists[SER_LIST_PSEC];
    const int n = std::clamp(list.handleCount, 0, SER_MAX_HANDLES);
    if (n == 0) {
        serRecordError("No devices available");
        serRecordError("Failed to get device list for %s", list.name);
        return 0;
    }
    int result = 1;
    for (int i = 0; i < n; ++i) {
        SerDevice* d = list.handles[i].device;
        if (!d || !d->port) continue;
        int one = setPsecState(*d, state);
        if (one != 1 && result == 1) result = one;
    }
    return result;
}

int serSetupJoystick(SerDevice* device, const JoyBlock* joystick, int* inputs) {
    if (inputs) *inputs = 0;
    if (!device) return noDevice();
    if (!joystick) return 1;
    // The three words sum to 0 (16-bit): the descriptor declares no joystick.
    if (static_cast<uint16_t>(joystick->inputMask + joystick->aux[0] + joystick->aux[1]) == 0) return 1;
    SerJoystick& joy = device->setup.joystick;
    joy.config = *joystick;
    joy.config.identity = device->info.identity;
    if (!addHandle(SER_LIST_JOYSTICK, device, SER_KIND_JOYSTICK, 0)) return 0;
    if (inputs) *inputs = joystick->inputMask + joystick->aux[0];
    SerDeviceList& flags = serLists[device->type == kMiniTracker ? SER_LIST_MINI : SER_LIST_IMU];
    if (joystick->inputMask || joystick->aux[0]) flags.flags |= kJoystickInputsFlag;
    if (joystick->aux[1]) flags.flags |= kJoystickAuxFlag;
    if (device->type == SER_KIND_TQ4) {
        device->savedNavPacket[kNavRegister17 - SDP_MEM_NAV_REGISTERS] |= kJoystickEnableBit;
        device->savedNavPacket[kNavRegister19 - SDP_MEM_NAV_REGISTERS] = kJoystickRegister19;
        int result = writeByte(*device, kNavRegister17,
                               device->savedNavPacket[kNavRegister17 - SDP_MEM_NAV_REGISTERS]);
        if (result == 1) result = writeByte(*device, kNavRegister19, kJoystickRegister19);
        if (result != 1) {
            serRecordError("Failed to set register for %s", device->name);
            return result;
        }
    }
    return 1;
}

int serSetReceiveWindow(SerHandle* handle, double start, double length) {
    if (!serCheckEntry(handle, SER_KIND_BIT(SER_KIND_URM) | SER_KIND_BIT(SER_KIND_SURM), 1,
                       "Can't set window for URM with supplied handle", 0))
        return 0;
    if (handle) {
        if (!handle->device) return 0;
        setWindow(*handle, start, length);
        return 1;
    }
    SerDeviceList& list = serLists[SER_LIST_URS];
    const int count = std::min(list.handleCount, SER_MAX_HANDLES);
    if (count <= 0) {
        serRecordError("No devices available");
        serRecordError("Failed to get device list for %s", list.name);
        return 0;
    }
    for (int i = 0; i < count; ++i)
        if (list.handles[i].device) setWindow(list.handles[i], start, length);
    return 1;
}

}  // extern "C"
