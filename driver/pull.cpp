// IMU samples and the pull engine.
#include "driver/pull.h"

#include "base/serial.h"
#include "base/timebase.h"
#include "driver/device_setup.h"
#include "driver/error_text.h"
#include "driver/framing.h"
#include "driver/kind_ops.h"
#include "driver/push.h"
#include "driver/recovery.h"
#include "driver/reply_maps.h"

#include <string.h>

namespace {

constexpr int kMaxMissed = 20;              // missed samples counted from one counter step
constexpr int kFirstItem = 529;             // the sample items are 529-542
constexpr int kItemCount = 14;
constexpr int kCounterItem = 542 - kFirstItem;
constexpr int kDerivedItem = 538 - kFirstItem;

// What each sample item is: where it lands (an index into the record's values, or the raw
// words of the derived value and of the counter), whether it is a sum of the sample count, and
// the offset of the magnetometer words.
struct SampleItem {
    uint8_t slot;
    bool summed;
    uint16_t centre;
};
constexpr int kDerivedSlot = IMU_VALUES;
constexpr int kCounterSlot = IMU_VALUES + 1;
constexpr int kWordCount = IMU_VALUES + 2;
constexpr SampleItem kSampleItems[kItemCount] = {
    {0, true, 0},      {1, true, 0},      {2, true, 0},      {3, true, 0},  {4, true, 0},
    {5, true, 0},      {6, true, 0x8000}, {7, true, 0x8000}, {8, true, 0x8000},
    {kDerivedSlot, true, 0}, {9, false, 0}, {10, false, 0}, {11, false, 0}, {kCounterSlot, false, 0},
};
constexpr unsigned kMagnetometerItems = 7u << (535 - kFirstItem);
static_assert(kSampleItems[541 - kFirstItem].slot == IMU_VALUES - 1);

// x * 16 / n as a multiplication: exact for every 16-bit x and the sample counts 1-15, since
// x * 16 stays below 2^20 and the reciprocal errs by less than 2^-32 per unit. Other counts
// leave x as it is (16 / 16).
constexpr uint64_t reciprocal(unsigned n) { return (uint64_t(1) << 32) / n + 1; }
constexpr uint64_t kUnscaled = uint64_t(1) << 28;
constexpr uint64_t kReciprocals[16] = {kUnscaled,      reciprocal(1),  reciprocal(2),  reciprocal(3),
                                       reciprocal(4),  reciprocal(5),  reciprocal(6),  reciprocal(7),
                                       reciprocal(8),  reciprocal(9),  reciprocal(10), reciprocal(11),
                                       reciprocal(12), reciprocal(13), reciprocal(14), reciprocal(15)};
constexpr uint32_t sumScaled(uint32_t x, uint64_t reciprocal) { return uint32_t((x * 16u * reciprocal) >> 32); }
static_assert(sumScaled(1000, kReciprocals[4]) == 4000 && sumScaled(65535, kReciprocals[15]) == 65535u * 16 / 15 &&
              sumScaled(65535, kReciprocals[7]) == 65535u * 16 / 7 && sumScaled(7, kReciprocals[3]) == 37 &&
              sumScaled(65535, kUnscaled) == 65535);

// The raw word of a map entry, where the map's copy put it.
uint16_t rawWord(const SerDevice& device, const SerMapEntry& e) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(&device) + e.destination;
    if (e.width >= 2 && size_t(e.destination) + 2 <= sizeof device) {
        uint16_t value;
        memcpy(&value, at, 2);
        return value;
    }
    return e.width == 1 && e.destination < sizeof device ? *at : 0;
}

constexpr size_t kSampleValues =
    offsetof(SerDevice, maps) + offsetof(SerDeviceMaps, values) + offsetof(SerReplyValues, sample);

// The map lists items 529-542 in order, each a 2-byte word at reply offset 2k landing in its
// own raw value slot. Compares the packed item, size, offset and destination at once.
static_assert(offsetof(SerMapEntry, item) == 0 && offsetof(SerMapEntry, size) == 2 &&
              offsetof(SerMapEntry, offset) == 4 && offsetof(SerMapEntry, destination) == 6);
bool isPlainSampleMap(const SerReplyMap& map, int count) {
    if (count != kItemCount) return false;
    uint64_t differ = 0;
#pragma GCC unroll 16
    for (int k = 0; k < kItemCount; k++) {
        const SerMapEntry& e = map.entries[k];
        uint64_t packed;
        memcpy(&packed, &e, sizeof packed);
        const uint64_t expected = uint64_t(kFirstItem + k) | uint64_t(2) << 16 | uint64_t(2 * k) << 32 |
                                  uint64_t(kSampleValues + 2 * k) << 48;
        differ |= (packed ^ expected) | (e.width ^ 2u);
    }
    return differ == 0;
}

}  // namespace

extern "C" int serConvertImuSample(SerDevice* device, ImuDataRecord* record) {
    if (!device || !record) return 0;
    SerImuSample& s = device->sample;
    const SerReplyMap& map = device->maps.sample;
    const uint64_t divide =
        s.sampleCount >= 1 && s.sampleCount <= 15 ? kReciprocals[s.sampleCount] : kUnscaled;
    const int count = map.count < 0 ? 0 : map.count > SER_MAP_MAX_ITEMS ? SER_MAP_MAX_ITEMS : map.count;
    // A counter that runs backwards refuses the sample before anything changes.
    if (s.rejectBackwards && device->outputMode == SER_MODE_SYNC_PUSH && !s.timeReset)
        for (int i = 0; i < count; i++)
            if (map.entries[i].item == kFirstItem + kCounterItem && rawWord(*device, map.entries[i]) < s.previousCounter)
                return 0;

    unsigned present = 0;
    uint16_t words[kWordCount] = {};
    if (isPlainSampleMap(map, count)) {
        // Every item in order, where the map build puts it: no lookups, no branches per item.
        const uint16_t* raw = device->maps.values.sample;
#pragma GCC unroll 16
        for (int k = 0; k < kItemCount; k++) {
            const SampleItem& item = kSampleItems[k];
            words[item.slot] = uint16_t((item.summed ? sumScaled(raw[k], divide) : raw[k]) - item.centre);
        }
        present = (1u << kItemCount) - 1;
    } else for (int i = 0; i < count; i++) {
        const SerMapEntry& e = map.entries[i];
        const unsigned k = unsigned(e.item) - kFirstItem;
        if (k >= unsigned(kItemCount)) continue;
        // Sums and offsets in 32 bits; the record keeps the low 16 bits.
        const SampleItem& item = kSampleItems[k];
        const uint32_t value = rawWord(*device, e);
        words[item.slot] = uint16_t((item.summed ? sumScaled(value, divide) : value) - item.centre);
        present |= 1u << k;
    }

    const bool timed = present & (1u << kCounterItem);
    double time = 0;
    if (timed) {
        const uint16_t counter = words[kCounterSlot];
        if (s.timeReset) {
            s.timeReset = 0;
        } else {
            int32_t step = int32_t(counter) - int32_t(s.previousCounter);
            if (step < 0) step += 65536;   // refused above where that is not a wrap
            s.runningTime += step * s.tickPeriod;
            if (device->outputMode == SER_MODE_ASYNC_PUSH && !s.restart && s.outputPeriod > 0) {
                int missed = int(step * s.tickPeriod / s.outputPeriod + 0.1) - 1;
                if (missed > 0) device->failures += missed < kMaxMissed ? missed : kMaxMissed;
            }
            s.restart = 0;
        }
        time = s.runningTime;
        s.previousCounter = counter;
    }
    if (!(s.channelSelect & SER_SELECT_TIME)) {
        if (device->outputMode == SER_MODE_ASYNC_PUSH || device->outputMode == SER_MODE_SYNC_PUSH) {
            time = s.runningTime;
            s.runningTime += s.outputPeriod;
        } else {
            time = iGetTime();
        }
    } else if (!timed) {
        time = s.runningTime;
    }
    uint16_t flags = s.flags;
    if ((present & kMagnetometerItems) && device->magRecords < 2) {
        flags = uint16_t(flags & ~IMU_FLAG_MAG);
        device->magRecords++;
    }

    ImuDataRecord& out = *record;
    memset(&out, 0, sizeof out);
    memcpy(out.values, words, sizeof out.values);
    if (present & (1u << kDerivedItem)) out.derived = double(words[kDerivedSlot]) * s.scale + s.offset;
    out.time = time;
    out.flags = flags;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The pull engine: the library asks every device for every sample.

namespace {

constexpr double kStartTimeout = 0.04;
constexpr double kReadTimeout = 0.015;
constexpr double kReadGap = 0.006;             // no device asked again sooner (timer flag)
constexpr double kGiveUpAfter = 0.04;          // a silent slot counts a failure after this
constexpr double kTriggerReplyPlain = 0.1;     // a trigger reply's wait without the timer flag
constexpr double kTriggerReplyBluetooth = 0.3;
constexpr double kMiniSlotRecent = 1.0;
constexpr uint32_t kImuSharedPorts = 0x2000;   // IMU class: several devices on one port
constexpr uint32_t kHubBeaconsAfter = 0x80;    // hub class: beacon ids after the receivers start
constexpr int kMiniTracker = 12;
constexpr int kDualReceiver = 4;

// What differs between the two lists that the pull engine serves.
struct PullClass {
    int list;                   // SER_LIST_IMU or SER_LIST_URS
    int slot;                   // pull slot: 0 (A) or 1 (B)
    const char* tag;            // "IMU" or "URM" in messages
};
constexpr PullClass kImuClass = {SER_LIST_IMU, 0, "IMU"};
constexpr PullClass kUrsClass = {SER_LIST_URS, 1, "URM"};

int fail(const char* text) {
    serRecordError("%s", text);
    return 0;
}

// The devices an operation covers: the one given, or every device of the list.
int coveredDevices(const PullClass& c, SerDevice* one, SerDevice** out) {
    if (one) {
        out[0] = one;
        return 1;
    }
    const SerDeviceList& list = serLists[c.list];
    int n = 0;
    for (int i = 0; i < list.deviceCount && i < SER_MAX_HANDLES; i++)
        if (list.devices[i]) out[n++] = list.devices[i];
    return n;
}

// Takes a pending reply: serGetReply until it is no longer in progress, 1 ms apart while the
// port does not stream. Errors are not reported.
int awaitReply(SerDevice* d, unsigned char* destination) {
    int saved = serTransport.report;
    serTransport.report = 0;
    int result;
    for (;;) {
        result = serGetReply(d, destination);
        if (result != SDP_PENDING) break;
        if (!d->port->push) iDelay(0.001);
    }
    serTransport.report = saved;
    return result;
}

// A receiver's start: command 15 with its listening window, the channel nibbles (receiver 1
// high, receiver 2 low on a dual receiver), and on bus framing the next sequence number.
int receiverStartCommand(SerDevice& d, unsigned char* bytes) {
    const SerReceiver* r = d.setup.receivers;
    int n = 0;
    bytes[n++] = SDP_CMD_CLASS;
    bytes[n++] = static_cast<unsigned char>(r[0].window.start);
    bytes[n++] = static_cast<unsigned char>(r[0].window.length);
    bytes[n++] = d.type == kDualReceiver ? static_cast<unsigned char>((r[0].channel & 0x0F) << 4 | (r[1].channel & 0x0F))
                                         : r[0].channel;
    if (d.framing) bytes[n++] = ++d.sample.startSequence;
    return n;
}

void receiverStarted(SerDevice& d) {
    for (SerReceiver& r : d.setup.receivers) r.window.set = 0;
}

// The receiver reply: the first receiver's map, and a dual receiver's second one after it.
int receiverReplyLength(const SerDevice& d) {
    int length = d.setup.receivers[0].map.length;
    if (d.type == kDualReceiver) length += d.setup.receivers[1].map.length;
    return length;
}

int copyReceiverReply(SerDevice& d, const unsigned char* reply) {
    const SerReplyMap& first = d.setup.receivers[0].map;
    if (!serMapCopy(&d, &first, reply, first.length)) return 0;
    const SerReplyMap& second = d.setup.receivers[1].map;
    if (d.type == kDualReceiver && second.count > 0)
        return serMapCopy(&d, &second, reply + first.length, second.length);
    return 1;
}

// The three values of one receiver: its raw measurement word, the time offset of its count
// word (count / clock - delay, 0 for no count or a negative result) and the sample time.
void receiverValues(SerDevice& d, int subIndex, double* out) {
    const int which = subIndex == 2 ? 1 : 0;
    const SerReceiver& r = d.setup.receivers[which];
    const uint16_t count = r.words[1];
    double offset = 0;
    if (count != 0) {
        if (r.timing.clock > 0) offset = count / r.timing.clock - r.timing.delay;
        if (offset < 0) offset = 0;
        d.sample.receiverValid[which] = 0xFF;
    }
    out[0] = r.words[0];
    out[1] = offset;
    const bool counted = d.outputMode == SER_MODE_SYNC_PUSH && (d.sample.channelSelect & SER_SELECT_TIME);
    out[2] = counted ? d.sample.runningTime : iGetTime();
}

// All receivers still waiting for their reply: slot B idle or a read outstanding.
bool receiversWaiting(const SerDeviceList& list) {
    for (int i = 0; i < list.deviceCount && i < SER_MAX_HANDLES; i++) {
        const SerDevice* d = list.devices[i];
        if (d && d->pull[1].state != SER_SLOT_IDLE && d->pull[1].state != SER_SLOT_READY) return false;
    }
    return true;
}

int replyLength(const PullClass& c, const SerDevice& d) {
    return c.list == SER_LIST_IMU ? d.maps.sample.length : receiverReplyLength(d);
}

// Copies a sample reply into the device record through its maps; 0 without a map.
int copyReply(const PullClass& c, SerDevice& d, const unsigned char* reply) {
    const SerReplyMap& map = c.list == SER_LIST_IMU ? d.maps.sample : d.setup.receivers[0].map;
    if (map.count <= 0) {
        serRecordError("No data reply map for %s", d.name);
        return 0;
    }
    return c.list == SER_LIST_IMU ? serMapCopy(&d, &map, reply, map.length) : copyReceiverReply(d, reply);
}

// The start command of a device: 5 (mini trackers 11) for the IMU list; for receivers 15 with
// the listening window, the channel nibbles, on bus framing a sequence number, and the
// receiver's own start bytes.
int startCommand(const PullClass& c, SerDevice& d, unsigned char* bytes) {
    if (c.list == SER_LIST_IMU) {
        bytes[0] = d.type == kMiniTracker ? SDP_CMD_MINI_START : SDP_CMD_START;
        return 1;
    }
    return receiverStartCommand(d, bytes);
}

int readCommand(const PullClass& c, const SerDevice& d) {
    if (c.list == SER_LIST_IMU) return d.type == kMiniTracker ? SDP_CMD_MINI_READ : SDP_CMD_READ_IMU;
    return d.type == kMiniTracker ? SDP_CMD_READ_RECEIVER : SDP_CMD_READ_IMU;
}

int setBeacons(int count, const int* beacons) {
    if (serSetBeacons(count, beacons) == 1) return 1;
    return fail("Failed to set beacon ID(s)");
}

int pullStart(const PullClass& c, SerDevice* one, int beaconCount, const int* beacons) {
    SerDeviceList& list = serLists[c.list];
    if (!one && c.list == SER_LIST_IMU && (list.flags & kImuSharedPorts))
        return fail("Multiple devices per port not supported for start");
    SerDevice* devices[SER_MAX_HANDLES];
    int n = coveredDevices(c, one, devices);
    if (n == 0) {
        serRecordError("No devices available");
        serRecordError("Failed to get %s device list for start", c.tag);
        return 0;
    }

    const double now = iGetTime();
    for (int i = 0; i < n; i++) {
        SerDevice& d = *devices[i];
        if (d.port && d.port->push) serStopPush(nullptr, 0);
        d.pullSlot = &d.pull[c.slot];
        d.pullSlot->state = SER_SLOT_DELIVERED;
        if (c.list == SER_LIST_IMU && d.type == kMiniTracker && d.tolerant && d.pull[1].time > 0 &&
            now - d.pull[1].time < kMiniSlotRecent)
            d.pullSlot->state = SER_SLOT_FAILED;
    }
    const uint32_t hubFlags = serLists[SER_LIST_HUB].flags;
    if (c.list == SER_LIST_URS && !(hubFlags & kHubBeaconsAfter) && !setBeacons(beaconCount, beacons))
        return 0;

    for (int i = 0; i < n; i++) {
        SerDevice& d = *devices[i];
        if (d.pullSlot->state != SER_SLOT_DELIVERED) continue;
        unsigned char command[SDP_MAX_COMMAND];
        int length = startCommand(c, d, command);
        int sent = serSendCommand(&d, command, length, 0, kStartTimeout);
        if (sent != 1) {
            serRecordError("Failed to send start to %s", d.name);
            return sent;
        }
    }

    bool anyGood = false;
    int last = 0;
    for (int i = 0; i < n; i++) {
        SerDevice& d = *devices[i];
        if (d.pullSlot->state != SER_SLOT_DELIVERED || !d.replyPending) continue;
        last = awaitReply(&d, nullptr);
        if (last == 1) {
            d.pullSlot->state = SER_SLOT_IDLE;
            if (c.list == SER_LIST_URS) receiverStarted(d);
            anyGood = true;
            if (!d.framing) d.transactions++;
        } else {
            d.failures++;
            d.transactions++;
        }
    }
    if (!anyGood) {
        serRecordError("%s start %s", c.tag, last == SDP_TIMED_OUT ? "timed out" : "failed");
        return last;
    }
    if (c.list == SER_LIST_URS && (hubFlags & kHubBeaconsAfter) && !setBeacons(beaconCount, beacons))
        return 0;

    if (serSetTrigger(-1, 1) != 1) return fail("Error triggering pull start");

    for (int i = 0; i < n; i++) {
        SerDevice& d = *devices[i];
        SerSlot& slot = *d.pullSlot;
        if (slot.state != SER_SLOT_IDLE) {
            slot.state = SER_SLOT_DELIVERED;
            continue;
        }
        slot.time = d.sendTime;
        slot.attempts = 0;
        d.pull[1 - c.slot].state = SER_SLOT_DELIVERED;
        d.tolerant = 1;
    }
    if (!one) list.started = 1;
    if (c.list == SER_LIST_IMU && !serDriver.timerFlag) iDelay(kReadGap);
    return serCheckComm(devices, n);
}

}  // namespace

namespace {

// Arms the reply that a bus-framing IMU sends by itself after the trigger of the start.
void armTriggerReply(SerDevice& d, int command, int length) {
    double timeout = kTriggerReplyPlain;
    if (serDriver.timerFlag)
        timeout = (d.port->kind == SERUTIL_KIND_BLUETOOTH ? kTriggerReplyBluetooth : kReadTimeout) *
                  serDriver.timeoutFactor;
    d.replyPending = 1;
    d.replyLength = length;
    d.expectedEcho = d.address * 16 + command;
    d.sendTime = iGetTime();
    d.timeout = timeout;
    d.port->transactionOpen = 1;
}

// Fills the caller's records from the devices whose sample arrived; their slots go back to 2.
void deliver(const PullClass& c, SerDevice* one, void* out) {
    const SerDeviceList& list = serLists[c.list];
    auto deliverOne = [&](SerDevice& d, int index, int subIndex) {
        if (d.pullSlot->state != SER_SLOT_TIMED_OUT) return;
        if (c.list == SER_LIST_IMU) {
            ImuDataRecord* record = static_cast<ImuDataRecord**>(out)[index];
            if (record && serConvertImuSample(&d, record) != 1) d.failures++;
        } else {
            receiverValues(d, subIndex, static_cast<double*>(out) + 3 * index);
        }
    };
    if (one) {
        int subIndex = 0;
        for (int i = 0; i < list.handleCount && i < SER_MAX_HANDLES; i++)
            if (list.handles[i].device == one) {
                subIndex = list.handles[i].subIndex;
                break;
            }
        deliverOne(*one, 0, subIndex);
    } else {
        for (int i = 0; i < list.handleCount && i < SER_MAX_HANDLES; i++)
            if (list.handles[i].device) deliverOne(*list.handles[i].device, i, list.handles[i].subIndex);
    }
}

int pullRead(const PullClass& c, SerDevice* one, void* out) {
    SerDeviceList& list = serLists[c.list];
    if ((one && !one->tolerant) || (!one && !list.started)) {
        serRecordError("No read pending for %s", one ? one->name : list.name);
        return 0;
    }
    SerDevice* devices[SER_MAX_HANDLES];
    int n = coveredDevices(c, one, devices);
    if (n == 0) {
        serRecordError("No devices available");
        serRecordError("Failed to get device list for %s for read", list.name);
        return 0;
    }

    for (int i = 0; i < n; i++) {
        SerDevice& d = *devices[i];
        d.pullSlot = &d.pull[c.slot];
        if (d.type == kMiniTracker && d.pull[1 - c.slot].state != SER_SLOT_DELIVERED)
            d.pull[1 - c.slot].state = SER_SLOT_DELIVERED;
    }

    bool complete = true;
    for (int i = 0; i < n; i++) {
        SerDevice& d = *devices[i];
        SerSlot& slot = *d.pullSlot;
        if (d.replyPending || slot.state != SER_SLOT_IDLE) continue;
        if (serDriver.timerFlag && iGetTime() - slot.time < kReadGap) {
            complete = false;
            continue;
        }
        const int command = readCommand(c, d);
        const int length = replyLength(c, d);
        if (c.list == SER_LIST_IMU && d.framing && slot.attempts == 0) {
            armTriggerReply(d, command, length);
        } else {
            unsigned char bytes[1] = {static_cast<unsigned char>(command)};
            int sent = serSendCommand(&d, bytes, 1, length, kReadTimeout);
            if (sent != 1) {
                serRecordError("Error sending %s read to %s", c.tag, d.name);
                return sent;
            }
        }
        slot.state = SER_SLOT_READY;
    }

    for (int i = 0; i < n; i++) {
        SerDevice& d = *devices[i];
        SerSlot& slot = *d.pullSlot;
        if (slot.state != SER_SLOT_READY || !d.replyPending) continue;
        unsigned char reply[SDP_MAX_TOTAL];
        int saved = serTransport.report;
        serTransport.report = 0;
        int result = serGetReply(&d, reply);
        serTransport.report = saved;
        if (result == 0) {
            serRecordError("Error waiting for %s read reply from %s", c.tag, d.name);
            return 0;
        }
        if (result == 1) {
            slot.state = SER_SLOT_TIMED_OUT;
            if (!copyReply(c, d, reply)) {
                serRecordError("Error copying %s data for %s", c.tag, d.name);
                return 0;
            }
            d.transactions++;
        } else if (result == SDP_PENDING) {
            complete = false;
        } else {
            slot.attempts++;
            if (slot.attempts > 1 && iGetTime() - slot.time >= kGiveUpAfter) {
                d.failures++;
                d.transactions++;
                slot.state = SER_SLOT_DELIVERED;
            } else {
                slot.state = SER_SLOT_IDLE;
                complete = false;
            }
        }
    }

    if (complete || c.list == SER_LIST_URS) {
        deliver(c, one, out);
        for (int i = 0; i < n; i++)
            if (devices[i]->pullSlot->state == SER_SLOT_TIMED_OUT) devices[i]->pullSlot->state = SER_SLOT_DELIVERED;
    }
    int result = SDP_PENDING;
    if (complete) {
        if (!one) list.started = 0;
        for (int i = 0; i < n; i++) {
            SerDevice& d = *devices[i];
            if (d.type == kMiniTracker &&
                (d.pull[0].state != SER_SLOT_DELIVERED || d.pull[1].state != SER_SLOT_DELIVERED))
                d.tolerant = 1;
        }
        result = 1;
    }
    if (serCheckComm(devices, n) != 1) return 0;
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The start and read slots of the IMU and receiver tables, dispatched by the list's output mode.

namespace {

constexpr uint32_t kReceiverKinds = SER_KIND_BIT(SER_KIND_URM) | SER_KIND_BIT(SER_KIND_SURM);

int noneAvailable(const SerDeviceList& list) {
    serRecordError("No %s available", list.name);
    return 0;
}

int illegalMode(int mode) {
    serRecordError("Illegal mode %d", mode);
    return 0;
}

int receiverStart(SerHandle* handle, int count, const int* beacons) {
    SerDeviceList& list = serLists[SER_LIST_URS];
    if (list.handleCount <= 0) return noneAvailable(list);
    SerDevice* one = handle ? handle->device : nullptr;
    switch (list.outputMode) {
    case SER_MODE_PULL: return pullStart(kUrsClass, one, count, beacons);
    case SER_MODE_SYNC_PUSH: return serStartSyncPush(&list, one, count, beacons);
    default: return illegalMode(list.outputMode);
    }
}

}  // namespace

extern "C" {

int serImuStart(SerHandle* handle) {
    if (!serCheckEntry(handle, SER_KIND_BIT(SER_KIND_IMU), 1, "Can't start IMU with supplied handle", 0))
        return 0;
    SerDeviceList& list = serLists[SER_LIST_IMU];
    if (list.deviceCount <= 0) return noneAvailable(list);
    SerDevice* one = handle ? handle->device : nullptr;
    switch (list.outputMode) {
    case SER_MODE_PULL: return pullStart(kImuClass, one, 0, nullptr);
    case SER_MODE_ASYNC_PUSH: return serStartAsyncPush(&list, one);
    case SER_MODE_SYNC_PUSH: return serStartSyncPush(&list, one, 0, nullptr);
    case SER_MODE_UNSET: return fail("Mixed output mode not supported for start");
    default: return illegalMode(list.outputMode);
    }
}

int serImuRead(SerHandle* handle, ImuDataRecord** records) {
    if (!serCheckEntry(handle, SER_KIND_BIT(SER_KIND_IMU), 1, "Can't read IMU with supplied handle", 0))
        return 0;
    SerDeviceList& list = serLists[SER_LIST_IMU];
    if (list.deviceCount <= 0) return noneAvailable(list);
    if (!records) return fail("Null data pointer");
    SerDevice* one = handle ? handle->device : nullptr;
    switch (list.outputMode) {
    case SER_MODE_PULL: return pullRead(kImuClass, one, records);
    case SER_MODE_ASYNC_PUSH: return serReadAsyncPushImu(one, records);
    case SER_MODE_SYNC_PUSH: return serReadSyncPushImu(one, records);
    default: return illegalMode(list.outputMode);
    }
}

int serUrsStart(SerHandle* handle, int beacon) {
    if (!serCheckEntry(handle, kReceiverKinds, 1, "Can't start URM with supplied handle", 0)) return 0;
    return receiverStart(handle, beacon != 0 ? 1 : 0, &beacon);
}

int serUrsStartSeveral(SerHandle* handle, int count, const int* beacons) {
    if (!serCheckEntry(handle, SER_KINDS_ANY, 1, "Can't start URM with supplied handle", 1)) return 0;
    if (!beacons) return fail("Can't start URM with supplied handle");
    return receiverStart(handle, count, beacons);
}

int serUrsRead(SerHandle* handle, double* values) {
    if (!serCheckEntry(handle, kReceiverKinds, 1, "Can't read URM with supplied handle", 0)) return 0;
    SerDeviceList& list = serLists[SER_LIST_URS];
    if (list.deviceCount <= 0) return noneAvailable(list);
    if (!values) return fail("Null data pointer");
    SerDevice* one = handle ? handle->device : nullptr;
    if (list.outputMode == SER_MODE_SYNC_PUSH) {
        const SerDevice* first = list.devices[0];
        if (first && first->pushSlot && first->pushSlot->state == SER_SLOT_STOPPED) return 1;
        return serReadSyncPushUrs(one, values);
    }
    if (list.outputMode != SER_MODE_PULL) return illegalMode(list.outputMode);
    int result = pullRead(kUrsClass, one, values);
    while (!one && result == SDP_PENDING && receiversWaiting(list)) result = pullRead(kUrsClass, one, values);
    return result;
}

}  // extern "C"
