/*
 * Sets up emulated receivers, output devices, IMUs, joysticks, navigation chips and cameras, and
 * checks both sides: the driver's record of a device and the registers and commands that arrived
 * in it. A test adds a device to a one-port rig, seeds the registers it cares about, calls the
 * setup function and compares. The setup functions also change global lists and settings, so order
 * matters within a test and the fixture starts with empty lists. The emulator works on its own
 * thread, and its state is reached through helpers that take the bus lock.
 */
#include "driver/device_setup.h"
#include "driver/error_text.h"
#include "driver/framing.h"

#include "support/bus_rig.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <math.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The emulator runs on its own thread: what it takes without answering shows up a little later.
template <typename Check>
bool eventually(Check check) {
    // The condition is tested first and then once a millisecond for up to two seconds. It should
    // take the bus lock itself and release it again, because a lock held across the wait would
    // stop the emulator from making progress.
    const double end = qvtest::monotonicSeconds() + 2.0;
    while (!check()) {
        if (qvtest::monotonicSeconds() > end) return false;
        usleep(1000);
    }
    return true;
}

// One port with empty lists and no old error text. The lists and driver settings are globals, and
// only those in the constructor are reset, so a test that changes others restores them.
class Setup : public testing::Test {
protected:
    Setup() : rig_(1) {
        serResetLists();
        serClearErrors();
        serDriver.timerFlag = 0;   // replies are awaited 0.1 s: the emulator runs on a thread
    }

    // Adds an emulated device and fills in the identity a scan would have found. Without a list
    // number the device stays out of the lists, which is enough for functions that take it
    // directly. With one, it gets a device entry and a handle, so functions that address a whole
    // list can find it.
    SerDevice* add(int type, int address, int firmware = 20, int list = -1, int kind = -1) {
        qvsim::BusDevice device;
        device.address = address;
        device.type = type;
        device.firmware = firmware;
        SerDevice* d = rig_.addDevice(0, device);
        d->info.identity.type = type;
        d->info.identity.address = address;
        bool listed = false;   // the probe lists the device with its handle
        if (list >= 0)
            for (int i = 0; i < serLists[list].handleCount; ++i) listed |= serLists[list].handles[i].device == d;
        // A second entry for the same device would send it each command twice, so it is listed
        // here only if no handle points to it yet.
        if (list >= 0 && !listed) {
            SerDeviceList& l = serLists[list];
            l.devices[l.deviceCount++] = d;
            SerHandle& h = l.handles[l.handleCount++];
            h.magic = SER_HANDLE_MAGIC;
            h.kind = kind;
            h.device = d;
        }
        return d;
    }
    // No lock is taken here; the caller holds it while using the reference.
    qvsim::BusDevice& emulated(int address) { return *rig_.bus().device(0, address); }
    std::vector<Bytes> classCommands(int address) {
        auto hold = rig_.bus().lock();
        return emulated(address).classCommands;
    }
    // Reads one register under the lock and returns a copy.
    uint8_t memory(int address, int at) {
        auto hold = rig_.bus().lock();
        return emulated(address).memory[static_cast<size_t>(at)];
    }
    void setMemory(int address, int at, uint8_t value) {
        auto hold = rig_.bus().lock();
        emulated(address).memory[static_cast<size_t>(at)] = value;
    }
    static std::string error() { return serGetLastError(); }

    qvtest::BusRig rig_;
};

// ---- receivers

TEST_F(Setup, ReceiverDelayFollowsTheHubsAndTheRadioGroup) {
    SerDevice* d = add(2, 1);
    struct Case {
        const char* what;
        uint32_t hubFlags;
        int framing, stationsPerPort;
        double radioDelay, delay;
    };
    // The delays are sums in seconds. The 0x2C case gives 365 + 2000 - 86 = 2279 microseconds, and
    // radio group 4096 gives 365 + 415 - 927 = -147, so a negative delay is a valid result.
    const double base = 3.65e-4;
    const Case cases[] = {
        {"wired", 0, 0, 4, 0.0, base + 0.000415},
        {"beacons reported beside a radio that is on", 0x24, 0, 4, 0.0, base + 0.002},
        {"... and a hub of firmware 80", 0x2C, 0, 4, 0.0, base + 0.002 - 0.000086},
        {"beacons reported by a type-15 hub", 0x30, 0, 4, 0.0, base + 0.000415},
        {"open flag 0x200", 0x100, 0, 4, 0.0, base},
        {"radio group 1024", 0, 1024, 4, 0.0, base + 0.000415 - 0.001571},
        {"radio group 2048, one slot", 0, 2048, 1, 0.0, base + 0.000415 - 0.000487},
        {"radio group 4096, four slots", 0, 4096, 4, 0.0, base + 0.000415 - 0.000927},
        {"programmed radio delay", 0, 0, 4, 0.001, base + 0.000415 + 0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets all four inputs, so nothing carries over from the one before.
        serLists[SER_LIST_HUB].flags = c.hubFlags;
        d->framing = c.framing;
        serDriver.stationsPerPort = c.stationsPerPort;
        serDriver.radioDelay = c.radioDelay;
        ASSERT_EQ(serSetupReceiver(d, 1, nullptr, nullptr, 0), 1) << error();
        EXPECT_NEAR(d->setup.receivers[0].timing.delay, c.delay, 1e-12);
    }
    // These two settings are global and not reset by the fixture, so they go back to the values
    // that other tests expect.
    serDriver.stationsPerPort = 4;
    serDriver.radioDelay = 0.0;
}

TEST_F(Setup, ReceiverMapsKeepTheValuesOfEachReceiverApart) {
    SerDevice* d = add(4, 2);
    ASSERT_EQ(serSetupReceiver(d, 1, nullptr, nullptr, 0), 1) << error();
    // The first four items take one byte each and the last two take two, which makes the 8 bytes
    // of the second map. The default map of the first receiver holds two words, 4 bytes.
    const int items[] = {291, 292, 293, 298, 550, 551};
    UrsTimingRecord timing;
    // Starting from the defaults keeps the record valid, with only the side changed.
    serDefaultReceiverTiming(d, &timing);
    timing.side = 2;
    ASSERT_EQ(serSetupReceiver(d, 2, &timing, items, 6), 1) << error();
    const SerReceiver& first = d->setup.receivers[0];
    const SerReceiver& second = d->setup.receivers[1];
    EXPECT_EQ(first.map.length, 4);
    EXPECT_EQ(second.map.length, 8);
    EXPECT_EQ(second.timing.side, 2);

    const unsigned char a[] = {0x34, 0x12, 0x78, 0x56};
    const unsigned char b[] = {1, 2, 3, 4, 0xCD, 0xAB, 0x01, 0xEF};
    ASSERT_EQ(serMapCopy(d, &first.map, a, 4), 1);
    ASSERT_EQ(serMapCopy(d, &second.map, b, 8), 1);
    // Words arrive low byte first, so 0x34, 0x12 gives 0x1234.
    EXPECT_EQ(first.words[0], 0x1234);
    EXPECT_EQ(first.words[1], 0x5678);
    EXPECT_EQ(second.words[0], 0xABCD);
    EXPECT_EQ(second.words[1], 0xEF01);
    EXPECT_EQ(second.bytes[0], 1);
    // Single bytes are stored at the item number less 291, so item 298 lands at index 7 although
    // it is the fourth byte of the reply.
    EXPECT_EQ(second.bytes[298 - 291], 4);
}

TEST_F(Setup, ReceiverRefusesBadTimingAndBadItems) {
    SerDevice* d = add(2, 1);
    ASSERT_EQ(serSetupReceiver(d, 1, nullptr, nullptr, 0), 1);
    // The accepted record serves twice: as the base of each bad one, so that a single field is at
    // fault, and as proof that a refusal leaves the stored timing alone.
    const UrsTimingRecord kept = d->setup.receivers[0].timing;
    struct Case {
        const char* what;
        double clock, tick;
    };
    const Case cases[] = {{"tick 0", 2.5e6, 0.0}, {"negative tick", 2.5e6, -1e-5},
                          {"NaN clock", NAN, 5.12e-5}, {"infinite tick", 2.5e6, INFINITY},
                          {"clock 0", 0.0, 5.12e-5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serClearErrors();
        UrsTimingRecord t = kept;
        t.clock = c.clock;
        t.tick = c.tick;
        // Zero, negative, infinite and NaN values are refused before they are stored, since later
        // calculations would carry them on.
        EXPECT_EQ(serSetupReceiver(d, 1, &t, nullptr, 0), 0);
        EXPECT_EQ(error(), "Invalid timing record for URM1-1");
        EXPECT_EQ(d->setup.receivers[0].timing.tick, kept.tick);
    }
    // The first item is known, so the message must name the second one, the item that failed.
    const int unknown[] = {550, 999};
    serClearErrors();
    EXPECT_EQ(serSetupReceiver(d, 1, nullptr, unknown, 2), 0);
    EXPECT_EQ(error(), "Failed to set up map info for URM1-1: Map ID 999 not found");
    // Sixteen known items are too many by number alone.
    std::vector<int> many(16, 550);
    serClearErrors();
    EXPECT_EQ(serSetupReceiver(d, 2, nullptr, many.data(), 16), 0);
    EXPECT_EQ(error(), "Failed to set up map info for URM1-1: Too many map items for URM1-1");
    // A device has receivers 1 and 2; any other number would index outside the array.
    EXPECT_EQ(serSetupReceiver(d, 3, nullptr, nullptr, 0), 0);
}

// ---- PSEC devices

TEST_F(Setup, PsecStateGoesOutAsItIsOrComplementedByPolarity) {
    SerDevice* d = add(19, 3, 20, SER_LIST_PSEC, SER_KIND_PSEC);
    // Filled with ones, so a 0 afterwards proves that setup wrote the register.
    setMemory(3, 4, 0xFF);
    ASSERT_EQ(serSetupPsec(d, nullptr), 1) << error();
    EXPECT_EQ(memory(3, 4), 0);   // mode 1: control register 0
    EXPECT_EQ(d->setup.psec.config.mode, 1);
    EXPECT_EQ(d->setup.psec.config.state, -1);
    // Setup itself sends one state, with all outputs at zero.
    EXPECT_EQ(classCommands(3), (std::vector<Bytes>{{0, 0, 0, 0}}));

    ASSERT_EQ(serSetPsecState(nullptr, 0x12345678u), 1) << error();
    // With polarity 0 the state is complemented: 0x12345678 becomes 0xEDCBA987, sent low byte
    // first as 87 A9 CB ED.
    d->setup.psec.config.polarity = 0;
    ASSERT_EQ(serSetPsecState(&serLists[SER_LIST_PSEC].handles[0], 0x12345678u), 1) << error();
    EXPECT_EQ(classCommands(3), (std::vector<Bytes>{{0, 0, 0, 0},
                                                    {0x78, 0x56, 0x34, 0x12},
                                                    {0x87, 0xA9, 0xCB, 0xED}}));

    // A device in this mode is skipped, but the call still counts as a success, so only the number
    // of commands shows the difference.
    d->setup.psec.config.mode = 2;   // not addressed
    ASSERT_EQ(serSetPsecState(nullptr, 1), 1);
    EXPECT_EQ(classCommands(3).size(), 3u);

    d->setup.psec.config.mode = 1;   // nor beside an IMU in recovery
    SerDevice* imu = add(1, 1, 20, SER_LIST_IMU, SER_KIND_IMU);
    // One IMU slot waiting for recovery holds back the state for the other device as well. Once
    // the slot is idle the same call sends again.
    imu->push[0].state = SER_SLOT_RECOVERY_SENT;
    ASSERT_EQ(serSetPsecState(nullptr, 1), 1);
    EXPECT_EQ(classCommands(3).size(), 3u);
    imu->push[0].state = SER_SLOT_IDLE;
    ASSERT_EQ(serSetPsecState(nullptr, 1), 1);
    EXPECT_EQ(classCommands(3).size(), 4u);
}

TEST_F(Setup, PsecAcknowledgementsGoOffInPushModeAndForSimplexDevices) {
    SerDevice* d = add(19, 3, 20, SER_LIST_PSEC, SER_KIND_PSEC);
    ASSERT_EQ(serSetupPsec(d, nullptr), 1) << error();
    // In push mode the port carries a stream of data, and acknowledgements would fall into it. The
    // driver therefore sets bit 0x02 of the control register before it sends the state.
    d->port->push = 1;
    ASSERT_EQ(serSetPsecState(nullptr, 5), 1) << error();
    EXPECT_EQ(memory(3, 4) & 0x02, 0x02);
    EXPECT_EQ(d->setup.psec.acksOff, 1);
    d->port->push = 0;
    // Without an acknowledgement the call returns before the emulator has taken the command, so
    // the test waits. The two commands are the zero state from setup and this one.
    EXPECT_EQ(eventually([&] { return classCommands(3).size() == 2; }), true);
    EXPECT_EQ(classCommands(3).back(), (Bytes{5, 0, 0, 0}));
    EXPECT_EQ(rig_.bus().events().back().kind, qvsim::BusEvent::Frame);   // nothing answered

    PsecBlock simplex = {};
    simplex.mode = 3;
    simplex.polarity = 1;
    SerDevice* other = add(19, 5, 20, SER_LIST_PSEC, SER_KIND_PSEC);
    ASSERT_EQ(serSetupPsec(other, &simplex), 1) << error();
    // In mode 3 the acknowledgements are already off after setup, without push mode.
    EXPECT_EQ(other->setup.psec.acksOff, 1);
    EXPECT_EQ(eventually([&] { return classCommands(5).size() == 1; }), true);

    // With the lists empty, a null handle has no device to address, which is an error here and not
    // an empty success.
    serResetLists();
    serClearErrors();
    EXPECT_EQ(serSetPsecState(nullptr, 1), 0);
    EXPECT_EQ(error(), "Failed to get device list for PSECs: No devices available");
}

}  // namespace

namespace {

// ---- IMUs

std::vector<int> mapItems(const SerReplyMap& map) {
    std::vector<int> items;
    for (int i = 0; i < map.count; ++i) items.push_back(map.entries[i].item);
    return items;
}

TEST_F(Setup, ImuChannelSelectionFlagsMapAndRegisters) {
    const std::vector<int> inertial = {529, 530, 531, 532, 533, 534};
    const std::vector<int> timed = {529, 530, 531, 532, 533, 534, 538, 542};
    struct Case {
        const char* what;
        bool descriptor;                // with sample count 8
        std::vector<int> items;         // empty: none
        int type, firmware, stationType, framing;
        bool restored;
        int select, flags;
        std::vector<int> map;
        int control;
        int sampleCount;                // in the device afterwards
    };
    // Each row gives the inputs and then the expected state. Items 529 to 534 need select 0x07 and
    // flags 0x3F; item 542 adds 0x40 to the select, and item 538 adds 0x20 there and 0x200 to the
    // flags. The rows with firmware 42 and 43 ask for both items and get neither, while firmware
    // 44 keeps them.
    const Case cases[] = {
        {"defaults read from the device", false, {}, 1, 20, 7, 0, false, 0x07, 0x03F, inertial, 0, 4},
        {"descriptor list with the time item", true, timed, 1, 20, 7, 0, false, 0x67, 0x23F, timed, 0, 8},
        {"firmware 42, station type 60", true, timed, 1, 42, 60, 0, false, 0x07, 0x03F, inertial, 0, 8},
        {"firmware 43, station type 61", true, timed, 1, 43, 61, 0, false, 0x07, 0x03F, inertial, 0, 8},
        {"firmware 44 keeps its bits", true, timed, 1, 44, 60, 0, false, 0x67, 0x23F, timed, 0, 8},
        {"mini tracker appends the time item", false, inertial, 12, 50, 99, 512, false, 0x47, 0x03F,
         {529, 530, 531, 532, 533, 534, 542}, 0x02, 4},
        {"mini tracker in radio group 1024", false, inertial, 12, 30, 99, 1024, false, 0x47, 0x03F,
         {529, 530, 531, 532, 533, 534, 542}, 0x04, 4},
        {"restored from the radio cache", false, inertial, 1, 20, 7, 2048, true, 0x07, 0x03F, inertial, 0x04, 0},
    };
    // Each case has its own address, so its device starts with fresh registers.
    int address = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serClearErrors();
        qvsim::BusDevice device;
        device.address = address;
        device.type = c.type;
        device.firmware = c.firmware;
        device.busFraming = c.framing != 0;
        // Values that setup must change or read: the period goes from 9 to 0, the control register
        // from all ones to the expected value, and the sample count is read or replaced.
        device.memory[SDP_MEM_CHANNEL_SELECT] = 0x07;
        device.memory[SDP_MEM_SAMPLE_COUNT] = 4;
        device.memory[SDP_MEM_READ_PERIOD] = 9;
        device.memory[SDP_MEM_CONTROL] = 0xFF;
        SerDevice* d = rig_.addDevice(0, device);
        d->stationType = c.stationType;
        d->framing = c.framing;
        d->sample.restoredFromCache = c.restored ? 1 : 0;
        DeviceInfo config = {};
        ImuInfo info = {};
        info.sampleCount = 8;
        // The descriptor is a general block whose leading bytes are read as the IMU layout, so the
        // smaller structure is copied over its zeroed start.
        memcpy(&config, &info, sizeof info);
        // Cleared just before the call, so the events counted below belong to this setup alone.
        rig_.bus().clearEvents();
        ASSERT_EQ(serSetupImu(d, c.descriptor ? &config : nullptr, c.items.empty() ? nullptr : c.items.data(),
                              static_cast<int>(c.items.size())), 1) << error();
        EXPECT_EQ(d->sample.channelSelect, c.select);
        EXPECT_EQ(d->sample.flags, c.flags);
        EXPECT_EQ(mapItems(d->maps.sample), c.map);
        EXPECT_EQ(d->sample.itemCount, static_cast<int>(c.map.size()));
        EXPECT_EQ(d->sample.sampleCount, c.sampleCount);
        EXPECT_EQ(d->outputMode, SER_MODE_PULL);
        EXPECT_EQ(memory(address, SDP_MEM_CHANNEL_SELECT), c.select);
        EXPECT_EQ(memory(address, SDP_MEM_READ_PERIOD), 0);
        EXPECT_EQ(memory(address, SDP_MEM_CONTROL), c.control);
        // A descriptor writes its count of 8 to the device; without one the device keeps its 4,
        // even where the restored case leaves the driver's own copy at 0.
        EXPECT_EQ(memory(address, SDP_MEM_SAMPLE_COUNT), c.descriptor ? 8 : 4);
        EXPECT_EQ(d->crc, c.control & 0x02 ? 1 : 0);
        // Counts the intact read commands for the sample count register. The register number is
        // the second byte from the end of a plain frame and the fourth from the end under bus
        // framing.
        int sampleCountReads = 0;
        for (const qvsim::BusEvent& e : rig_.bus().events())
            if (e.kind == qvsim::BusEvent::Frame && e.command == SDP_CMD_READ_MEMORY && e.problem.empty() &&
                e.bytes.size() >= 4 && e.bytes[e.bytes.size() - (c.framing ? 4 : 2)] == SDP_MEM_SAMPLE_COUNT)
                ++sampleCountReads;
        // The read is needed only if neither a descriptor nor the cache supplies the count, which
        // saves a transaction.
        EXPECT_EQ(sampleCountReads, c.descriptor || c.restored ? 0 : 1);
        ++address;
    }
    // The list flags are added up over the devices, so both radio groups, 512 and 1024, of the two
    // mini trackers remain.
    EXPECT_EQ(serLists[SER_LIST_MINI].flags, 0x20000u | 0x40000u | 1024u | 512u);
}

TEST_F(Setup, ImuRefusesItemListsItCannotSend) {
    SerDevice* imu = add(1, 1);
    SerDevice* mini = add(12, 2);
    // Fifteen items are the most a reply can hold. They fit an IMU, but a mini tracker adds item
    // 542 and would need sixteen.
    std::vector<int> fifteen(15, 529);
    struct Case {
        const char* what;
        SerDevice* device;
        std::vector<int> items;
        const char* text;
    };
    const Case cases[] = {
        {"sixteen items", imu, std::vector<int>(16, 529),
         "Failed to make data item list for IMU1-1: Too many data items"},
        {"fifteen on a mini tracker, which adds the time item", mini, fifteen,
         "Failed to make data item list for CVX1-2: Too many data items"},
        {"an unknown item", imu, {529, 0x999},
         "Failed to determine channel select for IMU1-1: Reply item 0x999 unknown for IMU"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serClearErrors();
        EXPECT_EQ(serSetupImu(c.device, nullptr, c.items.data(), static_cast<int>(c.items.size())), 0);
        EXPECT_EQ(error(), c.text);
    }
    // With the time item already in the list nothing is appended, so the count stays at 15.
    fifteen.back() = 542;   // fifteen with the time item fit a mini tracker
    EXPECT_EQ(serSetupImu(mini, nullptr, fifteen.data(), 15), 1) << error();
    EXPECT_EQ(mini->sample.itemCount, 15);
}

}  // namespace

namespace {

// ---- joysticks

TEST_F(Setup, JoystickHandlesComeOnceAndOnlyForAJoystick) {
    SerDevice* imu = add(1, 1);
    // Preset to -1 to show that the count is written even if there is no joystick.
    int inputs = -1;
    EXPECT_EQ(serSetupJoystick(imu, nullptr, &inputs), 1);
    EXPECT_EQ(inputs, 0);
    struct Words {
        uint16_t mask, axes, aux;
    };
    // None of these combinations counts as a joystick, although two of them have nonzero words.
    // The call succeeds with 0 inputs and must leave no handle and no list flag behind.
    for (Words w : {Words{0, 0, 0}, Words{1, 0, 0xFFFF}, Words{0x10, 0xFFF0, 0}}) {
        JoyBlock none = {};
        none.inputMask = w.mask;
        none.aux[0] = w.axes;
        none.aux[1] = w.aux;
        inputs = -1;
        EXPECT_EQ(serSetupJoystick(imu, &none, &inputs), 1);
        EXPECT_EQ(inputs, 0);
    }
    EXPECT_EQ(serLists[SER_LIST_JOYSTICK].handleCount, 0);
    EXPECT_EQ(serLists[SER_LIST_IMU].flags, 0u);

    JoyBlock joystick = {};
    joystick.inputMask = 0x0301;
    joystick.gain = 1.5;
    joystick.deadBand = 4;
    joystick.aux[0] = 2;
    // The count is optional, so the first call leaves it out. The second call repeats the setup
    // and must find the existing handle instead of adding another.
    ASSERT_EQ(serSetupJoystick(imu, &joystick, nullptr), 1) << error();
    ASSERT_EQ(serSetupJoystick(imu, &joystick, &inputs), 1) << error();   // a re-scan
    EXPECT_EQ(inputs, 0x0301 + 2);   // buttons + axes
    const SerDeviceList& joysticks = serLists[SER_LIST_JOYSTICK];
    ASSERT_EQ(joysticks.handleCount, 1);
    EXPECT_EQ(joysticks.handles[0].kind, SER_KIND_JOYSTICK);
    EXPECT_EQ(joysticks.handles[0].device, imu);
    EXPECT_EQ(joysticks.handles[0].magic, SER_HANDLE_MAGIC);
    EXPECT_EQ(joysticks.deviceCount, 1);
    EXPECT_EQ(imu->setup.joystick.config.gain, 1.5);
    // The flag is set in the list of the device's own type, not in the joystick list.
    EXPECT_EQ(serLists[SER_LIST_IMU].flags, 0x4000u);

    SerDevice* mini = add(12, 2);
    JoyBlock aux = {};
    aux.aux[1] = 2;   // two bytes of auxiliary output
    ASSERT_EQ(serSetupJoystick(mini, &aux, &inputs), 1) << error();
    EXPECT_EQ(inputs, 0);   // auxiliary output only
    EXPECT_EQ(serLists[SER_LIST_MINI].flags, 0x8000u);
    EXPECT_EQ(joysticks.handleCount, 2);

    // Raising the count by hand makes the list look full. The call has to notice this before it
    // writes a handle, since the next index lies past the array.
    serLists[SER_LIST_JOYSTICK].handleCount = SER_MAX_HANDLES;
    SerDevice* third = add(1, 3);
    serClearErrors();
    inputs = -1;
    EXPECT_EQ(serSetupJoystick(third, &joystick, &inputs), 0);
    // A failed setup reports 0 inputs, so a caller that ignores the result does not read a
    // joystick that has no handle.
    EXPECT_EQ(inputs, 0);
    EXPECT_EQ(error(), "No handles available for joysticks");
}

TEST_F(Setup, FourthGenerationJoystickRegisters) {
    SerDevice* d = add(23, 4);
    setMemory(4, 17, 0x01);
    setMemory(4, 19, 0x00);
    // The driver keeps a copy of the chip's navigation registers, with entry 2 for register 17 and
    // entry 4 for register 19. It starts equal to the chip here, and both must change together, or
    // a later write from the copy would undo the joystick setup.
    d->savedNavPacket[2] = 0x01;
    JoyBlock joystick = {};
    joystick.inputMask = 0x0003;
    ASSERT_EQ(serSetupJoystick(d, &joystick, nullptr), 1) << error();
    EXPECT_EQ(memory(4, 17), 0x03);
    EXPECT_EQ(memory(4, 19), 63);
    EXPECT_EQ(d->savedNavPacket[2], 0x03);
    EXPECT_EQ(d->savedNavPacket[4], 63);
}

// ---- navigation chips

TEST_F(Setup, NavigationPacketsAcceptedAndRefused) {
    SerDevice* chip = add(22, 3);
    SerDevice* imu = add(23, 4);
    struct Case {
        const char* what;
        SerDevice* device;
        NavConfig config;
        int result, mapLength;
    };
    // Each row gives a packet type, a custom configuration and a data rate, then the result and
    // the bytes of one packet. The custom value matters only with type 100.
    const Case cases[] = {
        {"packet 3", chip, {3, 0, 5}, 1, 17},
        {"packet 4", chip, {4, 0, 10}, 1, 19},
        {"custom 31", imu, {100, 31, 5}, 1, 19},
        {"custom 415", imu, {100, 415, 5}, 1, 23},
        {"custom 543 is not set up", imu, {100, 543, 5}, 0, 0},
        {"packet 5", chip, {5, 0, 5}, 0, 0},
        {"data rate 0", chip, {3, 0, 0}, 0, 0},
        {"negative data rate", chip, {3, 0, -4}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serClearErrors();
        // Cleared each time, so a refused packet shows length 0 instead of the map of the case
        // before.
        c.device->setup.nav.map = {};
        EXPECT_EQ(serSetNavPacketConfig(c.device, &c.config), c.result);
        EXPECT_EQ(c.device->setup.nav.map.length, c.mapLength);
        if (c.result == 0) {
            EXPECT_EQ(error(), std::string("Unsupported packet config for ") + c.device->name);
        }
    }
    // What the chips were given last: chip packet 4 at rate 10, the imu custom 415 at rate 5.
    EXPECT_EQ(memory(3, 15), 10);
    // Three refused configurations followed packet 4 on this chip, and none of them reached its
    // registers.
    EXPECT_EQ(memory(3, 16), 4);
    EXPECT_EQ(memory(4, 15), 5);
    EXPECT_EQ(memory(4, 16), 0);   // type 23 takes no packet type
    // The custom configuration is spread over registers from 32 on, low byte first: 415 is 0x19F,
    // so 0x9F and then 0x01.
    EXPECT_EQ(memory(4, 32), 415 & 0xFF);
    EXPECT_EQ(memory(4, 33), 415 >> 8);
    EXPECT_EQ(memory(4, 34), 0);
    EXPECT_EQ(imu->savedNavConfigMarker, 100);
    EXPECT_FLOAT_EQ(imu->setup.nav.accelScale, 3.90625e-5f);
}

TEST_F(Setup, NavigationDefaultsAndTheBaudCodeTriedOnThePort) {
    SerDevice* chip = add(22, 3);
    SerDevice* imu = add(23, 4);
    for (int address : {3, 4}) {
        // Register 14 holds the speed code, with 8 for 115200 and 4 for 230400. The values in 17
        // and 19 should turn up in the driver's copy.
        setMemory(address, 14, 8);
        setMemory(address, 17, 0x21);
        setMemory(address, 19, 0x05);
    }
    ASSERT_EQ(serSetupNav(chip, nullptr), 1) << error();
    ASSERT_EQ(serSetupNav(imu, nullptr), 1) << error();
    EXPECT_EQ(chip->outputMode, SER_MODE_ASYNC_PUSH);
    EXPECT_EQ(chip->setup.nav.config.packetType, 3);
    EXPECT_EQ(chip->setup.nav.config.dataRate, 5);
    EXPECT_EQ(imu->setup.nav.config.packetType, 100);
    EXPECT_EQ(imu->setup.nav.config.customConfig, 31);
    EXPECT_EQ(chip->savedNavPacket[2], 0x21);
    EXPECT_EQ(chip->savedNavPacket[4], 0x05);
    // Data rate 5 means 200 samples a second. At ten bits a byte, 17 bytes need 34000 bits a
    // second, well within the present speed.
    EXPECT_EQ(memory(3, 14), 8);   // 115200 is enough at 200 samples a second

    // 1000 samples a second of 23 bytes need 460800, which this serial layer refuses: the
    // chip keeps its speed.
    const NavConfig faster = {100, 415, 1};
    // 23 bytes 1000 times a second make 230000 bits a second, too close to 230400. The refused
    // higher speed does not make the call fail; the configuration is set at the old speed.
    ASSERT_EQ(serSetNavPacketConfig(imu, &faster), 1) << error();
    EXPECT_EQ(memory(4, 14), 8);
    EXPECT_EQ(imu->port->speed, 115200);
    // Of 17 bytes they need 230400: tried, written, and the port follows.
    const NavConfig fast = {3, 0, 1};
    // 17 bytes at 1000 samples a second need 170000 bits, above 115200 and within 230400.
    ASSERT_EQ(serSetNavPacketConfig(chip, &fast), 1) << error();
    EXPECT_EQ(memory(3, 14), 4);
    EXPECT_EQ(chip->port->speed, 230400);
    EXPECT_EQ(chip->setup.nav.config.baudCode, 4);
    auto hold = rig_.bus().lock();
    // Chip, port and driver record have to agree on the new speed, or the next exchange would be
    // unreadable.
    EXPECT_EQ(emulated(3).speed, 230400);
}

TEST_F(Setup, NavigationStationTypesTwentyToTwentyTwoChooseByRate) {
    SerDevice* chip = add(22, 3);
    // At data rate 4 there are 250 samples a second, and 17 bytes need only 42500 bits. The higher
    // speed is chosen all the same, so for this station type the rate decides and not the load.
    chip->stationType = 21;
    setMemory(3, 14, 8);
    const NavConfig slow = {3, 0, 4};
    ASSERT_EQ(serSetupNav(chip, nullptr), 1) << error();
    ASSERT_EQ(serSetNavPacketConfig(chip, &slow), 1) << error();
    EXPECT_EQ(chip->setup.nav.config.baudCode, 4);
    EXPECT_EQ(memory(3, 14), 4);
}

// ---- cameras

TEST_F(Setup, CameraByFirmware) {
    struct Case {
        int firmware;
        int imager;                     // emulated memory 7
        int mapLength, build, imagerAfter, width;
    };
    // Firmware 99 leaves build and imager at 0 although the register holds 17. From 101 on the
    // build is read, and an imager of 0 is taken as 10. From 102 on the default map grows from 10
    // to 12 bytes. Imager 20 has a width of 640, and 10 and 30 have 1280.
    const Case cases[] = {
        {99, 0, 10, 0, 0, 640},
        {101, 0, 10, 17, 10, 1280},
        {102, 0, 12, 17, 10, 1280},
        {104, 20, 12, 17, 20, 640},
        {104, 30, 12, 17, 30, 1280},
    };
    int address = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware);
        serClearErrors();
        SerDevice* d = add(18, address, c.firmware);
        // The control register starts with all bits set, so the 0 expected below has to come from
        // setup.
        setMemory(address, 4, 0xFF);
        setMemory(address, 6, 17);
        setMemory(address, 7, static_cast<uint8_t>(c.imager));
        ASSERT_EQ(serSetupCamera(d, nullptr, nullptr, 0), 1) << error();
        EXPECT_EQ(d->maps.camera.length, c.mapLength);
        EXPECT_EQ(d->outputMode, SER_MODE_ASYNC_PUSH);
        EXPECT_EQ(memory(address, 4), 0);
        EXPECT_EQ(d->setup.camera.config.build, c.build);
        EXPECT_EQ(d->setup.camera.config.imager, c.imagerAfter);
        EXPECT_EQ(d->setup.camera.config.width, c.width);
        // The serial layer keeps its six speeds: 460800 is refused and the camera stays slow.
        EXPECT_EQ(d->setup.camera.highSpeed, 0);
        EXPECT_EQ(d->port->speed, 115200);
        ++address;
    }
}

TEST_F(Setup, CameraMapFromItems) {
    SerDevice* d = add(18, 1, 104);
    const int items[] = {609, 866, 867};
    ASSERT_EQ(serSetupCamera(d, nullptr, items, 3), 1) << error();
    EXPECT_EQ(d->maps.camera.length, 8);
    const int unknown[] = {609, 700};
    serClearErrors();
    EXPECT_EQ(serSetupCamera(d, nullptr, unknown, 2), 0);
    EXPECT_EQ(error(), "Failed to set up map info for CAM1-1: Map ID 700 not found");
    // A refused list leaves an empty map and not the three items set before, so a caller must set
    // the camera up again after a failure.
    EXPECT_EQ(d->maps.camera.count, 0);
    std::vector<int> many(16, 609);
    serClearErrors();
    EXPECT_EQ(serSetupCamera(d, nullptr, many.data(), 16), 0);
    EXPECT_EQ(error(), "Failed to set up map info for CAM1-1: Too many map items for CAM1-1");

    // A supplied block takes precedence, so the width is the given 800 and not one derived from
    // the imager.
    CamBlock block = {};
    block.width = 800;
    block.height = 600;
    ASSERT_EQ(serSetupCamera(d, &block, nullptr, 0), 1) << error();
    EXPECT_EQ(d->setup.camera.config.width, 800);
}

}  // namespace

namespace {

TEST_F(Setup, TheRawPacketUnlocksTheChipFirst) {
    SerDevice* imu = add(23, 4);
    // The low part selects the fields and the high part marks the raw form. Stored low byte first,
    // the value puts 0x83 and 0x01 in registers 32 and 33 and 0x70 in 35.
    const NavConfig raw = {100, 0x70000183, 5};
    ASSERT_EQ(serSetNavPacketConfig(imu, &raw), 1) << error();
    EXPECT_EQ(imu->setup.nav.map.length, 1 + 2 * 13);
    EXPECT_EQ(memory(4, 18) & 0x40, 0x40);
    EXPECT_EQ(memory(4, 32), 0x83);
    EXPECT_EQ(memory(4, 33), 0x01);
    EXPECT_EQ(memory(4, 35), 0x70);
    // Every unlock byte went out before the configuration.
    int lastUnlock = -1, firstConfig = -1, at = 0;
    for (const qvsim::BusEvent& e : rig_.bus().events()) {
        if (e.kind == qvsim::BusEvent::Frame && e.command == SDP_CMD_WRITE_MEMORY && e.bytes.size() > 3) {
            if (e.bytes[2] >= 200 && e.bytes[2] < 216) lastUnlock = at;
            if (e.bytes[2] == 32 && firstConfig < 0) firstConfig = at;
        }
        ++at;
    }
    EXPECT_GE(lastUnlock, 0);
    EXPECT_GT(firstConfig, lastUnlock);

    // A chip that refuses the unlock keeps its configuration.
    SerDevice* locked = add(23, 5);
    {
        auto hold = rig_.bus().lock();
        // Changing one byte of the sequence this chip expects makes the driver's normal sequence
        // wrong for it.
        emulated(5).mem.unlockSequence[3] ^= 0xFF;
    }
    serClearErrors();
    EXPECT_EQ(serSetNavPacketConfig(locked, &raw), 0);
    // Still 0: the configuration must not be sent after a failed unlock.
    EXPECT_EQ(memory(5, 32), 0);
}

}  // namespace

namespace {

// The emulated receivers the pull engine starts and reads: the start is logged and answered,
// the read gives the receiver's reply bytes, one of them the last start's sequence number.
TEST_F(Setup, EmulatedReceiversAnswerTheirStartAndRead) {
    qvsim::BusDevice device;
    device.address = 2;
    device.type = 2;
    device.busFraming = true;
    device.receiverReply = {0x34, 0x12, 0x00, 0x10, 0x00};
    // Index 4 of the reply is replaced by the sequence number of the last start, so its 0 above is
    // only a placeholder.
    device.sequenceAt = 4;
    SerDevice* d = rig_.addDevice(0, device);
    d->framing = 1024;
    ASSERT_EQ(serSetupReceiver(d, 1, nullptr, nullptr, 0), 1) << error();
    // Two rounds with different numbers show that the reply follows the latest start and does not
    // repeat the first.
    for (unsigned char sequence : {7, 8}) {
        const unsigned char start[] = {SDP_CMD_CLASS, 4, 201, 0x35, sequence};
        ASSERT_EQ(serTransact(d, start, 5, nullptr, 0, 0.05), 1) << error();
        const unsigned char read = SDP_CMD_READ_IMU;
        unsigned char reply[5] = {};
        ASSERT_EQ(serTransact(d, &read, 1, reply, 5, 0.05), 1) << error();
        EXPECT_EQ(reply[4], sequence);
        // Only the first four bytes belong to the receiver's map; the fifth is the sequence number
        // and is checked separately.
        ASSERT_EQ(serMapCopy(d, &d->setup.receivers[0].map, reply, 4), 1);
        EXPECT_EQ(d->setup.receivers[0].words[0], 0x1234);
        EXPECT_EQ(d->setup.receivers[0].words[1], 0x1000);
    }
    // The log keeps the bytes behind the command byte, so five bytes sent appear as four.
    EXPECT_EQ(classCommands(2), (std::vector<Bytes>{{4, 201, 0x35, 7}, {4, 201, 0x35, 8}}));
}

}  // namespace
