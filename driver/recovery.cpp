/*
 * Restores a device's saved registers once its pings are steady, and drives the trigger line, the
 * port power and some single-purpose device commands. serRecover is a state machine that the
 * caller runs again and again: it sends one ping or one register write, marks the slot as sent and
 * returns. The next call reads the slot state, whose good and failed values are not set here, to
 * decide whether to count, advance or start over. The other calls finish their work before they
 * return and share the port table, the device table and the driver and transport settings.
 */
#include "driver/recovery.h"

#include "base/serial.h"
#include "base/timebase.h"
#include "driver/error_text.h"
#include "driver/framing.h"
#include "driver/gpio.h"
#include "driver/push.h"

namespace {

constexpr double kTriggerPulse = 0.00012;
constexpr int kGpioPowered = 2;               // sdpHardware: ports powered through GPIO pins
// GPIO masks of the port power switches, by port offset from the first port of the range.
constexpr uint32_t kPowerMasks[] = {0x10001, 0x20002, 0x40004, 0x80008, 0x100010};
constexpr int kInvertedDtrPort = 4;           // its power switch works the other way round
constexpr double kWakeWindow = 1.0;
constexpr double kWakeSettle = 0.2;
constexpr int kWakeAddresses[] = {2, 4, 6, 8};
constexpr double kCameraShareWait = 2.0;
constexpr int kPlainGoodPings = 11;          // good pings before the registers are restored
constexpr int kBusGoodPings = 20;
constexpr unsigned char kSavedMarker = 100;  // the saved packet block of a type-23 device holds values

bool validPort(int port) { return port >= 0 && port < SER_PORT_COUNT; }

double commandTimeout(const SerPort& port) { return port.kind == SERUTIL_KIND_BLUETOOTH ? 0.05 : 0.01; }

// The ports a trigger drives: one given port, or every open, trigger-enabled port of the bus
// (on the embedded base unit only its signal port).
int triggerPorts(int port, SerPort* selected[SER_PORT_COUNT]) {
    // A port named by the caller must qualify, so a closed or trigger-disabled one is an error
    // (-1). In the scan below such ports are just skipped, and a count of 0 is a valid result that
    // makes serSetTrigger succeed without driving a line.
    if (port >= 0) {
        if (!validPort(port) || !serPorts[port].open) {
            serRecordError("Port not open");
            return -1;
        }
        if (!serPorts[port].triggerEnabled) {
            serRecordError("Trigger disabled on this port");
            return -1;
        }
        selected[0] = &serPorts[port];
        return 1;
    }
    int first = serDriver.firstPort, last = serDriver.lastPort, n = 0;
    if (serDriver.embedded) first = last = serDriver.signalPort;
    for (int i = first < 0 ? 0 : first; i <= last && i < SER_PORT_COUNT; ++i)
        if (serPorts[i].open && serPorts[i].triggerEnabled) selected[n++] = &serPorts[i];
    return n;
}

bool setTriggerLine(SerPort& port, int on) {
    if (serutilSetRTSState(port.index, on ? 1 : 0)) return true;
    serRecordError("Error asserting trigger for %s (%s)", port.name, serutilGetLastErrorMsg());
    return false;
}

// One command and its reply, the pending reply taken with 1 ms pauses.
int exchange(SerDevice* d, const unsigned char* command, int n, int r, double timeout) {
    int result = serSendCommand(d, command, n, r, timeout);
    // A negative r means that no reply is expected, so the result of the send is final. Otherwise
    // the loop polls until the reply is no longer pending, and on a port with push active it polls
    // without pausing.
    if (result != 1 || r < 0) return result;
    for (;;) {
        result = serGetReply(d, nullptr);
        if (result != SDP_PENDING) return result;
        if (!d->port->push) iDelay(0.001);
    }
}

struct RestoreStep {
    int address;
    unsigned char SerDevice::*value;    // saved register, or null for the saved packet block
};

// The registers a recovery writes back, step by step (step 1 first); the step after the last
// ends the recovery.
constexpr RestoreStep kImuSteps[] = {{SDP_MEM_SAMPLE_COUNT, &SerDevice::savedSampleCount},
                                     {SDP_MEM_READ_COUNT, &SerDevice::savedReadCount},
                                     {SDP_MEM_READ_PERIOD, &SerDevice::savedReadPeriod},
                                     {SDP_MEM_CHANNEL_SELECT, &SerDevice::savedChannelSelect},
                                     {SDP_MEM_CONTROL, &SerDevice::savedControl}};

// Writes the step's register; 98 while its reply is out, 1 when the recovery is complete.
int restoreStep(SerDevice* d, SerSlot& slot) {
    int step = d->recoveryStep;
    // The address carries the outcome of the selection: -1 means the step after the last one,
    // which ends the recovery, -2 an illegal step, and anything from 0 up a register to write. The
    // last writing step is 7 for type 23, 2 for type 22 and 5 for other types.
    int address = -1, value = 0;
    if (d->type == 23) {
        if (step >= 1 && step <= 4) {
            // Until the marker is 100 nothing is sent and the step stays as it is, so the next
            // call tests the marker again.
            if (d->savedNavConfigMarker != kSavedMarker) return SDP_PENDING;
            address = SDP_MEM_NAV_PACKET + step - 1;
            value = d->savedNavConfig[step - 1];
        } else if (step >= 5 && step <= 7) {
            static constexpr int kAddresses[] = {15, 17, 19};
            address = kAddresses[step - 5];
            value = d->savedNavPacket[address - SDP_MEM_NAV_REGISTERS];
        } else if (step != 8) {
            address = -2;
        }
    } else if (d->type == 22) {
        if (step == 1 || step == 2) {
            address = SDP_MEM_NAV_REGISTERS + step - 1;
            value = d->savedNavPacket[step - 1];
        } else if (step != 3) {
            address = -2;
        }
    } else if (step >= 1 && step <= 5) {
        address = kImuSteps[step - 1].address;
        value = d->*kImuSteps[step - 1].value;
    } else if (step != 6) {
        address = -2;
    }
    if (address == -2) {
        serRecordError("Illegal recovery step %d", step);
        return 0;
    }
    if (address < 0) {   // done
        d->goodPings = 0;
        d->push[0].state = d->push[1].state = SER_SLOT_READY;
        d->quality = 100;
        d->magRecords = 0;
        d->recoveryStep = 0;
        return 1;
    }
    const unsigned char command[3] = {SDP_CMD_WRITE_MEMORY, static_cast<unsigned char>(address),
                                      static_cast<unsigned char>(value)};
    // A failed send leaves the step number and the slot state alone, so the next serRecover call
    // tries the same register again.
    if (serSendCommand(d, command, 3, 0, commandTimeout(*d->port)) != 1) {
        serRecordError("Failed to set memory location at %d for %s", address, d->name);
        return 0;
    }
    slot.state = SER_SLOT_RECOVERY_SENT;
    return SDP_PENDING;
}

}  // namespace

extern "C" {

int serRecover(SerDevice* d) {
    if (!d || !d->port || !d->pushSlot) return 0;
    SerSlot& slot = *d->pushSlot;
    const bool bus = d->framing != 0;
    // Step 0 is the ping phase. With the plain limit of 11, eleven good replies in a row raise the
    // count from 0 to 11 and the twelfth moves on to step 1, whose register is written in the same
    // call.
    if (d->recoveryStep == 0) {
        if (slot.state == SER_SLOT_RECOVERY_GOOD) {
            if (d->goodPings >= (bus ? kBusGoodPings : kPlainGoodPings)) d->recoveryStep = 1;
            else ++d->goodPings;
            slot.state = SER_SLOT_RECOVERY_READY;
        } else if (slot.state == SER_SLOT_RECOVERY_SENT) {
            return SDP_PENDING;
        } else if (bus) {
            // On a bus a ping without a good reply costs one count, so occasional losses only
            // delay the recovery. On a plain port, below, it puts the count back to 0.
            if (d->goodPings > 0) --d->goodPings;
        } else {
            d->goodPings = 0;
        }
    }
    if (d->recoveryStep == 0) {
        bool readPing = bus && d->outputMode != SER_MODE_ASYNC_PUSH;
        const unsigned char read[2] = {SDP_CMD_READ_MEMORY, 0};
        const unsigned char nop[1] = {SDP_CMD_NOP};
        int sent = readPing ? serSendCommand(d, read, 2, 1, commandTimeout(*d->port))
                            : serSendCommand(d, nop, 1, 0, commandTimeout(*d->port));
        if (sent != 1) {
            serRecordError("Failed to send ping to %s", d->name);
            d->goodPings = 0;
            return 0;
        }
        slot.state = SER_SLOT_RECOVERY_SENT;
        return SDP_PENDING;
    }
    // From step 1 on, a good reply confirms the previous write and advances the step. The ready
    // state falls through to restoreStep without advancing, which is how step 1 starts and how a
    // write that could not be sent is repeated.
    if (slot.state == SER_SLOT_RECOVERY_GOOD) {
        d->recoveryFailures = 0;
        slot.state = SER_SLOT_RECOVERY_READY;
        ++d->recoveryStep;
    } else if (slot.state == SER_SLOT_RECOVERY_FAILED) {
        ++d->recoveryFailures;
        d->quality = 0;
        // A failed write returns the device to the ping phase but leaves goodPings alone. The next
        // call finds the slot ready and lowers the count, from 20 to 19 on a bus and to 0 on a
        // plain port, so the registers start again from step 1 after new good pings.
        d->recoveryStep = 0;
        slot.state = SER_SLOT_RECOVERY_READY;
        return SDP_PENDING;
    } else if (slot.state != SER_SLOT_RECOVERY_READY) {
        return SDP_PENDING;
    }
    return restoreStep(d, slot);
}

int serSetTrigger(int port, int state) {
    SerPort* selected[SER_PORT_COUNT];
    int n = triggerPorts(port, selected);
    if (n < 0) return 0;
    bool ok = true;
    if (state == 2) {
        // The call stands before "&& ok" so that the remaining ports are still driven after one
        // has failed. All lines are raised before the common delay and lowered after it, so each
        // pulse lasts at least 120 microseconds.
        for (int i = 0; i < n; ++i) ok = setTriggerLine(*selected[i], 1) && ok;
        iDelay(kTriggerPulse);
        for (int i = 0; i < n; ++i) ok = setTriggerLine(*selected[i], 0) && ok;
        if (!ok) serRecordError("Error toggling trigger");
    } else {
        for (int i = 0; i < n; ++i) ok = setTriggerLine(*selected[i], state) && ok;
    }
    return ok ? 1 : 0;
}

void serTriggerControl(int state) {
    int port = serDriver.triggerPort;
    if (!validPort(port)) return;
    SerPort& p = serPorts[port];
    if (p.open && p.triggerEnabled) setTriggerLine(p, state);
}

int serSetPower(int port, int state) {
    // Requires an open port, a check that serSetPortPower leaves out so that it can also switch
    // the power of a port that is not open.
    if (!validPort(port) || !serPorts[port].open) {
        serRecordError("Port not open");
        return 0;
    }
    return serSetPortPower(port, state);
}

int serSetPortPower(int port, int state) {
    if (!validPort(port)) return 0;
    SerPort& p = serPorts[port];
    if (serDriver.sdpHardware == kGpioPowered) {
        int offset = port - serDriver.firstPort;
        // Ports beyond the five masks have no switch to drive here and count as success.
        if (offset < 0 || offset >= static_cast<int>(sizeof kPowerMasks / sizeof kPowerMasks[0]))
            return 1;
        if (!bbGpioWrite(kPowerMasks[offset], state ? 0xFFFFFFFFu : 0u)) {
            serRecordError("Error setting power for %s (%s)", p.name, bbGetLastError());
            return 0;
        }
        return 1;
    }
    int on = state ? 1 : 0;
    // For index 4 with a kind other than 1 or 3, state 1 gives DTR 0 and state 0 gives DTR 1.
    if (p.index == kInvertedDtrPort && p.kind != 1 && p.kind != 3) on = !on;
    if (!serutilSetDTRState(p.index, on)) {
        serRecordError("Error setting DTR for %s (%s)", p.name, serutilGetLastErrorMsg());
        return 0;
    }
    return 1;
}

int serDioWrite(uint32_t mask, uint32_t value) {
    SerDevice* d = serDriver.dioDevice;
    if (!d) {
        serRecordError("DIO device not available");
        return 0;
    }
    // Only bits under the mask change, and the byte goes out inverted. With an old output of 0x0F,
    // mask 0x03 and value 0x01, the new output is 0x0D and the byte sent is 0xF2.
    uint32_t output = (static_cast<uint32_t>(serDriver.dioOutput) & ~mask) | (mask & value);
    const unsigned char command[2] = {SDP_CMD_CLASS, static_cast<unsigned char>(~output & 0xFF)};
    int result = serSendCommand(d, command, 2, -1, 0.05);
    serDriver.dioOutput = static_cast<int>(output & 0xFF);
    return result;
}

int serWakeDevice(SerDevice* d, int fixedAddress) {
    if (!d || !d->port) return 0;
    serStopPush(nullptr, 0);
    const int debug = serGetDebugFlags();
    // Most attempts are expected to go unanswered, so error reports and retries are off during the
    // search. Both are set to 1 afterwards, and the debug flags return to their saved value.
    serTransport.report = 0;
    serTransport.retries = 0;
    const int ownAddress = d->address;
    const unsigned char wake[1] = {SDP_CMD_CLASS};
    int result = 0;
    double start = iGetTime();
    // At least one attempt is made, and new ones start until 1 second has passed. Without a fixed
    // address the attempts cycle through 2, 4, 6, 8 and back to 2, and after a success the record
    // keeps the address that answered.
    for (int attempt = 0; result != 1 && (attempt == 0 || iGetTime() - start < kWakeWindow); ++attempt) {
        if (!fixedAddress) d->address = kWakeAddresses[attempt % 4];
        result = exchange(d, wake, 1, 0, 0.001);
        int flags = serGetDebugFlags();
        if ((flags & 0x04) && !(flags & SER_DEBUG_TIMEOUTS)) serSetDebugLog(flags & ~0x04);
    }
    // Nobody answered: the record keeps the device's own address.
    if (result != 1) d->address = ownAddress;
    serTransport.retries = 1;
    serTransport.report = 1;
    serSetDebugLog(debug);
    iDelay(kWakeSettle);
    return result;
}

int serRestoreTxRegisters(SerDevice* d) {
    if (!d || !d->port || d->type != 16 || d->framing != 1024 || d->firmware <= 44) return 1;
    double timeout = commandTimeout(*d->port);
    // Register 21 is skipped when the low five bits of txPower are all set, as in 0x1F or 0x3F.
    // The two writes order their bytes differently: here the companion comes first, for register
    // 35 it comes second.
    if ((d->txPower & 0x1F) != 0x1F) {
        const unsigned char command[4] = {SDP_CMD_RADIO_REGISTER, 21, d->txPowerCompanion, d->txPower};
        if (exchange(d, command, 4, 1, timeout) != 1) {
            serRecordError("Failed to set transmit power for %s", d->name);
            return 0;
        }
    }
    if (d->agc & 0x08) {
        const unsigned char command[4] = {SDP_CMD_RADIO_REGISTER, 35, d->agc, d->agcCompanion};
        if (exchange(d, command, 4, 1, timeout) != 1) {
            serRecordError("Failed to set AGC control for %s", d->name);
            return 0;
        }
    }
    return 1;
}

int serSetCameraSharing(int port) {
    if (!validPort(port)) return 1;
    for (int i = 0; i < serDeviceCount; ++i) {
        SerDevice& d = serDevices[i];
        // One call handles at most one device, the first of type 18 on the port whose sharing bit
        // is clear. Finding none is a success.
        if (d.type != 18 || d.port != &serPorts[port] || (d.control & 0x01)) continue;
        if (d.pushSlot && d.pushSlot->state == SER_SLOT_IDLE) {
            iDelay(kCameraShareWait);
            d.tolerant = 0;
            d.pushSlot->state = SER_SLOT_NOT_EXPECTED;
        }
        const unsigned char command[3] = {SDP_CMD_WRITE_MEMORY, SDP_MEM_CONTROL,
                                          static_cast<unsigned char>(d.control | 0x01)};
        int result = exchange(&d, command, 3, 0, 0.05);
        if (result != 1) {
            serRecordError("Failed to set control register for %s", d.name);
            return result;
        }
        // The record takes the bit after the device has acknowledged the write, so a failed write
        // leaves the device eligible for the next call.
        d.control |= 0x01;
        return 1;
    }
    return 1;
}

}  // extern "C"
