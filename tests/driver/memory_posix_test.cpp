#include "driver/memory.h"

#include "driver/error_text.h"
#include "driver/framing.h"

#include "support/bus_rig.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

qvsim::BusDevice device(int address, int type, bool bus = false) {
    qvsim::BusDevice d;
    d.address = address;
    d.type = type;
    d.busFraming = bus;
    d.memory[3] = 4;            // 256 bytes of NVRAM
    return d;
}

// The payloads (after the address byte) of the good frames a device took with a command.
std::vector<Bytes> payloads(qvtest::BusRig& rig, int port, int address, int command) {
    std::vector<Bytes> out;
    for (const qvsim::BusEvent& e : rig.bus().events()) {
        if (e.kind != qvsim::BusEvent::Frame || !e.problem.empty() || e.port != port ||
            e.address != address || e.command != command)
            continue;
        size_t at = e.bytes[0] == 0xB4 ? 3 : 2;
        size_t end = e.bytes.size() - 1 - (e.linkId >= 0 ? 2 : 0);
        out.emplace_back(e.bytes.begin() + static_cast<long>(at), e.bytes.begin() + static_cast<long>(end));
    }
    return out;
}

// The emulator logs a frame shortly after it arrived: waits up to a second for n of them.
int framesAfterWait(qvtest::BusRig& rig, int port, int address, int n) {
    double end = qvtest::monotonicSeconds() + 1.0;
    while (rig.bus().framesTo(port, address) < n && qvtest::monotonicSeconds() < end) usleep(1000);
    return rig.bus().framesTo(port, address);
}

class Memory : public testing::Test {
protected:
    void SetUp() override { serClearErrors(); }
    static std::string error() { return serGetLastError(); }
};

TEST_F(Memory, ReadsAndWritesByteByByte) {
    for (bool bus : {false, true}) {
        SCOPED_TRACE(bus ? "bus framing" : "plain framing");
        qvtest::BusRig rig;
        SerDevice* d = rig.addDevice(0, device(3, 1, bus));
        const unsigned char data[3] = {0x11, 0x22, 0x33};
        ASSERT_EQ(serSetMem(d, 40, 3, data), 1) << error();
        EXPECT_EQ(payloads(rig, 0, 3, 2), (std::vector<Bytes>{{40, 0x11}, {41, 0x22}, {42, 0x33}}));
        {
            auto lock = rig.bus().lock();
            EXPECT_EQ(rig.bus().device(0, 3)->memory[41], 0x22);
        }
        unsigned char back[4] = {};
        ASSERT_EQ(serGetMem(d, 40, 4, back), 1) << error();
        EXPECT_EQ(payloads(rig, 0, 3, 1), (std::vector<Bytes>{{40}, {41}, {42}, {43}}));
        EXPECT_EQ(Bytes(back, back + 4), (Bytes{0x11, 0x22, 0x33, 0}));
    }
}

TEST_F(Memory, RefusesBlocksOutsideTheRegisterMemory) {
    qvtest::BusRig rig;
    SerDevice* d = rig.addDevice(0, device(3, 1));
    unsigned char buffer[4] = {};
    struct Case { const char* name; bool write; int address, count; const char* text; };
    const Case cases[] = {
        {"read from 256", false, 256, 1, "Memory address too large"},
        {"read of 0 bytes", false, 10, 0, "Illegal memory block size"},
        {"read of -1 bytes", false, 10, -1, "Illegal memory block size"},
        {"write from 256", true, 256, 1, "Memory address too large"},
        {"write of 0 bytes", true, 10, 0, "Illegal memory block size"},
        {"write from -1", true, -1, 1, "Memory address too large"},
        {"write from 255 of 2 bytes", true, 255, 2, "Memory address too large"},
        {"write of a huge count", true, 10, 0x7FFFFFFF, "Memory address too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serClearErrors();
        rig.bus().clearEvents();
        EXPECT_EQ(c.write ? serSetMem(d, c.address, c.count, buffer) : serGetMem(d, c.address, c.count, buffer), 0);
        EXPECT_EQ(error(), c.text);
        EXPECT_EQ(rig.bus().framesTo(0, 3), 0);
    }
    // A write of 255 alone is taken; a read from 255 of 2 bytes wraps to address 0.
    const unsigned char one = 0x5A;
    EXPECT_EQ(serSetMem(d, 255, 1, &one), 1) << error();
    rig.bus().clearEvents();
    ASSERT_EQ(serGetMem(d, 255, 2, buffer), 1) << error();
    EXPECT_EQ(payloads(rig, 0, 3, 1), (std::vector<Bytes>{{255}, {0}}));
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(buffer[1], 1);                              // the type register
}

TEST_F(Memory, FailedByteStopsWithItsAddress) {
    qvtest::BusRig rig;
    SerDevice* d = rig.addDevice(0, device(3, 1));
    serTransport.retries = 0;
    {
        auto lock = rig.bus().lock();
        rig.bus().device(0, 3)->faults.stall = true;
    }
    unsigned char buffer[3] = {1, 2, 3};
    EXPECT_EQ(serGetMem(d, 20, 3, buffer), SDP_TIMED_OUT);
    EXPECT_NE(error().find("Failed to get memory block at 20 for IMU1-3"), std::string::npos) << error();
    serClearErrors();
    EXPECT_EQ(serSetMem(d, 30, 3, buffer), SDP_TIMED_OUT);
    EXPECT_NE(error().find("Failed to set memory location at 30 for IMU1-3"), std::string::npos) << error();
    EXPECT_EQ(framesAfterWait(rig, 0, 3, 2), 2);
    serTransport.retries = 1;
}

TEST_F(Memory, DeviceInRecoveryIsNotWritten) {
    qvtest::BusRig rig;
    SerDevice* bus = rig.addDevice(0, device(3, 1, true));
    bus->quality = 0;
    const unsigned char data[2] = {1, 2};
    EXPECT_EQ(serSetMem(bus, 300, 2, data), 1);
    EXPECT_EQ(serSetMem(bus, 40, 2, data), 1);
    EXPECT_EQ(rig.bus().framesTo(0, 3), 0);
}

}  // namespace
