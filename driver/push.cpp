/*
 * Stops streamed output on the serial ports and judges each device's communication from its
 * transaction and failure counters. A stop first takes the devices' slots and the ports out of
 * streaming and resets the shared synchronous cycle. It then either cancels the known devices one
 * by one or works port by port without relying on the device table. The check turns the counters
 * into a quality, starts a new count and picks a reaction by mode, framing and device type. It can
 * itself stop all streaming when an automatically chosen synchronous mode has failed.
 */
#include "driver/push.h"

#include "base/serial.h"
#include "base/text.h"
#include "base/timebase.h"
#include "driver/error_text.h"
#include "driver/framing.h"

namespace {

constexpr int kAssessAfter = 100;             // transactions before the counters are judged
constexpr int kAsyncThreshold = 99;
constexpr int kPlainThreshold = 20;
constexpr int kBusThreshold = 70;
constexpr uint32_t kAutoSyncFlag = 0x10000;   // IMU class: the automatic mode chose synchronous push
constexpr int kRadioGroupFraming = 0x1800;
constexpr int kCancelFrames = 100;
constexpr int kStopRounds = 4;
constexpr double kMiniTrackerWait = 0.05;
constexpr double kAsyncImuWait = 1.1;
constexpr double kStopPulse = 0.04;
constexpr double kCameraWait = 2.0;
constexpr int kQuietSpeed = 230400;

constexpr int kReceiverType = 14;

// A wireless receiver of a radio group: radio types 0x80 to 0xA0.
bool groupReceiver(const SerDevice& d) {
    return d.type == kReceiverType && d.radio.type >= 0x80 && d.radio.type <= 0xA0;
}

// A device of a radio group on a shared synchronous port: one behind a receiver of the two
// newer groups, or such a receiver itself.
bool newerGroupDevice(const SerDevice& d) {
    return (d.framing & kRadioGroupFraming) ||
           (d.type == kReceiverType && (d.radio.type == 0x90 || d.radio.type == 0xA0));
}

// The second test compares list addresses, so a device of another type counts too when it belongs
// to the receiver list.
bool receiverListed(const SerDevice& d) {
    return d.type == kReceiverType || d.list == &serLists[SER_LIST_URS];
}

// Tests the device type, not its present state: these are the types serCheckComm may put into
// recovery and normalStop waits for or pulses.
bool inRecovery(const SerDevice& d) {
    return d.type == 1 || d.type == 12 || d.type == 22 || d.type == 23;
}

// Leaves the device for the next start to pick up: that start sees the recovery state through
// pushSlot, which must therefore point at slot A. With tolerant at 0 the device no longer passes
// as already streaming, so it gets a new start command.
void enterRecovery(SerDevice& d) {
    d.tolerant = 0;
    d.replyPending = 0;
    d.push[0].state = SER_SLOT_RECOVERY_READY;
    d.push[1].state = SER_SLOT_RECOVERY_PENDING;
    d.pushSlot = &d.push[0];
    if (d.port) d.port->transactionOpen = 0;
    d.quality = 0;
    d.recoveryStep = 0;
    d.goodPings = 0;
    d.recoveryFailures = 0;
}

// Relies on the quality 0 that serCheckComm stores for failed devices. An empty list counts as
// silent.
bool everyImuSilent() {
    const SerDeviceList& imus = serLists[SER_LIST_IMU];
    for (int i = 0; i < imus.deviceCount && i < SER_MAX_HANDLES; ++i)
        if (imus.devices[i] && imus.devices[i]->quality != 0) return false;
    return true;
}

bool pushing(const SerDevice& d) {
    return d.outputMode == SER_MODE_ASYNC_PUSH || d.outputMode == SER_MODE_SYNC_PUSH;
}

// A null port matches every device that has a port; a device without one never matches.
bool onPorts(const SerDevice& d, const SerPort* port) { return d.port && (!port || d.port == port); }

// RTS 1, a wait, RTS 0 on every open port of the range: the end of synchronous streaming.
void pulseAllPorts(double seconds) {
    // All lines are raised before the one wait, so the pulses overlap and the delay does not grow
    // with the number of ports.
    for (int i = serDriver.firstPort; i <= serDriver.lastPort && i < SER_PORT_COUNT; ++i)
        if (i >= 0 && serPorts[i].open) serutilSetRTSState(serPorts[i].index, 1);
    iDelay(seconds);
    for (int i = serDriver.firstPort; i <= serDriver.lastPort && i < SER_PORT_COUNT; ++i)
        if (i >= 0 && serPorts[i].open) serutilSetRTSState(serPorts[i].index, 0);
}

// The stored control value changes only after the write succeeded, so it does not run ahead of the
// device. Clearing bit 0x02 of 0x43 writes 0x41.
int clearStreamingBit(SerDevice& d, int bit) {
    const unsigned char command[3] = {SDP_CMD_WRITE_MEMORY, SDP_MEM_CONTROL,
                                      static_cast<unsigned char>(d.control & ~bit)};
    if (serTransact(&d, command, 3, nullptr, 0, 0.05) != 1) {
        serRecordError("Failed to set control register for %s", d.name);
        return 0;
    }
    d.control &= ~bit;
    return 1;
}

// Runs up to four rounds and ends at the first without a failure. The flags are gathered before
// anything is sent, so each kind of wait happens once per round, however many devices ask for it.
int normalStop(SerPort* only) {
    int result = 1;
    for (int round = 0; round < kStopRounds; ++round) {
        bool miniSync = false, asyncImu = false, syncImu = false, camera = false;
        for (int i = 0; i < serDeviceCount; ++i) {
            const SerDevice& d = serDevices[i];
            if (!d.needsStop || !onPorts(d, only)) continue;
            miniSync |= d.type == 12 && d.outputMode == SER_MODE_SYNC_PUSH;
            asyncImu |= inRecovery(d) && d.outputMode == SER_MODE_ASYNC_PUSH;
            syncImu |= inRecovery(d) && d.outputMode == SER_MODE_SYNC_PUSH;
            camera |= d.type == 18;
        }
        if (miniSync) iDelay(kMiniTrackerWait);
        if (asyncImu) iDelay(kAsyncImuWait);
        if (syncImu) pulseAllPorts(kStopPulse);
        if (camera) iDelay(kCameraWait);
        result = 1;
        for (int i = 0; i < serDeviceCount; ++i) {
            SerDevice& d = serDevices[i];
            // Radio group receivers are cancelled even when nothing marked them as needing a stop.
            if (!onPorts(d, only) || (!d.needsStop && !groupReceiver(d))) continue;
            if (serCancelPushDevice(&d) == 1) d.needsStop = 0;
            else result = 0;
            if (d.type == 18 && !clearStreamingBit(d, 0x01)) result = 0;
            if (d.type == 19 && !clearStreamingBit(d, 0x02)) result = 0;
        }
        if (result == 1) break;
    }
    return result;
}

// A port left streaming by an earlier open: the divider write at 230400 and floods of
// no-operation frames under the addresses a streaming device may have.
bool quietPort(SerPort& port, int round) {
    if (serPortQuiet(&port) == 1) return true;
    // A local device carries the framing and address to try, so no entry of serDevices is altered.
    SerDevice probe{};
    probe.port = &port;
    probe.type = 0;
    probe.firmware = 255;
    textFormat(probe.name, "%s", port.name);
    const int oldSpeed = port.speed > 0 ? port.speed : SER_DEFAULT_SPEED;
    serSetPortSpeed(&port, kQuietSpeed);
    const int retries = serTransport.retries;
    // The retry count is shared by all transactions and must be restored before leaving. The
    // result of the writes is ignored; only a quiet port counts.
    serTransport.retries = 0;   // one write per try
    for (int attempt = 0; attempt < 2; ++attempt) {
        const unsigned char divider[3] = {SDP_CMD_WRITE_MEMORY, SDP_MEM_BAUD_DIVIDER,
                                          static_cast<unsigned char>(attempt == 0 ? 3 : 8)};
        serTransact(&probe, divider, 3, nullptr, 1, 0.05);
        if (serPortQuiet(&port) == 1) break;
    }
    serTransport.retries = retries;
    serSetPortSpeed(&port, oldSpeed);
    if (serPortQuiet(&port) == 1) return true;
    struct Probe { int framing, address; };
    static constexpr Probe kProbes[] = {{0, 1}, {0, 0}, {512, 0}, {1024, 3}, {1024, 5}, {1024, 7}, {1024, 9}};
    // Rounds 0 and 1 try just the two plain addresses; later rounds go through all seven, up to
    // 700 frames.
    const int probes = round >= 2 ? 7 : 2;
    for (int i = 0; i < probes; ++i) {
        probe.framing = kProbes[i].framing;
        probe.address = kProbes[i].address;
        if (serCancelPushDevice(&probe) == 1) return true;
    }
    // The last resort reaches every open port of the range, not just this one.
    pulseAllPorts(kStopPulse);
    return serPortQuiet(&port) == 1;
}

// A port that stays busy makes the result 0, but the remaining ports are still handled.
int recoveryStop(SerPort* only) {
    int result = 1;
    for (int i = serDriver.firstPort; i <= serDriver.lastPort && i < SER_PORT_COUNT; ++i) {
        if (i < 0 || !serPorts[i].open || (only && &serPorts[i] != only)) continue;
        bool quiet = false;
        for (int round = 0; round < kStopRounds && !quiet; ++round) quiet = quietPort(serPorts[i], round);
        if (!quiet) result = 0;
    }
    return result;
}

}  // namespace

extern "C" {

int serFailureThreshold(const SerDevice* d) {
    if (!d) return kPlainThreshold;
    if (d->outputMode == SER_MODE_ASYNC_PUSH) return kAsyncThreshold;
    return d->framing ? kBusThreshold : kPlainThreshold;
}

int serCheckComm(SerDevice** devices, int count) {
    int result = 1;
    bool autoSyncFailed = false;
    for (int i = 0; devices && i < count; ++i) {
        SerDevice* d = devices[i];
        if (!d) continue;
        const bool bus = d->framing != 0;
        const bool push = d->outputMode == SER_MODE_ASYNC_PUSH || d->outputMode == SER_MODE_SYNC_PUSH;
        const int threshold = serFailureThreshold(d);
        // Short counts keep accumulating unless the failures already exceed the threshold. On
        // plain framing in pull mode, 20 failures in 30 transactions wait, while 21 are judged at
        // once, with quality 30.
        if (d->transactions < kAssessAfter && d->failures <= threshold) continue;
        const uint32_t classFlags = d->list ? d->list->flags : 0;
        // No transaction at all gives quality 0: failures alone (missed samples) cannot be divided.
        int quality = 0;
        if (d->transactions > 0) {
            quality = (d->transactions - d->failures) * 100 / d->transactions;
            // Missed samples can add failures without transactions: 25 failures against 10
            // transactions would give -150.
            if (quality < 0) quality = 0;
            if (quality > 100) quality = 100;
        }
        d->quality = quality;
        if ((classFlags & SER_CLASS_DEBUG) && d->failures > 1)
            serRecordError("Device communication error for %s", d->name);
        const bool failed = d->failures > threshold;
        d->transactions = 0;
        d->failures = 0;
        if (!failed) continue;
        if (!bus) serRecordError("Device communication error for %s", d->name);
        if (!push) {
            result = 0;
        } else if (classFlags & kAutoSyncFlag) {
            // The stop is decided after the loop, when the quality of every listed device is up to
            // date.
            d->quality = 0;
            result = 0;
            autoSyncFailed = true;
        } else if (d->outputMode == SER_MODE_SYNC_PUSH && d->port && d->port->shared &&
                   newerGroupDevice(*d)) {
            // The slots are made ready again and the result stays as it was, so this device alone
            // does not fail the check.
            d->quality = 0;
            d->push[0].state = d->push[1].state = SER_SLOT_READY;
        } else if (d->outputMode == SER_MODE_SYNC_PUSH && d->port && d->port->shared && receiverListed(*d)) {
            result = 0;
        } else if (inRecovery(*d) && !(d->outputMode == SER_MODE_ASYNC_PUSH && (d->control & 0x40))) {
            // On bus framing the device goes into recovery without failing the whole check.
            enterRecovery(*d);
            if (!bus) result = 0;
        } else {
            result = 0;
        }
    }
    if (autoSyncFailed && everyImuSilent() && serStopPush(nullptr, 0) != 1) {
        serRecordError("Failed to cancel push mode");
        return 0;
    }
    return result;
}

int serCancelPushDevice(SerDevice* d) {
    if (!d || !d->port) return 0;
    SerPort& port = *d->port;
    const unsigned char nop[1] = {SDP_CMD_NOP};
    for (int i = 0; i < kCancelFrames; ++i)
        if (serSendCommand(d, nop, 1, -1, 0.05) != 1) return 0;
    const int frameLength = d->framing ? 4 : 3;
    const int factor = serDriver.timeoutFactor < 1 ? 1 : serDriver.timeoutFactor;
    // Twice the line time of the frames, at 3 bytes each or 4 on bus framing. With 0.0001 s per
    // byte, plain framing and factor 1 this is 0.06 s, or 0.3 s over Bluetooth; factor 2 gives 0.6
    // s.
    double wait = kCancelFrames * port.secondsPerByte * frameLength * 2 * factor;
    if (factor > 1 || port.kind == SERUTIL_KIND_BLUETOOTH) wait *= 5;
    iDelay(wait);
    if (serPortQuiet(&port) != 1) return 0;
    d->quality = 100;
    return 1;
}

int serStopPush(SerPort* port, int recovery) {
    for (int i = 0; i < serDeviceCount; ++i) {
        SerDevice& d = serDevices[i];
        if (!onPorts(d, port)) continue;
        if (d.tolerant && pushing(d)) d.needsStop = 1;
        if (!pushing(d)) continue;
        // A start does not take a stopped slot for a running stream, so it sends its command
        // again.
        d.push[0].state = d.push[1].state = SER_SLOT_STOPPED;
        d.replyPending = 0;
    }
    for (int i = 0; i < SER_PORT_COUNT; ++i) {
        if (port && &serPorts[i] != port) continue;
        // Cleared before any stop frame is sent, so reads over all push ports pass these ports by.
        serPorts[i].push = 0;
        serPorts[i].transactionOpen = 0;
    }
    serResetPushCycle();
    return recovery ? recoveryStop(port) : normalStop(port);
}

}  // extern "C"
