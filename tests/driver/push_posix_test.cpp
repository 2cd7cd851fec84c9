/*
 * Checks how the driver judges the failure counters of its devices, quiets devices that push data
 * unasked, and stops push output on one port or on all of them. The counter cases build bare port,
 * list and device records in memory, while the stream cases run against an emulated bus whose
 * devices stream until a flood of NOP frames, a trigger pulse or a divider write ends them.
 * Library time goes through replaceable hooks, so a test can jump over long waits or turn each
 * wait into traffic that keeps a port busy. The emulator works alongside the test, and short real
 * sleeps let it catch up.
 */
#include "driver/push.h"

#include "base/timebase.h"
#include "driver/error_text.h"
#include "driver/framing.h"
#include "driver/recovery.h"

#include "support/bus_rig.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Quality is the percentage of good transactions, cut to a whole number: 99 with 25 failures
// leaves 74 good, and 74 * 100 / 99 gives 74. Rows that start recovery or make both slots ready
// end with quality 0 instead, whatever the counters say. Neighbouring rows pin the limits, such as
// a bus pull device that passes with 70 failures in 100 and fails with 71.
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
        int radioType = 0;      // of a wireless receiver
        bool ready = false;     // both push slots were made ready
    };
    // Entering recovery does not settle the result by itself: the same 150 failures in 200 give 1
    // with framing 1 and 0 with framing 0.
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
        {"sync push, radio group on a shared port", 3, 0x800, 1, 100, 90, 0, true, 1, 0, false, 0, 0, true},
        {"sync push, receiver of radio type 0xA0 on a shared port", 3, 0, 14, 100, 90, 0, true, 1, 0, false, 0, 0xA0, true},
        {"sync push, receiver of radio type 0x90 on a shared port", 3, 0, 14, 100, 90, 0, true, 1, 0, false, 0, 0x90, true},
        {"sync push, receiver of radio type 0x80 on a shared port", 3, 0, 14, 100, 90, 0, true, 0, 10, false, 0, 0x80},
        {"sync push IMU on a shared port outside radio groups", 3, 1, 1, 100, 90, 0, true, 1, 0, true, 0},
        {"push camera failing", 2, 1, 18, 200, 150, 0, false, 0, 25, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerPort port{};
        port.shared = c.sharedPort ? 1 : 0;
        // Starts open, as tolerant starts at 1 below, because entering recovery has to clear both.
        // With zero as the start value those checks would pass by themselves.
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
        // A value outside 0 to 100 shows that the waiting row leaves the quality untouched, while
        // a judged row overwrites it.
        d.quality = -1;
        d.tolerant = 1;
        d.pushSlot = &d.push[0];
        d.radio.type = static_cast<unsigned char>(c.radioType);
        SerDevice* devices[1] = {&d};
        serClearErrors();
        EXPECT_EQ(serCheckComm(devices, 1), c.result);
        EXPECT_EQ(d.quality, c.quality);
        EXPECT_EQ(d.transactions, c.countersAfter);
        EXPECT_EQ(d.push[0].state == SER_SLOT_RECOVERY_READY && d.push[1].state == SER_SLOT_RECOVERY_PENDING,
                  c.recovery);
        EXPECT_EQ(d.push[0].state == SER_SLOT_READY && d.push[1].state == SER_SLOT_READY, c.ready);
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
    // Half the transactions failing is too much for framing 0; the table above lets a pull device
    // with framing 1 pass with 70 in 100.
    d.failures = 50;
    std::memcpy(d.name, "IMU1-2", 7);
    SerDevice* devices[1] = {&d};
    serClearErrors();
    EXPECT_EQ(serCheckComm(devices, 1), 0);
    EXPECT_STREQ(serGetLastError(), "Device communication error for IMU1-2");
    // A null array is accepted even with a count of 3, and the answer is 1, as if no device had
    // failed.
    EXPECT_EQ(serCheckComm(nullptr, 3), 1);
}

TEST(CommunicationCheck, DebugFlagOfTheClassNamesEveryDeviceWithFailures) {
    struct Case { uint32_t flags; int failures; bool named; };
    // The flag only adds the message, since the result is 1 in each row. With the flag set, 5
    // failures in 100 get the device named and a single one does not.
    const Case cases[] = {{SER_CLASS_DEBUG, 5, true}, {SER_CLASS_DEBUG, 1, false}, {0, 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.failures);
        SerPort port{};
        SerDeviceList list{};
        list.flags = c.flags;
        SerDevice d{};
        d.port = &port;
        d.list = &list;
        d.type = 1;
        d.framing = 1;   // within the bus threshold: no other message
        d.transactions = 100;
        d.failures = c.failures;
        std::memcpy(d.name, "IMU2-4", 7);
        SerDevice* devices[1] = {&d};
        serClearErrors();
        EXPECT_EQ(serCheckComm(devices, 1), 1);
        EXPECT_EQ(std::string(serGetLastError()), c.named ? "Device communication error for IMU2-4" : "");
    }
}

// Not owned: it points into the rig of the running test and has to be set before chattyDelay is
// installed.
qvtest::PtyPair* gChatter;
// Stands in for a wait by making traffic: four bytes go to the port, and the call returns after
// waiting for them to arrive. Code that listens during its waits therefore keeps finding input,
// and the number of seconds asked for plays no part.
void chattyDelay(double) {
    gChatter->send("busy");
    gChatter->waitArrived(4);
}

double gLongestWait;
// Returns at once, keeping only the longest wait asked for. It does not move library time forward,
// unlike JumpingClock.
void instantDelay(double seconds) {
    if (seconds > gLongestWait) gLongestWait = seconds;
}

// Library time that runs with the real clock but jumps over every wait of 0.1 s or more, so
// that a port's quiet check and a stop pulse last as long as the emulator needs to see them,
// while the second-long waits of a stop pass at once. The waits jumped over are kept.
class JumpingClock {
public:
    // The hooks capture nothing and reach their state through the static members, so only one
    // instance may exist at a time. A second one would copy the first one's hooks into base_, and
    // those call base_ again without end. The skipped time and the list of waits start afresh
    // here, not in the destructor.
    JumpingClock() : saved_(timeSourceHooks) {
        base_ = saved_;
        skipped_ = 0.0;
        jumped_.clear();
        // Both clocks add the skipped time, so a deadline computed before a jumped wait counts as
        // reached after it.
        timeSourceHooks.currentTime = [] { return base_.currentTime() + skipped_; };
        timeSourceHooks.rawTime = [] { return base_.rawTime() + skipped_; };
        timeSourceHooks.delay = [](double seconds) {
            // A wait of exactly 0.1 s is jumped too. A wait of 1.1 s adds 1.1 to skipped_ and is
            // recorded, while one of 0.05 s really takes place and leaves no entry.
            if (seconds >= 0.1) {
                skipped_ += seconds;
                jumped_.push_back(seconds);
            } else {
                base_.delay(seconds);
            }
        };
    }
    ~JumpingClock() { timeSourceHooks = saved_; }
    JumpingClock(const JumpingClock&) = delete;
    JumpingClock& operator=(const JumpingClock&) = delete;
    static const std::vector<double>& jumped() { return jumped_; }

private:
    TimeSourceHooks saved_;
    static inline TimeSourceHooks base_{};
    static inline double skipped_ = 0.0;
    static inline std::vector<double> jumped_;
};

// Returns a copy made while the bus lock is held, so the values belong together even though the
// emulator goes on changing the stream.
qvsim::BusStream streamOf(qvtest::BusRig& rig, int port, int address) {
    auto hold = rig.bus().lock();
    return rig.bus().device(port, address)->stream;
}

// A device streaming asynchronously until something stops it.
SerDevice* streamingDevice(qvtest::BusRig& rig, int port, int address, int ignore = 0) {
    qvsim::BusDevice d;
    d.address = address;
    SerDevice* record = rig.addDevice(port, d);
    // A nonzero ignore names the ways of stopping that this stream takes no notice of. EXPECT is
    // used because the fatal ASSERT forms cannot stand in a function that returns a value.
    EXPECT_TRUE(rig.bus().startStream(port, address, qvsim::BusStream::Async, 0.002, ignore));
    return record;
}

TEST(CancelPush, QuietsAStreamingDeviceOrReportsABusyPort) {
    qvtest::BusRig rig(2);
    // Declared after the rig, so it is destroyed first and the rig is torn down with the former
    // time hooks back in place.
    JumpingClock clock;
    SerDevice* quiet = streamingDevice(rig, 0, 2);
    SerDevice* busy = streamingDevice(rig, 1, 3, qvsim::BusStream::All);
    usleep(10000);
    EXPECT_EQ(serPortQuiet(quiet->port), 0);   // both ports stream
    EXPECT_EQ(serPortQuiet(busy->port), 0);

    // Both start at 0 so that the outcomes differ: success raises the quality to 100, and failure
    // leaves it as it was.
    quiet->quality = busy->quality = 0;
    EXPECT_EQ(serCancelPushDevice(quiet), 1) << serGetLastError();
    EXPECT_EQ(quiet->quality, 100);
    EXPECT_EQ(streamOf(rig, 0, 2).stoppedBy, qvsim::BusStream::Nop);
    EXPECT_EQ(serCancelPushDevice(busy), 0);
    EXPECT_EQ(busy->quality, 0);
    EXPECT_TRUE(streamOf(rig, 1, 3).active);
    usleep(20000);   // the emulator takes the last frames
    // The quiet device gets the full 100 frames as well, so the flood is not cut short once the
    // stream has ended.
    EXPECT_EQ(rig.bus().framesTo(0, 2, SDP_CMD_NOP), 100);
    EXPECT_EQ(rig.bus().framesTo(1, 3, SDP_CMD_NOP), 100);
}

TEST(StopPush, NormalStopOfStreamingImus) {
    // The second flag of each port allows the trigger, which the synchronous device needs both for
    // its samples and for the pulse that stops it.
    qvtest::BusRig rig({{false, true}, {false, true}});
    JumpingClock clock;
    SerDevice* async = streamingDevice(rig, 0, 2);
    qvsim::BusDevice syncDevice;
    syncDevice.address = 3;
    SerDevice* sync = rig.addDevice(1, syncDevice);
    // The synchronous device takes no notice of the floods: only the long trigger pulse ends it.
    ASSERT_TRUE(rig.bus().startStream(1, 3, qvsim::BusStream::Sync, 0.001, qvsim::BusStream::Nop));
    EXPECT_EQ(serSetTrigger(1, 2), 1);   // a trigger: one sample, and the stream goes on
    usleep(20000);
    EXPECT_EQ(streamOf(rig, 1, 3).sent, 1);
    EXPECT_TRUE(streamOf(rig, 1, 3).active);

    async->outputMode = SER_MODE_ASYNC_PUSH;
    sync->outputMode = SER_MODE_SYNC_PUSH;
    // Sets the marks of a running push session, which the stop has to clear on each port and
    // device.
    for (SerDevice* d : {async, sync}) {
        d->tolerant = 1;
        d->replyPending = 1;
        d->port->push = 1;
        d->port->transactionOpen = 1;
    }
    // A null port means all ports, and the 0 asks for the normal stop; the recovery stop below
    // passes 1.
    EXPECT_EQ(serStopPush(nullptr, 0), 1) << serGetLastError();
    // One jumped wait for two ports shows that the long pause is shared, not repeated for each
    // port.
    EXPECT_EQ(JumpingClock::jumped(), (std::vector<double>{1.1}));
    EXPECT_EQ(streamOf(rig, 0, 2).stoppedBy, qvsim::BusStream::Nop);
    EXPECT_EQ(streamOf(rig, 1, 3).stoppedBy, qvsim::BusStream::Pulse);
    for (SerDevice* d : {async, sync}) {
        SCOPED_TRACE(d->name);
        EXPECT_EQ(d->push[0].state, SER_SLOT_STOPPED);
        EXPECT_EQ(d->push[1].state, SER_SLOT_STOPPED);
        EXPECT_EQ(d->replyPending, 0);
        EXPECT_EQ(d->needsStop, 0);
        EXPECT_EQ(d->port->push, 0);
        EXPECT_EQ(d->port->transactionOpen, 0);
        EXPECT_EQ(d->quality, 100);
        EXPECT_EQ(serPortQuiet(d->port), 1);
    }
    const int sent = streamOf(rig, 1, 3).sent;   // the stop pulse's own slot may have gone out
    EXPECT_EQ(serSetTrigger(1, 2), 1);            // stopped: a trigger brings nothing
    usleep(10000);
    EXPECT_EQ(streamOf(rig, 1, 3).sent, sent);
}

TEST(StopPush, RecoveryStopQuietsAPortLeftStreamingAt230400) {
    qvtest::BusRig rig(1);
    JumpingClock clock;
    qvsim::BusDevice fast;
    fast.address = 0;
    fast.speed = 230400;   // an earlier open raised the device and left it streaming
    rig.addDevice(0, fast);
    ASSERT_TRUE(rig.bus().startStream(0, 0, qvsim::BusStream::Async, 0.002));
    usleep(10000);
    EXPECT_EQ(serStopPush(rig.port(0), 1), 1) << serGetLastError();
    EXPECT_EQ(streamOf(rig, 0, 0).stoppedBy, qvsim::BusStream::Divider);
    EXPECT_EQ(rig.port(0)->speed, SER_DEFAULT_SPEED);
    EXPECT_EQ(serPortQuiet(rig.port(0)), 1);
    std::vector<std::vector<uint8_t>> writes;
    // Keeps only undamaged memory writes, and cuts the two leading bytes and the closing check
    // byte from each. What stays is the register and the value written to it.
    for (const qvsim::BusEvent& e : rig.bus().events())
        if (e.kind == qvsim::BusEvent::Frame && e.problem.empty() && e.command == SDP_CMD_WRITE_MEMORY)
            writes.emplace_back(e.bytes.begin() + 2, e.bytes.end() - 1);
    // Exactly one undamaged write is expected, although the port ends up back at its default
    // speed.
    EXPECT_EQ(writes, (std::vector<std::vector<uint8_t>>{{SDP_MEM_BAUD_DIVIDER, 3}}));
}

TEST(StopPush, RadioGroupReceiversAreFloodedToo) {
    qvtest::BusRig rig(2);
    JumpingClock clock;
    SerDevice* group = streamingDevice(rig, 0, 0);
    SerDevice* single = streamingDevice(rig, 1, 0);
    // Only the library's records change here; the emulated devices stream on as they were added.
    // The radio types set next decide which port is flooded.
    for (SerDevice* d : {group, single}) d->type = 14;
    group->radio.type = 0x90;
    single->radio.type = 15;
    EXPECT_EQ(serStopPush(nullptr, 0), 1) << serGetLastError();
    EXPECT_EQ(streamOf(rig, 0, 0).stoppedBy, qvsim::BusStream::Nop);
    // The stop still returned 1, so that result does not promise that each device has fallen
    // silent: a receiver of radio type 15 gets no flood and streams on.
    EXPECT_TRUE(streamOf(rig, 1, 0).active);
    EXPECT_EQ(rig.bus().framesTo(1, 0, SDP_CMD_NOP), 0);
}

// The automatic mode chose synchronous push; a failing device stops push output on every port
// once no IMU of the list has any quality left.
TEST(CommunicationCheck, AutomaticSynchronousFailureStopsPushWhenEveryImuIsSilent) {
    qvtest::BusRig rig(1);
    JumpingClock clock;
    qvsim::BusDevice device;
    device.address = 2;
    SerDevice* failing = rig.addDevice(0, device);
    device.address = 3;
    SerDevice* other = rig.addDevice(0, device);
    SerDeviceList& imus = serLists[SER_LIST_IMU];
    imus.flags = 0x10000;
    imus.deviceCount = 2;
    imus.devices[0] = failing;
    imus.devices[1] = other;
    // Puts back what a check changes, because the counters are reset and the slots may be stopped
    // by the round before. Only the other IMU's quality differs between the rounds.
    auto arm = [&](int otherQuality) {
        for (SerDevice* d : {failing, other}) {
            d->list = &imus;
            d->outputMode = SER_MODE_SYNC_PUSH;
            d->tolerant = 1;
            d->push[0].state = d->push[1].state = SER_SLOT_IDLE;
        }
        failing->transactions = 100;
        failing->failures = 90;
        other->quality = otherQuality;
        rig.port(0)->push = 1;
        serClearErrors();
    };
    SerDevice* devices[2] = {failing, other};

    arm(50);   // another IMU still works: push output goes on
    EXPECT_EQ(serCheckComm(devices, 2), 0);
    EXPECT_EQ(failing->quality, 0);
    EXPECT_EQ(failing->push[0].state, SER_SLOT_IDLE);
    EXPECT_EQ(rig.port(0)->push, 1);

    arm(0);
    EXPECT_EQ(serCheckComm(devices, 2), 0);
    EXPECT_EQ(failing->push[0].state, SER_SLOT_STOPPED);
    EXPECT_EQ(other->push[1].state, SER_SLOT_STOPPED);
    EXPECT_EQ(rig.port(0)->push, 0);
    EXPECT_STREQ(serGetLastError(), "Device communication error for IMU1-2");
    usleep(20000);
    // These are totals since the rig was built, so exactly 100 also proves that the first round,
    // with quality 50, sent no flood. They have to be read before the busy round below.
    EXPECT_EQ(rig.bus().framesTo(0, 2, SDP_CMD_NOP), 100);
    EXPECT_EQ(rig.bus().framesTo(0, 3, SDP_CMD_NOP), 100);

    arm(0);   // a port that stays busy
    gChatter = &rig.pty(0);
    // Replaces only the delay hook of the JumpingClock, whose destructor later puts all hooks
    // back.
    timeSourceHooks.delay = chattyDelay;
    EXPECT_EQ(serCheckComm(devices, 2), 0);
    // Searching from position 0 only and finding the text there means that the message starts with
    // it; the rest is left open.
    EXPECT_EQ(std::string(serGetLastError()).rfind("Failed to cancel push mode: ", 0), 0u) << serGetLastError();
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
    // Stops the chatter, so that a later library wait no longer writes to the port.
    timeSourceHooks.delay = instantDelay;
    int dividers = 0, floods = 0;
    for (const qvsim::BusEvent& e : rig.bus().events()) {
        // Damaged frames count here, unlike in the 230400 test, since the question is whether both
        // kinds of frame were sent at all.
        if (e.kind != qvsim::BusEvent::Frame || e.address != 0) continue;
        dividers += e.command == SDP_CMD_WRITE_MEMORY;
        floods += e.command == SDP_CMD_NOP;
    }
    EXPECT_GT(dividers, 0);
    EXPECT_GT(floods, 0);
}

}  // namespace
