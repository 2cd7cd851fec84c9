/*
 * Checks the driver's way back from lost devices, along with the line and output controls it
 * relies on: trigger and power lines, digital output, wake-up, register restore and the re-opening
 * of a closed port. Each test puts device records on an emulated bus, sets the saved values or
 * fault it needs, calls the driver and then compares the frames or line changes logged. Recovery
 * itself runs in small steps: serRecover sends a command and marks the slot as sent, collect takes
 * the reply and marks it good or failed, and the next call acts on that mark. The helpers repeat
 * this until the driver reports an end.
 */
#include "driver/recovery.h"

#include "base/serial.h"
#include "base/serial_posix.h"
#include "base/timebase.h"
#include "driver/error_text.h"
#include "driver/framing.h"

#include "support/bus_rig.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The bus argument chooses the framing the device uses, which in the recovery tests also decides
// which command serves as a ping.
qvsim::BusDevice device(int address, int type, bool bus = false) {
    qvsim::BusDevice d;
    d.address = address;
    d.type = type;
    d.busFraming = bus;
    return d;
}

// Frames a device took with a command, in order, without their start, length and check bytes:
// the payload after the address byte.
std::vector<Bytes> payloads(qvtest::BusRig& rig, int port, int address, int command) {
    std::vector<Bytes> out;
    for (const qvsim::BusEvent& e : rig.bus().events()) {
        if (e.kind != qvsim::BusEvent::Frame || !e.problem.empty() || e.port != port ||
            e.address != address || e.command != command)
            continue;
        // A frame starting with 0xB4 has one more leading byte than the others. Six bytes with
        // that start and no link id leave bytes 3 and 4 as the payload.
        size_t at = e.bytes[0] == 0xB4 ? 3 : 2;
        // Besides the check byte, a frame with a link id has two more closing bytes to leave out.
        size_t end = e.bytes.size() - 1 - (e.linkId >= 0 ? 2 : 0);
        out.emplace_back(e.bytes.begin() + static_cast<long>(at), e.bytes.begin() + static_cast<long>(end));
    }
    return out;
}

// RTS and DTR of a port's library descriptor after each change, oldest first.
std::vector<int> lineHistory(qvtest::BusRig& rig, int port, int bit) {
    // Each recorded change of the port adds an entry, whichever line it touched, so setting one
    // line would also show up in the history of the other. Tests clear the changes first to keep
    // the expected lists short.
    std::vector<int> out;
    for (const auto& c : rig.lines().changes())
        if (c.descriptor == qvtest::BusRig::descriptor(port)) out.push_back(c.bits & bit ? 1 : 0);
    return out;
}

// Error text is kept by the library between calls, so it is cleared before each test to let the
// exact comparisons hold.
class Recovery : public testing::Test {
protected:
    void SetUp() override { serClearErrors(); }
    static std::string error() { return serGetLastError(); }
};

TEST_F(Recovery, TriggerPulsesOneOrEveryTriggerPort) {
    // The middle port has its trigger disabled, so a pulse on all ports has to pass it over, and
    // naming it directly has to fail.
    qvtest::BusRig rig({{false, true}, {false, false}, {false, true}});
    rig.lines().clearChanges();
    EXPECT_EQ(serSetTrigger(0, 2), 1) << error();
    EXPECT_EQ(lineHistory(rig, 0, TIOCM_RTS), (std::vector<int>{1, 0}));
    EXPECT_TRUE(lineHistory(rig, 2, TIOCM_RTS).empty());

    rig.lines().clearChanges();
    EXPECT_EQ(serSetTrigger(-1, 2), 1) << error();
    EXPECT_EQ(lineHistory(rig, 0, TIOCM_RTS), (std::vector<int>{1, 0}));
    EXPECT_EQ(lineHistory(rig, 2, TIOCM_RTS), (std::vector<int>{1, 0}));
    EXPECT_TRUE(lineHistory(rig, 1, TIOCM_RTS).empty());

    rig.lines().clearChanges();
    // Action 1 raises the line and leaves it up, where action 2 raises and lowers it again; hence
    // a single entry.
    EXPECT_EQ(serSetTrigger(-1, 1), 1);
    EXPECT_EQ(lineHistory(rig, 2, TIOCM_RTS), (std::vector<int>{1}));

    struct Case { int port; const char* text; };
    // Numbers beyond the three ports of the rig are refused with the same text as a closed port.
    const Case refused[] = {{5, "Port not open"}, {1, "Trigger disabled on this port"}, {40, "Port not open"}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.port);
        serClearErrors();
        EXPECT_EQ(serSetTrigger(c.port, 2), 0);
        EXPECT_EQ(error(), c.text);
    }

    rig.lines().failWrites(true);
    serClearErrors();
    EXPECT_EQ(serSetTrigger(0, 2), 0);
    std::string text = error();
    // Only the start is compared, up to the bracket. Port 0 appears as COM1, because the text
    // counts ports from one.
    EXPECT_EQ(text.rfind("Error toggling trigger: Error asserting trigger for COM1 (", 0), 0u) << text;
}

TEST_F(Recovery, TriggerControlDrivesTheTriggerPort) {
    qvtest::BusRig rig({{false, true}, {false, true}});
    rig.lines().clearChanges();
    serTriggerControl(1);   // no trigger port yet
    EXPECT_TRUE(rig.lines().changes().empty());
    serDriver.triggerPort = 1;
    serTriggerControl(1);
    serTriggerControl(0);
    EXPECT_EQ(lineHistory(rig, 1, TIOCM_RTS), (std::vector<int>{1, 0}));
    EXPECT_TRUE(lineHistory(rig, 0, TIOCM_RTS).empty());
}

TEST_F(Recovery, PowerThroughDtrWithTheFifthPortInverted) {
    qvtest::BusRig rig(5);
    rig.lines().clearChanges();
    struct Case { int port, kind, state, dtr; };
    // The inversion depends on the kind as well as on the port: index 4 is inverted for kinds 0
    // and 2, but follows the state directly for kinds 1 and 3.
    const Case cases[] = {{0, 0, 1, 1}, {0, 0, 0, 0}, {4, 0, 1, 0}, {4, 0, 0, 1},
                          {4, 1, 1, 1}, {4, 3, 0, 0}, {4, 2, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "port " << c.port << " kind " << c.kind << " state " << c.state);
        rig.port(c.port)->kind = c.kind;
        rig.lines().clearChanges();
        EXPECT_EQ(serSetPower(c.port, c.state), 1) << error();
        EXPECT_EQ(lineHistory(rig, c.port, TIOCM_DTR), (std::vector<int>{c.dtr}));
    }
    // Clears only the flag and leaves the descriptor alone, so setting it again below is enough to
    // make the port usable.
    rig.port(3)->open = 0;
    EXPECT_EQ(serSetPower(3, 1), 0);
    EXPECT_EQ(error(), "Port not open");
    rig.port(3)->open = 1;
    rig.lines().failWrites(true);
    serClearErrors();
    EXPECT_EQ(serSetPower(0, 1), 0);
    EXPECT_EQ(error().rfind("Error setting DTR for COM1 (", 0), 0u) << error();
}

TEST_F(Recovery, DigitalOutputSendsTheComplementOfTheNewByte) {
    qvtest::BusRig rig(1);
    EXPECT_EQ(serDioWrite(0x0F, 0x05), 0);
    EXPECT_EQ(error(), "DIO device not available");
    serDriver.dioDevice = rig.addDevice(0, device(5, 21));
    serDriver.dioOutput = 0xF0;
    // Bits under the mask are replaced and the others kept: 0xF0 with mask 0x0F and value 0x05
    // becomes 0xF5, sent as its complement 0x0A. Next, mask 0x80 with value 0 turns 0xF5 into
    // 0x75, sent as 0x8A.
    EXPECT_EQ(serDioWrite(0x0F, 0x05), 1) << error();
    EXPECT_EQ(serDriver.dioOutput, 0xF5);
    EXPECT_EQ(serDioWrite(0x80, 0x00), 1) << error();
    EXPECT_EQ(serDriver.dioOutput, 0x75);
    iDelay(0.05);
    EXPECT_EQ(payloads(rig, 0, 5, SDP_CMD_CLASS), (std::vector<Bytes>{{0x0A}, {0x8A}}));
}

// Time of the stepping clock below. The camera test uses the same variable to keep the longest
// wait, so each user sets it first.
double gNow;
// Each reading moves time on by 1 ms, so a loop that polls until a deadline comes to an end
// without really waiting.
double steppingTime() { return gNow += 0.001; }
void steppingDelay(double seconds) { gNow += seconds; }

TEST_F(Recovery, WakeUpAtTheFixedAddressOrByASearch) {
    qvtest::BusRig rig(1);
    serDriver.timeoutFactor = 50;   // the wake-up's 1 ms time-out, as a slow line would stretch it
    SerDevice* fixed = rig.addDevice(0, device(3, 16, true));
    // With 1 the device is woken at the address in its record; with 0 the driver searches and
    // writes the address it found into the record.
    EXPECT_EQ(serWakeDevice(fixed, 1), 1) << error();
    EXPECT_EQ(fixed->address, 3);

    // The record says 3; the device answers at 6.
    SerDevice* searched = rig.addDevice(0, device(6, 16, true));
    searched->address = 3;
    EXPECT_EQ(serWakeDevice(searched, 0), 1) << error();
    EXPECT_EQ(searched->address, 6);
    EXPECT_EQ(serTransport.report, 1);
    EXPECT_EQ(serTransport.retries, 1);
}

TEST_F(Recovery, WakeUpThatNobodyAnswersKeepsTheOwnAddress) {
    qvtest::BusRig rig(1);
    SerDevice* d = rig.addDevice(0, device(9, 16, true));
    // The device is there but does not answer, so the search has to run to its end.
    rig.bus().device(0, 9)->faults.stall = true;
    gNow = 10.0;
    const TimeSourceHooks saved = timeSourceHooks;
    timeSourceHooks.currentTime = steppingTime;
    timeSourceHooks.delay = steppingDelay;
    EXPECT_NE(serWakeDevice(d, 0), 1) << error();
    EXPECT_EQ(d->address, 9);
    // The real clock has to be back before the delay that follows, which would otherwise only add
    // to gNow and give the emulator no time.
    timeSourceHooks = saved;
    iDelay(0.05);   // the emulator takes the last frames
    // Counts by address, so the addresses on this bus have to stay below 16.
    int tried[16] = {};
    for (const qvsim::BusEvent& e : rig.bus().events())
        if (e.kind == qvsim::BusEvent::Frame && e.command == SDP_CMD_CLASS) ++tried[e.address];
    EXPECT_GT(tried[2], 0);
    EXPECT_GT(tried[8], 0);
    EXPECT_EQ(tried[9], 0);
}

TEST_F(Recovery, TransmitRegistersAreRestoredWhenTheyDiffer) {
    qvtest::BusRig rig(1);
    SerDevice* tx = rig.addDevice(0, device(3, 16, true));
    tx->framing = 1024;
    tx->firmware = 45;
    tx->txPower = 0x10;
    tx->txPowerCompanion = 0x22;
    tx->agc = 0x08;
    tx->agcCompanion = 0x33;
    EXPECT_EQ(serRestoreTxRegisters(tx), 1) << error();
    // The order of the two values differs between the registers: 21 takes the companion before the
    // power, while 35 takes the gain value before its companion.
    EXPECT_EQ(payloads(rig, 0, 3, SDP_CMD_RADIO_REGISTER),
              (std::vector<Bytes>{{21, 0x22, 0x10}, {35, 0x08, 0x33}}));

    rig.bus().clearEvents();
    // Power 0x1F and gain 0 cause no write. The gain stays 0 for the next call, which therefore
    // tests only power 0 with firmware 44.
    tx->txPower = 0x1F;
    tx->agc = 0x00;
    EXPECT_EQ(serRestoreTxRegisters(tx), 1);
    tx->txPower = 0x00;
    tx->firmware = 44;
    EXPECT_EQ(serRestoreTxRegisters(tx), 1);
    // The log has to be complete before an empty result means anything.
    iDelay(0.02);
    EXPECT_TRUE(payloads(rig, 0, 3, SDP_CMD_RADIO_REGISTER).empty());
}

TEST_F(Recovery, CameraSharingSetsTheControlBit) {
    qvtest::BusRig rig(1);
    SerDevice* camera = rig.addDevice(0, device(4, 18, true));
    camera->tolerant = 1;
    serDriver.timeoutFactor = 20;   // a loaded machine's replies still come within the time-outs
    timeSourceHooks.delay = [](double s) { gNow = s > gNow ? s : gNow; };   // the longest wait
    // Earlier tests leave a larger time here, which would hide the longest wait.
    gNow = 0;
    EXPECT_EQ(serSetCameraSharing(0), 1) << error();
    EXPECT_DOUBLE_EQ(gNow, 2.0);
    EXPECT_EQ(camera->control & 0x01, 1);
    EXPECT_EQ(camera->tolerant, 0);
    EXPECT_EQ(camera->pushSlot->state, SER_SLOT_NOT_EXPECTED);
    EXPECT_EQ(payloads(rig, 0, 4, SDP_CMD_WRITE_MEMORY), (std::vector<Bytes>{{SDP_MEM_CONTROL, 0x01}}));
    // The control bit is already set in the record, so the call succeeds without another write,
    // and the log still holds one.
    EXPECT_EQ(serSetCameraSharing(0), 1);   // already set: nothing more
    EXPECT_EQ(payloads(rig, 0, 4, SDP_CMD_WRITE_MEMORY).size(), 1u);
}

// Takes the reply of the recovery command and marks the slot, as the pushed-reply reader does.
void collect(SerDevice* d) {
    int result;
    while ((result = serGetReply(d, nullptr)) == SDP_PENDING) iDelay(0.001);
    d->pushSlot->state = result == 1 ? SER_SLOT_RECOVERY_GOOD : SER_SLOT_RECOVERY_FAILED;
}

// Runs a recovery to its end and gives the number of pings the device saw; dropAtPing names a
// ping whose reply the device drops (0: none).
int recoverAll(qvtest::BusRig& rig, SerDevice* d, int pingCommand, int dropAtPing) {
    bool dropped = false;
    for (int round = 0; round < 200; ++round) {
        int pings = rig.bus().framesTo(0, d->address, pingCommand);
        // Acts once the device has seen one ping fewer than the number named, so that the next
        // reply is the one lost. With 5 it acts after four pings; the flag keeps it from dropping
        // a second reply.
        if (!dropped && dropAtPing > 0 && pings == dropAtPing - 1) {
            auto hold = rig.bus().lock();
            rig.bus().device(0, d->address)->faults.drop = 1;
            dropped = true;
        }
        // The result is the ping count on success, -1 when the driver gives up, and -2 when 200
        // rounds bring no end.
        int result = serRecover(d);
        if (result == 1) return rig.bus().framesTo(0, d->address, pingCommand);
        if (result != SDP_PENDING) return -1;
        if (d->pushSlot->state == SER_SLOT_RECOVERY_SENT) collect(d);
    }
    return -2;
}

TEST_F(Recovery, ImuIsPingedThenItsRegistersRewritten) {
    struct Case { const char* name; bool bus; int drop; int pings; };
    // With plain framing a lost ping starts the count again: 5 pings up to the loss and 12 good
    // ones make 17. On the bus a loss costs only two more, 21 becoming 23.
    const Case cases[] = {{"plain", false, 0, 12}, {"plain, one ping lost", false, 5, 17},
                          {"bus", true, 0, 21}, {"bus, one ping lost", true, 5, 23}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::BusRig rig(1);
        SerDevice* d = rig.addDevice(0, device(2, 1, c.bus));
        serDriver.timeoutFactor = 20;   // a loaded machine's replies still come within the time-out
        d->savedSampleCount = 4;
        d->savedReadCount = 2;
        d->savedReadPeriod = 10;
        d->savedChannelSelect = 0x3F;
        d->savedControl = 0x11;
        // The same pair of states that the communication check leaves when it puts a device into
        // recovery.
        d->pushSlot->state = SER_SLOT_RECOVERY_READY;
        d->push[1].state = SER_SLOT_RECOVERY_PENDING;
        d->quality = 0;
        d->magRecords = 2;
        int ping = c.bus ? SDP_CMD_READ_MEMORY : SDP_CMD_NOP;
        EXPECT_EQ(recoverAll(rig, d, ping, c.drop), c.pings) << error();
        // The order is part of the check: sample count, read count, read period and channel
        // selection come first, and the control register is written last.
        EXPECT_EQ(payloads(rig, 0, 2, SDP_CMD_WRITE_MEMORY),
                  (std::vector<Bytes>{{6, 4}, {7, 2}, {5, 10}, {9, 0x3F}, {4, 0x11}}));
        EXPECT_EQ(d->quality, 100);
        EXPECT_EQ(d->push[0].state, SER_SLOT_READY);
        EXPECT_EQ(d->push[1].state, SER_SLOT_READY);
        EXPECT_EQ(d->magRecords, 0);
        // Empties the device table, so that the next case's rig does not add to the entry of this
        // one.
        serDeviceCount = 0;
    }
}

TEST_F(Recovery, NavigationDevicesGetTheirPacketRegistersBack) {
    struct Case { const char* name; int type; int marker; std::vector<Bytes> writes; int result; };
    // Type 22 gets the first two saved packet bytes. Type 23 gets its four configuration bytes
    // first and then packet bytes 0, 2 and 4, but only with marker 100; without it nothing is
    // written and the 200 rounds run out.
    const Case cases[] = {
        {"type 22", 22, 0, {{15, 0xA0}, {16, 0xA1}}, 1},
        {"type 23", 23, 100, {{32, 1}, {33, 2}, {34, 3}, {35, 4}, {15, 0xA0}, {17, 0xA2}, {19, 0xA4}}, 1},
        {"type 23 without a saved block waits", 23, 0, {}, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::BusRig rig(1);
        SerDevice* d = rig.addDevice(0, device(2, c.type, true));
        serDriver.timeoutFactor = 20;
        for (int i = 0; i < 5; ++i) d->savedNavPacket[i] = static_cast<unsigned char>(0xA0 + i);
        for (int i = 0; i < 4; ++i) d->savedNavConfig[i] = static_cast<unsigned char>(1 + i);
        d->savedNavConfigMarker = static_cast<unsigned char>(c.marker);
        d->pushSlot->state = SER_SLOT_RECOVERY_READY;
        d->goodPings = 20;   // the pinging is done
        d->push[0].state = SER_SLOT_RECOVERY_GOOD;
        int pings = recoverAll(rig, d, SDP_CMD_READ_MEMORY, 0);
        // Any count of pings becomes 1, because only success or the kind of failure matters here.
        EXPECT_EQ(pings < 0 ? pings : 1, c.result) << error();
        EXPECT_EQ(payloads(rig, 0, 2, SDP_CMD_WRITE_MEMORY), c.writes);
        serDeviceCount = 0;
    }
}

TEST_F(Recovery, FailedRestoreStepGoesBackToPinging) {
    qvtest::BusRig rig(1);
    SerDevice* d = rig.addDevice(0, device(2, 1));
    // A failure in the middle of the restore discards the progress: the step returns to 0, the
    // failure is counted, and the slot is ready for a new ping.
    d->recoveryStep = 3;
    d->pushSlot->state = SER_SLOT_RECOVERY_FAILED;
    d->quality = 50;
    EXPECT_EQ(serRecover(d), SDP_PENDING);
    EXPECT_EQ(d->recoveryStep, 0);
    EXPECT_EQ(d->recoveryFailures, 1);
    EXPECT_EQ(d->quality, 0);
    EXPECT_EQ(d->pushSlot->state, SER_SLOT_RECOVERY_READY);
    d->recoveryStep = 9;
    EXPECT_EQ(serRecover(d), 0);
    EXPECT_EQ(error(), "Illegal recovery step 9");
}

// Text a port carried outside frames, as the emulator logged it.
std::string outsideFrames(qvtest::BusRig& rig, int port) {
    std::string text;
    for (const qvsim::BusEvent& e : rig.bus().events())
        if (e.kind == qvsim::BusEvent::Frame && e.port == port && e.problem == "bad start byte")
            text.append(e.bytes.begin(), e.bytes.end());
    return text;
}

TEST_F(Recovery, ClosedBluetoothPortIsOpenedAgainByTheWorker) {
    qvtest::BusRig rig({{true, false}});
    SerDevice* d = rig.addDevice(0, device(2, 1));
    serDriver.timeoutFactor = 2;
    d->pushSlot->state = SER_SLOT_RECOVERY_READY;
    ASSERT_EQ(d->port->kind, 2);

    // Sending fails once the line is gone; the eleventh write error closes the port.
    serialSystemCalls.writeBytes = [](int, const void*, size_t) -> ssize_t { return errno = EIO, -1; };
    // Ten errors are already counted, so the one failing write below is the eleventh.
    d->port->writeErrors = 10;
    EXPECT_EQ(serRecover(d), 0);
    // Has to be undone before the port is opened again, since the wake-up text goes out through
    // the same call.
    serialSystemCalls.writeBytes = serialPosixCalls.writeBytes;
    EXPECT_EQ(d->port->open, 0);
    // The close worker is taken up, a re-open worker runs, and the module is woken.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(serRecover(d), SDP_PENDING) << i;
    EXPECT_EQ(d->port->open, 1);
    EXPECT_EQ(d->port->writeErrors, 0);
    EXPECT_EQ(d->port->worker, nullptr);
    usleep(20000);
    // The wake-up text is not a frame, so the emulator logs it as bytes with a bad start; the
    // exact match shows that it was sent once.
    EXPECT_EQ(outsideFrames(rig, 0), "$$$F,1\r");
    // Then the pinging goes on.
    EXPECT_EQ(serRecover(d), SDP_PENDING);
    EXPECT_EQ(d->pushSlot->state, SER_SLOT_RECOVERY_SENT);
    collect(d);
    EXPECT_EQ(d->pushSlot->state, SER_SLOT_RECOVERY_GOOD);
}

}  // namespace
