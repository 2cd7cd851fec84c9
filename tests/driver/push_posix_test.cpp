#include "driver/push.h"

#include "base/timebase.h"
#include "driver/error_text.h"
#include "driver/framing.h"

#include "support/bus_rig.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

TEST(CommunicationCheck, JudgesTheCountersOfEachDevice) {
    struct Case {
        const char* name;
        int mode, framing, type;
        int transactions, failures;
        uint32_t classFlags;
        bool sharedPort;
        int result, quality;
        bool recovery;          // the device entered recovery
        int countersAfter;      // transactions left counted
    };
    const Case cases[] = {
        {"plain, 99 with 25 failures: judged at once", 0, 0, 1, 99, 25, 0, false, 0, 74, false, 0},
        {"plain, 99 with 10 failures: waits", 0, 0, 1, 99, 10, 0, false, 1, -1, false, 99},
        {"plain, 100 with 10 failures: counters reset", 0, 0, 1, 100, 10, 0, false, 1, 90, false, 0},
        {"bus, 100 with 70 failures: within", 0, 1, 1, 100, 70, 0, false, 1, 30, false, 0},
        {"bus, pull device failing", 0, 1, 1, 100, 71, 0, false, 0, 29, false, 0},
        {"failures with no transaction", 0, 0, 1, 0, 30, 0, false, 0, 0, false, 0},
        {"async push, 99 failures: within", 2, 1, 1, 100, 99, 0, false, 1, 1, false, 0},
        {"async push IMU on the bus: recovery", 2, 1, 1, 200, 150, 0, false, 1, 0, true, 0},
        {"async push IMU, plain: recovery, result 0", 2, 0, 1, 200, 150, 0, false, 0, 0, true, 0},
        {"sync push, automatic mode", 3, 1, 1, 100, 90, 0x10000, false, 0, 0, false, 0},
        {"sync push, radio group on a shared port", 3, 0x800, 1, 100, 90, 0, true, 1, 0, false, 0},
        {"push camera failing", 2, 1, 18, 200, 150, 0, false, 0, 25, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerPort port{};
        port.shared = c.sharedPort ? 1 : 0;
        port.transactionOpen = 1;
        SerDeviceList list{};
        list.flags = c.classFlags;
        SerDevice d{};
        d.port = &port;
        d.list = &list;
        d.outputMode = c.mode;
        d.framing = c.framing;
        d.type = c.type;
        d.transactions = c.transactions;
        d.failures = c.failures;
        d.quality = -1;
        d.tolerant = 1;
        d.pushSlot = &d.push[0];
        SerDevice* devices[1] = {&d};
        serClearErrors();
        EXPECT_EQ(serCheckComm(devices, 1), c.result);
        EXPECT_EQ(d.quality, c.quality);
        EXPECT_EQ(d.transactions, c.countersAfter);
        EXPECT_EQ(d.push[0].state == SER_SLOT_RECOVERY_READY && d.push[1].state == SER_SLOT_RECOVERY_PENDING,
                  c.recovery);
        if (c.recovery) {
            EXPECT_EQ(d.tolerant, 0);
            EXPECT_EQ(port.transactionOpen, 0);
        }
    }
}

TEST(CommunicationCheck, PlainFramingNamesTheFailingDevice) {
    SerPort port{};
    SerDevice d{};
    d.port = &port;
    d.type = 1;
    d.transactions = 100;
    d.failures = 50;
    std::memcpy(d.name, "IMU1-2", 7);
    SerDevice* devices[1] = {&d};
    serClearErrors();
    EXPECT_EQ(serCheckComm(devices, 1), 0);
    EXPECT_STREQ(serGetLastError(), "Device communication error for IMU1-2");
    EXPECT_EQ(serCheckComm(nullptr, 3), 1);
}

qvtest::PtyPair* gChatter;
void chattyDelay(double) {
    gChatter->send("busy");
    gChatter->waitArrived(4);
}

TEST(CancelPush, FloodsTheDeviceThenWaitsForQuiet) {
    qvtest::BusRig rig(1);
    qvsim::BusDevice streaming;
    streaming.address = 2;
    streaming.faults.stall = true;   // takes the frames and answers nothing
    SerDevice* d = rig.addDevice(0, streaming);
    d->quality = 0;
    EXPECT_EQ(serCancelPushDevice(d), 1) << serGetLastError();
    EXPECT_EQ(d->quality, 100);
    iDelay(0.05);
    int nops = 0;
    for (const qvsim::BusEvent& e : rig.bus().events())
        nops += e.kind == qvsim::BusEvent::Frame && e.command == SDP_CMD_NOP && e.address == 2;
    EXPECT_EQ(nops, 100);

    // A port that stays busy.
    d->quality = 0;
    gChatter = &rig.pty(0);
    timeSourceHooks.delay = chattyDelay;
    EXPECT_EQ(serCancelPushDevice(d), 0);
    EXPECT_EQ(d->quality, 0);
}

double gLongestWait;
void instantDelay(double seconds) {
    if (seconds > gLongestWait) gLongestWait = seconds;
}

TEST(StopPush, NormalStopOfStreamingImus) {
    qvtest::BusRig rig(2);
    qvsim::BusDevice silent;
    silent.faults.stall = true;   // stops at once: nothing comes back to the floods
    silent.address = 2;
    SerDevice* async = rig.addDevice(0, silent);
    silent.address = 3;
    SerDevice* sync = rig.addDevice(1, silent);
    async->outputMode = SER_MODE_ASYNC_PUSH;
    sync->outputMode = SER_MODE_SYNC_PUSH;
    for (SerDevice* d : {async, sync}) {
        d->tolerant = 1;
        d->replyPending = 1;
        d->port->push = 1;
        d->port->transactionOpen = 1;
    }
    timeSourceHooks.delay = instantDelay;
    rig.lines().clearChanges();
    EXPECT_EQ(serStopPush(nullptr, 0), 1) << serGetLastError();
    EXPECT_DOUBLE_EQ(gLongestWait, 1.1);
    for (SerDevice* d : {async, sync}) {
        SCOPED_TRACE(d->name);
        EXPECT_EQ(d->push[0].state, SER_SLOT_STOPPED);
        EXPECT_EQ(d->push[1].state, SER_SLOT_STOPPED);
        EXPECT_EQ(d->replyPending, 0);
        EXPECT_EQ(d->port->push, 0);
        EXPECT_EQ(d->port->transactionOpen, 0);
        EXPECT_EQ(d->quality, 100);
    }
    // The synchronous streams end with a trigger pulse on every port.
    int raised = 0, lowered = 0;
    for (const auto& c : rig.lines().changes()) (c.bits & TIOCM_RTS ? raised : lowered)++;
    EXPECT_GE(raised, 2);
    EXPECT_GE(lowered, 2);
    usleep(50000);   // the emulator takes the last frames
    EXPECT_EQ(rig.bus().framesTo(0, 2, SDP_CMD_NOP), 100);
    EXPECT_EQ(rig.bus().framesTo(1, 3, SDP_CMD_NOP), 100);
}

TEST(StopPush, RecoveryStopLeavesAQuietPortAlone) {
    qvtest::BusRig rig(1);
    timeSourceHooks.delay = instantDelay;
    EXPECT_EQ(serStopPush(nullptr, 1), 1);
    usleep(20000);
    for (const qvsim::BusEvent& e : rig.bus().events()) EXPECT_NE(e.kind, qvsim::BusEvent::Frame);
}

TEST(StopPush, RecoveryStopTriesTheDividerWritesOnABusyPort) {
    qvtest::BusRig rig(1);
    gChatter = &rig.pty(0);
    timeSourceHooks.delay = chattyDelay;
    EXPECT_EQ(serStopPush(rig.port(0), 1), 0);
    EXPECT_EQ(rig.port(0)->speed, SER_DEFAULT_SPEED);   // back at its own speed
    timeSourceHooks.delay = instantDelay;
    int dividers = 0, floods = 0;
    for (const qvsim::BusEvent& e : rig.bus().events()) {
        if (e.kind != qvsim::BusEvent::Frame || e.address != 0) continue;
        dividers += e.command == SDP_CMD_WRITE_MEMORY;
        floods += e.command == SDP_CMD_NOP;
    }
    EXPECT_GT(dividers, 0);
    EXPECT_GT(floods, 0);
}

}  // namespace
