// The push engines: the reader that takes every pushed reply of a port into the push slot of
// its device, and the starts and reads of asynchronous (mode 2) and synchronous (mode 3)
// streaming.
#include "driver/push.h"

#include "base/serial.h"
#include "base/text.h"
#include "base/timebase.h"
#include "driver/device_setup.h"
#include "driver/error_text.h"
#include "driver/framing.h"
#include "driver/memory.h"
#include "driver/nav_samples.h"
#include "driver/pull.h"
#include "driver/recovery.h"
#include "driver/reply_maps.h"
#include "driver/sync.h"

#include <string.h>

namespace {

constexpr double kWatchdog = 0.5;             // longest wait of one push read
constexpr double kHoldBack = 0.025;           // a reply for an undelivered slot waits this long
constexpr int kHoldBackReplies = 2;           // ... or this many replies
constexpr double kKeepAlive = 0.25;           // at most one keep-alive per radio receiver
constexpr double kAsyncStartTimeout = 0.04;
constexpr double kSyncStartTimeout = 0.003;
constexpr double kTransmitterTimeout = 30.0;
constexpr double kNavTimeout = 0.05;
constexpr double kSampleTimeout = 0.05;       // a device without samples per period
constexpr double kSilent = 1.0;               // a device silent this long is judged
constexpr double kPollPause = 0.0002;
constexpr double kMinTriggerWait = 0.00025;
constexpr double kSyncInputWait = 0.02;
constexpr double kSyncGuard = 0.0002;         // before every sample but the last of a cycle
constexpr int kTransmitterStatusLength = 8;
constexpr int kMaxRoutedPerCall = 4 * SER_PORT_BUFFER;
constexpr int kReceiverReplyLength = 4;       // the measurement and count words
constexpr int kMaxMissedPerReply = 20;
constexpr int kRadioGroupFraming = 0x1800;
constexpr int kGroupOneFraming = 1024;
constexpr uint32_t kMiniStaggered = 0x80000;  // mini-tracker flags: their slots follow each other
constexpr uint32_t kLinkRadioGroups = 0x1E00;
constexpr int kPsecAcks = 0x02;

// The synchronous cycle: the index of the sample due next and when the cycle began.
struct SyncCycle {
    int index;
    double start;
    int sequence;                             // of the global starts of radio groups
};
SyncCycle gCycle;

bool streaming(const SerDevice& d) {
    return d.outputMode == SER_MODE_ASYNC_PUSH || d.outputMode == SER_MODE_SYNC_PUSH;
}

bool inRecovery(int state) { return state >= SER_SLOT_RECOVERY_READY && state <= SER_SLOT_RECOVERY_PENDING; }

bool radioGroup(const SerDevice& d) {
    return d.framing == kGroupOneFraming || (d.framing & kRadioGroupFraming) != 0;
}

SerSlot& currentSlot(SerDevice& d) {
    if (!d.pushSlot) d.pushSlot = &d.push[0];
    return *d.pushSlot;
}

// The slot a list's samples arrive in: a mini tracker's receiver data in slot B, all else in A.
SerSlot& dataSlot(SerDevice& d, const SerDeviceList& list) {
    return d.type == 12 && &list == &serLists[SER_LIST_URS] ? d.push[1] : d.push[0];
}

int startCommand(const SerDevice& d) { return d.type == 12 ? SDP_CMD_MINI_START : SDP_CMD_START; }

// Data bytes of a navigation sample when the set-up gave no map length: a lead byte, then the
// words of the packet kind (custom configuration 543 adds four joystick bytes).
int navReplyLength(const NavPacketFormat& f) {
    const bool custom = f.packetType == 100;
    switch (serNavPacketKind(&f)) {
    case 3: return NAV_WORD_OFFSET(9);
    case 4:
        if (custom && f.customConfig == 31) return NAV_WORD_OFFSET(10);
        return NAV_WORD_OFFSET(12) + (custom && f.customConfig == 543 ? 4 : 0);
    case 100: return NAV_WORD_OFFSET(14);
    default: return 0;
    }
}

// Data bytes of an IMU sample: its sample map, or the length the device was given without one.
int sampleLength(const SerDevice& d) {
    return d.maps.sample.count > 0 ? d.maps.sample.length : d.stream.replyLength;
}

// The packet settings the set-up gave a navigation device.
NavPacketFormat navFormatOf(const SerDevice& d) {
    const NavBlock& c = d.setup.nav.config;
    return {c.packetType, static_cast<uint32_t>(c.customConfig), c.dataRate};
}

// A sample's time-out: its cycle (samples per period x output period), or 0.05 s for a device
// without samples per period or without a usable period.
double cycleTimeout(const SerDevice& d) {
    const double t = d.stream.samplesPerPeriod * d.sample.outputPeriod;
    return d.stream.samplesPerPeriod > 0 && t > 0 && t < 1e6 ? t : kSampleTimeout;
}

// What a device's pushed replies are: their echo, data length and time-out.
void expectedReply(const SerDevice& d, int& echo, int& length, double& timeout) {
    const int address = (d.address & 0x0F) << 4;
    if (d.type == 16) {
        echo = address | SDP_CMD_CAL_BLOCK;
        length = kTransmitterStatusLength;
        timeout = kTransmitterTimeout;
    } else if (d.type == 18) {
        // A camera streams the replies of the operation its start sent.
        echo = d.expectedEcho;
        length = d.maps.camera.count > 0 ? d.maps.camera.length : d.replyLength;
        timeout = d.timeout;
    } else if (d.type == 2 || d.type == 4) {
        echo = address | SDP_CMD_READ_IMU;
        length = d.stream.replyLength > 0 ? d.stream.replyLength : kReceiverReplyLength;
        timeout = cycleTimeout(d);
    } else if (d.type == 22 || d.type == 23) {
        echo = address | SDP_CMD_START;
        length = d.setup.nav.map.count > 0 ? d.setup.nav.map.length
                 : d.stream.replyLength > 0 ? d.stream.replyLength
                                            : navReplyLength(navFormatOf(d));
        timeout = kNavTimeout;
    } else {
        echo = address | SDP_CMD_READ_IMU;
        length = sampleLength(d);
        timeout = cycleTimeout(d);
    }
}

// Arms the wait for the device's next pushed reply.
void armPushedReply(SerDevice& d, double now) {
    int echo = 0, length = 0;
    double timeout = 0;
    expectedReply(d, echo, length, timeout);
    d.pushSlot = &d.push[0];
    d.push[0].state = SER_SLOT_IDLE;
    d.push[0].time = now;
    d.stream.heldBack = 0;
    d.port->transactionOpen = 1;
    d.replyPending = 1;
    d.shortReply = 0;
    d.expectedEcho = echo;
    d.replyLength = length;
    d.sendTime = now;
    d.timeout = d.type == 18 ? timeout : serReplyTimeout(d.port, timeout);
}

// The device whose reply starts with this echo (and, in the bus form, this link id).
SerDevice* deviceOfEcho(const SerPort& port, int echo, int linkId) {
    const int address = echo >> 4 & 0x0F;
    for (int i = 0; i < serDeviceCount; ++i) {
        SerDevice& d = serDevices[i];
        if (d.port != &port || d.address != address || !d.replyPending) continue;
        if (linkId >= 0 && d.linkId != 0 && d.linkId != linkId) continue;
        return &d;
    }
    return nullptr;
}

void dropFirstByte(SerPort& port) {
    if (port.rxCount <= 0) return;
    memmove(port.rx, port.rx + 1, static_cast<size_t>(port.rxCount - 1));
    --port.rxCount;
}

// A waiting slot past its time-out: a failure, or a failed recovery step.
void judgeTimeouts(SerPort& port, double now) {
    for (int i = 0; i < serDeviceCount; ++i) {
        SerDevice& d = serDevices[i];
        if (d.port != &port || !d.replyPending) continue;
        SerSlot& slot = currentSlot(d);
        if (now - d.sendTime <= d.timeout) continue;
        if (slot.state == SER_SLOT_IDLE && streaming(d)) {
            ++d.failures;
            ++d.transactions;
            d.push[0].state = d.push[1].state = SER_SLOT_TIMED_OUT;
        } else if (slot.state == SER_SLOT_RECOVERY_SENT) {
            slot.state = SER_SLOT_RECOVERY_FAILED;
            d.replyPending = 0;
        } else if (slot.state == SER_SLOT_START_SENT) {
            slot.state = SER_SLOT_START_FAILED;
            ++d.failures;
            d.replyPending = 0;
        }
    }
}

// Whether a device of the port still waits for its reply in this read.
bool waiting(const SerPort& port) {
    for (int i = 0; i < serDeviceCount; ++i) {
        const SerDevice& d = serDevices[i];
        if (d.port != &port || !d.replyPending || !d.pushSlot) continue;
        int state = d.pushSlot->state;
        if (state == SER_SLOT_IDLE || state == SER_SLOT_RECOVERY_SENT || state == SER_SLOT_START_SENT)
            return true;
    }
    return false;
}

// Takes one reply for the device, whose echo and length are set, into the slot's buffer.
// 1 taken, 0 refused (resynchronised), 98 not all there yet, 99 its time-out passed.
int takeReply(SerDevice& d, SerSlot& slot, int slotIndex, double now) {
    unsigned char* into = d.stream.reply[slotIndex];
    const int result = serGetReply(&d, d.replyLength > 0 ? into : nullptr);
    if (result == SDP_PENDING || result == SDP_TIMED_OUT) return result;
    ++d.transactions;
    if (result != 1) {
        ++d.failures;   // refused; the framing layer dropped a byte to find the next reply
        if (slot.state == SER_SLOT_RECOVERY_SENT) {
            slot.state = SER_SLOT_RECOVERY_FAILED;
            d.replyPending = 0;
        }
        return result;
    }
    d.replyPending = 1;
    d.sendTime = now;
    slot.time = now;
    if (slot.state == SER_SLOT_RECOVERY_SENT) {
        slot.state = SER_SLOT_RECOVERY_GOOD;
        d.replyPending = 0;
    } else if (slot.state == SER_SLOT_START_SENT) {
        armPushedReply(d, now);
    } else {
        slot.state = SER_SLOT_DELIVERED;
        d.stream.lastHeard = now;
        ++d.stream.received;
    }
    return 1;
}

constexpr int kNothingWaiting = 2;

// Routes the reply at the front of the port's buffer. 1 taken or dropped (go on), 98 a reply
// incomplete or held back, kNothingWaiting an empty buffer, 0 a read failure.
int routeOne(SerPort& port, SerDevice& reader, double now) {
    int header = 0, total = 0;
    // Reading the header is not the end of the reply: a short reply stays one.
    const int shortReply = reader.shortReply;
    const int headerResult = serReadReply(&reader, 0, &header, &total);
    reader.shortReply = shortReply;
    if (headerResult == 0) return 0;
    if (headerResult == SDP_TIMED_OUT && port.rxCount > 0) {
        dropFirstByte(port);   // the rest of a header that never came: resynchronise
        return 1;
    }
    if (headerResult != 1) return port.rxCount == 0 ? kNothingWaiting : SDP_PENDING;
    if (port.rxCount < header) return SDP_PENDING;
    const int echo = port.rx[header - 1];
    const int linkId = header == 5 ? (port.rx[2] << 8 | port.rx[3]) : -1;
    SerDevice* d = deviceOfEcho(port, echo, linkId);
    if (!d) {
        dropFirstByte(port);
        return 1;
    }
    SerSlot* slot = &currentSlot(*d);
    int slotIndex = slot == &d->push[1] ? 1 : 0;
    bool both = false;
    if (d->type == 12 && streaming(*d) && !inRecovery(slot->state) && slot->state != SER_SLOT_START_SENT) {
        // A mini tracker sends its IMU data (slot A), its receiver data (slot B) or both.
        const int command = echo & 0x0F;
        const int imuLength = sampleLength(*d), receiverLength = d->stream.receiverReplyLength;
        both = command == SDP_CMD_RADIO_REGISTER;
        slotIndex = command == SDP_CMD_MINI_READ || both ? 0 : command == SDP_CMD_READ_RECEIVER ? 1 : -1;
        if (slotIndex >= 0) {
            slot = &d->push[slotIndex];
            d->pushSlot = slot;
            d->expectedEcho = echo;
            d->replyLength = both ? imuLength + receiverLength : slotIndex ? receiverLength : imuLength;
        }
    } else if (echo != d->expectedEcho) {
        slotIndex = -1;
    }
    if (slotIndex < 0 || slot->state == SER_SLOT_NOT_EXPECTED) {
        dropFirstByte(port);
        return 1;
    }
    if (slot->state == SER_SLOT_DELIVERED) {
        if (d->stream.heldBack < kHoldBackReplies && now - slot->time < kHoldBack) {
            ++d->stream.heldBack;
            return SDP_PENDING;
        }
        ++d->failures;   // the undelivered sample is lost
        d->stream.heldBack = 0;
    }
    if (slot->state == SER_SLOT_TIMED_OUT || slot->state == SER_SLOT_DELIVERED ||
        slot->state == SER_SLOT_READY)
        slot->state = SER_SLOT_IDLE;
    const int result = takeReply(*d, *slot, slotIndex, now);
    if (result == SDP_TIMED_OUT) {
        dropFirstByte(port);   // the rest of the reply never came: resynchronise
        return 1;
    }
    if (result == 1 && both && slot->state == SER_SLOT_DELIVERED) {
        // The receiver data follow the IMU data in the one reply.
        const int imuLength = sampleLength(*d);
        memcpy(d->stream.reply[1], d->stream.reply[0] + imuLength,
               static_cast<size_t>(d->stream.receiverReplyLength));
        d->push[1].state = SER_SLOT_DELIVERED;
        d->push[1].time = now;
    }
    return result == SDP_PENDING ? SDP_PENDING : 1;
}

// Moves what the line holds into the port's empty buffer in one piece, where the replies of
// every device of the port are taken from; *more is 0 once a read has taken all the system
// held. The bytes moved, or -1 when the port cannot be read.
int takeFromLine(SerPort& p, const SerDevice& reader, int& more) {
    const unsigned char* bytes = nullptr;
    int count = 0;
    if (!serutilTakeBuffered(p.index, SER_PORT_BUFFER, &bytes, &count, &more)) {
        serRecordError("Read failed for %s (%s)", reader.name, serutilGetLastErrorMsg());
        return -1;
    }
    memcpy(p.rx, bytes, static_cast<size_t>(count));
    p.rxCount = count;
    return count;
}

// Takes every complete reply of the port into its device's slot. 1, or 0 when the port cannot
// be read; incomplete is set when a reply is still arriving or held back.
int readPort(SerPort& p, bool& incomplete) {
    const double now = iGetTime();
    // Once a read of this call has taken all the line held, an empty buffer has no header to
    // read: the next reply comes with the next call, without a read that would find nothing.
    int more = 1;
    // A line that floods the port ends the call after this many replies or dropped bytes, so
    // that the caller's watchdog can end the read.
    for (int routedCount = 0;; ++routedCount) {
        if (routedCount >= kMaxRoutedPerCall) {
            incomplete = true;
            break;
        }
        // A device of the port reads the next header: they share its buffer. A start reply
        // may come in the short form, so a device awaiting one reads first; else the one armed
        // last, whose time-out does not end a header that is still arriving.
        SerDevice* reader = nullptr;
        for (int i = 0; i < serDeviceCount; ++i) {
            SerDevice& d = serDevices[i];
            if (d.port != &p || !d.replyPending || !d.pushSlot) continue;
            if (d.pushSlot->state == SER_SLOT_START_SENT) {
                reader = &d;
                break;
            }
            if (!reader || d.sendTime > reader->sendTime) reader = &d;
        }
        if (!reader) break;
        if (p.rxCount == 0) {
            if (!more) break;
            const int taken = takeFromLine(p, *reader, more);
            if (taken < 0) return 0;
            if (taken == 0) break;
        }
        const int routed = routeOne(p, *reader, now);
        if (routed == 0) return 0;
        if (routed == SDP_PENDING) incomplete = true;
        if (routed != 1) break;
    }
    judgeTimeouts(p, iGetTime());
    return 1;
}

// Every open port of the range that carries streamed replies.
template <typename F>
void forEachPushPort(F f) {
    for (int i = serDriver.firstPort < 0 ? 0 : serDriver.firstPort; i <= serDriver.lastPort && i < SER_PORT_COUNT; ++i)
        if (serPorts[i].open && serPorts[i].push) f(serPorts[i]);
}

// Reads the device's port, or every push port, until no reply is incomplete and (with
// waitForDevices, as serReadPushed reports it) no device waits for its reply any more; at most
// the watchdog's time. 1, or 0 with the watchdog's message.
int drainPorts(SerDevice* one, bool waitForDevices) {
    const double start = iGetTime();
    for (;;) {
        bool pending = false;
        int failed = 0;
        auto read = [&](SerPort& port) {
            bool incomplete = false;
            if (readPort(port, incomplete) == 0) failed = 1;
            if (incomplete || (waitForDevices && waiting(port))) pending = true;
        };
        if (one) {
            if (one->port) read(*one->port);
        } else {
            forEachPushPort(read);
        }
        if (failed) return 0;
        if (!pending) return 1;
        if (iGetTime() - start > kWatchdog) {
            serRecordError("Watchdog timer expired reading pushed replies");
            return 0;
        }
        iDelay(kPollPause);
    }
}

// The devices a read or start covers: one, or every device of the list.
int devicesOf(SerDeviceList& list, SerDevice* one, SerDevice** out) {
    if (one) {
        out[0] = one;
        return 1;
    }
    int n = 0;
    for (int i = 0; i < list.deviceCount && i < SER_MAX_HANDLES; ++i)
        if (list.devices[i]) out[n++] = list.devices[i];
    return n;
}

// Expected against received samples of a device silent for more than a second, as a failure
// count for the communication check.
void judgeSilence(SerDevice& d, double now) {
    SerStreamState& s = d.stream;
    if (now - s.lastHeard <= kSilent || d.sample.outputPeriod <= 0) return;
    s.expected = static_cast<int>((now - s.lastHeard) / d.sample.outputPeriod);
    if (s.expected > s.received) {
        d.failures += s.expected - s.received;
        d.transactions += s.expected;
    }
    s.expected = s.received = 0;
    s.lastHeard = now;
}

bool convertImu(SerDevice& d, int slotIndex, ImuDataRecord* record) {
    // The sample map places the slot's reply into the device record; the conversion reads it.
    if (!record) return false;   // the caller takes no record: the sample is let go
    const SerReplyMap& map = d.maps.sample;
    if (serMapCopy(&d, &map, d.stream.reply[slotIndex], map.length) != 1 ||
        serConvertImuSample(&d, record) != 1) {
        ++d.failures;
        return false;
    }
    return true;
}

// A receiver's sample: its measurement word, the time offset of its count word (over the
// timing record's clock, less its delay; 0 when the word is 0 or the offset negative) and the
// sample time.
void convertReceiver(SerDevice& d, double* out) {
    const int items[2] = {550, 551};
    SerReplyMap map;
    const int slotIndex = d.type == 12 ? 1 : 0;
    if (serMapBuild(&d, &map, SER_MAP_DATA, items, 2, 0) != 1 ||
        serMapCopy(&d, &map, d.stream.reply[slotIndex], map.length) != 1) {
        ++d.failures;
        return;
    }
    if (!out) return;
    const UrsTimingRecord& timing = d.setup.receivers[0].timing;
    const unsigned count = d.maps.values.receiverWords[1];
    double offset = 0.0;
    if (count != 0 && timing.clock > 0) offset = count / timing.clock - timing.delay;
    out[0] = d.maps.values.receiverWords[0];
    out[1] = offset > 0 ? offset : 0.0;
    out[2] = d.sample.channelSelect & SER_SELECT_TIME ? d.sample.runningTime : iGetTime();
}

bool convertNav(SerDevice& d, NavDataRecord* record) {
    int missed = 0;
    const int countGaps = d.outputMode == SER_MODE_ASYNC_PUSH && !d.sample.restart;
    NavDataRecord scratch;
    const NavPacketFormat format = navFormatOf(d);
    int result = serConvertNavSample(&format, d.stream.reply[0], d.replyLength, countGaps,
                                     &d.stream.nav, record ? record : &scratch, &missed, &d.stream.joystick);
    d.sample.restart = 0;
    if (result == NAV_SAMPLE_UNSUPPORTED) serRecordError("Unsupported packet config for %s", d.name);
    if (result != NAV_SAMPLE_CONVERTED) {
        ++d.failures;
        return false;
    }
    d.failures += missed < kMaxMissedPerReply ? missed : kMaxMissedPerReply;
    return true;
}

// The asynchronous read of a list: drain the ports, convert what was delivered.
template <typename Convert>
int readAsync(SerDeviceList& list, SerDevice* one, Convert convert) {
    SerDevice* devices[SER_MAX_HANDLES];
    const int n = devicesOf(list, one, devices);
    if (n == 0) {
        serRecordError("No %s available", list.name ? list.name : "devices");
        return 0;
    }
    const int drained = drainPorts(one, true);
    const double now = iGetTime();
    int delivered = 0;
    for (int i = 0; i < n; ++i) {
        SerDevice& d = *devices[i];
        SerSlot& slot = dataSlot(d, list);
        if (slot.state == SER_SLOT_DELIVERED) {
            convert(d, i);
            slot.state = SER_SLOT_IDLE;
            d.stream.heldBack = 0;
            ++delivered;
        } else if (slot.state == SER_SLOT_TIMED_OUT) {
            armPushedReply(d, now);
        }
        judgeSilence(d, now);
    }
    const int checked = serCheckComm(devices, n);
    if (!drained) return 0;
    if (!checked) return 0;
    return delivered == n ? 1 : SDP_PENDING;
}

// PSEC acknowledgements would answer in the middle of the stream: switched off on the port.
bool psecAcksOff(SerPort* port) {
    for (int i = 0; i < serDeviceCount; ++i) {
        SerDevice& p = serDevices[i];
        if (p.type != 19 || p.port != port || !(p.control & kPsecAcks)) continue;
        const unsigned char value = static_cast<unsigned char>(p.control & ~kPsecAcks);
        if (serSetMem(&p, SDP_MEM_CONTROL, 1, &value) != 1) {
            serRecordError("Failed to set control register for %s", p.name);
            serRecordError("Failed to disable PSEC acks");
            return false;
        }
        p.control &= ~kPsecAcks;
    }
    return true;
}

void keepAlive(SerDevice& receiver, double now) {
    if (now - receiver.stream.keepAlive < kKeepAlive && receiver.stream.keepAlive > 0) return;
    const unsigned char command[1] = {
        static_cast<unsigned char>(radioGroup(receiver) ? SDP_CMD_CLASS : SDP_CMD_READ_RECEIVER)};
    serSendCommand(&receiver, command, 1, -1, kAsyncStartTimeout);
    receiver.stream.keepAlive = now;
}

// Waits for the start replies of the device's port, routing whatever else streams meanwhile.
void awaitStart(SerDevice& d) {
    while (d.pushSlot && d.pushSlot->state == SER_SLOT_START_SENT) {
        if (serReadPushed(d.port) == 0) break;
        if (d.pushSlot->state == SER_SLOT_START_SENT) iDelay(kPollPause);
    }
}

// Sends the start command and arms its reply as the slot's start.
int sendStart(SerDevice& d, double timeout, bool awaitReply) {
    const unsigned char command[1] = {static_cast<unsigned char>(startCommand(d))};
    SerPort& port = *d.port;
    if (serSendCommand(&d, command, 1, awaitReply ? 0 : -1, timeout) != 1) return 0;
    d.pushSlot = &d.push[0];
    if (awaitReply) {
        d.push[0].state = SER_SLOT_START_SENT;
        d.push[0].time = iGetTime();
    }
    port.push = 1;   // the start reply joins the stream of the port's other devices
    return 1;
}

// A sample that came right behind the start's reply, in the same read, found the stream
// armed by that reply and is already delivered: it is kept.
void startStreaming(SerDevice& d, double now, bool sampleDelivered) {
    d.tolerant = 1;
    d.sample.restart = 1;
    d.stream.lastHeard = now;
    d.stream.expected = 0;
    d.stream.received = sampleDelivered ? 1 : 0;
    serResetNavSample(&d.stream.nav);
    if (!sampleDelivered) armPushedReply(d, now);
}

bool alreadyStreaming(const SerDevice& d) {
    if (!d.port || !d.port->push || !d.tolerant || !d.pushSlot) return false;
    const int state = d.pushSlot->state;
    return state == SER_SLOT_IDLE || state == SER_SLOT_DELIVERED || state == SER_SLOT_TIMED_OUT ||
           state == SER_SLOT_READY;
}

int startAsync(SerDeviceList& list, SerDevice* one) {
    SerDevice* devices[SER_MAX_HANDLES];
    const int n = devicesOf(list, one, devices);
    if (n == 0) {
        serRecordError("No %s available", list.name ? list.name : "devices");
        return 0;
    }
    int result = 1;
    for (int i = 0; i < n; ++i) {
        SerDevice& d = *devices[i];
        if (!d.port) continue;
        const double now = iGetTime();
        if (d.pushSlot && inRecovery(d.pushSlot->state)) {
            // Back in service once its registers are rewritten: then started again below.
            const int recovered = serRecover(&d);
            if (recovered == 0) result = 0;
            if (recovered != 1) continue;
        }
        if (d.receiver && d.receiver->linked) keepAlive(*d.receiver, now);
        if (alreadyStreaming(d)) continue;
        if (!psecAcksOff(d.port)) return 0;
        if (d.transmitter && serRestoreTxRegisters(d.transmitter) != 1) {
            serRecordError("Failed to restore TX registers for %s", d.transmitter->name);
            return 0;
        }
        const bool awaitReply = d.type != 22 && d.type != 23;
        if (!sendStart(d, kAsyncStartTimeout, awaitReply)) {
            serRecordError("Error sending start to %s", d.name);
            return 0;
        }
        bool sampleDelivered = false;
        if (awaitReply) {
            awaitStart(d);
            sampleDelivered = d.push[0].state == SER_SLOT_DELIVERED;
            if (d.push[0].state != SER_SLOT_IDLE && !sampleDelivered) {
                d.push[0].state = SER_SLOT_START_FAILED;
                d.replyPending = 0;
                continue;
            }
        }
        startStreaming(d, iGetTime(), sampleDelivered);
    }
    if (!one) list.started = 1;
    const int checked = serCheckComm(devices, n);
    return result && checked ? 1 : 0;
}

// The guard before the due time of a cycle's last sample.
double lastSampleGuard(double period) {
    const uint32_t miniFlags = serLists[SER_LIST_MINI].flags;
    double x;
    if (miniFlags & kMiniStaggered) {
        x = 0.0005 * serLists[SER_LIST_MINI].deviceCount;
        if (serLists[SER_LIST_LINK].flags & kLinkRadioGroups) x += 0.002;
    } else if (serLists[SER_LIST_MINI].deviceCount > 0) {
        x = 0.0015;
    } else {
        x = 0.0008;
    }
    const double cap = 0.4 * period;
    return x < cap ? x : cap;
}

// Pulses the trigger on every open trigger-enabled port, or starts on the sync input.
int triggerCycle(double latestReply) {
    if (serDriver.triggerMode) {
        serTriggerControl(1);
        const double start = iGetTime();
        int active = 0;
        while (iGetTime() - start < kSyncInputWait) {
            if (serSyncRead(&active) == 1 && active) break;
            iDelay(kPollPause);
        }
        return 1;
    }
    double wait = latestReply - iGetTime();
    if (wait < kMinTriggerWait) wait = kMinTriggerWait;
    iDelay(wait);
    return serSetTrigger(-1, 2) == 1 || serGetPortCount() == 0 ? 1 : 0;
}

constexpr uint32_t kHubBeaconsFirst = 0x40;   // hub flags: beacon ids before the receivers' start
constexpr uint32_t kHubBeaconsAfter = 0x80;   // ... or after it
constexpr int kGlobalEntryLength = 7;

// One start for the radio-group devices of a port: to every address at once, command 5 for
// IMUs, for receivers command 15 with one entry per device (its window, address and group,
// sequence number and link id).
int globalStart(SerPort& port, SerDevice** devices, int n, bool receivers, double& latest) {
    SerDevice broadcast{};
    broadcast.port = &port;
    broadcast.address = SDP_BROADCAST_ADDRESS;
    broadcast.framing = kGroupOneFraming;
    broadcast.type = 0;
    broadcast.firmware = 255;
    textCopy(broadcast.name, sizeof broadcast.name, port.name);
    unsigned char command[SDP_MAX_COMMAND];
    int length = 0, members = 0;
    command[length++] = static_cast<unsigned char>(receivers ? SDP_CMD_CLASS : SDP_CMD_START);
    for (int i = 0; i < n; ++i) {
        SerDevice& d = *devices[i];
        if (d.port != &port || !radioGroup(d)) continue;
        ++members;
        if (!receivers || length + kGlobalEntryLength > SDP_MAX_COMMAND) continue;
        command[length++] = kGlobalEntryLength;
        command[length++] = static_cast<unsigned char>(d.stream.windowStart);
        command[length++] = static_cast<unsigned char>(d.stream.windowLength);
        command[length++] = static_cast<unsigned char>((d.address & 0x0F) << 4 | (d.framing >> 10 & 0x0F));
        command[length++] = static_cast<unsigned char>(++gCycle.sequence);
        command[length++] = static_cast<unsigned char>(d.linkId >> 8);
        command[length++] = static_cast<unsigned char>(d.linkId & 0xFF);
    }
    if (members == 0) return 1;
    int result = serSendCommand(&broadcast, command, length, 0, kSyncStartTimeout);
    if (result != 1) {
        serRecordError("Failed to send global start for port %d", port.index - serDriver.firstPort + 1);
        return 0;
    }
    const int wasPush = port.push;
    port.push = 0;   // the one reply, outside the stream
    do {
        result = serGetReply(&broadcast, nullptr);
    } while (result == SDP_PENDING);
    port.push = wasPush;
    port.transactionOpen = 0;
    if (broadcast.replyTime > latest) latest = broadcast.replyTime;
    for (int i = 0; i < n; ++i) {
        SerDevice& d = *devices[i];
        if (d.port != &port || !radioGroup(d)) continue;
        d.pushSlot = &d.push[0];
        d.push[0].state = result == 1 ? SER_SLOT_IDLE : SER_SLOT_START_FAILED;
        if (result != 1) ++d.failures;
    }
    return 1;
}

int startSync(SerDeviceList& list, SerDevice* one, int beaconCount, const int* beacons) {
    if (one) {
        serRecordError("Single-device start not supported in synchronous push mode");
        return 0;
    }
    SerDevice* devices[SER_MAX_HANDLES];
    const int n = devicesOf(list, nullptr, devices);
    if (n == 0) {
        serRecordError("Failed to get IMU device list for start");
        return 0;
    }
    const bool receivers = &list == &serLists[SER_LIST_URS];
    const uint32_t hubFlags = serLists[SER_LIST_HUB].flags;
    if ((hubFlags & kHubBeaconsFirst) && (hubFlags & kHubBeaconsAfter)) {
        serRecordError("Hub configuration is in conflict");
        return 0;
    }
    const bool beaconsAfter = (hubFlags & kHubBeaconsAfter) != 0;
    if (receivers && !beaconsAfter && serSetBeacons(beaconCount, beacons) != 1) {
        serRecordError("Failed to set beacon ID(s)");
        return 0;
    }
    double latest = iGetTime();
    bool started[SER_PORT_COUNT] = {};
    for (int i = 0; i < n; ++i) {
        SerDevice& d = *devices[i];
        if (!d.port) continue;
        if (d.pushSlot && inRecovery(d.pushSlot->state)) {
            if (serRecover(&d) == 1) d.push[0].state = d.push[1].state = SER_SLOT_READY;
            continue;
        }
        const int portIndex = d.port->index;
        if (radioGroup(d)) {
            if (portIndex >= 0 && portIndex < SER_PORT_COUNT && !started[portIndex]) {
                started[portIndex] = true;
                if (!globalStart(*d.port, devices, n, receivers, latest)) return 0;
            }
            continue;
        }
        if (!sendStart(d, kSyncStartTimeout, true)) {
            serRecordError("Failed to send start to %s", d.name);
            return 0;
        }
        awaitStart(d);
        if (d.push[0].state != SER_SLOT_IDLE) {
            d.push[0].state = SER_SLOT_START_FAILED;
            d.replyPending = 0;
        }
        if (d.replyTime > latest) latest = d.replyTime;
    }
    // Cameras stream in the gaps only when they share the transmit time.
    for (int i = 0; i < serDeviceCount; ++i) {
        const SerDevice& c = serDevices[i];
        if (c.type != 18 || !c.port || !c.port->push) continue;
        if (serSetCameraSharing(c.port->index) != 1) {
            serRecordError("Failed to set camera transmit sharing");
            return 0;
        }
    }
    if (receivers && beaconsAfter && serSetBeacons(beaconCount, beacons) != 1) {
        serRecordError("Failed to set beacon ID(s)");
        return 0;
    }
    if (!triggerCycle(latest)) {
        serRecordError("Error triggering %s start", receivers ? "URM" : "IMU");
        return 0;
    }
    const double now = iGetTime();
    gCycle.index = 0;
    gCycle.start = now;
    for (int i = 0; i < n; ++i) {
        SerDevice& d = *devices[i];
        if (!d.port || (d.pushSlot && (inRecovery(d.pushSlot->state) || d.pushSlot->state == SER_SLOT_START_FAILED)))
            continue;
        d.tolerant = 1;
        armPushedReply(d, now);
        d.port->push = 1;
        if (d.sample.channelSelect & SER_SELECT_TIME) {
            d.sample.runningTime = now;
            d.sample.previousCounter = 0;
        }
    }
    list.started = 1;
    return serCheckComm(devices, n);
}

// The synchronous read: drain, then wait for the cycle's sample to be due.
template <typename Deliver>
int readSync(SerDeviceList& list, SerDevice* one, Deliver deliver) {
    if (one) {
        serRecordError("Single-device reads not supported in synchronous push mode");
        return 0;
    }
    SerDevice* devices[SER_MAX_HANDLES];
    const int n = devicesOf(list, nullptr, devices);
    if (n == 0) {
        serRecordError("No %s available", list.name ? list.name : "devices");
        return 0;
    }
    const int drained = drainPorts(nullptr, false);
    const SerDevice& first = *devices[0];
    const int samples = first.stream.samplesPerPeriod > 0 ? first.stream.samplesPerPeriod : 1;
    const double period = first.sample.outputPeriod;
    const bool last = gCycle.index == samples - 1;
    const double guard = last ? lastSampleGuard(period) : kSyncGuard;
    const double due = gCycle.start + (gCycle.index + 1) * period - guard;
    const double now = iGetTime();
    if (drained && now < due) return SDP_PENDING;
    for (int i = 0; i < n; ++i) {
        SerDevice& d = *devices[i];
        SerSlot& slot = dataSlot(d, list);
        if (slot.state == SER_SLOT_DELIVERED) deliver(d, i);
        else if (!inRecovery(slot.state)) ++d.failures;   // missed in this cycle
        if (!inRecovery(slot.state)) {
            slot.state = SER_SLOT_READY;
            d.stream.heldBack = 0;
            d.sendTime = now;
        }
    }
    gCycle.index = (gCycle.index + 1) % samples;
    const int checked = serCheckComm(devices, n);
    if (!drained || !checked) return 0;
    return gCycle.index == 0 ? 1 : SDP_PENDING;
}

}  // namespace

extern "C" {

int serPushCycleIndex(void) { return gCycle.index; }
double serPushCycleStart(void) { return gCycle.start; }
void serResetPushCycle(void) {
    gCycle.index = 0;
    gCycle.start = 0.0;
}

int serReadPushed(SerPort* port) {
    if (!port) return 0;
    bool incomplete = false;
    const int result = readPort(*port, incomplete);
    if (result == 0) return 0;
    return incomplete || waiting(*port) ? SDP_PENDING : 1;
}

int serStartAsyncPush(SerDeviceList* list, SerDevice* deviceOrNull) {
    if (!list) return 0;
    return startAsync(*list, deviceOrNull);
}

int serStartSyncPush(SerDeviceList* list, SerDevice* deviceOrNull, int beaconCount, const int* beacons) {
    if (!list) return 0;
    return startSync(*list, deviceOrNull, beaconCount, beacons);
}

int serReadAsyncPushImu(SerDevice* deviceOrNull, ImuDataRecord** records) {
    return readAsync(serLists[SER_LIST_IMU], deviceOrNull, [&](SerDevice& d, int i) {
        convertImu(d, 0, records ? records[deviceOrNull ? 0 : i] : nullptr);
    });
}

int serReadAsyncPushNav(SerDevice* deviceOrNull, NavDataRecord** records) {
    return readAsync(serLists[SER_LIST_NAV], deviceOrNull, [&](SerDevice& d, int i) {
        convertNav(d, records ? records[deviceOrNull ? 0 : i] : nullptr);
    });
}

int serReadSyncPushImu(SerDevice* deviceOrNull, ImuDataRecord** records) {
    return readSync(serLists[SER_LIST_IMU], deviceOrNull, [&](SerDevice& d, int i) {
        convertImu(d, 0, records ? records[i] : nullptr);
    });
}

int serReadSyncPushUrs(SerDevice* deviceOrNull, double* values) {
    return readSync(serLists[SER_LIST_URS], deviceOrNull, [&](SerDevice& d, int i) {
        convertReceiver(d, values ? values + 3 * i : nullptr);
    });
}

int serReadAsyncPushCam(SerDevice* camera, int64_t* results) {
    if (!camera) {
        serRecordError("Null device handle");
        return 0;
    }
    return readAsync(serLists[SER_LIST_CAMERA], camera, [&](SerDevice& d, int) {
        const SerReplyMap& map = d.maps.camera;
        if (serMapCopy(&d, &map, d.stream.reply[0], map.length) != 1) {
            ++d.failures;
            return;
        }
        for (int k = 0; results && k < 3; ++k) results[k] = d.maps.values.camera[k];
    });
}

}  // extern "C"
