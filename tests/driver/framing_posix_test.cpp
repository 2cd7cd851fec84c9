/*
 * Drives the command and reply layer against emulated devices on pseudo-terminals.
 * BusRig::addDevice puts a device on the emulated bus and returns the driver's record for it. A
 * test then either runs a whole exchange with transact, retries included, or splits it into send
 * and serGetReply to look at the state between them. An armed reply sets replyPending on the
 * device and transactionOpen on its port, and both must be back at 0 when the exchange ends,
 * whether it succeeds, fails or times out. The emulator runs on its own thread, so tests wait for
 * bytes or frames before they count them. Tests of time-outs replace the library clock with one
 * they move by hand.
 */
#include "driver/framing.h"

#include "base/timebase.h"
#include "driver/error_text.h"

#include "support/bus_rig.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <termios.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The type of 1 is what the tests expect back when they read SDP_MEM_TYPE.
qvsim::BusDevice plainImu(int address) {
    qvsim::BusDevice d;
    d.address = address;
    d.type = 1;
    d.memory[3] = 2;   // 128 bytes of NVRAM
    d.memory[9] = 0x3F;
    return d;
}

qvsim::BusDevice busImu(int address, uint16_t linkId) {
    qvsim::BusDevice d = plainImu(address);
    d.busFraming = true;
    d.linkId = linkId;
    return d;
}

// One full exchange: r is the number of data bytes wanted back, and the result is 1 only for a
// good reply. Bytes is taken by value so that a test can write the command as a brace list.
int transact(SerDevice* d, Bytes command, unsigned char* reply, int r, double timeout = 0.05) {
    return serTransact(d, command.data(), static_cast<int>(command.size()), reply, r, timeout);
}

// Only sends and arms the reply, which the test must then collect with serGetReply. An r of 0
// expects a reply without data, and -1 arms none at all.
int send(SerDevice* d, Bytes command, int r, double timeout = 0.05) {
    return serSendCommand(d, command.data(), static_cast<int>(command.size()), r, timeout);
}

// Polls once a millisecond and has no limit of its own. It relies on the driver's time-out to end
// the wait, so the library clock must be moving while it runs.
int awaitReply(SerDevice* d, unsigned char* reply) {
    for (;;) {
        int result = serGetReply(d, reply);
        if (result != SDP_PENDING) return result;
        iDelay(0.001);
    }
}

// Good frames to a device once the emulator has taken them (it runs on its own thread).
int framesSeen(qvtest::BusRig& rig, int port, int address, int atLeast) {
    // The limit of one second is taken from the test's own clock, not the library's. If it runs
    // out, the smaller count is returned and the caller's comparison shows the shortfall.
    double end = qvtest::monotonicSeconds() + 1.0;
    int n = rig.bus().framesTo(port, address);
    while (n < atLeast && qvtest::monotonicSeconds() < end) {
        iDelay(0.001);
        n = rig.bus().framesTo(port, address);
    }
    return n;
}

class Framing : public testing::Test {
protected:
    void SetUp() override { serClearErrors(); }
    std::string error() { return serGetLastError(); }
};

TEST_F(Framing, TransactionsOnBothForms) {
    // Device names in the messages are built from the port number counted from one and the
    // address, so address 3 on port 0 is IMU1-3.
    qvtest::BusRig rig(2);
    SerDevice* plain = rig.addDevice(0, plainImu(2));
    SerDevice* bus = rig.addDevice(1, busImu(3, 0x1234));
    for (SerDevice* d : {plain, bus}) {
        SCOPED_TRACE(d->name);
        unsigned char byte = 0;
        ASSERT_EQ(transact(d, {SDP_CMD_READ_MEMORY, SDP_MEM_TYPE}, &byte, 1), 1) << error();
        EXPECT_EQ(byte, 1);
        ASSERT_EQ(transact(d, {SDP_CMD_WRITE_MEMORY, SDP_MEM_CHANNEL_SELECT, 0x07}, nullptr, 0), 1) << error();
        ASSERT_EQ(transact(d, {SDP_CMD_READ_MEMORY, SDP_MEM_CHANNEL_SELECT}, &byte, 1), 1) << error();
        EXPECT_EQ(byte, 0x07);
        // Offset 0x7C is 124, so the four bytes written end exactly at byte 128, the last of the
        // NVRAM that plainImu declares.
        ASSERT_EQ(transact(d, {SDP_CMD_WRITE_NVRAM, 0x7C, 0x00, 4, 1, 2, 3, 4}, nullptr, 0), 1) << error();
        unsigned char block[4] = {};
        ASSERT_EQ(transact(d, {SDP_CMD_READ_NVRAM, 0x7C, 0x00, 4}, block, 4), 1) << error();
        EXPECT_EQ(Bytes(block, block + 4), (Bytes{1, 2, 3, 4}));
        ASSERT_EQ(transact(d, {SDP_CMD_NOP}, nullptr, 0), 1) << error();
        EXPECT_EQ(d->replyPending, 0);
        EXPECT_EQ(d->port->transactionOpen, 0);
        EXPECT_GT(d->replyTime, 0.0);
    }
    EXPECT_EQ(bus->receivedLinkId, 0x1234);
    EXPECT_EQ(error(), "");
    // The emulator's view of the same traffic: a frame it found fault with would show here even if
    // the driver had accepted the answer.
    for (const qvsim::BusEvent& e : rig.bus().events())
        if (e.kind == qvsim::BusEvent::Frame) {
            EXPECT_EQ(e.problem, "") << e.port;
        }
}

TEST_F(Framing, CorruptReplyStaysPendingOnTheBusFormUntilAGoodOne) {
    qvtest::BusRig rig(1);
    qvsim::BusDevice device = busImu(3, 0x1234);
    device.faults.badChecksum = 1;
    SerDevice* d = rig.addDevice(0, device);
    // Half a second instead of the usual 0.05 keeps the real clock from ending the wait while the
    // test inspects the pending state.
    ASSERT_EQ(send(d, {SDP_CMD_READ_MEMORY, SDP_MEM_TYPE}, 1, 0.5), 1);
    // A bus-form reply with one data byte is seven bytes long. Without this wait serGetReply could
    // return SDP_PENDING merely because nothing had arrived yet, and the corrupt reply would not
    // have been examined.
    ASSERT_TRUE(rig.pty(0).waitArrived(7));   // the corrupt reply
    EXPECT_EQ(serGetReply(d, nullptr), SDP_PENDING);
    EXPECT_EQ(d->replyPending, 1);
    EXPECT_EQ(d->port->transactionOpen, 1);
    EXPECT_EQ(error(), "Bad checksum from IMU1-3");
    // A good reply then completes it.
    std::vector<uint8_t> good = qvsim::SensorBus::replyBytes(device, 0x31, false, {1});
    rig.pty(0).send(std::string(good.begin(), good.end()));
    unsigned char byte = 0;
    EXPECT_EQ(awaitReply(d, &byte), 1);
    EXPECT_EQ(byte, 1);
    EXPECT_EQ(d->replyPending, 0);
}

// The reply that stays pending keeps its form: a short reply asked for is still one byte.
TEST_F(Framing, CorruptShortReplyStaysAShortReply) {
    qvtest::BusRig rig(1);
    SerDevice* d = rig.addDevice(0, busImu(3, 0x1234));
    rig.bus().device(0, 3)->faults.stall = true;   // the test plays the device's answers
    ASSERT_EQ(send(d, {SDP_CMD_START}, 0, 0.5), 1);
    // The flag is set because a command with r of 0 is answered by a single byte on the bus form.
    // It must survive the wrong echo below, or the lone 0x35 would not be enough to complete the
    // reply.
    EXPECT_EQ(d->shortReply, 1);
    rig.pty(0).send("\x36");   // the echo of another command
    ASSERT_TRUE(rig.pty(0).waitArrived(1));
    EXPECT_EQ(serGetReply(d, nullptr), SDP_PENDING);
    EXPECT_EQ(error(), "Echo mismatch for IMU1-3");
    rig.pty(0).send("\x35");
    EXPECT_EQ(awaitReply(d, nullptr), 1);
    EXPECT_EQ(d->shortReply, 0);
}

TEST_F(Framing, CorruptReplyFailsAtOnceOnThePlainForm) {
    qvtest::BusRig rig(1);
    qvsim::BusDevice device = plainImu(2);
    device.faults.badChecksum = 1;
    SerDevice* d = rig.addDevice(0, device);
    ASSERT_EQ(send(d, {SDP_CMD_READ_MEMORY, SDP_MEM_TYPE}, 1, 0.5), 1);
    // On the plain form a bad checksum ends the exchange with 0, where the bus form would keep
    // waiting for a good reply.
    EXPECT_EQ(awaitReply(d, nullptr), 0);
    EXPECT_EQ(error(), "Bad checksum from IMU1-2");
    EXPECT_EQ(d->replyPending, 0);
}

TEST_F(Framing, CorruptBusReplyTimesOutWithoutAGoodOne) {
    qvtest::BusRig rig(1);
    qvsim::BusDevice device = busImu(3, 0x1234);
    device.faults.badChecksum = -1;
    SerDevice* d = rig.addDevice(0, device);
    unsigned char byte = 0;
    serTransport.retries = 0;
    // The result is SDP_TIMED_OUT and not 0, since a corrupt bus reply leaves the exchange open
    // until the time runs out. With retries at 0 the command goes out once.
    EXPECT_EQ(transact(d, {SDP_CMD_READ_MEMORY, SDP_MEM_TYPE}, &byte, 1, 0.05), SDP_TIMED_OUT);
    EXPECT_EQ(d->replyPending, 0);
    EXPECT_EQ(rig.bus().framesTo(0, 3, SDP_CMD_READ_MEMORY), 1);
}

TEST_F(Framing, ReplyErrorsAreNamed) {
    // The two link ids are set apart: deviceLinkId is what the emulated device holds, recordLinkId
    // what the driver's record expects. The first case makes them differ, with 0 in the device and
    // 0x1234 in the record.
    struct Case {
        const char* name;
        bool bus;
        uint16_t deviceLinkId, recordLinkId;
        void (*fault)(qvsim::BusFaults&);
        const char* text;
    };
    const Case cases[] = {
        {"link id", true, 0, 0x1234, [](qvsim::BusFaults& f) { f.badLinkId = -1; }, "Link ID mismatch for IMU1-3"},
        {"echo on the bus form", true, 0x1234, 0x1234, [](qvsim::BusFaults& f) { f.badEcho = -1; },
         "Echo mismatch for IMU1-3"},
        {"echo on the plain form", false, 0, 0, [](qvsim::BusFaults& f) { f.badEcho = -1; },
         "Echo mismatch for IMU1-3"},
        {"length", true, 0x1234, 0x1234, [](qvsim::BusFaults& f) { f.badLength = -1; },
         "Wrong reply length for IMU1-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::BusRig rig(1);
        qvsim::BusDevice device = c.bus ? busImu(3, c.deviceLinkId) : plainImu(3);
        c.fault(device.faults);
        SerDevice* d = rig.addDevice(0, device);
        d->linkId = c.recordLinkId;
        serTransport.retries = 0;
        serClearErrors();
        unsigned char byte = 0;
        // The failing value depends on the form: a plain reply error gives 0, while on the bus
        // form the wait can run on to a time-out. The check therefore only rules out success.
        EXPECT_NE(transact(d, {SDP_CMD_READ_MEMORY, SDP_MEM_TYPE}, &byte, 1, 0.1), 1);
        // A search instead of a comparison, because later messages of the same exchange are joined
        // in front of the reply error.
        EXPECT_NE(error().find(c.text), std::string::npos) << error();
        serTransport.retries = 1;
        // The next case builds a new rig, so the driver's device table has to start empty again.
        serDeviceCount = 0;
    }
}

TEST_F(Framing, DeviceLinkIdZeroTakesAnyIdAndStoresIt) {
    qvtest::BusRig rig(1);
    qvsim::BusDevice device = busImu(3, 0);   // answers any link id with its own, 0x0001
    device.faults.badLinkId = -1;
    SerDevice* d = rig.addDevice(0, device);
    unsigned char byte = 0;
    ASSERT_EQ(transact(d, {SDP_CMD_READ_MEMORY, SDP_MEM_TYPE}, &byte, 1), 1) << error();
    // The id that came back is kept in receivedLinkId only. The record's linkId stays 0, so later
    // replies with another id would be accepted too.
    EXPECT_EQ(d->receivedLinkId, 0x0001);
    EXPECT_EQ(d->linkId, 0);
}

TEST_F(Framing, AttemptsAndOnlyTheLastAttemptsMessages) {
    struct Case { const char* name; bool bus; int retries; int attempts; };
    // With retries on, a command to a silent device is sent 4 times on the plain form and 31 times
    // on the bus form. With retries off it is sent once on either form.
    const Case cases[] = {{"plain", false, 1, 4}, {"bus", true, 1, 31}, {"no retries", true, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::BusRig rig(1);
        qvsim::BusDevice device = c.bus ? busImu(2, 0x0101) : plainImu(2);
        device.faults.drop = -1;
        SerDevice* d = rig.addDevice(0, device);
        serTransport.retries = c.retries;
        serClearErrors();
        unsigned char byte = 0;
        EXPECT_EQ(transact(d, {SDP_CMD_READ_MEMORY, SDP_MEM_TYPE}, &byte, 1, 0.01), SDP_TIMED_OUT);
        EXPECT_EQ(rig.bus().framesTo(0, 2, SDP_CMD_READ_MEMORY), c.attempts);
        std::string text = error();
        // The latest message comes first, so the failure of the whole exchange stands before the
        // time-out that caused it. The milliseconds come from the real clock and are matched as
        // any number.
        EXPECT_TRUE(std::regex_match(text, std::regex("Error waiting for reply from IMU1-2: "
                                                      "Reply timed out for IMU1-2 \\([0-9]+ ms\\)")))
            << text;
        // A value of 0 here silences time-out messages, so it must be 1 again once the attempts
        // are over.
        EXPECT_EQ(serTransport.report, 1);
        serTransport.retries = 1;
        serDeviceCount = 0;
    }
}

TEST_F(Framing, PendingReplyRefusesTheNextCommandUnlessTheDeviceIsTolerant) {
    qvtest::BusRig rig(1);
    qvsim::BusDevice device = plainImu(2);
    // The reply is held back for 50 ms, which leaves the first command pending while the second is
    // tried.
    device.faults.delay = 0.05;
    SerDevice* d = rig.addDevice(0, device);
    ASSERT_EQ(send(d, {SDP_CMD_READ_MEMORY, SDP_MEM_TYPE}, 1, 0.5), 1);
    EXPECT_EQ(send(d, {SDP_CMD_READ_MEMORY, SDP_MEM_FIRMWARE}, 1, 0.5), 0);
    EXPECT_EQ(error(), "Reply pending for IMU1-2");
    EXPECT_EQ(framesSeen(rig, 0, 2, 1), 1);
    // Gives a wrongly sent second frame 10 ms to reach the emulator's thread. Counting at once
    // could miss it.
    iDelay(0.01);
    EXPECT_EQ(rig.bus().framesTo(0, 2), 1);   // the refused command never left

    // A tolerant device first takes its pending reply, then sends.
    serClearErrors();
    d->tolerant = 1;
    ASSERT_EQ(send(d, {SDP_CMD_READ_MEMORY, SDP_MEM_FIRMWARE}, 1, 0.5), 1) << error();
    unsigned char byte = 0;
    EXPECT_EQ(awaitReply(d, &byte), 1);
    EXPECT_EQ(byte, 20);   // the firmware version, not the type of the drained reply
    EXPECT_EQ(rig.bus().framesTo(0, 2), 2);
    EXPECT_EQ(error(), "");
}

TEST_F(Framing, TriggerLinesGoLowBeforeEachCommand) {
    // The second flag of a pair marks a port as a trigger line, here ports 0 and 2. The device
    // sits on port 1, so the lines that change belong to other ports than the one the command
    // uses.
    qvtest::BusRig rig({{false, true}, {false, false}, {false, true}});
    SerDevice* d = rig.addDevice(1, plainImu(2));
    // Building the rig and adding the device may already have moved lines or logged events. Both
    // records are emptied so that the counts below belong to this one command.
    rig.lines().clearChanges();
    rig.bus().clearEvents();
    ASSERT_EQ(send(d, {SDP_CMD_NOP}, 0), 1) << error();
    std::vector<qvtest::ModemLines::Change> changes = rig.lines().changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].descriptor, qvtest::BusRig::descriptor(0));
    EXPECT_EQ(changes[1].descriptor, qvtest::BusRig::descriptor(2));
    for (const auto& c : changes) EXPECT_EQ(c.bits & TIOCM_RTS, 0);
    int lineEvents = 0;
    for (const qvsim::BusEvent& e : rig.bus().events()) lineEvents += e.kind == qvsim::BusEvent::Line;
    EXPECT_EQ(lineEvents, 2);   // the emulator saw them
    EXPECT_EQ(awaitReply(d, nullptr), 1);

    // A failing line still lets the command out, and the result says so.
    rig.lines().failWrites(true);
    serClearErrors();
    EXPECT_EQ(send(d, {SDP_CMD_NOP}, 0), 0);
    // Both trigger lines fail, port 0 and then port 2. The latest message is put first, so the
    // text begins with COM3, the name of port 2. Only the start is compared, because the rest
    // holds the reason for the failure.
    EXPECT_EQ(error().rfind("Error asserting trigger for COM3 (", 0), 0u) << error();
    EXPECT_EQ(awaitReply(d, nullptr), 1);
    EXPECT_EQ(rig.bus().framesTo(1, 2, SDP_CMD_NOP), 2);
}

TEST_F(Framing, OldDevicesGetTheInterCommandGap) {
    qvtest::BusRig rig(1);
    qvsim::BusDevice device = plainImu(2);
    device.type = 0;   // a record before its type is read
    SerDevice* d = rig.addDevice(0, device);
    // Five exchanges leave four gaps between a reply and the next frame. The first frame has no
    // reply before it, which the -1 in lastReply marks.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(transact(d, {SDP_CMD_NOP}, nullptr, 0), 1) << error();
    double lastReply = -1;
    int gaps = 0;
    for (const qvsim::BusEvent& e : rig.bus().events()) {
        if (e.kind == qvsim::BusEvent::Reply) lastReply = e.time;
        if (e.kind == qvsim::BusEvent::Frame && lastReply > 0) {
            // Times are in seconds, so each frame must start at least 100 microseconds after the
            // reply before it.
            EXPECT_GE(e.time - lastReply, 0.0001);
            ++gaps;
        }
    }
    EXPECT_EQ(gaps, 4);
}

// Library time that only the test moves.
double gNow;
double heldTime() { return gNow; }
// Moves the clock instead of sleeping, so a wait inside the driver ends at once and still counts
// as time passed.
void heldDelay(double seconds) { gNow += seconds; }

// A device that drops each command, read under the held clock. Elapsed time is then exactly what a
// test adds to gNow, and limits can be probed to the millisecond without real waiting.
class SilentDevice : public Framing {
protected:
    void SetUp() override {
        Framing::SetUp();
        qvsim::BusDevice device = plainImu(2);
        device.faults.drop = -1;
        d_ = rig_.addDevice(0, device);
        gNow = 50.0;
        timeSourceHooks.currentTime = heldTime;
        timeSourceHooks.delay = heldDelay;
    }
    // Sends, lets the given time pass and reads once.
    int silence(double seconds) {
        EXPECT_EQ(send(d_, {SDP_CMD_READ_MEMORY, SDP_MEM_TYPE}, 1, 0.05), 1);
        EXPECT_EQ(serGetReply(d_, nullptr), SDP_PENDING);
        gNow += seconds;
        return serGetReply(d_, nullptr);
    }
    qvtest::BusRig rig_{1};
    SerDevice* d_ = nullptr;
};

TEST_F(SilentDevice, TimesOutAndSaysSoWhenAsked) {
    EXPECT_EQ(silence(0.049), SDP_PENDING);
    EXPECT_EQ(serGetReply(d_, nullptr), SDP_PENDING);
    // 49 ms have passed and the limit is 50 ms. Two more make 51, just past it, and the message
    // gives the time that really elapsed, not the limit.
    gNow += 0.002;
    EXPECT_EQ(serGetReply(d_, nullptr), SDP_TIMED_OUT);
    EXPECT_EQ(error(), "Reply timed out for IMU1-2 (51 ms)");
    EXPECT_EQ(d_->replyPending, 0);

    struct Case { const char* name; int report, debug, tolerant; const char* text; };
    // A time-out is put in words if the debug bit is set, or if reporting is on and the device is
    // not tolerant. The returned value is SDP_TIMED_OUT in each case, with or without a message.
    const Case cases[] = {
        {"report off", 0, 0, 0, ""},
        {"report off, debug bit 1", 0, SER_DEBUG_TIMEOUTS, 0, "Reply timed out for IMU1-2 (200 ms)"},
        {"tolerant device", 1, 0, 1, ""},
        {"tolerant device, debug bit 1", 1, SER_DEBUG_TIMEOUTS, 1, "Reply timed out for IMU1-2 (200 ms)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serClearErrors();
        serTransport.report = c.report;
        serSetDebugLog(c.debug);
        d_->tolerant = c.tolerant;
        EXPECT_EQ(silence(0.2), SDP_TIMED_OUT);
        EXPECT_EQ(error(), c.text);
    }
}

TEST_F(SilentDevice, TimeOutRule) {
    struct Case { const char* name; int timer, factor; bool bluetooth; double t, timeout; };
    // With the timer flag at 0 the requested time is ignored and 0.1 s is used. Otherwise a time
    // under one second is multiplied by the factor, 0.02 * 3 = 0.06, and on bluetooth by 20 as
    // well, 0.02 * 20 * 3 = 1.2.
    const Case cases[] = {
        {"no timer flag", 0, 5, false, 3.0, 0.1},
        {"one second or more stands", 1, 5, false, 1.0, 1.0},
        {"shorter times the factor", 1, 3, false, 0.02, 0.06},
        {"bluetooth: times 20 and the factor", 1, 3, true, 0.02, 1.2},
        {"bluetooth: one second or more stands", 1, 3, true, 30.0, 30.0},
        // Not a finite time: the reply would be awaited for good.
        {"not a number", 1, 3, false, std::nan(""), 0.1},
        {"infinite", 1, 3, true, HUGE_VAL, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serDriver.timerFlag = c.timer;
        serDriver.timeoutFactor = c.factor;
        d_->port->kind = c.bluetooth ? 2 : 0;
        ASSERT_EQ(send(d_, {SDP_CMD_NOP}, 0, c.t), 1);
        EXPECT_DOUBLE_EQ(d_->timeout, c.timeout);
        // The device will not answer, so the test closes the exchange by hand. Left open, it would
        // make the next case's send fail with a pending reply.
        d_->replyPending = 0;
        d_->port->transactionOpen = 0;
    }
}

TEST_F(SilentDevice, NoReplyArmedForMinusOne) {
    ASSERT_EQ(send(d_, {SDP_CMD_WRITE_MEMORY, 20, 1}, -1), 1);
    EXPECT_EQ(d_->replyPending, 0);
    EXPECT_EQ(d_->port->transactionOpen, 0);
    // Asking for a reply that was not armed is an error with result 0, not a time-out.
    EXPECT_EQ(serGetReply(d_, nullptr), 0);
    EXPECT_EQ(error(), "Reply not pending for IMU1-2");
}

// A line that keeps delivering corrupt bus-form replies holds the reply pending only until the
// time-out: past it the next corrupt one ends the wait.
TEST_F(Framing, CorruptBusRepliesEndAtTheTimeOut) {
    qvtest::BusRig rig(1);
    qvsim::BusDevice device = busImu(3, 0x1234);
    // The emulated device stays silent, so the noise sent by the test is all that the driver
    // reads.
    device.faults.drop = -1;
    SerDevice* d = rig.addDevice(0, device);
    gNow = 50.0;
    timeSourceHooks.currentTime = heldTime;
    timeSourceHooks.delay = heldDelay;
    ASSERT_EQ(send(d, {SDP_CMD_READ_MEMORY, SDP_MEM_TYPE}, 1, 0.05), 1);
    rig.pty(0).send(std::string(70, '\x55'));   // ten replies' worth of noise
    ASSERT_TRUE(rig.pty(0).waitArrived(70));
    EXPECT_EQ(serGetReply(d, nullptr), SDP_PENDING);
    // 60 ms is past the limit of 50 ms. Unread noise is still waiting, so the next read fails on a
    // corrupt reply with 0 instead of ending as a time-out on silence.
    gNow += 0.06;
    EXPECT_EQ(serGetReply(d, nullptr), 0);
    EXPECT_EQ(d->replyPending, 0);
    EXPECT_EQ(d->port->transactionOpen, 0);
}

TEST(PortOperations, SpeedChangeReachesTheLineAndTheDevices) {
    qvtest::BusRig rig(1);
    SerPort* port = rig.port(0);
    SerDevice* slow = rig.addDevice(0, plainImu(2));   // found at 115200
    ASSERT_NE(slow, nullptr);
    ASSERT_EQ(serSetPortSpeed(port, 230400), 1) << serGetLastError();
    termios tio = rig.pty(0).lineSettings();
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B230400));
    EXPECT_EQ(port->speed, 230400);
    // A byte takes ten bit times on the line, which at 230400 comes to about 43 microseconds.
    EXPECT_DOUBLE_EQ(port->secondsPerByte, 10.0 / 230400);
    // The emulated devices hear the new speed: only one that runs at it answers.
    qvsim::BusDevice fastDevice = plainImu(4);
    fastDevice.speed = 230400;
    SerDevice* fast = rig.addDevice(0, fastDevice);
    // One attempt is enough to show that the slow device stays silent, and it avoids waiting
    // through the repeats.
    serTransport.retries = 0;
    unsigned char byte = 0;
    EXPECT_EQ(transact(fast, {SDP_CMD_READ_MEMORY, SDP_MEM_TYPE}, &byte, 1), 1) << serGetLastError();
    EXPECT_EQ(transact(slow, {SDP_CMD_READ_MEMORY, SDP_MEM_TYPE}, &byte, 1), SDP_TIMED_OUT);
    bool heardAtTheWrongSpeed = false;
    // The time-out alone would not tell why the device was silent. The emulator's event shows that
    // the command reached address 2 at a speed it does not run at.
    for (const qvsim::BusEvent& e : rig.bus().events())
        heardAtTheWrongSpeed |= e.address == 2 && e.problem == "wrong speed";
    EXPECT_TRUE(heardAtTheWrongSpeed);

    EXPECT_EQ(serSetPortSpeed(port, 12345), 0);   // not a speed of the serial layer
    // The call fails, yet port->speed holds the value asked for, so only the result tells whether
    // the line took the speed.
    EXPECT_EQ(port->speed, 12345);
}

// The delay hook is a plain function that gets only the seconds, so the line it writes to is
// passed through this global. It must be set before the hook is installed.
qvtest::PtyPair* gChatter;
void chattyDelay(double) {
    gChatter->send("noise");
    // Waits for the five characters of "noise" to arrive, so that they are there when the driver's
    // wait returns and the outcome does not depend on timing.
    gChatter->waitArrived(5);
}

TEST(PortOperations, QuietMeansNothingArrivedInTheWait) {
    qvtest::BusRig rig(1);
    // The first call runs with the delay that was in place and nothing sent, to show that the 0
    // below comes from the noise.
    EXPECT_EQ(serPortQuiet(rig.port(0)), 1);
    gChatter = &rig.pty(0);
    timeSourceHooks.delay = chattyDelay;
    EXPECT_EQ(serPortQuiet(rig.port(0)), 0);
}

}  // namespace
