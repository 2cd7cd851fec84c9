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

class Hubs : public testing::Test {
protected:
    explicit Hubs(int ports = 2) : rig_(std::vector<qvtest::BusPortSpec>(
                                       static_cast<size_t>(ports), qvtest::BusPortSpec{false, true})) {
        serResetLists();
        serClearErrors();
        serDriver.timerFlag = 0;   // replies are awaited 0.1 s: the emulator runs on a thread
    }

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

    std::vector<Bytes> sent(int port, int address) {
        auto hold = rig_.bus().lock();
        return rig_.bus().device(port, address)->classCommands;
    }
    qvsim::BusDevice& emulated(int port, int address) { return *rig_.bus().device(port, address); }
    static std::string error() { return serGetLastError(); }
    // Class commands a device has taken once the emulator has seen them.
    int classFrames(int port, int address, int atLeast) {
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
    EXPECT_TRUE(sent(0, 0).empty());
    EXPECT_TRUE(sent(1, 1).empty());
    EXPECT_EQ(serSetBeacons(-1, many.data()), 0);
    EXPECT_EQ(serSetBeacons(2, nullptr), 0);
    EXPECT_EQ(serSetBeacons(0, nullptr), 1);

    overfull.pop_back();   // 32 fit
    serLists[SER_LIST_HUB].flags = 0;
    EXPECT_EQ(serSetBeacons(32, overfull.data()), 1) << error();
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
    EXPECT_EQ(sent(0, 0), (std::vector<Bytes>{{1, 2, 3, 4}, {5, 6, 0, 0}}));
    EXPECT_EQ(sent(1, 2), (std::vector<Bytes>{{7, 0, 0, 0}}));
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
    EXPECT_EQ(sent(0, 1), (std::vector<Bytes>{{0x23, 0x01, 0x80}}));
    EXPECT_TRUE(sent(1, 1).empty());
}

TEST_F(Hubs, NumbersOfASingleHubBesideARadioLinkAreRelativeToIt) {
    addHub(1, 2, 9, HUB_FEATURES_TYPE9_RADIO);
    serLists[SER_LIST_HUB].flags = HUB_CLASS_RADIO_ON;
    const int relative = 10111;   // hub-relative: the first beacon of the one hub
    ASSERT_EQ(serSetBeacons(1, &relative), 1) << error();
    EXPECT_EQ(sent(1, 2), (std::vector<Bytes>{{0x01, 0x00, 0x00}}));

    serDriver.embedded = 1;   // not on the embedded base unit: then by the first port
    const int byPort = 20311;
    ASSERT_EQ(serSetBeacons(1, &byPort), 1) << error();
    EXPECT_EQ(sent(1, 2).size(), 2u);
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
    int port = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busFraming);
        serResetLists();
        serClearErrors();
        SerDevice* hub = addHub(port, 1, 9, HUB_FEATURES_TYPE9, c.busFraming);
        {
            auto hold = rig_.bus().lock();
            emulated(port, 1).faults.stall = true;
        }
        const int number = (port + 1) * 10000 + 211;
        EXPECT_EQ(serSetBeacons(1, &number), 0);
        EXPECT_EQ(classFrames(port, 1, c.frames), c.frames);
        EXPECT_EQ(error(), c.text);
        EXPECT_EQ(hub->failures, 0);
        ++port;
    }
}

TEST_F(Hubs, IdentifyFiresOneBeaconAndTriggers) {
    addHub(0, 1, 9, HUB_FEATURES_TYPE9);
    ASSERT_EQ(serHubIdentify(12, 1), 1) << error();
    EXPECT_EQ(sent(0, 1), (std::vector<Bytes>{{12, 0, 0x80}}));
    int raised = 0;
    for (const auto& c : rig_.lines().changes()) raised += (c.bits & TIOCM_RTS) ? 1 : 0;
    EXPECT_GE(raised, 2);   // both trigger-enabled ports

    EXPECT_EQ(serHubIdentify(10511, 1), 0);
    EXPECT_EQ(error(), "Beacon 10511 not found");
    EXPECT_EQ(serHubIdentify(10511, 0), 1);   // mode 0 fires nothing
    EXPECT_EQ(sent(0, 1).size(), 1u);

    serResetLists();
    EXPECT_EQ(serHubIdentify(12, 1), 0);
    EXPECT_EQ(error(), "No hubs available");
}

}  // namespace
