// Device probing and registration.
#include "driver/probe.h"

#include "base/serial.h"
#include "base/text.h"
#include "base/timebase.h"
#include "base/utils.h"
#include "driver/data_files.h"
#include "driver/error_text.h"
#include "driver/framing.h"
#include "driver/memory.h"
#include "driver/output_modes.h"
#include "driver/push.h"

#include <stdlib.h>
#include <string.h>

namespace {


constexpr double kPingTimeout = 0.02;
constexpr double kNvramTimeout = 0.05;
constexpr double kReceiverSearch = 10.0;     // seconds a receiver's remote is looked for
constexpr int kReceiverRun = 20;             // matching replies that find it
// Shorter gaps do not count against the link: a run survives up to 30 failures in a row, and one
// good reply sets the failure count back to 0.
constexpr int kReceiverFailureRun = 31;      // failures in a row that restart the run
constexpr int kPingAttempts = 3;
constexpr int kExtraAttempts = 2;            // after push output was stopped
constexpr int kPortStatusError = 3;          // SerPortStatus: error using port
// Memory size codes count units of 64 bytes: 32 means 2048 bytes and 16 means 1024.
constexpr int kLargeNvramCode = 32;
constexpr int kSmallNvramCode = 16;
constexpr int kLastSmallFirmware = 45;
constexpr int kNvramProbeAddress = 1024;
constexpr int kMaxCacheFiles = 256;
// The size code is a single byte, so 255 units of 64 bytes, 16320, is the upper limit.
constexpr uint32_t kLargestNvram = 255 * 64;

struct TypeClass {
    int type;
    const char* tag;
};
constexpr TypeClass kTags[] = {{1, "IMU"},  {2, "URM"},   {4, "SURM"}, {9, "HUB"},  {12, "CVX"},
                               {14, "RFRX"}, {15, "HUB"},  {16, "RFTX"}, {18, "CAM"}, {19, "PSEC"},
                               {20, "TDEL"}, {21, "DIO"},  {22, "NAV"},  {23, "TQ4"}};

const char* tagOf(int type) {
    for (const TypeClass& t : kTags)
        if (t.type == type) return t.tag;
    return "UNK";
}

// Where a device of a type is registered: the list that holds the device, the list and kind of
// its handle, and an optional extra handle of kind 7 in the generic list that comes first.
struct Registration {
    // The device list and the handle list can differ: a transmitter stands in the link list, but
    // its handle is in the generic list.
    int deviceList;
    int handleList;
    int kind;
    bool stationHandle;
};

Registration registrationOf(int type) {
    switch (type) {
    case 1: return {SER_LIST_IMU, SER_LIST_IMU, SER_KIND_IMU, true};
    case 2: return {SER_LIST_URS, SER_LIST_URS, SER_KIND_URM, false};
    case 4: return {SER_LIST_URS, SER_LIST_URS, SER_KIND_SURM, false};
    case 9:
    case 15: return {SER_LIST_HUB, SER_LIST_HUB, SER_KIND_HUB, false};
    // Counted as a mini tracker but given its handle in the IMU list, so callers reach it like any
    // other IMU.
    case 12: return {SER_LIST_MINI, SER_LIST_IMU, SER_KIND_IMU, true};
    case 14:
    case 16: return {SER_LIST_LINK, SER_LIST_GENERIC, type, false};
    case 18: return {SER_LIST_CAMERA, SER_LIST_CAMERA, SER_KIND_CAMERA, false};
    case 19: return {SER_LIST_PSEC, SER_LIST_PSEC, SER_KIND_PSEC, false};
    case 20:
    case 21: return {SER_LIST_GENERIC, SER_LIST_GENERIC, type, false};
    case 22:
    case 23: return {SER_LIST_NAV, SER_LIST_NAV, type, true};
    // A type without a case of its own still gets a handle, in the generic list.
    default: return {SER_LIST_GENERIC, SER_LIST_GENERIC, SER_KIND_UNLISTED, false};
    }
}

// Port number within the range, counted from 0 (negative ports wrap round behind the range).
int rangeIndex(int port) {
    int index = port - serDriver.firstPort;
    return index < 0 ? port + serDriver.lastPort + 1 : index;
}

void nameDevice(SerDevice& d, const char* tag) {
    // Ports are counted from 1 in names: a type 1 device at address 3 on the first port of the
    // range is called "IMU1-3".
    textFormat(d.name, "%s%d-%d", tag, d.port->index - serDriver.firstPort + 1, d.address);
}

// The next free record, cleared and named as unknown; NULL with "Too many devices".
SerDevice* newRecord(int port, int address, int framing) {
    // Records are taken from the end of the array, and giveBack returns only the last one. A
    // record must therefore be given back before another is taken.
    if (serDeviceCount >= SER_MAX_DEVICES) {
        serRecordError("Too many devices");
        return nullptr;
    }
    SerDevice& d = serDevices[serDeviceCount++];
    memset(&d, 0, sizeof d);
    d.port = &serPorts[port];
    d.address = address;
    d.framing = framing;
    // -1 means not known yet; the identity below starts the same way and is completed by
    // finishIdentity.
    d.firmware = -1;
    d.quality = -1;
    // These pointers aim into the record itself, so copying a record to another place means
    // setting them again.
    d.pullSlot = &d.pull[0];
    d.pushSlot = &d.push[0];
    d.outputMode = SER_MODE_PULL;
    nameDevice(d, "UNK");
    DeviceIdentity& id = d.info.identity;
    id.port = rangeIndex(port);
    id.address = address;
    id.type = 0;
    id.firmware = -1;
    return &d;
}

void giveBack() { serDeviceCount--; }

// Adding a device twice has no effect, which lets a re-scan register the same record again. A full
// list leaves the device out without an error text.
void addToList(SerDeviceList& list, SerDevice* d) {
    for (int i = 0; i < list.deviceCount; i++)
        if (list.devices[i] == d) return;
    if (list.deviceCount < SER_MAX_HANDLES) list.devices[list.deviceCount++] = d;
}

// A handle is identified by device, kind and subindex together, so one device can have several.
// When the list is full the error text is set, but registration goes on.
void addHandle(SerDeviceList& list, SerDevice* d, int kind, int subIndex) {
    for (int i = 0; i < list.handleCount; i++) {
        const SerHandle& h = list.handles[i];
        if (h.device == d && h.kind == kind && h.subIndex == subIndex) return;
    }
    if (list.handleCount >= SER_MAX_HANDLES) {
        serRecordError("No handles available for %s", list.name);
        return;
    }
    SerHandle& h = list.handles[list.handleCount++];
    memset(&h, 0, sizeof h);
    h.magic = SER_HANDLE_MAGIC;
    h.kind = kind;
    h.device = d;
    h.subIndex = subIndex;
    h.word = -1;
}

// Needs the final record and its type: the name, lists and handles all follow from them, and lists
// and handles store the record's address.
void registerDevice(SerDevice* d) {
    const Registration r = registrationOf(d->type);
    nameDevice(*d, tagOf(d->type));
    if (r.stationHandle) addHandle(serLists[SER_LIST_GENERIC], d, SER_KIND_STATION, 0);
    // Type 12 is entered in two lists; its list pointer names the IMU list, while the line below
    // adds it to the mini-tracker list as well.
    if (d->type == 12) addToList(serLists[SER_LIST_IMU], d);
    addToList(serLists[r.deviceList], d);
    d->list = d->type == 12 ? &serLists[SER_LIST_IMU] : &serLists[r.deviceList];
    // For type 4 the subindex follows from the address: even addresses give 1 and odd ones 2, so
    // address 4 is 1 and address 5 is 2.
    int subIndex = d->type == 4 ? (d->address & 1 ? 2 : 1) : 0;
    addHandle(serLists[r.handleList], d, r.kind, subIndex);
}

// A record of an earlier scan that the probed device refreshes (re-scan only): the same type at
// the same place, on plain framing, or behind a radio link with the same link id (transmitters
// by their link id alone).
SerDevice* earlierRecord(const SerDevice* d) {
    for (int i = 0; i < serDeviceCount; i++) {
        SerDevice& e = serDevices[i];
        // The probed device already occupies a record of its own in the array, so it has to skip
        // itself.
        if (&e == d || e.type != d->type || e.port != d->port || e.address != d->address) continue;
        if (e.framing == SER_FRAMING_PLAIN && d->framing == SER_FRAMING_PLAIN) return &e;
        if (e.linkId == d->linkId && (d->type == SER_KIND_RFTX || e.framing == d->framing)) return &e;
    }
    return nullptr;
}

// The caller must go on with the returned pointer, because the record passed in may have been
// given back.
SerDevice* refreshOrKeep(SerDevice* d) {
    if (!serDriver.rescan) return d;
    SerDevice* earlier = earlierRecord(d);
    if (!earlier) return d;
    SerDeviceList* list = earlier->list;
    // The new contents move into the old record, not the other way round, so that handles and
    // lists pointing at it stay valid. The copy brings slot pointers into the new record and an
    // empty list pointer; all three are put right afterwards.
    memcpy(earlier, d, sizeof *earlier);
    earlier->pullSlot = &earlier->pull[0];
    earlier->pushSlot = &earlier->push[0];
    earlier->list = list;
    giveBack();
    return earlier;
}

// The NOP is one byte and needs no data back. Any other command is sent with a zero second byte
// and must return one byte of data.
int ping(SerDevice* d, int command) {
    unsigned char bytes[2] = {static_cast<unsigned char>(command), 0};
    unsigned char reply[1];
    return command == SDP_CMD_NOP ? serTransact(d, bytes, 1, nullptr, 0, kPingTimeout)
                                  : serTransact(d, bytes, 2, reply, 1, kPingTimeout);
}

// A wireless receiver's remote: 20 good replies in a row that carry one link id.
bool reachReceiverRemote(SerDevice* d, int* pushSuspected) {
    const double until = iGetTime() + kReceiverSearch;
    int run = 0, failures = 0;
    uint16_t runId = 0;
    while (iGetTime() < until) {
        int result = ping(d, SDP_CMD_NOP);
        if (result == 1) {
            failures = 0;
            // A reply with another link id starts a new run at 1, so replies from two remotes in
            // turn never add up to 20.
            if (run == 0 || d->receivedLinkId != runId) {
                runId = d->receivedLinkId;
                run = 1;
            } else if (++run >= kReceiverRun) {
                d->linkId = runId;
                return true;
            }
            continue;
        }
        if (++failures >= kReceiverFailureRun) run = failures = 0;
        // Silence may come from a device that is still pushing. Push output is stopped once, and
        // the caller's flag is cleared so that later probes with the same flag do not stop it
        // again.
        if (result == 0 && pushSuspected && *pushSuspected) {
            *pushSuspected = 0;
            serStopPush(d->port, 1);
        }
    }
    return false;
}

bool reachGroupDevice(SerDevice* d, uint16_t linkId) {
    d->linkId = linkId;
    // The link id is given here, not learned as for a receiver's remote, so one answered memory
    // read out of three is enough.
    for (int i = 0; i < kPingAttempts; i++)
        if (ping(d, SDP_CMD_READ_MEMORY) == 1) return true;
    return false;
}

bool reachPlainDevice(SerDevice* d, int* pushSuspected) {
    int left = kPingAttempts;
    while (left-- > 0) {
        int result = ping(d, SDP_CMD_NOP);
        if (result == 1) return true;
        // Only a result of 0 is looked into further; other failures just use up an attempt.
        if (result != 0) continue;
        if (d->port->writeErrors) {
            d->port->status = kPortStatusError;
            continue;
        }
        if (pushSuspected && *pushSuspected) {
            *pushSuspected = 0;
            if (serStopPush(d->port, 1) != 1) return false;
            // Replaces the remaining count, so the device gets two more attempts after the stop
            // even if the silence came at the last regular one.
            left = kExtraAttempts;
        }
    }
    return false;
}

// The identity bytes of device memory; false when a read failed.
bool readIdentity(SerDevice* d) {
    bool ok = true;
    unsigned char b[2] = {};
    if (serGetMem(d, SDP_MEM_TYPE, 1, b) == 1) d->type = b[0];
    else ok = false;
    // These two types have a 16-bit firmware number, low byte first: bytes 0x02 and 0x01 give
    // 0x0102. Both reads must succeed for it to be stored.
    if (d->type == 22 || d->type == 23) {
        unsigned char lo = 0, hi = 0;
        bool read = serGetMem(d, SDP_MEM_FIRMWARE, 1, &lo) == 1 && serGetMem(d, SDP_MEM_FIRMWARE + 1, 1, &hi) == 1;
        if (read) d->firmware = lo | hi << 8;
        else ok = false;
    } else if (serGetMem(d, SDP_MEM_FIRMWARE, 1, b) == 1) {
        d->firmware = b[0];
    } else {
        ok = false;
    }
    int code = 0;
    if (serGetMem(d, SDP_MEM_NVRAM_SIZE, 1, b) == 1) code = b[0];
    else ok = false;
    // The early IMUs report 1024 bytes for 2048: the byte at 1024 tells.
    if (d->framing == SER_FRAMING_PLAIN && d->type == 1 && code == kSmallNvramCode &&
        d->firmware <= kLastSmallFirmware && d->port->kind != SERUTIL_KIND_BLUETOOTH) {
        // Asks for one byte at address 1024, sent as 0x00 0x04, which is the first address past a
        // 1024-byte memory. An answer therefore proves the larger size.
        unsigned char command[4] = {SDP_CMD_READ_NVRAM, kNvramProbeAddress & 0xFF, kNvramProbeAddress >> 8, 1};
        unsigned char value;
        int saved = serTransport.report;
        // A failure is a normal answer to this question, so error reporting is off for the one
        // transaction and restored afterwards.
        serTransport.report = 0;
        if (serTransact(d, command, 4, &value, 1, kNvramTimeout) == 1) code = kLargeNvramCode;
        serTransport.report = saved;
    }
    d->nvramSize = code * 64;
    return ok;
}

// Both numbers are in hexadecimal: port position 2 and address 10 give "rf2a.ini". Addresses stop
// at 15, so the last digit is the address and the digits before it are the port.
void cacheName(char (&name)[32], int portIndex, int address, const char* extension) {
    textFormat(name, "rf%x%x.%s", static_cast<unsigned>(portIndex), static_cast<unsigned>(address), extension);
}

// Applied to the record that is kept, after a refresh has replaced its contents.
void finishIdentity(SerDevice* d) {
    DeviceIdentity& id = d->info.identity;
    id.type = d->type;
    id.firmware = d->firmware;
    id.portKind = d->port->kind;
}

// The number in a cache file's name ("rf25.ini": 0x25), or -1.
long cacheNumber(const char* name) {
    if (!name || strncmp(name, "rf", 2) != 0) return -1;
    char* end = nullptr;
    unsigned long v = strtoul(name + 2, &end, 16);
    // A name without hexadecimal digits after "rf" is rejected. The upper limit keeps the value
    // positive as a long and as the int it is later cast to.
    if (end == name + 2 || v > 0xFFFFFFul) return -1;
    return static_cast<long>(v);
}

// The names of the cache files in the working folder ("rf*.ini"), taken before any is deleted.
int cacheFiles(char (*names)[64], int maximum) {
    int n = 0;
    void* find = fileFindOpen("rf*.ini");
    if (!find) return 0;
    do {
        const char* name = fileFindGetName(find);
        // Names beyond the maximum are passed over, but the search still runs to its end and is
        // closed.
        if (name && n < maximum) textCopy(names[n++], 64, name);
    } while (fileFindNext(find));
    fileFindClose(find);
    return n;
}

// 16 KB kept off the stack and shared by both removal functions, so they must not run at the same
// time.
char gCacheNames[kMaxCacheFiles][64];

}  // namespace

extern "C" {

// A new record is filled in step by step: reach the device, read its identity, merge with an
// earlier record, then register it. Until registration nothing else points at the record, so each
// failure can simply give it back.
SerDevice* serProbeDevice(int port, int address, int framing, uint16_t linkId, int* ok, int* pushSuspected) {
    if (ok) *ok = 0;
    // The port has to be checked before newRecord, which uses it as an index into serPorts.
    if (port < 0 || port >= SER_PORT_COUNT || address < 0 || address > 15) {
        serRecordError("Illegal probe address");
        return nullptr;
    }
    SerDevice* d = newRecord(port, address, framing);
    if (!d) return nullptr;

    // Most places may hold no device, so silence is not reported and the probes do their own
    // counting of attempts. Both settings are restored before the result is looked at, so no
    // return path leaves them switched off.
    const int savedReport = serTransport.report, savedRetries = serTransport.retries;
    serTransport.report = 0;
    serTransport.retries = 0;
    bool reached = framing == SER_FRAMING_RECEIVER ? reachReceiverRemote(d, pushSuspected)
                   : framing != SER_FRAMING_PLAIN  ? reachGroupDevice(d, linkId)
                                                   : reachPlainDevice(d, pushSuspected);
    serTransport.report = savedReport;
    serTransport.retries = savedRetries;
    if (!reached) {
        giveBack();
        return nullptr;
    }
    if (framing != SER_FRAMING_PLAIN) {
        d->quality = 100;
        d->linked = 1;
    }

    bool complete = readIdentity(d);
    if (!complete) {
        // Behind a radio link the device may answer pings yet fail a longer read; its cache file
        // then supplies type, firmware and memory size. A plain device has no such fallback and is
        // dropped.
        if (framing == SER_FRAMING_PLAIN || !serReadRfCache(d)) {
            giveBack();
            return nullptr;
        }
        complete = true;
    }
    // Must come before registration, or lists and handles would store the address of a record that
    // is then given back.
    d = refreshOrKeep(d);
    registerDevice(d);
    finishIdentity(d);
    if (ok) *ok = complete ? 1 : 0;
    return d;
}

// Creates a transmitter's record from the values passed in, without talking to it. Quality 0 and
// the unset linked mark tell it apart from a device that has been reached.
SerDevice* serAddLinkedDevice(uint16_t linkId, int port, int address, int firmware, int framing,
                              double timerResolution, double batteryScale) {
    if (port < 0 || port >= SER_PORT_COUNT || address < 0 || address > 15) {
        serRecordError("Illegal probe address");
        return nullptr;
    }
    SerDevice* d = newRecord(port, address, framing);
    if (!d) return nullptr;
    d->type = SER_KIND_RFTX;
    d->linkId = linkId;
    d->firmware = firmware & 0xFF;
    d->quality = 0;
    d->probe.timerResolution = timerResolution;
    d->probe.batteryScale = batteryScale;
    d->sample.restoredFromCache = 1;
    if (serDriver.rescan) {
        // Stops one short of the count, since the last record is the new one itself.
        for (int i = 0; i < serDeviceCount - 1; i++) {
            SerDevice& e = serDevices[i];
            // The framing is not compared: a transmitter is the same one if its link id, port and
            // address agree.
            if (e.type == d->type && e.port == d->port && e.address == address && e.linkId == linkId) {
                SerDeviceList* list = e.list;
                memcpy(&e, d, sizeof e);
                e.pullSlot = &e.pull[0];
                e.pushSlot = &e.push[0];
                e.list = list;
                giveBack();
                d = &e;
                break;
            }
        }
    }
    registerDevice(d);
    finishIdentity(d);
    return d;
}

int serUpdateLinkInfo(SerHandle* h) {
    if (!h) return SER_LINK_NO_DEVICES;
    SerLinkInfo li;
    memcpy(&li, h->area, sizeof li);    // keeps the transmit power and receive gain
    SerDevice* rx = h->device;
    SerDevice* tx = h->link.transmitter;
    // Assumes a complete link; the checks below replace this with what is missing.
    li.status = SER_LINK_COMPLETE;
    if (!rx && !tx) {
        li.status = SER_LINK_NO_DEVICES;
        memcpy(h->area, &li, sizeof li);
        return li.status;
    }
    // The receiver describes the link when there is one; the transmitter stands in only if it is
    // alone, which kindWord records as 2.
    SerDevice* d = rx ? rx : tx;
    // A group link is recognised by a receiver's radio type or by the framing, since a lone
    // transmitter has only its framing to tell.
    const int group = (d->type == SER_KIND_RFRX && (d->radio.type == 0x80 || d->radio.type == 0x90 ||
                                                    d->radio.type == 0xA0)) ||
                      d->framing == SER_FRAMING_GROUP1 || (d->framing & 0x1800) != 0;
    li.identity = d->info.identity;
    li.identity.kindWord = rx ? 1 : 2;
    li.radioType = d->radio.type;
    li.radioSync = d->link.syncMode;
    li.speedChanged = d->port ? d->port->rates.speedChanged : 0;
    // Defaults for values that have no source below: -1 is an unknown firmware, 0 no link id and
    // no battery data.
    li.txFirmware = -1;
    li.linked = 0;
    li.linkId = 0;
    li.batteryOffset = 0;
    li.batteryScale = 0;
    if (group) {
        li.slot = h->link.slot;
        li.channelSwitch = -1;
        li.radioChannel = h->link.channel;
        li.identity.quality = -1;
        if (tx) {
            li.txFirmware = tx->firmware;
            li.linkId = tx->linkId;
            li.linked = tx->linked;
            li.batteryOffset = tx->link.batteryOffset;
            li.batteryScale = tx->probe.batteryScale;
        }
        // Tested from the outside in: a missing receiver hides the other faults, then a missing
        // transmitter, then a missing remote. In the last case a stored link id decides which of
        // the two results is given.
        if (!rx) li.status = SER_LINK_NO_RECEIVER;
        else if (!tx) li.status = SER_LINK_NO_PARTNER;
        else if (!tx->link.partner) li.status = tx->linkId ? SER_LINK_NO_REMOTE_ID : SER_LINK_NO_REMOTE;
        // The driver's largest slot only grows here. The synchronous push choice depends on it, so
        // links should be updated before output modes are planned.
        if (li.slot > serDriver.stream.largestRadioSlot) serDriver.stream.largestRadioSlot = li.slot;
    } else {
        int slot = d->port ? d->port->index - serDriver.firstPort : 0;
        // With radio groups each port takes several slots: the third port, position 2, with 4
        // stations per port starts at slot 8.
        if (!serDriver.embedded && (serLists[SER_LIST_LINK].flags & SER_RADIO_GROUPS))
            slot *= serDriver.stationsPerPort;
        li.slot = slot;
        li.channelSwitch = d->link.channel[0];
        li.radioChannel = d->link.channel[1];
        if (tx) li.txFirmware = tx->firmware;
        // Outside the groups the link id and state belong to the partner of the describing device,
        // not to the handle's transmitter.
        if (const SerDevice* partner = d->link.partner) {
            li.linkId = partner->linkId;
            li.linked = partner->linked;
        } else {
            li.status = SER_LINK_NO_PARTNER;
        }
    }
    memcpy(h->area, &li, sizeof li);
    return li.status;
}

int serReadRfCache(SerDevice* d) {
    if (!d || !d->port) return 0;
    char name[32];
    cacheName(name, d->port->index - serDriver.firstPort, d->address, "ini");
    unsigned char b[SER_RF_CACHE_SIZE] = {};
    int count = 0;
    // Only a file of exactly the expected size is used, and fields are set only after all checks,
    // so a rejected file leaves the record as it was.
    if (dataFileRead(name, SER_RF_CACHE_SIZE, b, &count) != 1 || count != SER_RF_CACHE_SIZE) return 0;
    // Little-endian; the bytes are widened first because shifting a promoted int by 24 could reach
    // its sign bit.
    const uint32_t nvram = static_cast<uint32_t>(b[4]) | static_cast<uint32_t>(b[5]) << 8 |
                           static_cast<uint32_t>(b[6]) << 16 | static_cast<uint32_t>(b[7]) << 24;
    if (nvram > kLargestNvram) return 0;   // no device has more than its size code can say
    d->linkId = static_cast<uint16_t>(b[0] | b[1] << 8);
    d->type = b[2];
    d->firmware = b[3];
    d->nvramSize = static_cast<int>(nvram);
    d->probe.cacheInfo = b[8];
    d->sample.restoredFromCache = 1;
    return 1;
}

// Three files belong together: for "rf25.ini" the value 0x25 splits into port 2 and address 5, and
// "rf25.dsc" and "rf25.cal" go too. The result is that of the last removal; -1 means the name did
// not fit and nothing was removed.
int serRemoveRfCache(const char* name) {
    long v = cacheNumber(name);
    if (v < 0) return -1;
    removeFile(name);
    char other[32];
    cacheName(other, static_cast<int>(v >> 4), static_cast<int>(v & 15), "dsc");
    removeFile(other);
    cacheName(other, static_cast<int>(v >> 4), static_cast<int>(v & 15), "cal");
    return removeFile(other);
}

void serRemoveRfCaches(int port) {
    int n = cacheFiles(gCacheNames, kMaxCacheFiles);
    for (int i = 0; i < n; i++) {
        long v = cacheNumber(gCacheNames[i]);
        if (v < 0) continue;
        // A negative port removes all of them. File names count ports from the start of the range:
        // with first port 1, "rf25.ini" belongs to port 3.
        if (port < 0 || port == serDriver.firstPort + (v >> 4)) serRemoveRfCache(gCacheNames[i]);
    }
}

void serRemoveStaleRfCaches(uint16_t linkId, int port, int address) {
    int n = cacheFiles(gCacheNames, kMaxCacheFiles);
    for (int i = 0; i < n; i++) {
        long v = cacheNumber(gCacheNames[i]);
        if (v < 0) continue;
        unsigned char b[SER_RF_CACHE_SIZE];
        int count = 0;
        // A file that cannot be read in full says nothing about its link id, so it stays.
        if (dataFileRead(gCacheNames[i], SER_RF_CACHE_SIZE, b, &count) != 1 || count != SER_RF_CACHE_SIZE)
            continue;
        bool here = serDriver.firstPort + (v >> 4) == port && (v & 15) == address;
        bool sameId = static_cast<uint16_t>(b[0] | b[1] << 8) == linkId;
        // Removes a file when exactly one of the two agrees: the same link id at another place, or
        // this place with another link id. The device's own file and those of unrelated devices
        // are kept.
        if (sameId != here) serRemoveRfCache(gCacheNames[i]);
    }
}

}  // extern "C"
