/*
 * Checks how the driver finds a device on a simulated bus and enters it in its tables.
 * serProbeDevice pings an address, reads the identity of whatever answers, and then creates or
 * refreshes a record, its list entries and its handles. The tests follow that path through
 * silence, radio links, cached identities, a suspected stream, full tables and illegal addresses,
 * and look at both the driver's global tables and the frames on the bus. Those tables outlive a
 * test, so the fixture clears them first, and tests that probe in several rounds clear them again
 * between rounds.
 */
#include "driver/probe.h"

#include "base/timebase.h"
#include "base/utils.h"
#include "driver/error_text.h"
#include "driver/framing.h"

#include "support/bus_rig.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <time.h>

#include <string>
#include <vector>

namespace {

qvsim::BusDevice device(int address, int type, int firmware = 20, bool bus = false, uint16_t linkId = 0) {
    qvsim::BusDevice d;
    d.address = address;
    d.type = type;
    d.firmware = firmware;
    d.busFraming = bus;
    d.linkId = linkId;
    // Register 3 holds the NVRAM size code; 16 is the code that the tests see as 1024 bytes.
    d.memory[3] = 16;
    return d;
}

// Frames that reached an address of a port with a command, taken or not.
int framesAt(qvtest::BusRig& rig, int port, int address, int command) {
    int n = 0;
    for (const qvsim::BusEvent& e : rig.bus().events())
        if (e.kind == qvsim::BusEvent::Frame && e.port == port && e.address == address && e.command == command) ++n;
    return n;
}

// Library time that runs four times faster than the wall clock, so that a device's long run of
// retries passes quickly while the line keeps real timing.
class FastClock {
public:
    FastClock() : saved_(timeSourceHooks) {
        origin_ = monotonic();
        // The base is read before the hooks are replaced, so library time carries on from its
        // present value and does not jump when the clock is installed.
        base_ = iGetTime();
        timeSourceHooks.currentTime = read;
        timeSourceHooks.rawTime = read;
        timeSourceHooks.delay = wait;
    }
    // Restoring the saved hooks returns later tests to real time. The tests declare the clock
    // after the rig, so it is destroyed first and the rig shuts down on the normal clock.
    ~FastClock() { timeSourceHooks = saved_; }

private:
    static double monotonic() {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    static double read() { return base_ + (monotonic() - origin_) * kFactor; }
    static void wait(double seconds) {
        if (seconds <= 0) return;
        // A wait is shortened by the same factor by which time is sped up: 0.02 s of library time
        // becomes a sleep of 5 ms.
        timespec ts{0, static_cast<long>(seconds / kFactor * 1e9)};
        nanosleep(&ts, nullptr);
    }
    static constexpr double kFactor = 4.0;
    // read() and wait() are static functions without an object, so their state has to be static as
    // well. It describes one clock at a time, and a new FastClock overwrites it.
    static inline double origin_ = 0.0;
    static inline double base_ = 0.0;
    TimeSourceHooks saved_;
};

int handlesOf(const SerDevice* d, int list, int kind, int subIndex) {
    int n = 0;
    const SerDeviceList& l = serLists[list];
    for (int i = 0; i < l.handleCount; ++i) {
        const SerHandle& h = l.handles[i];
        // A handle counts only if it also carries the magic number and a word of -1, so a
        // half-initialised entry shows up as a missing one.
        if (h.device == d && h.kind == kind && h.subIndex == subIndex && h.magic == SER_HANDLE_MAGIC && h.word == -1) ++n;
    }
    return n;
}

bool listed(const SerDevice* d, int list) {
    const SerDeviceList& l = serLists[list];
    for (int i = 0; i < l.deviceCount; ++i)
        if (l.devices[i] == d) return true;
    return false;
}

int totalHandles() {
    int n = 0;
    for (const SerDeviceList& l : serLists) n += l.handleCount;
    return n;
}

class Probe : public testing::Test {
protected:
    void SetUp() override {
        serClearErrors();
        serResetLists();
        serDeviceCount = 0;
        serDriver.rescan = 0;
    }
};

TEST_F(Probe, AnEmptyAddressTakesThreePingsAndLeavesNoRecord) {
    qvtest::BusRig rig;
    int ok = 5;
    const double start = iGetTime();
    EXPECT_EQ(serProbeDevice(0, 4, SER_FRAMING_PLAIN, 0, &ok, nullptr), nullptr);
    // Three pings go unanswered, and each has to wait at least 0.02 s before it is given up.
    EXPECT_GE(iGetTime() - start, 3 * 0.02);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(serDeviceCount, 0);
    EXPECT_EQ(framesAt(rig, 0, 4, SDP_CMD_NOP), 3);
    // A failed probe must leave the shared transport settings at 1, since later transfers use the
    // same structure.
    EXPECT_EQ(serTransport.report, 1);
    EXPECT_EQ(serTransport.retries, 1);
}

TEST_F(Probe, RegistersEachTypeInItsListWithItsHandles) {
    struct Case {
        int port, type, address, firmware;
        const char* name;
        // The device and its handle may be entered in different lists: type 12 is listed with the
        // minis but has its handle in the IMU list, and types 14 and 16 are listed as links with
        // generic handles.
        int list, handleList, kind, subIndex;
        // Types 1, 12, 22 and 23 get a second handle of the station kind in the generic list.
        bool stationHandle;
    };
    // The IMU rows use firmware 50 so that the extra size test for early firmware stays out of the
    // way. The two type 4 rows differ in their sub-index: address 3 gives 2 and address 4 gives 1.
    // A type the driver does not know, 77, is still registered, under an UNK name.
    const Case cases[] = {
        {0, 1, 1, 50, "IMU1-1", SER_LIST_IMU, SER_LIST_IMU, SER_KIND_IMU, 0, true},
        {0, 2, 2, 20, "URM1-2", SER_LIST_URS, SER_LIST_URS, SER_KIND_URM, 0, false},
        {0, 4, 3, 20, "SURM1-3", SER_LIST_URS, SER_LIST_URS, SER_KIND_SURM, 2, false},
        {0, 4, 4, 20, "SURM1-4", SER_LIST_URS, SER_LIST_URS, SER_KIND_SURM, 1, false},
        {0, 9, 5, 20, "HUB1-5", SER_LIST_HUB, SER_LIST_HUB, SER_KIND_HUB, 0, false},
        {0, 12, 6, 50, "CVX1-6", SER_LIST_MINI, SER_LIST_IMU, SER_KIND_IMU, 0, true},
        {0, 14, 7, 20, "RFRX1-7", SER_LIST_LINK, SER_LIST_GENERIC, 14, 0, false},
        {0, 15, 8, 20, "HUB1-8", SER_LIST_HUB, SER_LIST_HUB, SER_KIND_HUB, 0, false},
        {0, 16, 9, 20, "RFTX1-9", SER_LIST_LINK, SER_LIST_GENERIC, 16, 0, false},
        {0, 18, 10, 20, "CAM1-10", SER_LIST_CAMERA, SER_LIST_CAMERA, SER_KIND_CAMERA, 0, false},
        {0, 19, 11, 20, "PSEC1-11", SER_LIST_PSEC, SER_LIST_PSEC, SER_KIND_PSEC, 0, false},
        {0, 20, 12, 20, "TDEL1-12", SER_LIST_GENERIC, SER_LIST_GENERIC, 20, 0, false},
        {0, 21, 13, 20, "DIO1-13", SER_LIST_GENERIC, SER_LIST_GENERIC, 21, 0, false},
        {0, 22, 14, 300, "NAV1-14", SER_LIST_NAV, SER_LIST_NAV, 22, 0, true},
        {1, 23, 1, 0x1234, "TQ42-1", SER_LIST_NAV, SER_LIST_NAV, 23, 0, true},
        {1, 77, 2, 20, "UNK2-2", SER_LIST_GENERIC, SER_LIST_GENERIC, SER_KIND_UNLISTED, 0, false},
    };
    qvtest::BusRig rig(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int port = c.port;
        int before = totalHandles();
        SerDevice* d = rig.addDevice(port, device(c.address, c.type, c.firmware));
        ASSERT_NE(d, nullptr) << serGetLastError();
        EXPECT_STREQ(d->name, c.name);
        EXPECT_EQ(d->type, c.type);
        EXPECT_EQ(d->firmware, c.firmware);
        EXPECT_EQ(d->nvramSize, 1024);
        EXPECT_EQ(d->info.identity.type, c.type);
        EXPECT_EQ(d->info.identity.firmware, c.firmware);
        EXPECT_EQ(d->info.identity.port, port);
        EXPECT_EQ(d->info.identity.address, c.address);
        EXPECT_TRUE(listed(d, c.list));
        // Type 12 is the one type expected in the IMU list on top of its own list; type 1 is
        // excluded by the second condition because the IMU list is its own.
        EXPECT_EQ(c.type == 12, listed(d, SER_LIST_IMU) && c.list != SER_LIST_IMU);
        EXPECT_EQ(handlesOf(d, c.handleList, c.kind, c.subIndex), 1);
        EXPECT_EQ(handlesOf(d, SER_LIST_GENERIC, SER_KIND_STATION, 0), c.stationHandle ? 1 : 0);
        // Comparing totals also catches a handle added to a list that the two checks above do not
        // look at.
        EXPECT_EQ(totalHandles() - before, c.stationHandle ? 2 : 1);
    }
    EXPECT_EQ(serDeviceCount, 16);

    // A re-scan of the same bus refreshes the records in place.
    std::vector<int> devices, handles;
    for (const SerDeviceList& l : serLists) {
        devices.push_back(l.deviceCount);
        handles.push_back(l.handleCount);
    }
    // With this flag set, a probe that finds a known address reuses its record. The counts saved
    // above must therefore stay the same, list by list.
    serDriver.rescan = 1;
    for (const Case& c : cases) {
        int port = c.port;
        SerDevice* again = serProbeDevice(port, c.address, SER_FRAMING_PLAIN, 0, nullptr, nullptr);
        ASSERT_NE(again, nullptr);
        EXPECT_STREQ(again->name, c.name);
    }
    EXPECT_EQ(serDeviceCount, 16);
    for (int i = 0; i < SER_LIST_COUNT; ++i) {
        EXPECT_EQ(serLists[i].deviceCount, devices[static_cast<size_t>(i)]) << serLists[i].name;
        EXPECT_EQ(serLists[i].handleCount, handles[static_cast<size_t>(i)]) << serLists[i].name;
    }
}

TEST_F(Probe, EarlyImusWithTheSmallSizeCodeAreAskedForByte1024) {
    for (bool bluetooth : {false, true}) {
        SCOPED_TRACE(bluetooth);
        serDeviceCount = 0;
        serResetLists();
        qvtest::BusRig rig(std::vector<qvtest::BusPortSpec>{{bluetooth, false}});
        qvsim::BusDevice imu = device(1, 1, 40);
        imu.nvram.resize(2048);
        SerDevice* d = rig.addDevice(0, imu);
        ASSERT_NE(d, nullptr) << serGetLastError();
        // The size code says 1024 in both rounds. On the wired port byte 1024 can be read, so the
        // size is raised to 2048; on the Bluetooth port the coded size stands.
        EXPECT_EQ(d->nvramSize, bluetooth ? 1024 : 2048);
        EXPECT_EQ(d->info.identity.portKind, bluetooth ? 2 : 0);
    }
    // A later firmware keeps its size code.
    serDeviceCount = 0;
    qvtest::BusRig rig;
    SerDevice* d = rig.addDevice(0, device(1, 1, 46));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->nvramSize, 1024);
}

TEST_F(Probe, TheNvramTestIsOneReadOfByte1024) {
    qvtest::BusRig rig;
    rig.bus().addDevice(0, device(1, 1, 40));
    ASSERT_NE(serProbeDevice(0, 1, SER_FRAMING_PLAIN, 0, nullptr, nullptr), nullptr);
    std::vector<std::vector<uint8_t>> reads;
    for (const qvsim::BusEvent& e : rig.bus().events())
        if (e.kind == qvsim::BusEvent::Frame && e.command == SDP_CMD_READ_NVRAM)
            reads.emplace_back(e.bytes.begin() + 2, e.bytes.end() - 1);
    // The payload is the address, low byte first, and a length: 0x00, 0x04 is 4 * 256 = 1024, and
    // one byte is read. The slice drops two leading bytes and the final one of each frame.
    EXPECT_EQ(reads, (std::vector<std::vector<uint8_t>>{{0x00, 0x04, 0x01}}));
}

TEST_F(Probe, AReceiverRemoteNeedsTwentyRepliesOfOneLinkId) {
    qvtest::BusRig rig;
    rig.bus().addDevice(0, device(0, 1, 40, true, 0x1234));
    int ok = 0;
    SerDevice* d = serProbeDevice(0, 0, SER_FRAMING_RECEIVER, 0, &ok, nullptr);
    ASSERT_NE(d, nullptr) << serGetLastError();
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(d->linkId, 0x1234);
    EXPECT_EQ(d->linked, 1);
    EXPECT_EQ(d->quality, 100);
    EXPECT_EQ(d->framing, SER_FRAMING_RECEIVER);
    EXPECT_GE(rig.bus().framesTo(0, 0, SDP_CMD_NOP), 20);   // more when a reply came late
}

TEST_F(Probe, AReceiverRemoteWithTwoLinkIdsIsGivenUpAfterTenSeconds) {
    qvtest::BusRig rig;
    qvsim::BusDevice remote = device(0, 1, 40, true, 0x1234);
    // With a second link id among the replies, the probe does not get its twenty replies of one id
    // and runs until its time limit.
    remote.alternateLinkId = 0x4321;
    rig.bus().addDevice(0, remote);
    FastClock clock;
    double start = iGetTime();
    EXPECT_EQ(serProbeDevice(0, 0, SER_FRAMING_RECEIVER, 0, nullptr, nullptr), nullptr);
    // Both bounds are in library time, so on the fast clock the ten seconds take about 2.5 s of
    // real time.
    EXPECT_GE(iGetTime() - start, 10.0);
    EXPECT_LT(iGetTime() - start, 10.5);
    EXPECT_EQ(serDeviceCount, 0);
    EXPECT_GT(rig.bus().framesTo(0, 0, SDP_CMD_NOP), 20);
}

TEST_F(Probe, ARadioGroupDeviceIsPingedWithItsLinkId) {
    qvtest::BusRig rig;
    rig.bus().addDevice(0, device(3, 1, 40, true, 0x0203));
    int ok = 0;
    SerDevice* d = serProbeDevice(0, 3, SER_FRAMING_GROUP1, 0x0203, &ok, nullptr);
    ASSERT_NE(d, nullptr) << serGetLastError();
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(d->framing, SER_FRAMING_GROUP1);
    EXPECT_EQ(d->linkId, 0x0203);
    EXPECT_EQ(d->quality, 100);
    EXPECT_EQ(d->nvramSize, 1024);   // no NVRAM test behind a radio link
    // Pings are left out of this check; the other commands must carry the device's link id.
    for (const qvsim::BusEvent& e : rig.bus().events())
        if (e.kind == qvsim::BusEvent::Frame && e.command != SDP_CMD_NOP) {
            EXPECT_EQ(e.linkId, 0x0203);
        }
    // Another link id is not answered.
    EXPECT_EQ(serProbeDevice(0, 3, SER_FRAMING_GROUP1, 0x0204, nullptr, nullptr), nullptr);
}

TEST_F(Probe, AMissingIdentityBehindARadioLinkComesFromTheCache) {
    for (bool cached : {true, false}) {
        SCOPED_TRACE(cached);
        serDeviceCount = 0;
        serResetLists();
        qvtest::BusRig rig(2);
        // The file name holds the port index and the address, so rf15.ini belongs to port 1,
        // address 5. The second round removes the file that the first one wrote.
        if (cached)
            qvtest::writeFile("rf15.ini", qvsim::radioCacheText(0x0506, 12, 77, 4096, 0x5A));
        else
            removeFile("rf15.ini");
        qvtest::writeFile("rf05.ini", qvsim::radioCacheText(0x0999, 1, 1, 64, 1));   // another port
        qvsim::BusDevice remote = device(5, 1, 40, true, 0x0506);
        // The simulated device is type 1 with firmware 40, while the cache says type 12 with
        // firmware 77. The values checked below can therefore only have come from the file.
        remote.faults.answerFrames = 1;   // the ping, then silence
        rig.bus().addDevice(1, remote);
        FastClock clock;
        int ok = 0;
        SerDevice* d = serProbeDevice(1, 5, SER_FRAMING_GROUP2, 0x0506, &ok, nullptr);
        // Without a cache file the answered ping is not enough: no record may remain and ok must
        // be 0.
        if (!cached) {
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(serDeviceCount, 0);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(ok, 1);
        EXPECT_STREQ(d->name, "CVX2-5");
        EXPECT_EQ(d->type, 12);
        EXPECT_EQ(d->firmware, 77);
        EXPECT_EQ(d->nvramSize, 4096);
        EXPECT_EQ(d->linkId, 0x0506);
        EXPECT_EQ(d->probe.cacheInfo, 0x5A);
        EXPECT_EQ(d->sample.restoredFromCache, 1);
        EXPECT_TRUE(listed(d, SER_LIST_MINI));
        // A re-scan finds the cached device in the record it has, with no second handle.
        const int handles = totalHandles();
        serDriver.rescan = 1;
        {
            // The allowance of one answered frame was used up by the first probe and is renewed
            // under the bus lock. The inner scope releases the lock before the next probe needs
            // the bus.
            auto hold = rig.bus().lock();
            rig.bus().device(1, 5)->faults.answerFrames = 1;
        }
        EXPECT_EQ(serProbeDevice(1, 5, SER_FRAMING_GROUP2, 0x0506, nullptr, nullptr), d);
        EXPECT_EQ(serDeviceCount, 1);
        EXPECT_EQ(totalHandles(), handles);
        // The flag is cleared so that the next round starts as a first scan and not as a re-scan.
        serDriver.rescan = 0;
    }
    // Plain framing has no cache.
    serDeviceCount = 0;
    qvtest::BusRig rig;
    qvtest::writeFile("rf01.ini", qvsim::radioCacheText(1, 1, 1, 64, 1));
    qvsim::BusDevice plain = device(1, 1, 40);
    // The ping is answered and the identity is not, as in the radio case, but this time the
    // matching file rf01.ini must be ignored.
    plain.faults.answerFrames = 1;
    rig.bus().addDevice(0, plain);
    FastClock clock;
    EXPECT_EQ(serProbeDevice(0, 1, SER_FRAMING_PLAIN, 0, nullptr, nullptr), nullptr);
}

TEST_F(Probe, APortSuspectedOfStreamingIsStoppedBeforeThePingsGoOn) {
    qvtest::BusRig rig;
    qvsim::BusDevice imu = device(1, 1, 50);
    imu.faults.badEcho = 1;   // the first reply is not this device's
    rig.bus().addDevice(0, imu);
    // This argument works both ways: 1 tells the probe that the port may be streaming, and the
    // probe sets it to 0 once it has stopped the port, so that the stop is not repeated for the
    // next address.
    int suspected = 1;
    SerDevice* d = serProbeDevice(0, 1, SER_FRAMING_PLAIN, 0, nullptr, &suspected);
    ASSERT_NE(d, nullptr) << serGetLastError();
    EXPECT_EQ(suspected, 0);
    // The recovery stop made the quiet port's check at 230400 and went back.
    EXPECT_EQ(rig.port(0)->speed, 115200);

    // A failed ping without the suspicion simply tries again.
    serDeviceCount = 0;
    serResetLists();
    imu.address = 2;
    rig.bus().addDevice(0, imu);
    EXPECT_NE(serProbeDevice(0, 2, SER_FRAMING_PLAIN, 0, nullptr, nullptr), nullptr);
}

TEST_F(Probe, TooManyDevices) {
    qvtest::BusRig rig;
    rig.bus().addDevice(0, device(1, 1, 50));
    // Only the count is raised, which is enough to make the table look full; the device itself
    // would answer normally.
    serDeviceCount = SER_MAX_DEVICES;
    EXPECT_EQ(serProbeDevice(0, 1, SER_FRAMING_PLAIN, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(std::string(serGetLastError()), "Too many devices");
    EXPECT_EQ(serDeviceCount, SER_MAX_DEVICES);
    // These two calls are refused for their address or port, and the full table plays no part.
    EXPECT_EQ(serProbeDevice(0, 16, SER_FRAMING_PLAIN, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(serProbeDevice(-1, 1, SER_FRAMING_PLAIN, 0, nullptr, nullptr), nullptr);
}

// A port or an address outside the bus names no record: nothing is indexed, sent or registered.
TEST_F(Probe, AddressesOutsideTheBusAreRefused) {
    qvtest::BusRig rig;
    rig.bus().addDevice(0, device(1, 1, 50));
    const int before = serDeviceCount;
    // The size of the event log is compared after the loop, so a refused call may not leave even
    // an unanswered ping on the bus.
    const size_t events = rig.bus().events().size();
    // The rows take the first value past each end and the int extremes; the latter would expose a
    // range check whose own arithmetic overflows.
    const struct {
        int port, address;
    } cases[] = {{-1, 1}, {SER_PORT_COUNT, 1}, {INT_MIN, 1}, {INT_MAX, 1}, {0, 16}, {0, -1}, {0, INT_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + "/" + std::to_string(c.address));
        serClearErrors();
        int ok = -1;
        EXPECT_EQ(serProbeDevice(c.port, c.address, SER_FRAMING_PLAIN, 0, &ok, nullptr), nullptr);
        // The flag starts at -1, so the 0 shows that a refused call still writes its result and
        // leaves no stale value behind.
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(std::string(serGetLastError()), "Illegal probe address");
        serClearErrors();
        // The linked-device call takes the port and address from its caller as well and must
        // refuse the same values with the same message.
        EXPECT_EQ(serAddLinkedDevice(7, c.port, c.address, 50, SER_FRAMING_PLAIN, 1e-6, 1.0), nullptr);
        EXPECT_EQ(std::string(serGetLastError()), "Illegal probe address");
        EXPECT_EQ(serDeviceCount, before);
    }
    EXPECT_EQ(rig.bus().events().size(), events);
}

}  // namespace
