#include "driver/push.h"

#include "base/serial_posix.h"
#include "base/timebase.h"
#include "driver/error_text.h"
#include "driver/device_setup.h"
#include "driver/framing.h"
#include "driver/memory.h"
#include "driver/output_modes.h"
#include "driver/reply_maps.h"

#include "support/bus_rig.h"
#include "support/qvtest.h"
#include "support/stepping_clock.h"

#include <gtest/gtest.h>

#include <math.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sends the bytes on the device side and waits until they are all readable, behind any the
// library has not read yet.
void sendReadable(qvtest::PtyPair& pty, const std::string& bytes) {
    const size_t before = pty.unread();
    pty.send(bytes);
    ASSERT_TRUE(pty.waitArrived(before + bytes.size()));
}

// A port whose devices stream: the emulator plays them silent, the test sends their replies.
struct StreamingPort {
    StreamingPort() { serDeviceCount = 0; }   // a port of its own, also for a second rig in one test
    qvtest::BusRig rig{1};

    SerDevice* add(int address, int type = 1, int replyLength = 4, bool bus = false) {
        qvsim::BusDevice device;
        device.address = address;
        device.type = type;
        device.busFraming = bus;
        device.faults.stall = true;
        SerDevice* d = rig.addDevice(0, device);
        d->outputMode = SER_MODE_ASYNC_PUSH;
        d->stream.replyLength = replyLength;
        d->sample.outputPeriod = 1.0 / 180;
        d->tolerant = 1;
        return d;
    }
    // Arms the device's pushed replies as a start does.
    void arm(SerDevice* d, int echo, int length, double timeout = 0.05) {
        d->pushSlot = &d->push[0];
        d->push[0].state = d->push[1].state = SER_SLOT_IDLE;
        d->replyPending = 1;
        d->expectedEcho = echo;
        d->replyLength = length;
        d->sendTime = iGetTime();
        d->timeout = timeout;
        d->port->transactionOpen = 1;
        d->port->push = 1;
    }
    static std::string reply(int echo, const std::vector<uint8_t>& data, bool bus = false) {
        qvsim::BusDevice device;
        device.busFraming = bus;
        std::vector<uint8_t> bytes = qvsim::SensorBus::replyBytes(device, echo, false, data);
        return std::string(bytes.begin(), bytes.end());
    }
    void send(const std::string& bytes) { sendReadable(rig.pty(0), bytes); }
    // serReadPushed until it stops reporting 98 (at most a second of real time).
    int readAll() {
        int result = SDP_PENDING;
        const double end = qvtest::monotonicSeconds() + 1.0;
        while (result == SDP_PENDING && qvtest::monotonicSeconds() < end) result = serReadPushed(rig.port(0));
        return result;
    }
};

std::vector<uint8_t> dataOf(const SerDevice* d, int slot = 0) {
    return std::vector<uint8_t>(d->stream.reply[slot], d->stream.reply[slot] + d->replyLength);
}

TEST(ReadPushed, RoutesInterleavedRepliesToTheirDevices) {
    for (bool bus : {false, true}) {
        SCOPED_TRACE(bus ? "bus form" : "plain form");
        StreamingPort p;
        SerDevice* a = p.add(2, 1, 4, bus);
        SerDevice* b = p.add(3, 1, 4, bus);
        p.arm(a, 0x26, 4);
        p.arm(b, 0x36, 4);
        p.send(p.reply(0x36, {9, 8, 7, 6}, bus) + p.reply(0x26, {1, 2, 3, 4}, bus));
        EXPECT_EQ(p.readAll(), 1) << serGetLastError();
        EXPECT_EQ(a->push[0].state, SER_SLOT_DELIVERED);
        EXPECT_EQ(b->push[0].state, SER_SLOT_DELIVERED);
        EXPECT_EQ(dataOf(a), (std::vector<uint8_t>{1, 2, 3, 4}));
        EXPECT_EQ(dataOf(b), (std::vector<uint8_t>{9, 8, 7, 6}));
        EXPECT_EQ(a->transactions, 1);
        EXPECT_EQ(b->transactions, 1);
        EXPECT_EQ(p.rig.port(0)->rxCount, 0);
    }
}

// Reads of the serial line, counted on their way to the system.
int gLineReads;
ssize_t countedRead(int descriptor, void* buffer, size_t size) {
    ++gLineReads;
    return read(descriptor, buffer, size);
}

// The replies that one read of the line brought are routed from the port's buffer, and a read
// that came short has drained the line: a call with replies waiting reads it once, not again
// to find nothing.
TEST(ReadPushed, RepliesWaitingAreTakenWithOneReadOfTheLine) {
    StreamingPort p;
    SerDevice* a = p.add(2);
    SerDevice* b = p.add(3);
    p.arm(a, 0x26, 4);
    p.arm(b, 0x36, 4);
    p.send(p.reply(0x26, {1, 2, 3, 4}) + p.reply(0x36, {5, 6, 7, 8}));
    serialSystemCalls.readBytes = countedRead;
    gLineReads = 0;
    EXPECT_EQ(serReadPushed(p.rig.port(0)), 1);
    EXPECT_EQ(gLineReads, 1);
    EXPECT_EQ(dataOf(a), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(dataOf(b), (std::vector<uint8_t>{5, 6, 7, 8}));
    // Nothing waiting: the devices still wait, after one read that found nothing.
    a->push[0].state = b->push[0].state = SER_SLOT_IDLE;
    gLineReads = 0;
    EXPECT_EQ(serReadPushed(p.rig.port(0)), SDP_PENDING);
    EXPECT_EQ(gLineReads, 1);
    serialSystemCalls.readBytes = serialPosixCalls.readBytes;
}

TEST(ReadPushed, DropsAnUnknownEchoAndTakesTheNextReply) {
    StreamingPort p;
    SerDevice* a = p.add(2);
    p.arm(a, 0x26, 4);
    // A reply of a device the port does not have, then one with a command nobody expects.
    p.send(p.reply(0x76, {5, 5, 5, 5}) + p.reply(0x21, {7}) + p.reply(0x26, {1, 2, 3, 4}));
    EXPECT_EQ(p.readAll(), 1);
    EXPECT_EQ(a->push[0].state, SER_SLOT_DELIVERED);
    EXPECT_EQ(dataOf(a), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(ReadPushed, WaitsForTheRestOfAReply) {
    StreamingPort p;
    SerDevice* a = p.add(2);
    p.arm(a, 0x26, 4);
    std::string bytes = p.reply(0x26, {1, 2, 3, 4});
    p.send(bytes.substr(0, 3));
    EXPECT_EQ(serReadPushed(p.rig.port(0)), SDP_PENDING);
    EXPECT_EQ(a->push[0].state, SER_SLOT_IDLE);
    p.send(bytes.substr(3));
    EXPECT_EQ(p.readAll(), 1);
    EXPECT_EQ(dataOf(a), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(ReadPushed, HoldsBackAReplyForAnUndeliveredSlotTwiceThenCountsItLost) {
    StreamingPort p;
    qvtest::SteppingClock clock(0.0001);
    SerDevice* a = p.add(2);
    p.arm(a, 0x26, 4);
    p.send(p.reply(0x26, {1, 1, 1, 1}) + p.reply(0x26, {2, 2, 2, 2}));
    EXPECT_EQ(serReadPushed(p.rig.port(0)), SDP_PENDING);   // the second reply held back
    EXPECT_EQ(dataOf(a), (std::vector<uint8_t>{1, 1, 1, 1}));
    EXPECT_EQ(serReadPushed(p.rig.port(0)), SDP_PENDING);
    EXPECT_EQ(a->failures, 0);
    EXPECT_EQ(serReadPushed(p.rig.port(0)), 1);
    EXPECT_EQ(dataOf(a), (std::vector<uint8_t>{2, 2, 2, 2}));
    EXPECT_EQ(a->failures, 1);
    EXPECT_EQ(a->push[0].state, SER_SLOT_DELIVERED);
}

TEST(ReadPushed, HoldsBackNoLongerThanItsTime) {
    StreamingPort p;
    qvtest::SteppingClock clock(0.03);   // every reading is 0.03 s later
    SerDevice* a = p.add(2);
    p.arm(a, 0x26, 4, 1.0);
    p.send(p.reply(0x26, {1, 1, 1, 1}) + p.reply(0x26, {2, 2, 2, 2}));
    EXPECT_EQ(serReadPushed(p.rig.port(0)), SDP_PENDING);
    EXPECT_EQ(dataOf(a), (std::vector<uint8_t>{1, 1, 1, 1}));   // the first taken, the second waits
    EXPECT_EQ(serReadPushed(p.rig.port(0)), 1);             // 0.03 s on: overwritten
    EXPECT_EQ(dataOf(a), (std::vector<uint8_t>{2, 2, 2, 2}));
    EXPECT_EQ(a->failures, 1);
}

TEST(ReadPushed, SlotWaitingBeyondItsTimeoutCountsAFailure) {
    StreamingPort p;
    qvtest::SteppingClock clock(0.001);
    SerDevice* a = p.add(2);
    SerDevice* recovering = p.add(3);
    p.arm(a, 0x26, 4, 0.01);
    p.arm(recovering, 0x30, 0, 0.01);
    recovering->push[0].state = SER_SLOT_RECOVERY_SENT;
    recovering->push[1].state = SER_SLOT_RECOVERY_PENDING;
    int result = SDP_PENDING;
    for (int i = 0; i < 100 && result == SDP_PENDING; ++i) result = serReadPushed(p.rig.port(0));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(a->push[0].state, SER_SLOT_TIMED_OUT);
    EXPECT_EQ(a->push[1].state, SER_SLOT_TIMED_OUT);
    EXPECT_EQ(a->failures, 1);
    EXPECT_EQ(a->transactions, 1);
    EXPECT_EQ(recovering->push[0].state, SER_SLOT_RECOVERY_FAILED);
}

TEST(ReadPushed, RecoveryPingReplyMarksTheStepGood) {
    StreamingPort p;
    SerDevice* a = p.add(2);
    p.arm(a, 0x20, 0);
    a->push[0].state = SER_SLOT_RECOVERY_SENT;
    p.send(p.reply(0x20, {}));
    EXPECT_EQ(p.readAll(), 1);
    EXPECT_EQ(a->push[0].state, SER_SLOT_RECOVERY_GOOD);
    EXPECT_EQ(a->replyPending, 0);
}

TEST(ReadPushed, MiniTrackerRepliesFillSlotAOrBByTheirCommand) {
    StreamingPort p;
    SerDevice* m = p.add(4, 12, 2);
    m->stream.receiverReplyLength = 3;
    struct Case {
        int command;
        std::vector<uint8_t> data, slotA, slotB;
    };
    const Case cases[] = {{13, {1, 2}, {1, 2}, {}},
                          {14, {3, 4, 5}, {}, {3, 4, 5}},
                          {10, {1, 2, 3, 4, 5}, {1, 2}, {3, 4, 5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        p.arm(m, 0x46, 2);
        p.send(p.reply(0x40 | c.command, c.data));
        serReadPushed(p.rig.port(0));
        EXPECT_EQ(m->push[0].state, c.slotA.empty() ? SER_SLOT_IDLE : SER_SLOT_DELIVERED);
        EXPECT_EQ(m->push[1].state, c.slotB.empty() ? SER_SLOT_IDLE : SER_SLOT_DELIVERED);
        if (!c.slotA.empty()) {
            EXPECT_EQ(std::vector<uint8_t>(m->stream.reply[0], m->stream.reply[0] + 2), c.slotA);
        }
        if (!c.slotB.empty()) {
            EXPECT_EQ(std::vector<uint8_t>(m->stream.reply[1], m->stream.reply[1] + 3), c.slotB);
        }
    }
}


// Streaming devices played by the emulator, registered in their class lists.
struct StreamingBus {
    StreamingBus() {
        serDeviceCount = 0;
        serResetLists();
        serDriver.timeoutFactor = 50;   // the start replies of a loaded machine
    }
    qvtest::BusRig rig{std::vector<qvtest::BusPortSpec>{{false, true}}};

    SerDevice* nav(int address, int packetType, int periodMs) {
        qvsim::BusDevice device;
        device.address = address;
        device.type = 22;
        device.firmware = 300;
        device.memory[15] = static_cast<uint8_t>(periodMs);
        device.memory[16] = static_cast<uint8_t>(packetType);
        device.push.mode = 2;
        SerDevice* d = rig.addDevice(0, device);
        d->outputMode = SER_MODE_ASYNC_PUSH;
        d->setup.nav.config.packetType = packetType;
        d->setup.nav.config.dataRate = periodMs;
        join(SER_LIST_NAV, d);
        return d;
    }
    SerDevice* imu(int address, int mode = 2) {
        qvsim::BusDevice device;
        device.address = address;
        device.type = 1;
        device.push.mode = mode;
        SerDevice* d = rig.addDevice(0, device);
        d->outputMode = mode;
        d->stream.replyLength = 4;
        d->sample.outputPeriod = 1.0 / 180;
        d->stream.samplesPerPeriod = mode == 3 ? 4 : 0;
        join(SER_LIST_IMU, d);
        return d;
    }
    qvsim::BusDevice& emulated(int address) { return *rig.bus().device(0, address); }
    // Whether the emulated device stops streaming within three seconds: the emulator takes the
    // host's last frames on its own thread.
    bool stopsStreaming(int address) {
        const double end = qvtest::monotonicSeconds() + 3.0;
        for (;;) {
            {
                auto hold = rig.bus().lock();
                if (!emulated(address).push.running) return true;
            }
            if (qvtest::monotonicSeconds() > end) return false;
            usleep(1000);
        }
    }
    // Frames to an address with a command, answered or not.
    int framesSeen(int address, int command) {
        int n = 0;
        for (const qvsim::BusEvent& e : rig.bus().events())
            n += e.kind == qvsim::BusEvent::Frame && e.address == address && e.command == command;
        return n;
    }
    // Into the list of its class, once: the probe already registers most kinds there.
    void join(int which, SerDevice* d) {
        SerDeviceList& list = serLists[which];
        bool listed = false;
        for (int i = 0; i < list.deviceCount; ++i) listed = listed || list.devices[i] == d;
        if (!listed) list.devices[list.deviceCount++] = d;
        d->list = &list;
        list.outputMode = d->outputMode;
    }
};

// Waits of the library shortened to a millisecond at most, on the real clock: the stops'
// long waits pass at once while the emulator still answers in time.
struct ShortDelays {
    TimeSourceHooks saved = timeSourceHooks;
    ShortDelays() {
        timeSourceHooks.delay = [](double seconds) {
            if (seconds > 0) usleep(static_cast<useconds_t>((seconds < 0.001 ? seconds : 0.001) * 1e6));
        };
    }
    ~ShortDelays() { timeSourceHooks = saved; }
};

// Reads until the read gives something else than 98, at most three seconds of real time.
template <typename Read>
int readUntilDone(Read read) {
    int result = SDP_PENDING;
    const double end = qvtest::monotonicSeconds() + 3.0;
    while (result == SDP_PENDING && qvtest::monotonicSeconds() < end) result = read();
    return result;
}

// The chips stream every 20 ms: a burst that a stalled machine delivers at once loses all but
// its last sample to the next read, and shorter periods would make such losses reach the
// communication check's threshold.
TEST(AsyncPush, NavigationChipsStreamAndAreConverted) {
    StreamingBus bus;
    constexpr int kPeriodMs = 20;
    SerDevice* a = bus.nav(2, 3, kPeriodMs);
    SerDevice* b = bus.nav(5, 4, kPeriodMs);
    ASSERT_EQ(serStartAsyncPush(&serLists[SER_LIST_NAV], nullptr), 1) << serGetLastError();
    EXPECT_EQ(bus.rig.port(0)->push, 1);
    EXPECT_EQ(a->tolerant, 1);
    NavDataRecord records[2];
    NavDataRecord* pointers[2] = {&records[0], &records[1]};
    int previous = -1;
    for (int sample = 0; sample < 6; ++sample) {
        ASSERT_EQ(readUntilDone([&] { return serReadAsyncPushNav(nullptr, pointers); }), 1)
            << serGetLastError();
        EXPECT_EQ(records[0].contentFlags, NAV_FLAG_INERTIAL);
        EXPECT_NE(records[1].contentFlags & NAV_FLAG_AUX, 0);
        EXPECT_NEAR(records[0].time, records[0].sequenceByte * kPeriodMs / 1000.0 + 100e-6, 1e-9);
        EXPECT_GT(records[0].sequenceByte, previous);
        previous = records[0].sequenceByte;
    }
    // Failures come only from samples lost to a loaded machine: each shows as a gap.
    EXPECT_LE(a->failures + b->failures, 4 * previous);
    // The start went out as command 5 without waiting for an answer.
    EXPECT_EQ(bus.rig.bus().framesTo(0, 2, SDP_CMD_START), 1);
    EXPECT_EQ(bus.rig.bus().framesTo(0, 5, SDP_CMD_START), 1);
}

TEST(AsyncPush, DroppedSamplesCountAsFailuresOfTheNavigationChip) {
    StreamingBus bus;
    SerDevice* a = bus.nav(2, 3, 20);
    ASSERT_EQ(serStartAsyncPush(&serLists[SER_LIST_NAV], nullptr), 1) << serGetLastError();
    NavDataRecord record;
    NavDataRecord* pointers[1] = {&record};
    ASSERT_EQ(readUntilDone([&] { return serReadAsyncPushNav(a, pointers); }), 1) << serGetLastError();
    {
        auto hold = bus.rig.bus().lock();
        bus.emulated(2).push.dropped = 3;
    }
    const int before = record.sequenceByte;
    const int failuresBefore = a->failures;
    ASSERT_EQ(readUntilDone([&] { return serReadAsyncPushNav(a, pointers); }), 1);
    // Three dropped (a loaded machine may lose one more, and count it twice).
    const int gap = record.sequenceByte - before - 1;
    EXPECT_GE(gap, 3);
    EXPECT_GE(a->failures - failuresBefore, gap);
    EXPECT_LE(a->failures - failuresBefore, 2 * gap - 3);
}

TEST(AsyncPush, UnsupportedPacketConfigurationIsAFailure) {
    StreamingBus bus;
    SerDevice* a = bus.nav(2, 3, 5);
    ASSERT_EQ(serStartAsyncPush(&serLists[SER_LIST_NAV], nullptr), 1);
    a->setup.nav.config.packetType = 7;
    NavDataRecord record;
    NavDataRecord* pointers[1] = {&record};
    serClearErrors();
    readUntilDone([&] { return serReadAsyncPushNav(a, pointers); });
    EXPECT_STREQ(serGetLastError(), "Unsupported packet config for NAV1-2");
    EXPECT_GE(a->failures, 1);
}

TEST(AsyncPush, ImuStartWaitsForTheReplyAndArmsTheStream) {
    StreamingBus bus;
    SerDevice* a = bus.imu(3);
    ASSERT_EQ(serStartAsyncPush(&serLists[SER_LIST_IMU], nullptr), 1) << serGetLastError();
    EXPECT_EQ(a->push[0].state, SER_SLOT_IDLE);
    EXPECT_EQ(a->expectedEcho, 0x36);
    EXPECT_EQ(a->replyLength, 4);
    EXPECT_EQ(a->sample.restart, 1);
    // The stream's samples arrive in the slot.
    int result = SDP_PENDING;
    const double end = qvtest::monotonicSeconds() + 1.0;
    while (result == SDP_PENDING && qvtest::monotonicSeconds() < end) result = serReadPushed(bus.rig.port(0));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(a->push[0].state, SER_SLOT_DELIVERED);
}

// The start's reply and the stream's first samples can come in one read: the reply arms the
// stream, the sample behind it is delivered, and the start has not failed.
TEST(AsyncPush, SampleRightBehindTheStartReplyIsKept) {
    StreamingBus bus;
    SerDevice* a = bus.imu(3);
    {
        auto hold = bus.rig.bus().lock();
        bus.emulated(3).faults.delay = 0.002;   // not there at the first look
    }
    const TimeSourceHooks saved = timeSourceHooks;
    // A host slow to look again: the reply and the samples of 20 ms wait in the line together.
    timeSourceHooks.delay = [](double) { usleep(20000); };
    const int started = serStartAsyncPush(&serLists[SER_LIST_IMU], nullptr);
    timeSourceHooks = saved;
    ASSERT_EQ(started, 1) << serGetLastError();
    EXPECT_EQ(a->push[0].state, SER_SLOT_DELIVERED);
    EXPECT_EQ(a->failures, 0);
    EXPECT_EQ(a->tolerant, 1);
    EXPECT_EQ(a->expectedEcho, 0x36);
    EXPECT_EQ(dataOf(a), (std::vector<uint8_t>{0, 0, 2, 3}));   // the stream's first sample
}

// A sample waits for its cycle, samples per period times the output period; a period that is
// zero, negative or not a number gives the plain 0.05 s, never a wait that ends at once.
TEST(AsyncPush, SampleWaitIsItsCycleOrTheDefaultWithoutAUsablePeriod) {
    const struct {
        double period;
        double expected;
    } cases[] = {{1.0 / 180, 4.0 / 180}, {0.0, 0.05}, {-0.01, 0.05}, {NAN, 0.05}, {INFINITY, 0.05}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        StreamingBus bus;
        SerDevice* a = bus.imu(3);
        a->stream.samplesPerPeriod = 4;
        a->sample.outputPeriod = c.period;
        ASSERT_EQ(serStartAsyncPush(&serLists[SER_LIST_IMU], nullptr), 1) << serGetLastError();
        EXPECT_DOUBLE_EQ(a->timeout, serReplyTimeout(a->port, c.expected));
        EXPECT_GT(a->timeout, 0.0);
    }
}

TEST(AsyncPush, FailedStartReplyMarksTheDeviceAndCountsAFailure) {
    StreamingBus bus;
    SerDevice* a = bus.imu(3);
    {
        auto hold = bus.rig.bus().lock();
        bus.emulated(3).faults.stall = true;
    }
    EXPECT_EQ(serStartAsyncPush(&serLists[SER_LIST_IMU], nullptr), 1);
    EXPECT_EQ(a->push[0].state, SER_SLOT_START_FAILED);
    EXPECT_EQ(a->failures, 1);
    EXPECT_EQ(a->replyPending, 0);
}

TEST(AsyncPush, WatchdogEndsAReadThatHearsNothingForHalfASecond) {
    StreamingBus bus;
    qvtest::SteppingClock clock(0.001);
    serDriver.timeoutFactor = 20;   // the device's time-out: a second
    SerDevice* a = bus.nav(2, 3, 5);
    ASSERT_EQ(serStartAsyncPush(&serLists[SER_LIST_NAV], nullptr), 1);
    {
        auto hold = bus.rig.bus().lock();
        bus.emulated(2).faults.stall = true;
        bus.emulated(2).push.running = false;
    }
    usleep(20000);
    NavDataRecord record;
    NavDataRecord* pointers[1] = {&record};
    while (serReadPushed(a->port) == 1) {}   // what was on its way
    serClearErrors();
    EXPECT_EQ(serReadAsyncPushNav(a, pointers), 0);
    EXPECT_STREQ(serGetLastError(), "Watchdog timer expired reading pushed replies");
}

TEST(AsyncPush, ImuSamplesAreConvertedThroughTheirSampleMap) {
    StreamingBus bus;
    SerDevice* a = bus.imu(3);
    const int items[] = {529, 530};
    ASSERT_EQ(serBuildSampleMap(a, items, 2), 1);
    a->sample.channelSelect = 0x01;
    a->sample.flags = 0x003;
    a->stream.replyLength = 0;   // the map says 4 bytes
    ASSERT_EQ(serStartAsyncPush(&serLists[SER_LIST_IMU], nullptr), 1) << serGetLastError();
    ImuDataRecord record;
    ImuDataRecord* pointers[1] = {&record};
    int previous = -1;
    double previousTime = -1;
    for (int sample = 0; sample < 4; ++sample) {
        ASSERT_EQ(readUntilDone([&] { return serReadAsyncPushImu(nullptr, pointers); }), 1) << serGetLastError();
        EXPECT_EQ(record.flags, 0x003);
        EXPECT_EQ(record.values[1], 0x0302);   // the emulator's bytes 2 and 3
        EXPECT_GT(record.values[0], previous);  // its counter
        EXPECT_GT(record.time, previousTime);
        previous = record.values[0];
        previousTime = record.time;
    }
}

TEST(AsyncPush, StartQuietensPsecAcksRestoresTheTransmitterAndKeepsTheReceiverAlive) {
    StreamingBus bus;
    qvsim::BusDevice psec;
    psec.address = 6;
    psec.type = 19;
    SerDevice* p = bus.rig.addDevice(0, psec);
    p->control = 0x03;
    qvsim::BusDevice radio;
    radio.busFraming = true;
    radio.address = 1;
    radio.type = 14;
    SerDevice* rx = bus.rig.addDevice(0, radio);
    rx->framing = 1;   // on the bus itself, not behind a radio group: kept alive by its receiver read
    rx->linked = 1;
    radio.address = 4;
    radio.type = 16;
    radio.firmware = 50;
    SerDevice* tx = bus.rig.addDevice(0, radio);
    tx->framing = 1024;
    tx->txPower = 0x10;
    SerDevice* a = bus.imu(3);
    a->receiver = rx;
    a->transmitter = tx;
    ASSERT_EQ(serStartAsyncPush(&serLists[SER_LIST_IMU], nullptr), 1) << serGetLastError();
    EXPECT_EQ(p->control, 0x01);
    EXPECT_EQ(bus.rig.bus().device(0, 6)->memory[4], 0x01);
    EXPECT_EQ(bus.rig.bus().framesTo(0, 4, SDP_CMD_RADIO_REGISTER), 1);
    usleep(10000);
    EXPECT_EQ(bus.framesSeen(1, SDP_CMD_READ_RECEIVER), 1);
    // Streaming already: the next start only keeps the receiver alive, at most every 0.25 s.
    ASSERT_EQ(serStartAsyncPush(&serLists[SER_LIST_IMU], nullptr), 1);
    usleep(10000);
    EXPECT_EQ(bus.framesSeen(1, SDP_CMD_READ_RECEIVER), 1);
    EXPECT_EQ(bus.rig.bus().framesTo(0, 3, SDP_CMD_START), 1);
    rx->stream.keepAlive -= 0.26;
    ASSERT_EQ(serStartAsyncPush(&serLists[SER_LIST_IMU], nullptr), 1);
    usleep(10000);
    EXPECT_EQ(bus.framesSeen(1, SDP_CMD_READ_RECEIVER), 2);
}

TEST(AsyncPush, SilentDeviceGoesIntoRecoveryAndTheStartsBringItBack) {
    StreamingBus bus;
    SerDevice* a = bus.imu(3);
    ASSERT_EQ(serStartAsyncPush(&serLists[SER_LIST_IMU], nullptr), 1) << serGetLastError();
    {
        auto hold = bus.rig.bus().lock();
        bus.emulated(3).faults.stall = true;
    }
    usleep(20000);
    {
        qvtest::SteppingClock clock(0.001);
        serDriver.timeoutFactor = 1;
        ImuDataRecord record;
        ImuDataRecord* pointers[1] = {&record};
        for (int i = 0; i < 1000 && a->push[0].state != SER_SLOT_RECOVERY_READY; ++i)
            serReadAsyncPushImu(nullptr, pointers);
    }
    ASSERT_EQ(a->push[0].state, SER_SLOT_RECOVERY_READY);
    EXPECT_EQ(a->push[1].state, SER_SLOT_RECOVERY_PENDING);
    EXPECT_EQ(a->quality, 0);
    EXPECT_EQ(a->tolerant, 0);

    {
        auto hold = bus.rig.bus().lock();
        bus.emulated(3).faults.stall = false;
    }
    // Each start advances the recovery by a step; the reads take the device's answers.
    const double end = qvtest::monotonicSeconds() + 2.0;
    while (!a->tolerant && qvtest::monotonicSeconds() < end) {
        serStartAsyncPush(&serLists[SER_LIST_IMU], nullptr);
        readUntilDone([&] { return serReadPushed(bus.rig.port(0)); });
    }
    EXPECT_EQ(a->quality, 100);
    EXPECT_EQ(a->tolerant, 1);
    EXPECT_GE(bus.rig.bus().framesTo(0, 3, SDP_CMD_START), 2);   // started again
    EXPECT_EQ(readUntilDone([&] { return serReadPushed(bus.rig.port(0)); }), 1);
    EXPECT_EQ(a->push[0].state, SER_SLOT_DELIVERED);   // streaming again
}

TEST(AsyncPush, StopEndsTheStreams) {
    StreamingBus bus;
    SerDevice* a = bus.imu(3);
    ASSERT_EQ(serStartAsyncPush(&serLists[SER_LIST_IMU], nullptr), 1) << serGetLastError();
    ASSERT_EQ(readUntilDone([&] { return serReadPushed(bus.rig.port(0)); }), 1);
    ShortDelays shortDelays;
    EXPECT_EQ(serStopPush(nullptr, 0), 1) << serGetLastError();
    EXPECT_EQ(bus.rig.port(0)->push, 0);
    EXPECT_EQ(a->push[0].state, SER_SLOT_STOPPED);
    EXPECT_TRUE(bus.stopsStreaming(3));
}

TEST(AsyncPush, CloseStopsTheStreamAndPutsRadioDevicesBackIntoPull) {
    StreamingBus bus;
    qvsim::BusDevice radio;
    radio.address = 5;
    radio.busFraming = true;
    radio.linkId = 0x0102;
    radio.push.mode = 2;
    SerDevice* d = bus.rig.addDevice(0, radio);
    d->framing = 1024;
    d->outputMode = SER_MODE_ASYNC_PUSH;
    d->stream.replyLength = 4;
    d->sample.outputPeriod = 1.0 / 180;
    bus.join(SER_LIST_IMU, d);
    ASSERT_EQ(serStartAsyncPush(&serLists[SER_LIST_IMU], nullptr), 1) << serGetLastError();
    // Its start reply came in the short form of the bus, among the stream's long replies.
    EXPECT_EQ(d->push[0].state, SER_SLOT_IDLE);
    EXPECT_EQ(d->failures, 0);
    {
        auto hold = bus.rig.bus().lock();
        bus.emulated(5).memory[5] = 10;   // the read period it streams at
    }
    ShortDelays shortDelays;
    serDriver.timeoutFactor = 20;   // a loaded machine's register replies still come in time
    serClearErrors();
    serResetDevices();
    EXPECT_EQ(d->outputMode, SER_MODE_PULL) << serGetLastError();
    EXPECT_EQ(bus.rig.port(0)->push, 0);
    EXPECT_TRUE(bus.stopsStreaming(5));
    auto hold = bus.rig.bus().lock();
    EXPECT_EQ(bus.emulated(5).memory[5], 0);
}

TEST(AsyncPush, DuplicatedSampleIsHeldBackThenCountedLost) {
    StreamingBus bus;
    SerDevice* a = bus.nav(2, 3, 5);
    ASSERT_EQ(serStartAsyncPush(&serLists[SER_LIST_NAV], nullptr), 1) << serGetLastError();
    NavDataRecord record;
    NavDataRecord* pointers[1] = {&record};
    ASSERT_EQ(readUntilDone([&] { return serReadAsyncPushNav(a, pointers); }), 1) << serGetLastError();
    const int failures = a->failures;
    {
        auto hold = bus.rig.bus().lock();
        bus.emulated(2).push.duplicated = 1;
    }
    int previous = record.sequenceByte;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(readUntilDone([&] { return serReadAsyncPushNav(a, pointers); }), 1);
        EXPECT_GE(record.sequenceByte, previous);   // the copy brings no step back
        previous = record.sequenceByte;
    }
    EXPECT_GE(a->failures - failures, 1);   // the copy overwrote its undelivered twin
}

TEST(SyncPush, StartsAllDevicesThenPulsesTheTriggerAndReadsWholeCycles) {
    StreamingBus bus;
    SerDevice* a = bus.imu(2, 3);
    SerDevice* b = bus.imu(3, 3);
    {
        auto hold = bus.rig.bus().lock();
        bus.emulated(3).push.slot = 0.001;   // after device 2 in each period
    }
    bus.rig.lines().clearChanges();
    serClearErrors();
    EXPECT_EQ(serStartSyncPush(&serLists[SER_LIST_IMU], a, 0, nullptr), 0);
    EXPECT_STREQ(serGetLastError(), "Single-device start not supported in synchronous push mode");
    ASSERT_EQ(serStartSyncPush(&serLists[SER_LIST_IMU], nullptr, 0, nullptr), 1) << serGetLastError();
    EXPECT_EQ(serLists[SER_LIST_IMU].started, 1);
    EXPECT_EQ(bus.rig.port(0)->push, 1);
    // One pulse, after the start replies.
    std::vector<qvtest::ModemLines::Change> changes = bus.rig.lines().changes();
    double raised = 0;
    for (const auto& c : changes)
        if (c.bits & TIOCM_RTS) raised = c.time;
    ASSERT_GT(raised, 0);
    for (const qvsim::BusEvent& e : bus.rig.bus().events())
        if (e.kind == qvsim::BusEvent::Reply && e.bytes.size() == 1) {   // the start replies
            EXPECT_LT(e.time, raised);
        }

    ImuDataRecord records[2];
    ImuDataRecord* pointers[2] = {&records[0], &records[1]};
    serClearErrors();
    EXPECT_EQ(serReadSyncPushImu(a, pointers), 0);
    EXPECT_STREQ(serGetLastError(), "Single-device reads not supported in synchronous push mode");
    int pending = 0, result = SDP_PENDING;
    const double end = qvtest::monotonicSeconds() + 1.0;
    while (result == SDP_PENDING && qvtest::monotonicSeconds() < end) {
        result = serReadSyncPushImu(nullptr, pointers);
        pending += result == SDP_PENDING;
    }
    EXPECT_EQ(result, 1) << serGetLastError();
    EXPECT_GE(pending, 3);   // three samples of the cycle before its end
    EXPECT_EQ(a->push[0].state, SER_SLOT_READY);
    EXPECT_EQ(b->push[0].state, SER_SLOT_READY);
    // Four samples each; on a loaded machine some may come after their due time (the
    // deterministic cycle is the next test's).
    EXPECT_GE(a->stream.received, 1);
    EXPECT_GE(b->stream.received, 1);
}

// A cycle of samples sent by the test at chosen times, on a clock that only the test moves on.
TEST(SyncPush, SamplesAreDueOneByOneWithTheirGuardsAndMissedOnesCount) {
    StreamingBus bus;
    SerDevice* a = bus.imu(2, 3);
    SerDevice* b = bus.imu(3, 3);
    const int items[] = {529, 530};
    for (SerDevice* d : {a, b}) {
        ASSERT_EQ(serBuildSampleMap(d, items, 2), 1);
        d->sample.flags = 0x003;
        d->sample.channelSelect = 0x01;
        auto hold = bus.rig.bus().lock();
        bus.emulated(d->address).push.quiet = true;   // answers its start, streams nothing
    }
    ASSERT_EQ(serStartSyncPush(&serLists[SER_LIST_IMU], nullptr, 0, nullptr), 1) << serGetLastError();
    qvtest::SteppingClock clock(1e-7);
    serDriver.timeoutFactor = 1;
    const double start = serPushCycleStart(), period = 1.0 / 180;
    ImuDataRecord records[2];
    ImuDataRecord* pointers[2] = {&records[0], &records[1]};
    auto sample = [&](SerDevice* d, int value) {
        const std::string bytes = StreamingPort::reply(d->address << 4 | 6, {uint8_t(value), 0, 0, 0});
        sendReadable(bus.rig.pty(0), bytes);   // behind the other device's sample
    };
    auto waitUntil = [&](double t) { iDelay(t - iGetTime()); };

    sample(a, 10);
    sample(b, 20);
    waitUntil(start + period - 0.0003);   // before the first due time (guard 0.0002 s)
    EXPECT_EQ(serReadSyncPushImu(nullptr, pointers), SDP_PENDING);
    EXPECT_EQ(serPushCycleIndex(), 0);
    waitUntil(start + period - 0.0001);
    EXPECT_EQ(serReadSyncPushImu(nullptr, pointers), SDP_PENDING);
    EXPECT_EQ(serPushCycleIndex(), 1);
    EXPECT_EQ(records[0].values[0], 10);
    EXPECT_EQ(records[1].values[0], 20);
    EXPECT_EQ(a->push[0].state, SER_SLOT_READY);

    // The second sample of b never comes: counted as missed once its time passed.
    sample(a, 11);
    waitUntil(start + 2 * period - 0.0001);
    EXPECT_EQ(serReadSyncPushImu(nullptr, pointers), SDP_PENDING);
    EXPECT_EQ(serPushCycleIndex(), 2);
    EXPECT_EQ(records[0].values[0], 11);
    EXPECT_EQ(b->failures, 1);
    EXPECT_EQ(a->failures, 0);

    sample(a, 12);
    sample(b, 22);
    waitUntil(start + 3 * period - 0.0001);
    EXPECT_EQ(serReadSyncPushImu(nullptr, pointers), SDP_PENDING);
    // The last sample of the cycle: guard min(0.4 x period, 0.0008 s) without mini trackers.
    sample(a, 13);
    sample(b, 23);
    waitUntil(start + 4 * period - 0.0009);
    EXPECT_EQ(serReadSyncPushImu(nullptr, pointers), SDP_PENDING);
    EXPECT_EQ(serPushCycleIndex(), 3);
    waitUntil(start + 4 * period - 0.0007);
    EXPECT_EQ(serReadSyncPushImu(nullptr, pointers), 1);
    EXPECT_EQ(serPushCycleIndex(), 0);
    EXPECT_EQ(records[1].values[0], 23);
}

TEST(SyncPush, RadioGroupsOfAPortShareOneGlobalStart) {
    StreamingBus bus;
    qvsim::BusDevice broadcast;   // answers what goes to every address
    broadcast.address = 15;
    broadcast.type = 14;
    broadcast.busFraming = true;
    broadcast.push.mode = 3;
    broadcast.push.quiet = true;
    bus.rig.bus().addDevice(0, broadcast);
    SerDevice* devices[2];
    for (int i = 0; i < 2; ++i) {
        qvsim::BusDevice imu;
        imu.address = 3 + 2 * i;
        imu.busFraming = true;
        imu.linkId = static_cast<uint16_t>(0x0101 * (i + 1));
        SerDevice* d = bus.rig.addDevice(0, imu);
        d->framing = 1024;
        d->outputMode = SER_MODE_SYNC_PUSH;
        d->sample.outputPeriod = 1.0 / 120;
        d->stream.samplesPerPeriod = 3;
        d->stream.replyLength = 4;
        d->stream.windowStart = 10 * (i + 1);
        d->stream.windowLength = 5;
        bus.join(SER_LIST_IMU, d);
        devices[i] = d;
    }
    ASSERT_EQ(serStartSyncPush(&serLists[SER_LIST_IMU], nullptr, 0, nullptr), 1) << serGetLastError();
    EXPECT_EQ(bus.rig.bus().framesTo(0, 15, SDP_CMD_START), 1);
    EXPECT_EQ(bus.framesSeen(3, SDP_CMD_START) + bus.framesSeen(5, SDP_CMD_START), 0);
    for (SerDevice* d : devices) {
        EXPECT_EQ(d->push[0].state, SER_SLOT_IDLE);
        EXPECT_EQ(d->tolerant, 1);
    }

    // Receivers of radio groups: command 15 with an entry per receiver.
    for (SerDevice* d : devices) {
        d->type = 2;
        serLists[SER_LIST_URS].devices[serLists[SER_LIST_URS].deviceCount++] = d;
    }
    serLists[SER_LIST_URS].outputMode = SER_MODE_SYNC_PUSH;
    bus.rig.bus().clearEvents();
    serStartSyncPush(&serLists[SER_LIST_URS], nullptr, 0, nullptr);
    std::vector<uint8_t> payload;
    for (const qvsim::BusEvent& e : bus.rig.bus().events())
        if (e.kind == qvsim::BusEvent::Frame && e.address == 15 && e.command == SDP_CMD_CLASS)
            payload.assign(e.bytes.begin() + 3, e.bytes.end() - 1);
    ASSERT_EQ(payload.size(), 14u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const uint8_t* entry = payload.data() + 7 * i;
        EXPECT_EQ(entry[0], 7);
        EXPECT_EQ(entry[1], 10 * (i + 1));   // window start and length
        EXPECT_EQ(entry[2], 5);
        EXPECT_EQ(entry[3] >> 4, 3 + 2 * i);
        EXPECT_EQ(entry[5] << 8 | entry[6], 0x0101 * (i + 1));
    }
    EXPECT_EQ(payload[11], payload[4] + 1);   // sequence numbers increase
}

TEST(SyncPush, ReceiverSamplesBecomeMeasurementOffsetAndTime) {
    StreamingBus bus;
    qvsim::BusDevice urm;
    urm.address = 2;
    urm.type = 2;
    urm.push.mode = 3;
    urm.push.quiet = true;
    SerDevice* r = bus.rig.addDevice(0, urm);
    r->outputMode = SER_MODE_SYNC_PUSH;
    r->sample.outputPeriod = 1.0 / 120;
    r->stream.samplesPerPeriod = 1;
    serDefaultReceiverTiming(r, &r->setup.receivers[0].timing);
    bus.join(SER_LIST_URS, r);
    ASSERT_EQ(serStartSyncPush(&serLists[SER_LIST_URS], nullptr, 0, nullptr), 1) << serGetLastError();
    const std::string bytes = StreamingPort::reply(0x26, {0xD2, 0x04, 0xA8, 0x61});   // 1234, 25000
    sendReadable(bus.rig.pty(0), bytes);
    double values[3] = {};
    EXPECT_EQ(readUntilDone([&] { return serReadSyncPushUrs(nullptr, values); }), 1) << serGetLastError();
    EXPECT_EQ(values[0], 1234);
    const UrsTimingRecord& t = r->setup.receivers[0].timing;
    EXPECT_DOUBLE_EQ(values[1], 25000 / t.clock - t.delay);
    EXPECT_GT(values[2], 0);
}

TEST(ReadPushed, FloodingLineEndsTheReadWithTheWatchdog) {
    StreamingBus bus;
    SerDevice* a = bus.imu(3);
    ASSERT_EQ(serStartAsyncPush(&serLists[SER_LIST_IMU], nullptr), 1);
    {
        auto hold = bus.rig.bus().lock();
        bus.emulated(3).faults.stall = true;
    }
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        const std::string junk(256, '\x77');   // an echo no device of the port has
        while (flooding)
            if (write(bus.rig.pty(0).masterFd(), junk.data(), junk.size()) <= 0) usleep(100);
    });
    a->timeout = 100.0;   // the device itself would wait on
    ImuDataRecord record;
    ImuDataRecord* pointers[1] = {&record};
    serClearErrors();
    const double began = qvtest::monotonicSeconds();
    EXPECT_EQ(serReadAsyncPushImu(a, pointers), 0);
    EXPECT_LT(qvtest::monotonicSeconds() - began, 2.0);
    EXPECT_STREQ(serGetLastError(), "Watchdog timer expired reading pushed replies");
    flooding = false;
    flood.join();
}

TEST(SyncPush, StartOnTheSyncInputRaisesTheTriggerPortInsteadOfAPulse) {
    StreamingBus bus;
    SerDevice* a = bus.imu(2, 3);
    {
        auto hold = bus.rig.bus().lock();
        bus.emulated(2).push.quiet = true;
    }
    serDriver.triggerMode = 1;
    serDriver.triggerPort = 0;
    bus.rig.lines().clearChanges();
    ASSERT_EQ(serStartSyncPush(&serLists[SER_LIST_IMU], nullptr, 0, nullptr), 1) << serGetLastError();
    EXPECT_EQ(a->push[0].state, SER_SLOT_IDLE);
    // The line stays raised: the cycle starts on the sync input, not on a trigger pulse.
    EXPECT_NE(bus.rig.lines().outputs(qvtest::BusRig::descriptor(0)) & TIOCM_RTS, 0);
}

TEST(SyncPush, CamerasOnThePortShareTransmitTimeOrTheStartFails) {
    StreamingBus bus;
    ShortDelays delays;
    bus.imu(2, 3);
    qvsim::BusDevice camera;
    camera.address = 5;
    camera.type = 18;
    SerDevice* c = bus.rig.addDevice(0, camera);
    {
        auto hold = bus.rig.bus().lock();
        bus.emulated(2).push.quiet = true;
    }
    ASSERT_EQ(serStartSyncPush(&serLists[SER_LIST_IMU], nullptr, 0, nullptr), 1) << serGetLastError();
    EXPECT_NE(c->control & 0x01, 0);
    {
        auto hold = bus.rig.bus().lock();
        EXPECT_NE(bus.emulated(5).memory[SDP_MEM_CONTROL] & 0x01, 0);
    }
    EXPECT_EQ(bus.rig.bus().framesTo(0, 5, SDP_CMD_WRITE_MEMORY), 1);

    // A camera that does not take the control register fails the start.
    c->control &= ~0x01;
    {
        auto hold = bus.rig.bus().lock();
        bus.emulated(5).faults.stall = true;
    }
    serDriver.timeoutFactor = 1;
    serClearErrors();
    EXPECT_EQ(serStartSyncPush(&serLists[SER_LIST_IMU], nullptr, 0, nullptr), 0);
    EXPECT_EQ(std::string(serGetLastError()).rfind("Failed to set camera transmit sharing", 0), 0u)
        << serGetLastError();
    EXPECT_EQ(c->control & 0x01, 0);
}

TEST(AsyncPush, TransmitterStreamsItsStatusAndWaitsThirtySecondsForIt) {
    StreamingBus bus;
    qvsim::BusDevice device;
    device.address = 4;
    device.type = 16;
    device.push.mode = 2;
    SerDevice* t = bus.rig.addDevice(0, device);
    t->outputMode = SER_MODE_ASYNC_PUSH;
    t->sample.outputPeriod = 1.0 / 180;
    bus.join(SER_LIST_IMU, t);
    ASSERT_EQ(serStartAsyncPush(&serLists[SER_LIST_IMU], nullptr), 1) << serGetLastError();
    EXPECT_EQ(t->expectedEcho, 0x4C);
    EXPECT_EQ(t->replyLength, 8);
    EXPECT_DOUBLE_EQ(t->timeout, 30.0);
    ASSERT_EQ(readUntilDone([&] { return serReadPushed(bus.rig.port(0)); }), 1) << serGetLastError();
    EXPECT_EQ(t->push[0].state, SER_SLOT_DELIVERED);
    const std::vector<uint8_t> status = dataOf(t);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(status[i], uint8_t(status[0] + i));

    // A silent transmitter is waited for its thirty seconds, on the library's clock.
    {
        auto hold = bus.rig.bus().lock();
        bus.emulated(4).faults.stall = true;
    }
    // What was already on its way is written and read before the wait begins.
    const double settle = qvtest::monotonicSeconds() + 3.0;
    while (bus.rig.bus().pendingReplies() > 0 && qvtest::monotonicSeconds() < settle) usleep(1000);
    do serReadPushed(bus.rig.port(0));
    while ((bus.rig.pty(0).unread() > 0 || bus.rig.port(0)->rxCount > 0) && qvtest::monotonicSeconds() < settle);
    qvtest::SteppingClock clock(1e-7);
    t->push[0].state = SER_SLOT_IDLE;
    t->sendTime = iGetTime();
    const int failures = t->failures;
    iDelay(29.0);
    EXPECT_EQ(serReadPushed(bus.rig.port(0)), SDP_PENDING);
    EXPECT_EQ(t->failures, failures);
    iDelay(1.5);
    EXPECT_EQ(serReadPushed(bus.rig.port(0)), 1);
    EXPECT_EQ(t->push[0].state, SER_SLOT_TIMED_OUT);
    EXPECT_EQ(t->failures, failures + 1);
}

TEST(AsyncPush, LateSampleCountsAFailureAndTheStreamGoesOn) {
    StreamingBus bus;
    SerDevice* a = bus.imu(3);
    {
        auto hold = bus.rig.bus().lock();
        bus.emulated(3).push.period = 0.06;
    }
    ASSERT_EQ(serStartAsyncPush(&serLists[SER_LIST_IMU], nullptr), 1) << serGetLastError();
    a->timeout = 0.1;
    ASSERT_EQ(readUntilDone([&] { return serReadPushed(bus.rig.port(0)); }), 1) << serGetLastError();
    a->push[0].state = SER_SLOT_IDLE;
    const int failures = a->failures, received = a->stream.received;
    {
        auto hold = bus.rig.bus().lock();
        bus.emulated(3).push.late = 1;
        bus.emulated(3).push.lateBy = 0.3;   // 0.36 s after the one before, well past the 0.1 s
    }
    bool timedOut = false;
    const double end = qvtest::monotonicSeconds() + 1.0;
    while (qvtest::monotonicSeconds() < end) {
        serReadPushed(bus.rig.port(0));
        timedOut = timedOut || a->push[0].state == SER_SLOT_TIMED_OUT;
        if (a->push[0].state != SER_SLOT_IDLE) a->push[0].state = SER_SLOT_IDLE;
        usleep(1000);
    }
    EXPECT_TRUE(timedOut);
    EXPECT_GE(a->failures - failures, 1);
    EXPECT_GE(a->stream.received - received, 4);   // the late sample and those after it
    EXPECT_EQ(bus.rig.port(0)->rxCount, 0);
}

}  // namespace
