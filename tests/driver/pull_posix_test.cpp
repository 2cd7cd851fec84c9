/*
 * Runs the pull cycle, serImuStart followed by serImuRead, against emulated devices. imu()
 * describes a device whose sample follows from its address, configure() gives the host's record a
 * matching map and scaling, and Pull::add() joins the two and sets the list's mode. readAll()
 * repeats the read while it reports SDP_PENDING, and expectSample() recomputes the record from the
 * address. Slot states, failure counts and the frames counted on the bus then show which path the
 * driver took. A read without a start before it is refused.
 */
#include "driver/pull.h"

#include "base/timebase.h"
#include "driver/error_text.h"
#include "driver/framing.h"
#include "driver/kind_ops.h"
#include "driver/reply_maps.h"

#include "support/bus_rig.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <string>
#include <vector>

namespace {

// Accelerometer and gyro, the temperature word and the time counter.
constexpr int kItems[] = {529, 530, 531, 532, 533, 534, 538, 542};
// imu() puts this into the device's memory and configure() into the host's record, so both sides
// describe the same sample.
constexpr unsigned char kSelect = 0x01 | 0x02 | 0x04 | 0x20 | 0x40;
constexpr uint16_t kFlags = 0x23F;

// Sample word i is 100 x address + i, so a word from the wrong device or position shows up: word 2
// of address 4 is 402.
qvsim::BusDevice imu(int address, int type = 1, bool bus = false) {
    qvsim::BusDevice d;
    d.address = address;
    d.type = type;
    d.firmware = 50;
    d.busFraming = bus;
    d.memory[3] = 16;
    d.memory[6] = 4;   // sums of four samples
    d.memory[9] = kSelect;
    for (int i = 0; i < 14; ++i) d.sample[static_cast<size_t>(i)] = static_cast<uint16_t>(100 * address + i);
    d.counter = 1000;
    d.counterStep = 5;
    return d;
}

// The sample configuration that the set-up gives a device of imu().
void configure(SerDevice* d) {
    // The 8 is the number of entries in kItems and has to follow it when items are added.
    ASSERT_EQ(serMapBuild(d, &d->maps.sample, SER_MAP_DATA, kItems, 8, 0), 1) << serGetLastError();
    SerImuSample& s = d->sample;
    for (int item : kItems) s.items[s.itemCount++] = static_cast<uint16_t>(item);
    s.channelSelect = kSelect;
    s.flags = kFlags;
    // Has to agree with the four samples per sum set in imu(), because the conversion scales by 16
    // / 4.
    s.sampleCount = 4;
    s.scale = 0.5;
    s.offset = -10;
    s.tickPeriod = 0.001;
    // Makes the first sample set the running time to zero instead of adding a step.
    s.timeReset = 1;
    d->outputMode = SER_MODE_PULL;
}

class Pull : public testing::Test {
protected:
    void SetUp() override {
        serClearErrors();
        serResetLists();
        serDeviceCount = 0;
    }

    // Devices of imu() at the given ports and addresses, configured, the IMU list in pull mode.
    std::vector<SerDevice*> add(qvtest::BusRig& rig, std::vector<std::pair<int, int>> places, bool bus = false,
                                int type = 1) {
        std::vector<SerDevice*> out;
        for (auto [port, address] : places) {
            SerDevice* d = rig.addDevice(port, imu(address, type, bus));
            EXPECT_NE(d, nullptr) << serGetLastError();
            // A failed device leaves the list short, which tests can detect by its size before
            // they index it.
            if (!d) return out;
            configure(d);
            out.push_back(d);
        }
        // The list has a mode of its own beside the devices' outputMode, and the start and read
        // judge it.
        serLists[SER_LIST_IMU].outputMode = SER_MODE_PULL;
        serDriver.timeoutFactor = 20;   // a loaded machine's replies still come within the time-outs
        return out;
    }

    // Reads until the read is complete (or fails), at most five seconds.
    static int readAll(ImuDataRecord** records, SerHandle* handle = nullptr) {
        double until = iGetTime() + 5.0;
        int result;
        // Reads at least once. A read that never completes ends as SDP_PENDING after the deadline,
        // so the caller's check fails instead of the test hanging.
        do result = serImuRead(handle, records);
        while (result == SDP_PENDING && iGetTime() < until);
        return result;
    }
};

void expectSample(const ImuDataRecord& r, int address) {
    // The factor 16 has two halves: the device sends the sum of four samples, and the conversion
    // multiplies by 16 / 4. Word 2 of address 1 gives 102 x 16 = 1632.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.values[i], (100 * address + i) * 16) << i;
    // Word 9 feeds the derived value. For address 1 that is 109 x 16 x 0.5 - 10 = 862.
    EXPECT_DOUBLE_EQ(r.derived, (100 * address + 9) * 16 * 0.5 - 10);
    EXPECT_EQ(r.flags, kFlags);
}

TEST_F(Pull, StartAndReadAllImusOfTwoPorts) {
    qvtest::BusRig rig(std::vector<qvtest::BusPortSpec>{{false, true}, {false, true}});
    std::vector<SerDevice*> devices = add(rig, {{0, 1}, {1, 4}});
    ASSERT_EQ(devices.size(), 2u);
    ImuDataRecord records[2] = {};
    ImuDataRecord* pointers[2] = {&records[0], &records[1]};
    // Repeated cycles show that the running time goes on between starts: 0, 0.005 and 0.010 s.
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        // Forgets earlier line changes, so that the count below covers this cycle's trigger alone.
        rig.lines().clearChanges();
        ASSERT_EQ(serImuStart(nullptr), 1) << serGetLastError();
        EXPECT_EQ(serLists[SER_LIST_IMU].started, 1);
        // The trigger went up on both ports after the starts.
        int raised = 0;
        for (const auto& c : rig.lines().changes()) raised += c.bits & TIOCM_RTS ? 1 : 0;
        EXPECT_EQ(raised, 2);
        for (SerDevice* d : devices) EXPECT_EQ(d->pull[0].state, SER_SLOT_IDLE);
        // Cleared so that values of the previous cycle cannot pass for new ones.
        for (ImuDataRecord& r : records) r = ImuDataRecord{};
        ASSERT_EQ(readAll(pointers), 1) << serGetLastError();
        EXPECT_EQ(serLists[SER_LIST_IMU].started, 0);
        for (size_t i = 0; i < devices.size(); ++i) {
            SCOPED_TRACE(devices[i]->name);
            expectSample(records[i], devices[i]->address);
            // Counter steps of 5 ticks of 1 ms; the first sample starts the count.
            EXPECT_NEAR(records[i].time, cycle * 0.005, 1e-9);
            EXPECT_EQ(devices[i]->pull[0].state, SER_SLOT_DELIVERED);
            EXPECT_EQ(devices[i]->failures, 0);
        }
    }
    // One read frame per cycle: no device had to be asked twice.
    EXPECT_EQ(rig.bus().framesTo(0, 1, SDP_CMD_READ_IMU), 3);
    EXPECT_EQ(rig.bus().framesTo(1, 4, SDP_CMD_READ_IMU), 3);
}

TEST_F(Pull, SeveralImusOnOnePortAreStartedAndReadOneByOne) {
    qvtest::BusRig rig(std::vector<qvtest::BusPortSpec>{{false, true}});
    std::vector<SerDevice*> devices = add(rig, {{0, 1}, {0, 2}, {0, 3}});
    ASSERT_EQ(devices.size(), 3u);
    // Each device is read to the end before the next is started, through its own handle. Handles
    // follow the order in which the devices were added.
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(devices[i]->name);
        SerHandle* handle = &serLists[SER_LIST_IMU].handles[i];
        ASSERT_EQ(handle->device, devices[i]);
        ImuDataRecord record{};
        ImuDataRecord* pointers[1] = {&record};
        ASSERT_EQ(serImuStart(handle), 1) << serGetLastError();
        ASSERT_EQ(readAll(pointers, handle), 1) << serGetLastError();
        expectSample(record, devices[i]->address);
    }
    // With the port marked as shared, all of them cannot be started at once.
    serLists[SER_LIST_IMU].flags = 0x2000;
    EXPECT_EQ(serImuStart(nullptr), 0);
    EXPECT_EQ(std::string(serGetLastError()), "Multiple devices per port not supported for start");
}

TEST_F(Pull, NoDeviceIsAskedAgainWithinSixMilliseconds) {
    qvtest::BusRig rig;
    std::vector<SerDevice*> devices = add(rig, {{0, 1}});
    ImuDataRecord record{};
    ImuDataRecord* pointers[1] = {&record};
    ASSERT_EQ(serImuStart(nullptr), 1) << serGetLastError();
    // The host's own send times: the emulator's arrival times move with its thread's scheduling.
    const double startSent = devices[0]->sendTime;
    double started = iGetTime();
    int result = serImuRead(nullptr, pointers);
    // The check holds only if the read returned quickly. On a slow machine the six milliseconds
    // may already have passed, and a read frame would then be legitimate.
    if (iGetTime() - started < 0.005) {
        EXPECT_EQ(result, SDP_PENDING);
        EXPECT_EQ(rig.bus().framesTo(0, 1, SDP_CMD_READ_IMU), 0);
    }
    ASSERT_EQ(readAll(pointers), 1);
    EXPECT_EQ(rig.bus().framesTo(0, 1, SDP_CMD_READ_IMU), 1);
    // The read has replaced the start's send time by its own, so the difference is the gap between
    // the two commands.
    EXPECT_GE(devices[0]->sendTime - startSent, 0.006);
}

TEST_F(Pull, ABusFramingImuAnswersTheTriggerAndIsOnlyAskedAfterATimeOut) {
    qvtest::BusRig rig(std::vector<qvtest::BusPortSpec>{{false, true}});
    std::vector<SerDevice*> devices = add(rig, {{0, 1}}, true);
    ASSERT_EQ(devices.size(), 1u);
    ImuDataRecord record{};
    ImuDataRecord* pointers[1] = {&record};
    ASSERT_EQ(serImuStart(nullptr), 1) << serGetLastError();
    ASSERT_EQ(readAll(pointers), 1) << serGetLastError();
    expectSample(record, 1);
    // The trigger alone brought the sample; no read command went out.
    EXPECT_EQ(rig.bus().framesTo(0, 1, SDP_CMD_READ_IMU), 0);

    // Without the trigger no sample comes by itself: the wait times out and the read follows.
    rig.port(0)->triggerEnabled = 0;
    record = ImuDataRecord{};
    ASSERT_EQ(serImuStart(nullptr), 1) << serGetLastError();
    ASSERT_EQ(readAll(pointers), 1) << serGetLastError();
    // The count runs over the whole test, so 1 means a single read command, sent in the second
    // cycle.
    EXPECT_EQ(rig.bus().framesTo(0, 1, SDP_CMD_READ_IMU), 1);
    EXPECT_EQ(record.values[0], 100 * 16);
}

TEST_F(Pull, ASilentImuCountsOneFailureAfterTwoTimeOuts) {
    qvtest::BusRig rig(2);
    std::vector<SerDevice*> devices = add(rig, {{0, 1}, {1, 2}});
    ASSERT_EQ(devices.size(), 2u);
    ImuDataRecord records[2] = {};
    ImuDataRecord* pointers[2] = {&records[0], &records[1]};
    // Must come before the stall below, since the start needs the device's answer.
    ASSERT_EQ(serImuStart(nullptr), 1) << serGetLastError();
    double started = iGetTime();
    {
        // The emulator works on its own thread, so its device is changed under the lock. The block
        // releases the lock before the reads begin.
        auto hold = rig.bus().lock();
        rig.bus().device(1, 2)->faults.stall = true;
    }
    SerDevice* silent = devices[1];
    std::vector<int> results;
    int result;
    do {
        result = serImuRead(nullptr, pointers);
        // Stores a result only when it differs from the last, so any number of pending reads
        // leaves one entry.
        if (results.empty() || results.back() != result) results.push_back(result);
        if (result == SDP_PENDING && silent->failures == 0) {
            EXPECT_NE(silent->pull[0].state, SER_SLOT_DELIVERED);
        }
    } while (result == SDP_PENDING && iGetTime() - started < 5.0);
    EXPECT_EQ(results, (std::vector<int>{SDP_PENDING, 1}));
    EXPECT_GE(iGetTime() - started, 0.04);
    // The slot is closed as delivered although nothing came, which lets the read of the list
    // complete. The failure count and the empty record tell the difference.
    EXPECT_EQ(silent->pull[0].state, SER_SLOT_DELIVERED);
    EXPECT_GE(silent->pull[0].attempts, 2);
    EXPECT_EQ(silent->failures, 1);
    // Each attempt is one read frame on the bus.
    EXPECT_EQ(rig.bus().framesTo(1, 2, SDP_CMD_READ_IMU), silent->pull[0].attempts);
    expectSample(records[0], 1);
    EXPECT_EQ(records[1].flags, 0);   // no new sample
}

TEST_F(Pull, RefusalsOfTheStartAndTheRead) {
    qvtest::BusRig rig;
    std::vector<SerDevice*> devices = add(rig, {{0, 1}});
    ImuDataRecord record{};
    ImuDataRecord* pointers[1] = {&record};
    SerHandle* handle = &serLists[SER_LIST_IMU].handles[0];
    struct Case {
        int mode;
        const char* start;
        const char* read;
    };
    // A null start text skips the start. In pull mode the start would succeed, and the read must
    // fail because none was made.
    const Case cases[] = {
        {SER_MODE_UNSET, "Mixed output mode not supported for start", "Illegal mode -1"},
        {5, "Illegal mode 5", "Illegal mode 5"},
        {SER_MODE_PULL, nullptr, "No read pending for IMUs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        serLists[SER_LIST_IMU].outputMode = c.mode;
        if (c.start) {
            EXPECT_EQ(serImuStart(nullptr), 0);
            EXPECT_EQ(std::string(serGetLastError()), c.start);
        }
        EXPECT_EQ(serImuRead(nullptr, pointers), 0);
        EXPECT_EQ(std::string(serGetLastError()), c.read);
    }
    devices[0]->tolerant = 0;
    EXPECT_EQ(serImuRead(handle, pointers), 0);
    // Through a handle the text names the device instead of the class; port index 0 appears as 1.
    EXPECT_EQ(std::string(serGetLastError()), "No read pending for IMU1-1");
    EXPECT_EQ(serImuRead(nullptr, nullptr), 0);

    // One device started and read through its handle.
    ASSERT_EQ(serImuStart(handle), 1) << serGetLastError();
    // Starting one device does not mark the list as started, so the read goes through the same
    // handle.
    EXPECT_EQ(serLists[SER_LIST_IMU].started, 0);
    ASSERT_EQ(readAll(pointers, handle), 1) << serGetLastError();
    expectSample(record, 1);
}

TEST_F(Pull, TheCommunicationCheckJudgesEveryStartAndRead) {
    qvtest::BusRig rig;
    std::vector<SerDevice*> devices = add(rig, {{0, 1}});
    ImuDataRecord record{};
    ImuDataRecord* pointers[1] = {&record};
    devices[0]->failures = 25;
    EXPECT_EQ(serImuStart(nullptr), 0);
    EXPECT_EQ(std::string(serGetLastError()), "Device communication error for IMU1-1");
    // The refused start has reset the count, which is why the next start succeeds.
    EXPECT_EQ(devices[0]->failures, 0);
    ASSERT_EQ(serImuStart(nullptr), 1);
    // Raised again after a good start, so that this time the read has to report the error.
    devices[0]->failures = 25;
    EXPECT_EQ(readAll(pointers), 0);
    EXPECT_EQ(std::string(serGetLastError()), "Device communication error for IMU1-1");
}

TEST_F(Pull, AMiniTrackerUsesSlotAForItsImuData) {
    qvtest::BusRig rig;
    // Type 12 has start and read commands of its own, which the frame counts below rely on.
    std::vector<SerDevice*> devices = add(rig, {{0, 6}}, false, 12);
    ASSERT_EQ(devices.size(), 1u);
    SerDevice* d = devices[0];
    ImuDataRecord record{};
    ImuDataRecord* pointers[1] = {&record};
    ASSERT_EQ(serImuStart(nullptr), 1) << serGetLastError();
    EXPECT_EQ(rig.bus().framesTo(0, 6, SDP_CMD_MINI_START), 1);
    EXPECT_EQ(d->pullSlot, &d->pull[0]);
    EXPECT_EQ(d->pull[0].state, SER_SLOT_IDLE);
    // Slot B expects nothing in this cycle, so it must count as done and not hold up the read.
    EXPECT_EQ(d->pull[1].state, SER_SLOT_DELIVERED);
    ASSERT_EQ(readAll(pointers), 1) << serGetLastError();
    EXPECT_EQ(rig.bus().framesTo(0, 6, SDP_CMD_MINI_READ), 1);
    expectSample(record, 6);
    // Slot B last used long ago: a new start leaves slot A to the IMU data.
    EXPECT_EQ(d->tolerant, 1);
    ASSERT_EQ(serImuStart(nullptr), 1) << serGetLastError();
    EXPECT_EQ(d->pull[0].state, SER_SLOT_IDLE);
}

}  // namespace
