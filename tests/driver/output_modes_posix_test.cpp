/*
 * Runs the output-mode and IMU-configuration calls against a simulated serial bus and checks what
 * lands in the devices' registers. ConfiguredBus holds a rig with one port, empties the driver's
 * global device tables and hands out devices through add(). A test then calls serSetOutputMode or
 * serConfigureImuOutput and checks the outcome with memory(), in the logged bus frames or in the
 * driver's own records. For a radio-linked device the transmitter and receiver have to be attached
 * by hand before the call, because part of the settings is written to them instead of to the IMU.
 */
#include "driver/output_modes.h"

#include "driver/error_text.h"

#include "support/bus_rig.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ConfiguredBus {
    ConfiguredBus() {
        // The rig member is constructed before this body runs, so the count and the lists are
        // emptied after the rig exists and before add() brings in the first device.
        serDeviceCount = 0;
        serResetLists();
    }
    qvtest::BusRig rig{1};

    SerDevice* add(int address, int type, bool bus = false, int stationType = 0, int firmware = 20) {
        qvsim::BusDevice device;
        device.address = address;
        device.type = type;
        device.firmware = firmware;
        device.busFraming = bus;
        SerDevice* d = rig.addDevice(0, device);
        d->stationType = stationType;
        // With ticks of 1/1800 s the base period of 1/180 s is exactly 10 ticks, which gives the
        // tests a round register value to expect.
        d->sample.tickPeriod = 1.0 / 1800;
        // Types 1 and 12 go into the IMU list, which serConfigureImuOutput works through when it
        // is given no device. The radio receiver (14) and transmitter (16) are not added to it
        // here.
        if (type == 1 || type == 12) {
            SerDeviceList& list = serLists[SER_LIST_IMU];
            list.devices[list.deviceCount++] = d;
            d->list = &list;
        }
        return d;
    }
    uint8_t memory(int address, int at) {
        // The lock is held until the byte has been copied out, so the read cannot overlap a change
        // made under the same lock.
        auto hold = rig.bus().lock();
        return rig.bus().device(0, address)->memory[static_cast<size_t>(at)];
    }
};

TEST(OutputModeRegisters, DirectDeviceGetsReadCountAndPeriodOnce) {
    ConfiguredBus bus;
    SerDevice* d = bus.add(2, 1);
    int changed = 0;
    ASSERT_EQ(serSetOutputMode(d, SER_MODE_SYNC_PUSH, &changed, 0), 1) << serGetLastError();
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(bus.memory(2, 7), 4);    // samples per period
    EXPECT_EQ(bus.memory(2, 5), 10);   // 1/180 s in ticks of 1/1800 s
    EXPECT_EQ(d->outputMode, SER_MODE_SYNC_PUSH);
    // The count is taken between the two calls: repeating a mode that is already set must send no
    // frame, which an unchanged register alone could not show.
    const int frames = bus.rig.bus().framesTo(0, 2);
    ASSERT_EQ(serSetOutputMode(d, SER_MODE_SYNC_PUSH, &changed, 0), 1);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(bus.rig.bus().framesTo(0, 2), frames);   // nothing written again
    // Back to pull: the read period goes to 0.
    ASSERT_EQ(serSetOutputMode(d, SER_MODE_PULL, &changed, 0), 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(bus.memory(2, 5), 0);
    serClearErrors();
    EXPECT_EQ(serSetOutputMode(d, 5, &changed, 0), 0);
    EXPECT_STREQ(serGetLastError(), "Illegal mode for IMU1-2");
}

TEST(OutputModeRegisters, ZeroTickIsRefusedWithoutWritingThePeriod) {
    ConfiguredBus bus;
    SerDevice* d = bus.add(2, 1);
    d->sample.tickPeriod = 0.0;
    int changed = 0;
    serClearErrors();
    EXPECT_EQ(serSetOutputMode(d, SER_MODE_ASYNC_PUSH, &changed, 0), 0);
    EXPECT_STREQ(serGetLastError(), "Failed to set read period for IMU1-2");
    // The frames are searched because a write that left the byte at its old value would not show
    // in memory. In plain framing a write carries its register address in byte 2, and 5 is the
    // period register.
    for (const qvsim::BusEvent& e : bus.rig.bus().events()) {
        if (e.kind == qvsim::BusEvent::Frame && e.command == 2) {
            EXPECT_NE(e.bytes[2], 5);
        }
    }
}

TEST(OutputModeRegisters, TooHighARateKeepsTheBasePeriod) {
    ConfiguredBus bus;
    SerDevice* d = bus.add(2, 1);
    int changed = 0;
    serClearErrors();
    // 1000 Hz asks for 1 ms, shorter than the base of about 5.6 ms. The call still returns 1 and
    // only leaves a message, so the return value alone does not tell a caller that the rate was
    // not applied.
    EXPECT_EQ(serSetOutputMode(d, SER_MODE_ASYNC_PUSH, &changed, 1000), 1);
    EXPECT_STREQ(serGetLastError(), "Requested rate is too high");
    EXPECT_DOUBLE_EQ(d->sample.outputPeriod, 1.0 / 180);
}

TEST(OutputModeRegisters, RadioLinkedDeviceWritesItsTransmitterAndReceiver) {
    ConfiguredBus bus;
    SerDevice* rx = bus.add(1, 14, true);
    SerDevice* tx = bus.add(3, 16, true);
    SerDevice* d = bus.add(5, 1, true);
    d->framing = 1024;
    d->transmitter = tx;
    d->receiver = rx;
    tx->probe.timerResolution = 1e-5;
    // The slot time expected below is the transmitter's period divided by this number.
    serDriver.stationsPerPort = 4;
    int changed = 0;
    ASSERT_EQ(serSetOutputMode(d, SER_MODE_SYNC_PUSH, &changed, 0), 1) << serGetLastError();
    // The radio period is the base stretched by 1.217: 0.005556 * 1.217 / 1e-5 is 676.1, rounded
    // to 676. A quarter of it is 169.03, so the slot time is 169.
    const int readPeriod = static_cast<int>(1.0 / 180 * 1.217 / 1e-5 + 0.5);
    const int slotTime = static_cast<int>(1.0 / 180 * 1.217 / 4 / 1e-5 + 0.5);
    EXPECT_EQ(bus.memory(3, 14), 4);   // repeat count
    // Two-byte values lie low byte first: 676 is 164 in register 15 and 2 in register 16.
    EXPECT_EQ(bus.memory(3, 15) | bus.memory(3, 16) << 8, readPeriod);
    EXPECT_EQ(bus.memory(3, 17) | bus.memory(3, 18) << 8, slotTime);
    EXPECT_EQ(bus.memory(1, 14), 4);
    EXPECT_EQ(bus.memory(1, 15), 255);   // saturated at one byte
    EXPECT_EQ(bus.memory(5, 7), 4);
    // A transmitter without a timer resolution refuses its period registers.
    tx->probe.timerResolution = 0.0;
    serClearErrors();
    EXPECT_EQ(serSetOutputMode(d, SER_MODE_ASYNC_PUSH, &changed, 0), 0);
    // The message names the transmitter at address 3 and not the IMU passed in, since the register
    // that could not be set belongs to the transmitter.
    EXPECT_STREQ(serGetLastError(), "Failed to set read period for RFTX1-3");
}

TEST(OutputConfiguration, RefusesBadValuesBeforeTouchingADevice) {
    ConfiguredBus bus;
    bus.add(2, 1);
    struct Case {
        int mode, count, flags;
        const char* error;
    };
    const Case cases[] = {
        {2, 0, 0x3F, "Illegal IMU sample count specified"},
        {2, 17, 0x3F, "Illegal IMU sample count specified"},
        {4, 1, 0x3F, "Illegal IMU output mode specified"},
        {-1, 1, 0x3F, "Illegal IMU output mode specified"},
        {2, 1, 0x001, "Illegal IMU channel select specified"},   // half the accelerometer pair
        {2, 1, 0x400, "Illegal IMU channel select specified"},
        {2, 1, 0, "Illegal IMU channel select specified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        serClearErrors();
        // A null device stands for the whole IMU list, which contains the device at address 2. The
        // zero frame count after the loop therefore shows that the arguments are checked before a
        // listed device is written.
        EXPECT_EQ(serConfigureImuOutput(nullptr, c.mode, c.count, c.flags, 0), 0);
        EXPECT_STREQ(serGetLastError(), c.error);
    }
    EXPECT_EQ(bus.rig.bus().framesTo(0, 2), 0);
}

TEST(OutputConfiguration, ControlBitsByStationTypeAndFirmware) {
    struct Case {
        const char* name;
        int control, stationType, firmware, pushing, noTimestamps, shared, result;
    };
    // Bit 0x08 turns on time stamps and 0x40 goes with a shared port; 0x04 passes through from the
    // old control value. Thresholds are tested on both sides: station type 62 gets 0x08 from
    // firmware 58 but not 57, and type 20 gets 0x40 from 67 but not 66. Suppressing time stamps
    // clears a 0x08 that was already set, so 0x0C becomes 0x04.
    const Case cases[] = {
        {"station type 55: time stamps", 0x04, 55, 10, 1, 0, 0, 0x0C},
        {"station type 62, firmware 58", 0x00, 62, 58, 1, 0, 0, 0x08},
        {"station type 62, firmware 57", 0x00, 62, 57, 1, 0, 0, 0x00},
        {"no device time stamps clears 0x08", 0x0C, 55, 10, 1, 1, 0, 0x04},
        {"type 20, firmware 67, sharing with a camera", 0x00, 20, 67, 1, 0, 1, 0x48},
        {"type 20, firmware 66, sharing", 0x00, 20, 66, 1, 0, 1, 0x08},
        {"station type 100 sharing", 0x00, 100, 1, 1, 0, 1, 0x40},
        {"station type 100 sharing, in pull", 0x00, 100, 1, 0, 0, 1, 0x00},
        {"station type 130 sharing", 0x00, 130, 1, 1, 0, 1, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serImuControlBits(c.control, c.stationType, c.firmware, c.pushing, c.noTimestamps, c.shared),
                  c.result);
    }
}

TEST(OutputConfiguration, WritesModeCountSelectAndControlThenRecountsTheList) {
    ConfiguredBus bus;
    SerDevice* a = bus.add(2, 1, false, 55);
    SerDevice* b = bus.add(3, 1, false, 55);
    // The six flags of 0x03F fold in pairs into three select bits, which is why register 9 is
    // expected to hold 0x07 and why half a pair is refused.
    ASSERT_EQ(serConfigureImuOutput(nullptr, SER_MODE_SYNC_PUSH, 4, 0x03F, 0), 1) << serGetLastError();
    for (SerDevice* d : {a, b}) {
        SCOPED_TRACE(d->name);
        EXPECT_EQ(bus.memory(d->address, 6), 4);
        EXPECT_EQ(bus.memory(d->address, 9), 0x07);
        EXPECT_EQ(bus.memory(d->address, 4), 0x00);   // synchronous, no device time stamps
        EXPECT_EQ(d->maps.sample.length, 12);
        EXPECT_EQ(d->sample.rejectBackwards, 1);
    }
    EXPECT_EQ(serLists[SER_LIST_IMU].outputMode, SER_MODE_SYNC_PUSH);
    // Both devices sit on port 0, and that makes the port a shared one.
    EXPECT_NE(serLists[SER_LIST_IMU].flags & SER_IMU_SHARED_PORT, 0u);
    EXPECT_EQ(bus.rig.port(0)->shared, 1);
    // One device alone in asynchronous push: the list is mixed.
    ASSERT_EQ(serConfigureImuOutput(b, SER_MODE_ASYNC_PUSH, 4, 0x03F, 0), 1) << serGetLastError();
    EXPECT_EQ(serLists[SER_LIST_IMU].outputMode, SER_MODE_UNSET);
    EXPECT_EQ(bus.memory(3, 4), 0x08);   // asynchronous: time stamps on station type 55
    // Synchronous again, but at another rate: mixed too.
    ASSERT_EQ(serConfigureImuOutput(b, SER_MODE_SYNC_PUSH, 4, 0x03F, 60), 1) << serGetLastError();
    EXPECT_EQ(serLists[SER_LIST_IMU].outputMode, SER_MODE_UNSET);
}

TEST(OutputConfiguration, RadioDeviceNeedsItsReceiverAndWritesTheReplayTable) {
    ConfiguredBus bus;
    SerDevice* tx = bus.add(3, 16, true);
    SerDevice* d = bus.add(5, 1, true);
    d->framing = 1024;
    d->transmitter = tx;
    tx->probe.timerResolution = 1e-5;
    serClearErrors();
    // The transmitter is attached and the receiver is not, so this refusal isolates the missing
    // receiver.
    EXPECT_EQ(serConfigureImuOutput(d, SER_MODE_SYNC_PUSH, 2, 0x03F, 0), 0);
    EXPECT_STREQ(serGetLastError(), "No receiver associated with IMU1-5");

    SerDevice* rx = bus.add(1, 14, true);
    d->receiver = rx;
    d->port->shared = 1;
    ASSERT_EQ(serConfigureImuOutput(d, SER_MODE_SYNC_PUSH, 2, 0x03F, 0), 1) << serGetLastError();
    // Register 30 holds the number of entries; eleven of them run from index 0 to 10.
    EXPECT_EQ(bus.memory(3, 30), 11);
    EXPECT_EQ(bus.memory(3, 31), 10);   // the last index written
    // The entries in the log: an index, then the three bytes at 32-34, the register at 33.
    std::vector<int> registers;
    // Bus framing puts the register address of a write in byte 3, one later than plain framing,
    // and the value follows in byte 4.
    for (const qvsim::BusEvent& e : bus.rig.bus().events())
        if (e.kind == qvsim::BusEvent::Frame && e.address == 3 && e.command == 2 && e.bytes[3] == 33)
            registers.push_back(e.bytes[4]);
    // The order is part of the check: control register 4 opens and closes the table, and the
    // transmitter's registers 14 to 18 come before the IMU's 7, 5, 6 and 9.
    EXPECT_EQ(registers, (std::vector<int>{4, 14, 15, 16, 17, 18, 7, 5, 6, 9, 4}));
}

}  // namespace
