// Receivers set up, windowed, started with their beacons and read through the pull engine,
// against the emulated receivers and hubs.
#include "base/timebase.h"
#include "driver/device_setup.h"
#include "driver/error_text.h"
#include "driver/framing.h"
#include "driver/kind_ops.h"

#include "support/bus_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class Receivers : public testing::Test {
protected:
    // The rig's probe registers each device in its class list.
    Receivers() : rig_(std::vector<qvtest::BusPortSpec>{qvtest::BusPortSpec{false, true}}) {
        serResetLists();
        serDeviceCount = 0;
        serClearErrors();
        qvsim::BusDevice hub;
        hub.address = 1;
        hub.type = 9;
        hub_ = rig_.addDevice(0, hub);
        hub_->setup.hub.features = HUB_FEATURES_TYPE9;
        qvsim::BusDevice receiver;
        receiver.address = 2;
        receiver.type = 2;
        receiver.busFraming = true;
        receiver.receiverReply = {0x34, 0x12, 0x00, 0x10};
        receiver_ = rig_.addDevice(0, receiver);
        serLists[SER_LIST_URS].outputMode = SER_MODE_PULL;
        serDriver.timeoutFactor = 20;   // a loaded machine's replies still come within the time-outs
    }

    std::vector<Bytes> classCommands(int address) {
        auto hold = rig_.bus().lock();
        return rig_.bus().device(0, address)->classCommands;
    }
    // Where the hub's and the receiver's command 15 stand among the frames.
    std::pair<int, int> classOrder() {
        int hub = -1, receiver = -1, at = 0;
        for (const qvsim::BusEvent& e : rig_.bus().events()) {
            if (e.kind == qvsim::BusEvent::Frame && e.command == SDP_CMD_CLASS && e.problem.empty()) {
                if (e.address == 1 && hub < 0) hub = at;
                if (e.address == 2 && receiver < 0) receiver = at;
            }
            ++at;
        }
        return {hub, receiver};
    }
    static std::string error() { return serGetLastError(); }

    qvtest::BusRig rig_;
    SerDevice* hub_ = nullptr;
    SerDevice* receiver_ = nullptr;
};

TEST_F(Receivers, StartCarriesTheWindowAndASequenceNumberAndReadGivesThreeValues) {
    ASSERT_EQ(serSetupReceiver(receiver_, 1, nullptr, nullptr, 0), 1) << error();
    const int beacon = 10211;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(serSetReceiveWindow(nullptr, 0.0, 0.01), 1) << error();
        receiver_->setup.receivers[0].channel = 0x35;
        ASSERT_EQ(serUrsStartSeveral(nullptr, 1, &beacon), 1) << error();
        EXPECT_EQ(receiver_->setup.receivers[0].window.set, 0);   // the next cycle starts afresh
        double values[3] = {};
        // Kept in memory, as the values are: on x87 a reading left in a register is wider.
        const volatile double before = iGetTime();
        int result;
        do result = serUrsRead(nullptr, values);
        while (result == SDP_PENDING && iGetTime() < before + 5.0);
        ASSERT_EQ(result, 1) << error();
        EXPECT_EQ(values[0], 0x1234);
        // A bus-framing receiver here is a radio-group device of framing 1024.
        EXPECT_NEAR(values[1], 0x1000 / 2.5e6 - (3.65e-4 + 0.000415 - 0.001571), 1e-12);
        const volatile double after = iGetTime();
        EXPECT_GE(values[2], before);
        EXPECT_LE(values[2], after);
    }
    // The group's delay puts the window's start before the start command: it keeps its length.
    EXPECT_EQ(classCommands(2), (std::vector<Bytes>{{0, 200, 0x35, 1}, {0, 200, 0x35, 2}}));
    EXPECT_EQ(classCommands(1), (std::vector<Bytes>{{0x01, 0, 0}, {0x01, 0, 0}}));
}

TEST_F(Receivers, BeaconsAreSetBeforeOrAfterTheStartAsTheHubsSay) {
    ASSERT_EQ(serSetupReceiver(receiver_, 1, nullptr, nullptr, 0), 1) << error();
    struct Case {
        uint32_t flags;
        bool before;
    };
    for (Case c : {Case{0, true}, Case{HUB_CLASS_BEACONS_FIRST, true}, Case{HUB_CLASS_BEACONS_AFTER, false}}) {
        SCOPED_TRACE(c.flags);
        serLists[SER_LIST_HUB].flags = c.flags;
        rig_.bus().clearEvents();
        const int beacon = 10213;
        ASSERT_EQ(serUrsStartSeveral(nullptr, 1, &beacon), 1) << error();
        auto [hub, receiver] = classOrder();
        ASSERT_GE(hub, 0);
        ASSERT_GE(receiver, 0);
        EXPECT_EQ(hub < receiver, c.before);
        double values[3];
        const double until = iGetTime() + 5.0;
        while (serUrsRead(nullptr, values) == SDP_PENDING && iGetTime() < until) {
        }
    }
}

}  // namespace
