/*
 * Drives the beacon hub functions against emulated hubs and compares the bytes that reach them,
 * the numbers reported back and the error texts. Hubs are attached to a bus rig and entered in the
 * global hub list, which the driver functions then walk. The emulator runs on its own thread, so
 * its state is read under the bus lock, and frames that get no answer are waited for. Type-15 hubs
 * take beacon indexes, type-9 hubs take bit masks, and much of what is checked is how one number
 * scheme maps to both.
 */
#include "driver/device_setup.h"
#include "driver/error_text.h"
#include "driver/framing.h"

#include "support/bus_rig.h"
#include "support/qvtest.h"
#include "support/stepping_clock.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Supplies a rig, two ports by default, and empty driver lists. The lists, the last error and the
// driver settings are globals that outlive a test, so the constructor resets the ones these tests
// rely on; a test that changes another setting has to put it back itself.
class Hubs : public testing::Test {
protected:
    explicit Hubs(int ports = 2) : rig_(std::vector<qvtest::BusPortSpec>(
                                       static_cast<size_t>(ports), qvtest::BusPortSpec{false, true})) {
        serResetLists();
        serClearErrors();
        serDriver.timerFlag = 0;   // replies are awaited 0.1 s: the emulator runs on a thread
    }

    // Attaches an emulated hub and registers it the way the driver expects: one device entry and
    // one handle pointing to it. Handles follow the order of the calls, so the second hub added is
    // handles[1]. The features are set here by hand, which lets a test take single abilities away.
    SerDevice* addHub(int port, int address, int type, int features, bool busFraming = false) {
        qvsim::BusDevice device;
        device.address = address;
        device.type = type;
        device.busFraming = busFraming;
        SerDevice* d = rig_.addDevice(port, device);
        d->setup.hub.features = features;
        SerDeviceList& list = serLists[SER_LIST_HUB];
        list.devices[list.deviceCount++] = d;
        SerHandle& h = list.handles[list.handleCount++];
        h.magic = SER_HANDLE_MAGIC;
        h.kind = SER_KIND_HUB;
        h.device = d;
        return d;
    }

    // The command list is copied while the lock is held, so the result stays valid after the
    // emulator thread goes on.
    std::vector<Bytes> sent(int port, int address) {
        auto hold = rig_.bus().lock();
        return rig_.bus().device(port, address)->classCommands;
    }
    // Returns a reference into the emulator without locking; hold the bus lock for as long as the
    // reference is used if the emulator may be running.
    qvsim::BusDevice& emulated(int port, int address) { return *rig_.bus().device(port, address); }
    static std::string error() { return serGetLastError(); }
    // Class commands a device has taken once the emulator has seen them.
    int classFrames(int port, int address, int atLeast) {
        // Polls for at most two seconds and returns the count it saw last, so a missing frame
        // shows up as a failed comparison rather than a hang.
        const double end = qvtest::monotonicSeconds() + 2.0;
        int n = rig_.bus().framesTo(port, address, SDP_CMD_CLASS);
        while (n < atLeast && qvtest::monotonicSeconds() < end) {
            usleep(1000);
            n = rig_.bus().framesTo(port, address, SDP_CMD_CLASS);
        }
        return n;
    }

    qvtest::BusRig rig_;
};

TEST_F(Hubs, SetBeaconsRefusesWhatNoHubCanFire) {
    SerDevice* indexed = addHub(0, 0, 15, HUB_FEATURES_TYPE15);
    addHub(1, 1, 9, HUB_FEATURES_TYPE9);
    std::vector<int> many(3360, 10211);
    std::vector<int> overfull;
    // 1001 to 1033 are 33 indexes on port 1, one more than its type-15 hub takes at once.
    for (int i = 1; i <= 33; ++i) overfull.push_back(1000 + i);
    struct Case {
        const char* what;
        std::vector<int> numbers;
        uint32_t classFlags;
        const char* text;
    };
    const Case cases[] = {
        {"3360 numbers", many, 0, "Illegal beacon count 3360"},
        {"a first-revision number with another", {10211, 7}, 0, "Beacon 7 must be used alone"},
        {"a first-revision number while beacons are reported", {7}, HUB_CLASS_REPORTED,
         "Rev 1 beacon 7 can't be used with newer beacons"},
        {"33 beacons on one type-15 hub", overfull, 0, "Too many beacons requested"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serClearErrors();
        serLists[SER_LIST_HUB].flags = c.classFlags;
        EXPECT_EQ(serSetBeacons(static_cast<int>(c.numbers.size()), c.numbers.data()), 0);
        EXPECT_EQ(error(), c.text);
    }
    // The refused requests must not have sent anything, not even the part that would have fitted.
    EXPECT_TRUE(sent(0, 0).empty());
    EXPECT_TRUE(sent(1, 1).empty());
    EXPECT_EQ(serSetBeacons(-1, many.data()), 0);
    EXPECT_EQ(serSetBeacons(2, nullptr), 0);
    // A null array is accepted only with a count of zero, which is a valid request to fire
    // nothing.
    EXPECT_EQ(serSetBeacons(0, nullptr), 1);

    overfull.pop_back();   // 32 fit
    serLists[SER_LIST_HUB].flags = 0;
    EXPECT_EQ(serSetBeacons(32, overfull.data()), 1) << error();
    // Four indexes go into a command, so 32 make 8. The count also shows that the earlier call
    // with zero numbers sent this hub nothing.
    EXPECT_EQ(sent(0, 0).size(), 8u);
    EXPECT_EQ(indexed->failures, 0);

    serResetLists();
    serClearErrors();
    EXPECT_EQ(serSetBeacons(1, many.data()), 0);
    EXPECT_EQ(error(), "No hubs available");
}

TEST_F(Hubs, SendsIndexBytesFourPerCommandAndOneMaskPerHub) {
    addHub(0, 0, 15, HUB_FEATURES_TYPE15);
    addHub(1, 2, 15, HUB_FEATURES_TYPE15);
    addHub(0, 1, 9, HUB_FEATURES_TYPE9);
    addHub(1, 1, 9, HUB_FEATURES_TYPE9_LATE);
    addHub(1, 3, 9, 0);   // beside a radio link without beacons: takes no masks
    const int numbers[] = {
        1001, 1002, 1003, 1004, 1005, 1006,   // port 1's type-15 hub: indexes 1-6
        2007,                                 // port 2's
        10211, 10213, 10273,                  // port 1, hub 2: groups 1 and 7
        20211,                                // port 2, hub 2
        20411,                                // port 2, hub 4: no masks there
        10511,                                // no hub 5 on port 1
        30211, 9001,                          // ports beyond the range
        10281, 10214, 10201,                  // group 8, unit 4, group 0: no beacon
    };
    ASSERT_EQ(serSetBeacons(static_cast<int>(std::size(numbers)), numbers), 1) << error();
    // Six indexes fill one command and half of the next, which is padded with zeros.
    EXPECT_EQ(sent(0, 0), (std::vector<Bytes>{{1, 2, 3, 4}, {5, 6, 0, 0}}));
    EXPECT_EQ(sent(1, 2), (std::vector<Bytes>{{7, 0, 0, 0}}));
    // In a five-digit number the digits are port, two for the hub, group and unit, and the hub is
    // the address plus one. 10211 and 10213 set bits 0 and 2, giving 0x05; 10273 is group 7, unit
    // 3, so bit 6 * 3 + 2 = 20, which is 0x10 in the third byte.
    EXPECT_EQ(sent(0, 1), (std::vector<Bytes>{{0x05, 0x00, 0x10}}));
    EXPECT_EQ(sent(1, 1), (std::vector<Bytes>{{0x01, 0x00, 0x00}}));
    EXPECT_TRUE(sent(1, 3).empty());
    // Every command carried bit 7 of the address byte to the type-15 hubs.
    EXPECT_EQ(rig_.bus().framesTo(0, 0, SDP_CMD_CLASS), 2);
}

TEST_F(Hubs, AFirstRevisionNumberGoesToTheHubsThatCarryThem) {
    addHub(0, 1, 9, HUB_FEATURES_TYPE9);
    addHub(1, 1, 9, HUB_FEATURES_TYPE9 & ~HUB_FEATURE_REV1);
    const int number = 0x123;
    ASSERT_EQ(serSetBeacons(1, &number), 1) << error();
    // The number goes out low byte first with 0x80 in the third byte. A mask of 21 beacons reaches
    // only 0x1F there, so the two forms cannot be confused.
    EXPECT_EQ(sent(0, 1), (std::vector<Bytes>{{0x23, 0x01, 0x80}}));
    EXPECT_TRUE(sent(1, 1).empty());
}

TEST_F(Hubs, NumbersOfASingleHubBesideARadioLinkAreRelativeToIt) {
    // The hub sits on the second port at address 2, so numbering by port would call its first
    // beacon 20311.
    addHub(1, 2, 9, HUB_FEATURES_TYPE9_RADIO);
    serLists[SER_LIST_HUB].flags = HUB_CLASS_RADIO_ON;
    const int relative = 10111;   // hub-relative: the first beacon of the one hub
    ASSERT_EQ(serSetBeacons(1, &relative), 1) << error();
    EXPECT_EQ(sent(1, 2), (std::vector<Bytes>{{0x01, 0x00, 0x00}}));

    serDriver.embedded = 1;   // not on the embedded base unit: then by the first port
    const int byPort = 20311;
    ASSERT_EQ(serSetBeacons(1, &byPort), 1) << error();
    EXPECT_EQ(sent(1, 2).size(), 2u);
    // The setting is global and the fixture does not reset it, so it is cleared for the tests that
    // follow.
    serDriver.embedded = 0;
}

TEST_F(Hubs, AHubThatNeverAnswersFailsBeyondTheThreshold) {
    qvtest::SteppingClock clock;
    struct Case {
        bool busFraming;
        int frames;
        const char* text;
    };
    const Case cases[] = {{false, 21, "Device communication error for HUB1-1"}, {true, 71, ""}};
    // Each case uses a port of its own, so the frame count of the second starts at zero.
    int port = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busFraming);
        serResetLists();
        serClearErrors();
        SerDevice* hub = addHub(port, 1, 9, HUB_FEATURES_TYPE9, c.busFraming);
        {
            auto hold = rig_.bus().lock();
            // The fault is set before the request, so the hub answers none of the attempts.
            emulated(port, 1).faults.stall = true;
        }
        const int number = (port + 1) * 10000 + 211;
        EXPECT_EQ(serSetBeacons(1, &number), 0);
        // The call gives up on its own timing, so the emulator thread may still have to count the
        // last frame; the helper waits for it before the exact comparison.
        EXPECT_EQ(classFrames(port, 1, c.frames), c.frames);
        EXPECT_EQ(error(), c.text);
        EXPECT_EQ(hub->failures, 0);
        ++port;
    }
}

TEST_F(Hubs, IdentifyFiresOneBeaconAndTriggers) {
    addHub(0, 1, 9, HUB_FEATURES_TYPE9);
    ASSERT_EQ(serHubIdentify(12, 1), 1) << error();
    // 12 is a first-revision number, hence the 0x80 form instead of a mask.
    EXPECT_EQ(sent(0, 1), (std::vector<Bytes>{{12, 0, 0x80}}));
    // Counts the line changes that involve RTS. The hub is on one port, yet both ports are
    // expected to be triggered.
    int raised = 0;
    for (const auto& c : rig_.lines().changes()) raised += (c.bits & TIOCM_RTS) ? 1 : 0;
    EXPECT_GE(raised, 2);   // both trigger-enabled ports

    EXPECT_EQ(serHubIdentify(10511, 1), 0);
    EXPECT_EQ(error(), "Beacon 10511 not found");
    EXPECT_EQ(serHubIdentify(10511, 0), 1);   // mode 0 fires nothing
    // Neither the unknown beacon nor mode 0 has added a command to the first one.
    EXPECT_EQ(sent(0, 1).size(), 1u);

    serResetLists();
    EXPECT_EQ(serHubIdentify(12, 1), 0);
    EXPECT_EQ(error(), "No hubs available");
}

}  // namespace

namespace {

TEST_F(Hubs, ListWithoutHubsCountsMinusOne) {
    // The odd start value proves that the call writes the count. -1 means there are no hubs, which
    // a caller must tell apart from 0, hubs without beacons; the call itself succeeds either way.
    int count = 7;
    std::vector<int> numbers(SER_MAX_BEACONS);
    EXPECT_EQ(serHubListBeacons(&count, numbers.data()), 1);
    EXPECT_EQ(count, -1);
    count = 7;
    EXPECT_EQ(serHubQueryBeacons(&count, numbers.data()), 1);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(serHubListBeacons(nullptr, numbers.data()), 0);
    EXPECT_EQ(serHubListBeacons(&count, nullptr), 0);
}

TEST_F(Hubs, ListAndQueryNumberByTheFirstPortOrByTheOneHub) {
    addHub(0, 0, 15, HUB_FEATURES_TYPE15);
    addHub(0, 1, 9, HUB_FEATURES_TYPE9);
    addHub(1, 2, 9, HUB_FEATURES_TYPE9 & ~HUB_FEATURE_QUERY);
    {
        auto hold = rig_.bus().lock();
        // For the type-15 hub, memory 8 is the number of beacons, so 3 lists 1001 to 1003. For
        // type-9 hubs, memory 8 to 10 is the mask: 0x05 and 0x10 give 10211, 10213 and 10273.
        emulated(0, 0).memory[8] = 3;
        emulated(0, 1).memory[8] = 0x05;
        emulated(0, 1).memory[10] = 0x10;
        emulated(1, 2).memory[8] = 0x01;
        emulated(0, 0).queryReply = {0x02, 0, 0};
        emulated(0, 1).queryReply = {0x01, 0, 0};
        emulated(1, 2).queryReply = {0x01, 0, 0};
    }
    std::vector<int> numbers(SER_MAX_BEACONS);
    int count = 0;
    ASSERT_EQ(serHubListBeacons(&count, numbers.data()), 1) << error();
    numbers.resize(static_cast<size_t>(count));
    EXPECT_EQ(numbers, (std::vector<int>{1001, 1002, 1003, 10211, 10213, 10273, 20311}));

    // The vector was cut to the listed count, so it is brought back to full size before the next
    // call writes into it.
    numbers.assign(SER_MAX_BEACONS, 0);
    ASSERT_EQ(serHubQueryBeacons(&count, numbers.data()), 1) << error();
    numbers.resize(static_cast<size_t>(count));
    // The type-15 hub is queried by mask too: 0x02 is group 1, unit 2 of hub 1, so it reports
    // 10112 and not an index such as 1002.
    EXPECT_EQ(numbers, (std::vector<int>{10112, 10211}));   // the third hub answers no query
    EXPECT_EQ(rig_.bus().framesTo(1, 2, SDP_CMD_READ_RECEIVER), 0);

    // One type-9 hub beside a single-channel link: its numbers start at 10111.
    serResetLists();
    addHub(1, 2, 9, HUB_FEATURES_TYPE9_RADIO);
    serLists[SER_LIST_HUB].flags = HUB_CLASS_RADIO_OFF;
    numbers.assign(SER_MAX_BEACONS, 0);
    ASSERT_EQ(serHubListBeacons(&count, numbers.data()), 1) << error();
    ASSERT_EQ(count, 1);
    EXPECT_EQ(numbers[0], 10111);
}

TEST_F(Hubs, ListingsStopAtTheLimitOfTheCallersArray) {
    for (int port = 0; port < 2; ++port)
        for (int address = 0; address < 7; ++address) {
            addHub(port, address, 15, HUB_FEATURES_TYPE15);
            auto hold = rig_.bus().lock();
            // Fourteen hubs of 255 beacons make 3570, more than the array holds. The call still
            // succeeds, fills the array exactly and records the full count in the error text.
            emulated(port, address).memory[8] = 255;
        }
    std::vector<int> numbers(SER_MAX_BEACONS);   // exactly the documented size
    int count = 0;
    ASSERT_EQ(serHubListBeacons(&count, numbers.data()), 1);
    EXPECT_EQ(count, SER_MAX_BEACONS);
    EXPECT_EQ(error(), "Illegal beacon count 3570");
    EXPECT_EQ(numbers[7 * 255], 2001);   // port 2 follows port 1
    // Numbering starts again at 2001 for each type-15 hub of port 2. Thirteen full hubs take 13 *
    // 255 = 3315 places, so the last entry is 2000 plus its position within the fourteenth hub.
    EXPECT_EQ(numbers.back(), 2000 + SER_MAX_BEACONS - 7 * 255 - 6 * 255);
}

TEST_F(Hubs, FailedReadsAndQueriesNameTheHub) {
    qvtest::SteppingClock clock;   // time-outs pass at once (a live hub would too)
    addHub(1, 1, 9, HUB_FEATURES_TYPE9);
    {
        auto hold = rig_.bus().lock();
        emulated(1, 1).faults.stall = true;
    }
    std::vector<int> numbers(SER_MAX_BEACONS);
    int count = 0;
    EXPECT_EQ(serHubListBeacons(&count, numbers.data()), SDP_TIMED_OUT);
    // Searching backwards from position 0 finds the text only at the very start, so this checks
    // the beginning and leaves the rest of the message open.
    EXPECT_EQ(error().rfind("Failed to get beacon status for HUB2-1", 0), 0u) << error();
    EXPECT_EQ(serHubQueryBeacons(&count, numbers.data()), SDP_TIMED_OUT);
    EXPECT_EQ(error().rfind("Beacon query failed for HUB2-1", 0), 0u) << error();
}

TEST_F(Hubs, ConfigGoesToTheRegistersOfOneHubOrAll) {
    addHub(0, 0, 15, HUB_FEATURES_TYPE15);
    addHub(1, 1, 9, HUB_FEATURES_TYPE9);
    const HubConfig config = {0xC204, 210, 77, 3};
    // A null handle addresses all hubs. The first value is split low byte first, 0x04 to register
    // 11 and 0xC2 to register 12.
    ASSERT_EQ(serHubSetConfig(nullptr, &config), 1) << error();
    for (auto [port, address] : {std::pair{0, 0}, std::pair{1, 1}}) {
        auto hold = rig_.bus().lock();
        const qvsim::BusDevice& d = emulated(port, address);
        EXPECT_EQ(d.memory[11], 0x04);
        EXPECT_EQ(d.memory[12], 0xC2);
        EXPECT_EQ(d.memory[13], 210);
        EXPECT_EQ(d.memory[14], 3);
        EXPECT_EQ(d.memory[4], 0);   // the delay-node timer is not written
    }
    // A different value for the last field shows which hub was written: the one behind the handle
    // has 9, the other keeps 3.
    const HubConfig other = {0x1111, 5, 0, 9};
    ASSERT_EQ(serHubSetConfig(&serLists[SER_LIST_HUB].handles[1], &other), 1) << error();
    {
        auto hold = rig_.bus().lock();
        EXPECT_EQ(emulated(1, 1).memory[14], 9);
        EXPECT_EQ(emulated(0, 0).memory[14], 3);
    }
    // A copy of a valid handle with only its kind changed, so the refusal can rest on nothing
    // else.
    SerHandle wrong = serLists[SER_LIST_HUB].handles[0];
    wrong.kind = SER_KIND_IMU;
    EXPECT_EQ(serHubSetConfig(&wrong, &config), 0);
    EXPECT_EQ(error(), "Can't set beacon hub config with supplied handle");
}

TEST_F(Hubs, IdentifyWithMinusOneSetsTheLedModeOfEveryHub) {
    addHub(0, 0, 15, HUB_FEATURES_TYPE15);
    addHub(1, 1, 9, HUB_FEATURES_TYPE9);
    ASSERT_EQ(serHubIdentify(-1, 2), 1) << error();
    auto hold = rig_.bus().lock();
    EXPECT_EQ(emulated(0, 0).memory[4], 2);
    EXPECT_EQ(emulated(1, 1).memory[4], 2);
}

}  // namespace
