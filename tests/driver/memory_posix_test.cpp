/*
 * Runs the driver's memory, NVRAM, calibration, camera, firmware, baud rate and close calls
 * against simulated devices on pseudo-terminals. A test describes a device, puts it on the rig's
 * bus and gets back the driver's own SerDevice, through which the calls are made. The checks then
 * look at both ends: return values and error texts on the driver's side, recorded frames and
 * device state on the simulated side. Device state is reached under the bus lock, and the
 * transport settings are global, so the Memory fixture sets them afresh for its tests.
 */
#include "driver/memory.h"

#include "base/config_reader.h"
#include "base/log.h"
#include "base/serial.h"
#include "base/serial_posix.h"
#include "base/timebase.h"
#include "driver/error_text.h"
#include "driver/framing.h"
#include "driver/reply_maps.h"

#include "gpio_tree.h"
#include "support/bus_rig.h"
#include "support/qvtest.h"
#include "support/stepping_clock.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Describes a simulated device that the tests then adjust. The NVRAM range tests count on the 256
// bytes set here.
qvsim::BusDevice device(int address, int type, bool bus = false, int firmware = 20) {
    qvsim::BusDevice d;
    d.address = address;
    d.type = type;
    d.firmware = firmware;
    d.busFraming = bus;
    d.memory[3] = 4;            // 256 bytes of NVRAM
    return d;
}

// Runs f on a simulated device while the bus lock is held, so the simulation cannot change the
// device halfway. The result comes back as a copy, so it stays valid after the lock is released.
template <typename F>
auto onDevice(qvtest::BusRig& rig, int port, int address, F f) {
    auto lock = rig.bus().lock();
    return f(*rig.bus().device(port, address));
}

// Sets retries and error reporting to 1 and clears old errors before each test. Tests that switch
// either one off therefore do not affect the next test of this fixture.
class Memory : public testing::Test {
protected:
    void SetUp() override {
        serClearErrors();
        serTransport = {1, 1};
    }
    static std::string error() { return serGetLastError(); }
};

// A block travels as one frame per byte: three bytes from address 40 make three writes with the
// addresses 40, 41 and 42. The payloads are the same on both framings, since the rig strips what
// the framing adds.
TEST_F(Memory, ReadsAndWritesByteByByte) {
    for (bool bus : {false, true}) {
        SCOPED_TRACE(bus ? "bus framing" : "plain framing");
        qvtest::BusRig rig;
        SerDevice* d = rig.addDevice(0, device(3, 1, bus));
        const unsigned char data[3] = {0x11, 0x22, 0x33};
        ASSERT_EQ(serSetMem(d, 40, 3, data), 1) << error();
        EXPECT_EQ(rig.payloads(0, 3, 2), (std::vector<Bytes>{{40, 0x11}, {41, 0x22}, {42, 0x33}}));
        EXPECT_EQ(onDevice(rig, 0, 3, [](qvsim::BusDevice& b) { return b.memory[41]; }), 0x22);
        unsigned char back[4] = {};
        ASSERT_EQ(serGetMem(d, 40, 4, back), 1) << error();
        EXPECT_EQ(rig.payloads(0, 3, 1), (std::vector<Bytes>{{40}, {41}, {42}, {43}}));
        // Address 43 was never written, so its 0 shows that the write stopped after three bytes.
        EXPECT_EQ(Bytes(back, back + 4), (Bytes{0x11, 0x22, 0x33, 0}));
    }
}

TEST_F(Memory, RefusesBlocksOutsideTheRegisterMemory) {
    qvtest::BusRig rig;
    SerDevice* d = rig.addDevice(0, device(3, 1));
    unsigned char buffer[4] = {};
    // A write must end by address 255: from 255 with 2 bytes it is refused. The huge count is
    // there because 10 + 0x7FFFFFFF does not fit an int, so a check on the plain sum would go
    // wrong.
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
        // The refusal must come before anything is sent, not from the device.
        EXPECT_EQ(rig.bus().framesTo(0, 3), 0);
    }
    // A write of 255 alone is taken; a read from 255 of 2 bytes wraps to address 0.
    const unsigned char one = 0x5A;
    EXPECT_EQ(serSetMem(d, 255, 1, &one), 1) << error();
    rig.bus().clearEvents();
    ASSERT_EQ(serGetMem(d, 255, 2, buffer), 1) << error();
    EXPECT_EQ(rig.payloads(0, 3, 1), (std::vector<Bytes>{{255}, {0}}));
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(buffer[1], 1);                              // the type register
}

TEST_F(Memory, FailedByteStopsWithItsAddress) {
    qvtest::BusRig rig;
    SerDevice* d = rig.addDevice(0, device(3, 1));
    // Without retries a stalled device gets one frame per attempted byte, which makes the frame
    // count below exact.
    serTransport.retries = 0;
    onDevice(rig, 0, 3, [](qvsim::BusDevice& b) { return b.faults.stall = true; });
    unsigned char buffer[3] = {1, 2, 3};
    EXPECT_EQ(serGetMem(d, 20, 3, buffer), SDP_TIMED_OUT);
    EXPECT_NE(error().find("Failed to get memory block at 20 for IMU1-3"), std::string::npos) << error();
    serClearErrors();
    EXPECT_EQ(serSetMem(d, 30, 3, buffer), SDP_TIMED_OUT);
    EXPECT_NE(error().find("Failed to set memory location at 30 for IMU1-3"), std::string::npos) << error();
    // One frame for the read and one for the write: neither call goes on to the second of its
    // three bytes after the first has failed.
    EXPECT_EQ(rig.framesAfterWait(0, 3, 2), 2);
}

TEST_F(Memory, DeviceInRecoveryIsNotWritten) {
    qvtest::BusRig rig;
    SerDevice* bus = rig.addDevice(0, device(3, 1, true));
    // With quality 0 a write on the bus reports success but sends nothing. Address 300 also
    // returns 1, so this test comes before the range check.
    bus->quality = 0;
    const unsigned char data[2] = {1, 2};
    EXPECT_EQ(serSetMem(bus, 300, 2, data), 1);
    EXPECT_EQ(serSetMem(bus, 40, 2, data), 1);
    EXPECT_EQ(rig.bus().framesTo(0, 3), 0);
}

// ---- NVRAM

// The commands 2 (memory write) and 4 (NVRAM write) a device took, in order, as payloads
// prefixed by their command number.
std::vector<Bytes> writes(qvtest::BusRig& rig, int port, int address) {
    // Damaged frames are left out, and command 14 is kept as well, because the camera ends an
    // NVRAM write with it.
    std::vector<Bytes> out;
    for (const qvsim::BusEvent& e : rig.bus().events()) {
        if (e.kind != qvsim::BusEvent::Frame || !e.problem.empty() || e.port != port || e.address != address ||
            (e.command != 2 && e.command != 4 && e.command != 14))
            continue;
        // The payload starts after the start byte and echo on plain framing, and one byte later on
        // the bus because of the length. The end leaves out the checksum and, if present, the two
        // link id bytes. A plain memory write of 0x11 to address 4 thus becomes {2, 4, 0x11}.
        size_t at = e.bytes[0] == 0xB4 ? 3 : 2;
        size_t end = e.bytes.size() - 1 - (e.linkId >= 0 ? 2 : 0);
        Bytes b{static_cast<uint8_t>(e.command)};
        b.insert(b.end(), e.bytes.begin() + static_cast<long>(at), e.bytes.begin() + static_cast<long>(end));
        out.push_back(b);
    }
    return out;
}

TEST_F(Memory, NvramWritesGoInChunksWithinRowsAfterTheWriteEnable) {
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The enable column is the bit that has to be set in register 4 before each chunk, 0 for types
    // that need none. The end column holds what closes the whole write: command 14 for the camera,
    // a one-byte write to address 0xFFFF for types 22 and 23.
    struct Case { const char* name; int type; bool bus; int enable; std::vector<Bytes> end; };
    const Case cases[] = {
        {"IMU", 1, false, 0x10, {}},
        {"mini tracker on the bus", 12, true, 0x10, {}},
        {"camera", 18, false, 0x02, {{14}}},
        {"navigation chip", 22, false, 0, {{4, 0xFF, 0xFF, 1, 0}}},
        {"fourth-generation IMU", 23, true, 0, {{4, 0xFF, 0xFF, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::BusRig rig;
        qvsim::BusDevice b = device(3, c.type, c.bus);
        // Makes the simulated device insist on the enable bit, so a missing enable is counted as a
        // refusal.
        b.mem.checksWriteEnable = true;
        b.memory[4] = 0x01;
        SerDevice* d = rig.addDevice(0, b);
        // The driver keeps its own copy of register 4. It must match the device here, since the
        // enable bit is added to this copy: 0x01 with 0x10 gives 0x11, and the bit already set
        // survives.
        d->control = 0x01;
        ASSERT_EQ(serSetNvram(d, 6, 10, data.data()), 1) << error();
        std::vector<Bytes> expected;
        // Ten bytes from address 6 are cut into 2, 4 and 4: the first chunk stops at address 8,
        // and the others are full chunks of 4. Each payload holds the command, the address with
        // its low byte first, the count and the data.
        const Bytes chunks[] = {{4, 6, 0, 2, 1, 2}, {4, 8, 0, 4, 3, 4, 5, 6}, {4, 12, 0, 4, 7, 8, 9, 10}};
        for (const Bytes& chunk : chunks) {
            // The enable is expected again before each chunk, not once for the whole block.
            if (c.enable) expected.push_back({2, 4, static_cast<uint8_t>(0x01 | c.enable)});
            expected.push_back(chunk);
        }
        expected.insert(expected.end(), c.end.begin(), c.end.end());
        EXPECT_EQ(writes(rig, 0, 3), expected);
        EXPECT_EQ(d->control, 0x01 | c.enable);           // the bit stays in the stored value
        onDevice(rig, 0, 3, [&](qvsim::BusDevice& e) {
            EXPECT_EQ(Bytes(e.nvram.begin() + 6, e.nvram.begin() + 16), data);
            EXPECT_EQ(e.mem.nvramRefusals, 0);
            EXPECT_EQ(e.mem.nvramTerminations, c.end.empty() ? 0 : 1);
            return 0;
        });

        // Read back in chunks of 4.
        rig.bus().clearEvents();
        unsigned char back[10] = {};
        ASSERT_EQ(serGetNvram(d, 6, 10, back), 1) << error();
        EXPECT_EQ(Bytes(back, back + 10), data);
        // Reads are not cut at the same places as writes: they start at 6, 10 and 14, and the last
        // one asks for the 2 bytes left.
        EXPECT_EQ(rig.payloads(0, 3, 3), (std::vector<Bytes>{{6, 0, 4}, {10, 0, 4}, {14, 0, 2}}));

        // On the bus form every chunk is followed by a pause of 2 ms.
        if (c.bus) {
            // Measures from each reply to the next frame. The limit sits slightly below 2 ms to
            // allow for the resolution of the time stamps.
            std::vector<qvsim::BusEvent> events = rig.bus().events();
            int gaps = 0;
            for (size_t i = 0; i + 1 < events.size(); ++i) {
                if (events[i].kind != qvsim::BusEvent::Reply) continue;
                for (size_t j = i + 1; j < events.size(); ++j) {
                    if (events[j].kind != qvsim::BusEvent::Frame) continue;
                    EXPECT_GE(events[j].time - events[i].time, 0.0019);
                    ++gaps;
                    break;
                }
            }
            // Three chunks were read, but nothing follows the last reply, so two pauses can be
            // seen.
            EXPECT_EQ(gaps, 2);
        }
    }
}

TEST_F(Memory, NvramRangeAndSizeRefusals) {
    qvtest::BusRig rig;
    SerDevice* d = rig.addDevice(0, device(3, 1));
    unsigned char buffer[8] = {};
    struct Case { const char* name; bool write; int address, count, report; const char* text; };
    // With 256 bytes of NVRAM, 250 + 8 and 252 + 5 both run past the end. Switching reporting off
    // silences the text for a read out of range, but not for a write. Negative addresses and a
    // count that would overflow the sum are refused in the same way.
    const Case cases[] = {
        {"read of 0 bytes", false, 0, 0, 1, "Illegal NVRAM block size"},
        {"write of -2 bytes", true, 0, -2, 1, "Illegal NVRAM block size"},
        {"read beyond the end", false, 250, 8, 1, "NVRAM block out of range for IMU1-3"},
        {"read beyond the end, quietly", false, 250, 8, 0, ""},
        {"read from -4", false, -4, 8, 1, "NVRAM block out of range for IMU1-3"},
        {"write beyond the end", true, 252, 5, 0, "NVRAM block out of range for IMU1-3"},
        {"write from -1", true, -1, 2, 1, "NVRAM block out of range for IMU1-3"},
        {"write of a huge count", true, 8, 0x7FFFFFFF, 1, "NVRAM block out of range for IMU1-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serClearErrors();
        serTransport.report = c.report;
        EXPECT_EQ(c.write ? serSetNvram(d, c.address, c.count, buffer) : serGetNvram(d, c.address, c.count, buffer), 0);
        EXPECT_EQ(error(), c.text);
    }
    serTransport.report = 1;
    EXPECT_EQ(rig.bus().framesTo(0, 3), 0);
    // 248 + 8 is exactly 256, the largest end address that is accepted.
    EXPECT_EQ(serSetNvram(d, 248, 8, buffer), 1) << error();     // up to the last byte
}

TEST_F(Memory, NvramChunksAreRetriedThirtyTimesOnTheBusAndThreeTimesElse) {
    const unsigned char data[2] = {7, 8};
    for (bool bus : {false, true}) {
        SCOPED_TRACE(bus ? "bus framing" : "plain framing");
        qvtest::BusRig rig;
        qvsim::BusDevice b = device(3, 1, bus);
        b.mem.checksWriteEnable = true;
        // -1 makes the device drop NVRAM writes without end, so the driver uses up all its
        // attempts.
        b.mem.dropNvramWrites = -1;
        SerDevice* d = rig.addDevice(0, b);
        serClearErrors();
        EXPECT_EQ(serSetNvram(d, 6, 2, data), SDP_TIMED_OUT);
        EXPECT_NE(error().find("Failed to set NVRAM block at 6 for IMU1-3"), std::string::npos) << error();
        int attempts = bus ? 30 : 3;
        // Each attempt is an enable and a chunk, which makes 6 frames on plain framing and 60 on
        // the bus. The wait lets the last of them arrive before they are counted.
        rig.framesAfterWait(0, 3, 2 * attempts);
        EXPECT_EQ(rig.bus().framesTo(0, 3, 4), attempts);
        EXPECT_EQ(rig.bus().framesTo(0, 3, 2), attempts);     // the enable before each
        // The chunk attempts do not follow the caller's settings, and those settings must be
        // unchanged after the failure.
        EXPECT_EQ(serTransport.retries, 1);
        EXPECT_EQ(serTransport.report, 1);

        // Two lost chunks are made good by the third attempt.
        onDevice(rig, 0, 3, [](qvsim::BusDevice& e) { return e.mem.dropNvramWrites = 2; });
        serClearErrors();
        EXPECT_EQ(serSetNvram(d, 6, 2, data), 1) << error();
        EXPECT_EQ(error(), "");

        // The enable goes with the caller's retries: its one lost reply is asked for again.
        onDevice(rig, 0, 3, [](qvsim::BusDevice& e) {
            e.mem.dropNvramWrites = 0;
            return e.faults.drop = 1;
        });
        serClearErrors();
        EXPECT_EQ(serSetNvram(d, 6, 2, data), 1) << error();
        EXPECT_EQ(error(), "");
    }
}

// ---- unlock and calibration blocks

class Unlocked : public Memory {
protected:
    // A type-23 device at address 3 with firmware 300. Tests that need several of them change the
    // address afterwards.
    qvsim::BusDevice tq4(bool bus = true) {
        qvsim::BusDevice b = device(3, 23, bus, 300);
        return b;
    }
};

// Bit 0x40 of register 18 is the unlocked state. A device that already shows it gets one status
// read. A locked one gets 16 writes to registers 200 to 215 between two status reads, and the
// second read decides the result. Other types are refused by name.
TEST_F(Unlocked, UnlockSendsTheSequenceOnlyWhenLocked) {
    qvtest::BusRig rig;
    qvsim::BusDevice locked = tq4();
    qvsim::BusDevice open = tq4();
    open.address = 4;
    open.memory[18] = 0x40;
    qvsim::BusDevice other = tq4();
    other.address = 5;
    // One changed byte in what the device expects is enough for it to stay locked, so the call
    // must notice this and not assume success.
    other.mem.unlockSequence[7] ^= 0xFF;
    SerDevice* a = rig.addDevice(0, locked);
    SerDevice* b = rig.addDevice(0, open);
    SerDevice* c = rig.addDevice(0, other);
    SerDevice* imu = rig.addDevice(0, device(6, 1, true));

    EXPECT_EQ(serUnlock(b), 1) << error();
    EXPECT_EQ(rig.bus().framesTo(0, 4), 1);              // the status read only

    EXPECT_EQ(serUnlock(a), 1) << error();
    std::vector<Bytes> sequence = rig.payloads(0, 3, 2);
    ASSERT_EQ(sequence.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(sequence[static_cast<size_t>(i)][0], 200 + i);
    EXPECT_EQ(rig.bus().framesTo(0, 3, 1), 2);           // status before and after
    EXPECT_EQ(onDevice(rig, 0, 3, [](qvsim::BusDevice& e) { return e.memory[18]; }), 0x40);

    EXPECT_EQ(serUnlock(c), 0);
    EXPECT_EQ(error(), "Failed to unlock TQ41-5");
    serClearErrors();
    EXPECT_EQ(serUnlock(imu), 0);
    EXPECT_EQ(error(), "Unlocking not supported for IMU1-6");
}

// Calibration memory is written in pages of 6 bytes. Bytes 10 to 12 touch page 1 (6 to 11) and
// page 2 (12 to 17), so both are read, merged and written back, and a save follows.
TEST_F(Unlocked, CalibrationWriteMergesPartlyWrittenPagesThenSaves) {
    qvtest::BusRig rig;
    SerDevice* d = rig.addDevice(0, tq4());
    onDevice(rig, 0, 3, [](qvsim::BusDevice& e) {
        e.mem.calArea.resize(1536);
        // Neighbouring bytes differ, so a merge that damages the rest of a page is noticed.
        for (size_t i = 0; i < 1536; ++i) e.mem.calArea[i] = static_cast<uint8_t>(i * 7);
        return 0;
    });
    unsigned char data[3] = {0xA1, 0xA2, 0xA3};
    ASSERT_EQ(serCalBlock(d, 10, 3, data, 1), 1) << error();
    onDevice(rig, 0, 3, [](qvsim::BusDevice& e) {
        // In these pairs operation 4 reads a page, 0 writes one and 1 saves. The order matters: a
        // page must be read before it is written, and the save comes after the last page.
        EXPECT_EQ(e.mem.calOperations,
                  (std::vector<std::pair<int, int>>{{4, 1}, {0, 1}, {4, 2}, {0, 2}, {1, 0}}));
        // Checks both touched pages completely: the three new bytes at 10 to 12 and the old
        // pattern everywhere else.
        for (size_t i = 6; i < 18; ++i) {
            uint8_t expected = i >= 10 && i < 13 ? static_cast<uint8_t>(0xA1 + (i - 10)) : static_cast<uint8_t>(i * 7);
            EXPECT_EQ(e.mem.calArea[i], expected) << i;
        }
        e.mem.calOperations.clear();
        return 0;
    });
    // A whole page is written without reading it; reads cross pages.
    unsigned char page[6] = {1, 2, 3, 4, 5, 6};
    // Address 1530 is the start of page 255, the last one, and six bytes fill it. Nothing old has
    // to be kept, so no read comes first.
    ASSERT_EQ(serCalBlock(d, 1530, 6, page, 1), 1) << error();
    unsigned char back[10] = {};
    // Bytes 8 to 17 lie in pages 1 and 2 and include the three bytes written above, with old
    // values on both sides.
    ASSERT_EQ(serCalBlock(d, 8, 10, back, 0), 1) << error();
    const Bytes expected = {8 * 7, 9 * 7, 0xA1, 0xA2, 0xA3, 13 * 7, 14 * 7, 15 * 7, 16 * 7, 17 * 7};
    EXPECT_EQ(Bytes(back, back + 10), expected);
    onDevice(rig, 0, 3, [](qvsim::BusDevice& e) {
        EXPECT_EQ(e.mem.calOperations,
                  (std::vector<std::pair<int, int>>{{0, 255}, {1, 0}, {4, 1}, {4, 2}}));
        EXPECT_EQ(Bytes(e.mem.calArea.begin() + 1530, e.mem.calArea.end()), (Bytes{1, 2, 3, 4, 5, 6}));
        return 0;
    });
}

TEST_F(Unlocked, CalibrationRefusals) {
    qvtest::BusRig rig;
    qvsim::BusDevice wrongCode = tq4();
    wrongCode.address = 4;
    // One changed bit in the device's access code makes it refuse calibration commands, although
    // the driver's request is in range.
    wrongCode.mem.accessCode[0] ^= 0x01;
    SerDevice* d = rig.addDevice(0, tq4());
    SerDevice* w = rig.addDevice(0, wrongCode);
    unsigned char buffer[16] = {};
    struct Case { const char* name; int address, count, report; const char* text; };
    // The area has 1536 bytes, so 1530 + 7 is one too many. An empty block is reported under its
    // own text, and switching reporting off silences the range error.
    const Case cases[] = {
        {"no bytes", 0, 0, 1, "Illegal cal block size for TQ41-3"},
        {"past the end", 1530, 7, 1, "Cal block out of range for TQ41-3"},
        {"past the end, quietly", 1530, 7, 0, ""},
        {"negative address", -6, 6, 1, "Cal block out of range for TQ41-3"},
        {"huge count", 6, 0x7FFFFFFF, 1, "Cal block out of range for TQ41-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serClearErrors();
        serTransport.report = c.report;
        EXPECT_EQ(serCalBlock(d, c.address, c.count, buffer, 0), 0);
        EXPECT_EQ(error(), c.text);
    }
    serTransport.report = 1;
    EXPECT_EQ(rig.bus().framesTo(0, 3), 0);

    serTransport.retries = 0;
    serClearErrors();
    EXPECT_EQ(serCalBlock(w, 12, 4, buffer, 0), SDP_TIMED_OUT);
    EXPECT_NE(error().find("Failed to get cal block at 0 for TQ41-4"), std::string::npos) << error();
    serClearErrors();
    EXPECT_EQ(serCalBlock(w, 12, 6, buffer, 1), SDP_TIMED_OUT);
    EXPECT_NE(error().find("Failed to set cal block at 0 for TQ41-4"), std::string::npos) << error();
    // Shows that the time-outs above came from the device turning down the commands, not from lost
    // frames.
    EXPECT_GE(onDevice(rig, 0, 4, [](qvsim::BusDevice& e) { return e.mem.calRefusals; }), 2);
    serTransport.retries = 1;
}

// The guard values from "hardware.cfg": they unlock a device that expects them and never show
// in a message, the log or the debug file.
TEST_F(Unlocked, GuardValuesComeFromHardwareCfgAndStaySecret) {
    const char* unlockText = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    const char* codeText = "d00df00d";
    // A file with a malformed value must name its key in the log but not show the value. The
    // calibration read must still succeed then, against a device that keeps its default guard
    // values.
    struct Case { const char* name; std::string file; bool fromFile; const char* logged; };
    const Case cases[] = {
        {"both keys", std::string("#SDP\nsdpUnlockSequence = \"") + unlockText + "\"\nsdpCalAccessCode = \"" +
                          codeText + "\"\n", true, nullptr},
        {"a short sequence", "#SDP\nsdpUnlockSequence = \"0f1e2d3c\"\nsdpCalAccessCode = \"d00df00d0\"\n", false,
         "sdpUnlockSequence"},
        {"a code with a non-digit", std::string("#SDP\nsdpUnlockSequence = \"") + unlockText +
                                        "x\"\nsdpCalAccessCode = \"d00dfx0d\"\n", false, "sdpCalAccessCode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(LOG_FILE_NAME);
        qvtest::writeFile(HARDWARE_CONFIG_FILE, c.file);
        serClose();
        serSetDebugLog(SER_DEBUG_FILE_ON);
        qvtest::BusRig rig;
        qvsim::BusDevice b = tq4();
        // The simulated device gets the values of the file here, so the read succeeds if the
        // driver has really taken them from there.
        if (c.fromFile) {
            // Two hex digits make one byte: step 1 converts the characters at 2 and 3.
            for (int i = 0; i < 16; ++i)
                b.mem.unlockSequence[static_cast<size_t>(i)] =
                    static_cast<uint8_t>(strtol(std::string(unlockText + 2 * i, 2).c_str(), nullptr, 16));
            b.mem.accessCode = {0xD0, 0x0D, 0xF0, 0x0D};
        }
        SerDevice* d = rig.addDevice(0, b);
        unsigned char buffer[6];
        EXPECT_EQ(serCalBlock(d, 0, 6, buffer, 0), 1) << error();
        serRecordError("after the read");
        // The debug file is closed before it is read back, so the search covers the complete text.
        serCloseDebugLog();
        serSetDebugLog(0);
        std::string all = error() + qvtest::readFile("serial.log") + qvtest::readFile(LOG_FILE_NAME);
        // Also looks for the beginning of the sequence and for the code in capitals, so that a
        // shortened or reformatted copy is found too.
        for (const char* secret : {unlockText, codeText, "0f1e2d3c", "d00df00d", "D00DF00D"})
            EXPECT_EQ(all.find(secret), std::string::npos) << secret;
        std::string log = qvtest::readFile(LOG_FILE_NAME);
        if (c.logged) EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        else EXPECT_EQ(log.find("sdp"), std::string::npos) << log;
    }
}

// ---- camera operations

class Camera : public Memory {
protected:
    // A camera with its default reply map, as its set-up gives it.
    SerDevice* camera(qvtest::BusRig& rig, int address, int firmware, bool bus = false) {
        // The reply map has to be set by hand here; without it serCameraOp refuses to send
        // anything.
        SerDevice* d = rig.addDevice(0, device(address, 18, bus, firmware));
        serMapCameraDefault(&d->maps.camera, firmware);
        return d;
    }
};

// The first word is the operation number, the others are parameters sent low byte first. Firmware
// 101 gets a 0 after the number and a payload filled up to 10 bytes. From 102 on, the second byte
// is the number of parameters and nothing is filled up, so two parameters make 6 bytes.
TEST_F(Camera, ParametersAreEncodedByFirmware) {
    qvtest::BusRig rig;
    SerDevice* old = camera(rig, 3, 101);
    SerDevice* current = camera(rig, 4, 102, true);
    const uint16_t words[3] = {55, 0x1234, 7};
    int64_t result[3] = {-1, -1, -1};
    ASSERT_EQ(serCameraOp(old, 3, words, result, 0.05), 1) << error();
    EXPECT_EQ(rig.payloads(0, 3, 15), (std::vector<Bytes>{{55, 0, 0x34, 0x12, 7, 0, 0, 0, 0, 0}}));
    ASSERT_EQ(serCameraOp(current, 3, words, result, 0.05), 1) << error();
    EXPECT_EQ(rig.payloads(0, 4, 15), (std::vector<Bytes>{{55, 2, 0x34, 0x12, 7, 0}}));
    // Old firmware takes five words at most; one word on new firmware carries a count of 0.
    const uint16_t six[6] = {20, 1, 2, 3, 4, 5};
    EXPECT_EQ(serCameraOp(old, 6, six, result, 0.05), 0);
    EXPECT_EQ(error(), "Illegal parameter count for CAM1-3");
    ASSERT_EQ(serCameraOp(old, 5, six, result, 0.05), 1) << error();
    EXPECT_EQ(rig.payloads(0, 3, 15).back(), (Bytes{20, 0, 1, 0, 2, 0, 3, 0, 4, 0}));
    ASSERT_EQ(serCameraOp(current, 6, six, result, 0.05), 1) << error();
    EXPECT_EQ(rig.payloads(0, 4, 15).back(), (Bytes{20, 5, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0}));
    ASSERT_EQ(serCameraOp(current, 1, six, result, 0.05), 1) << error();
    EXPECT_EQ(rig.payloads(0, 4, 15).back(), (Bytes{20, 0}));
}

// The same reply is read through two maps. Older firmware yields 16-bit values, so 0x123456 comes
// out as 0x3456, while firmware 105 yields all 24 bits. The first result is the operation number
// in both cases.
TEST_F(Camera, ResultWordsComeThroughTheMap) {
    qvtest::BusRig rig;
    SerDevice* old = camera(rig, 3, 100);
    SerDevice* current = camera(rig, 4, 105);
    for (int address : {3, 4})
        onDevice(rig, 0, address, [](qvsim::BusDevice& e) { return e.mem.cameraValues = {0x123456, 0xABCDEF}; });
    const uint16_t words[2] = {30, 1};
    int64_t result[3] = {};
    ASSERT_EQ(serCameraOp(old, 2, words, result, 0.05), 1) << error();
    EXPECT_EQ(result[0], 30);
    EXPECT_EQ(result[1], 0x3456);
    EXPECT_EQ(result[2], 0xCDEF);
    ASSERT_EQ(serCameraOp(current, 2, words, result, 0.05), 1) << error();
    EXPECT_EQ(result[0], 30);
    EXPECT_EQ(result[1], 0x123456);
    EXPECT_EQ(result[2], 0xABCDEF);

    // Firmware above 101 reports its error word; older firmware has none.
    for (int address : {3, 4})
        onDevice(rig, 0, address, [](qvsim::BusDevice& e) { return e.mem.cameraError = 9; });
    EXPECT_EQ(serCameraOp(old, 2, words, result, 0.05), 1) << error();
    serClearErrors();
    // A reply that arrives intact but carries an error word makes the call return 0, which differs
    // from SDP_TIMED_OUT for a camera that stays silent.
    EXPECT_EQ(serCameraOp(current, 2, words, result, 0.05), 0);
    EXPECT_EQ(error(), "Camera operation failed for CAM1-4 (error 9)");
}

TEST_F(Camera, RefusalsBeforeAnythingIsSent) {
    qvtest::BusRig rig;
    // This camera is added without the helper, so it has no reply map at first and the map error
    // can be checked.
    SerDevice* d = rig.addDevice(0, device(3, 18, false, 105));
    const uint16_t words[2] = {57, 101};
    int64_t result[3] = {};
    EXPECT_EQ(serCameraOp(d, 2, words, result, 0.05), 0);
    EXPECT_EQ(error(), "Failed to copy camera op reply data for CAM1-3: No data reply map for CAM1-3");
    serMapCameraDefault(&d->maps.camera, 105);
    serClearErrors();
    EXPECT_EQ(serCameraOp(d, 0, words, result, 0.05), 0);
    EXPECT_EQ(error(), "Illegal parameter count for CAM1-3");
    serClearErrors();
    static uint16_t many[200] = {};
    EXPECT_EQ(serCameraOp(d, 200, many, result, 0.05), 0);
    EXPECT_EQ(error(), "Illegal parameter count for CAM1-3");
    // NaN is tried as well because each ordering comparison with it is false, so a plain range
    // test could let it through.
    for (double timeout : {std::nan(""), -1.0, HUGE_VAL}) {
        serClearErrors();
        EXPECT_EQ(serCameraOp(d, 2, words, result, timeout), 0);
        EXPECT_EQ(error(), "Illegal time-out for CAM1-3");
    }
    EXPECT_EQ(rig.bus().framesTo(0, 3), 0);

    // A camera that does not answer.
    onDevice(rig, 0, 3, [](qvsim::BusDevice& e) { return e.faults.stall = true; });
    serClearErrors();
    EXPECT_EQ(serCameraOp(d, 2, words, result, 0.05), SDP_TIMED_OUT);
    // Compares only the beginning of the text, since rfind with position 0 matches nowhere else.
    EXPECT_EQ(error().rfind("Error waiting for reply from CAM1-3: Reply timed out for CAM1-3", 0), 0u) << error();
}

TEST_F(Camera, ConfigurationSetsTheItemsTheFirmwareKnowsThenSaves) {
    qvtest::BusRig rig;
    qvsim::BusDevice b = device(3, 18, false, 103);
    b.memory[6] = 16;                                      // build number
    rig.addDevice(0, b);
    // The device added last is the last used entry of the driver's table.
    SerDevice* d = &serDevices[serDeviceCount - 1];
    serMapCameraDefault(&d->maps.camera, 103);
    // An item has a number, a value, and the firmware and build it needs. At firmware 103 build
    // 16, item 105 is left out because it needs build 17, and item 401 because it needs firmware
    // 105, even though its build number 9 is low enough. Item 156 needs only the older firmware
    // 102.
    const SerCamConfigItem items[] = {{101, 5, 0, 0}, {103, 6, 103, 16}, {105, 7, 103, 17}, {401, 8, 105, 9},
                                      {156, 9, 102, 0}};
    ASSERT_EQ(serCameraConfig(d, items, 5, 0, 1, 1), 1) << error();
    onDevice(rig, 0, 3, [](qvsim::BusDevice& e) {
        // Operation 56 sets an item and 58 saves. The save comes after the last item, and the
        // skipped items leave no trace.
        EXPECT_EQ(e.mem.cameraOps, (std::vector<std::vector<uint16_t>>{{56, 101, 5}, {56, 103, 6}, {56, 156, 9}, {58, 1}}));
        EXPECT_EQ(e.mem.cameraConfig, (std::map<int, int>{{101, 5}, {103, 6}, {156, 9}}));
        EXPECT_EQ(e.mem.cameraSaves, 1);
        e.mem.cameraOps.clear();
        return 0;
    });
    // With these flags the call only restores, through operation 59. The item list is passed but
    // not used.
    ASSERT_EQ(serCameraConfig(d, items, 5, 1, 0, 0), 1) << error();
    onDevice(rig, 0, 3, [](qvsim::BusDevice& e) {
        EXPECT_EQ(e.mem.cameraOps, (std::vector<std::vector<uint16_t>>{{59, 0}}));
        EXPECT_EQ(e.mem.cameraRestores, 1);
        return 0;
    });
}

// ---- firmware transfer

int masterSpeed(qvtest::BusRig& rig, int port) {
    // Reads the line settings through the master side of the pseudo-terminal, which shares them
    // with the driver's side. This tells the real line speed, apart from what the driver has noted
    // in its port. Failure gives -1 and an unlisted speed 0, so neither passes for a valid one.
    termios tio{};
    if (tcgetattr(rig.pty(port).masterFd(), &tio) != 0) return -1;
    switch (cfgetospeed(&tio)) {
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    default: return 0;
    }
}

std::vector<uint8_t> image(size_t size) {
    // The bytes depend on their position (7, 38, 69 and so on), so shifted or lost data shows up.
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 31 + 7);
    return out;
}

// Operation 80 starts the boot loader, the image follows by Xmodem, and a ping checks the camera
// afterwards. Flag 1 moves the transfer to 230400 baud, and flag 0 leaves it at 115200.
TEST_F(Camera, FirmwareTravelsByXmodemToTheBootLoader) {
    ASSERT_EQ(access("/usr/bin/rx", X_OK), 0) << "rx missing: run scripts/setup";
    for (int flags : {1, 0}) {
        SCOPED_TRACE(flags ? "at 230400" : "at 115200");
        qvtest::BusRig rig;
        SerDevice* d = camera(rig, 3, 105);
        onDevice(rig, 0, 3, [&](qvsim::BusDevice& e) { return e.mem.firmwareFile = "image" + std::to_string(flags); });
        const std::vector<uint8_t> data = image(3000);
        ASSERT_EQ(serFirmwareTransfer(d, data.data(), static_cast<int>(data.size()), flags), 1)
            << error() << qvtest::readFile("lrzsz.log");
        std::vector<uint8_t> expected = data;
        // Xmodem sends whole blocks, so the image arrives longer than it was: 3000 bytes, one end
        // mark 0x1A, then zeros up to 3072, which is 24 times 128.
        expected.push_back(0x1A);
        expected.resize(3072, 0);
        std::string received = qvtest::readFile("image" + std::to_string(flags));
        EXPECT_EQ(std::vector<uint8_t>(received.begin(), received.end()), expected);
        onDevice(rig, 0, 3, [&](qvsim::BusDevice& e) {
            EXPECT_EQ(e.mem.bootResult, 0);
            EXPECT_EQ(e.mem.transferSpeed, flags ? 230400 : 115200);
            EXPECT_EQ(e.mem.cameraOps.front(), (std::vector<uint16_t>{80, static_cast<uint16_t>(flags)}));
            return 0;
        });
        // The driver's record and the line itself are checked separately, because a speed restored
        // in only one of them would break the next exchange.
        EXPECT_EQ(serPorts[0].speed, 115200);
        EXPECT_EQ(masterSpeed(rig, 0), 115200);
        EXPECT_EQ(rig.framesAfterWait(0, 3, 2), 2);        // operation 80, then the ping
        EXPECT_EQ(rig.bus().framesTo(0, 3, 0), 1);
    }
}

TEST_F(Camera, CancelledTransferRestoresTheSpeedAndSendsNoPing) {
    qvtest::BusRig rig;
    SerDevice* d = camera(rig, 3, 105);
    onDevice(rig, 0, 3, [](qvsim::BusDevice& e) { return e.mem.bootCancels = true; });
    const std::vector<uint8_t> data = image(500);
    EXPECT_EQ(serFirmwareTransfer(d, data.data(), 500, 1), 0);
    EXPECT_EQ(error(), "Transfer to CAM1-3 failed (canceled)");
    EXPECT_EQ(serPorts[0].speed, 115200);
    EXPECT_EQ(masterSpeed(rig, 0), 115200);
    // Gives a ping sent by mistake time to arrive before the frames are counted.
    usleep(50000);
    EXPECT_EQ(rig.bus().framesTo(0, 3, 0), 0);

    // A receiver that refuses every block, or the end of the transfer.
    struct Case { int refuses; const char* text; };
    const Case refusals[] = {{1, "Transfer to CAM1-3 failed (transmit error)"},
                             {2, "Transfer to CAM1-3 failed (unknown error)"}};
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.text);
        onDevice(rig, 0, 3, [&](qvsim::BusDevice& e) { return e.mem.bootRefuses = c.refuses; });
        serClearErrors();
        EXPECT_EQ(serFirmwareTransfer(d, data.data(), 500, 1), 0);
        EXPECT_EQ(error(), c.text);
        EXPECT_EQ(serPorts[0].speed, 115200);
        EXPECT_EQ(rig.bus().framesTo(0, 3, 0), 0);
        usleep(500000);                                    // the line comes back to the devices
    }

    // Refused before the boot loader starts: no image, or a camera that does not take operation 80.
    serClearErrors();
    EXPECT_EQ(serFirmwareTransfer(d, data.data(), 0, 1), 0);
    EXPECT_EQ(error(), "Transfer to CAM1-3 failed (transmit error)");
    serClearErrors();
    onDevice(rig, 0, 3, [](qvsim::BusDevice& e) { return e.faults.stall = true; });
    // One unanswered attempt at operation 80 is enough here. The transfer must end before the
    // speed is touched.
    serTransport.retries = 0;
    EXPECT_EQ(serFirmwareTransfer(d, data.data(), 500, 1), 0);
    EXPECT_EQ(error().rfind("Failed to initiate transfer to CAM1-3", 0), 0u) << error();
    EXPECT_EQ(serPorts[0].speed, 115200);
}

// ---- baud divider

TEST_F(Memory, BaudDividerFollowsTheSpeedAndMovesThePort) {
    // The divider normally comes from 921600 divided by the speed: 4 for 230400 and 96 for 9600.
    // With a type-0x80 radio, either in the receiver itself or through the link's framing value
    // 1024, the device needs 7 for the same 230400.
    struct Case { const char* name; int type, framing, radioType; double tick; int speed, divider; };
    const double tick = 1.0 / (8 * 115200.0);
    const Case cases[] = {
        {"IMU", 1, 0, 0, 0.0, 230400, 4},
        {"IMU to 9600", 1, 0, 0, 0.0, 9600, 96},
        {"type-0x80 receiver", 14, 0, 0x80, tick, 230400, 7},
        {"device on a type-0x80 link", 1, 1024, 0, tick, 230400, 7},
        {"type-0x90 receiver", 14, 0, 0x90, tick, 230400, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::BusRig rig;
        qvsim::BusDevice b = device(3, c.type, c.framing != 0);
        // The simulated device is told the radio tick only where the expected divider differs from
        // 921600 / speed, which is the case for the two rows with 7. The type-0x90 receiver has a
        // tick too, but uses the normal divider.
        if (c.divider != 921600 / c.speed) b.mem.radioTick = c.tick;
        SerDevice* d = rig.addDevice(0, b);
        d->framing = c.framing;
        d->radio.type = c.radioType;
        d->radio.tick = c.tick;
        ASSERT_EQ(serSetBaudDivider(d, c.speed), 1) << error();
        // The divider goes out as a write to register 11. After it, the driver's port and the
        // device must both run at the new speed, or the read at the end would get no answer.
        EXPECT_EQ(rig.payloads(0, 3, 2), (std::vector<Bytes>{{11, static_cast<uint8_t>(c.divider)}}));
        EXPECT_EQ(serPorts[0].speed, c.speed);
        EXPECT_EQ(serPorts[0].rates.speedChanged, 1);
        EXPECT_EQ(onDevice(rig, 0, 3, [](qvsim::BusDevice& e) { return e.speed; }), c.speed);
        unsigned char type = 0;
        EXPECT_EQ(serGetMem(d, 0, 1, &type), 1) << error();    // the device answers at its new speed
    }
}

TEST_F(Memory, BaudDividerRefusals) {
    qvtest::BusRig rig;
    SerDevice* imu = rig.addDevice(0, device(3, 1));
    SerDevice* receiver = rig.addDevice(0, device(4, 14));
    receiver->radio.type = 0x80;
    struct Case { const char* name; SerDevice* d; double tick; int speed; int result; const char* text; };
    // A speed that the port cannot take is skipped quietly with result 1. Otherwise the divider
    // must be a valid byte: 1200 baud would need 768, and a tick of 0, below 0, NaN or far too
    // small gives no usable value.
    const Case cases[] = {
        {"a speed the port does not take", imu, 0.0, 460800, 1, ""},
        {"speed 0", imu, 0.0, 0, 0, "Failed to set baud divider for IMU1-3"},
        {"negative speed", imu, 0.0, -9600, 0, "Failed to set baud divider for IMU1-3"},
        {"a divider beyond its byte", imu, 0.0, 1200, 0, "Failed to set baud divider for IMU1-3"},
        {"radio tick 0", receiver, 0.0, 230400, 0, "Failed to set baud divider for RFRX1-4"},
        {"negative radio tick", receiver, -1e-6, 230400, 0, "Failed to set baud divider for RFRX1-4"},
        {"radio tick NaN", receiver, std::nan(""), 230400, 0, "Failed to set baud divider for RFRX1-4"},
        {"radio tick too small", receiver, 1e-12, 230400, 0, "Failed to set baud divider for RFRX1-4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serClearErrors();
        c.d->radio.tick = c.tick;
        EXPECT_EQ(serSetBaudDivider(c.d, c.speed), c.result);
        EXPECT_EQ(error(), c.text);
        EXPECT_EQ(serPorts[0].speed, 115200);
    }
    // No divider may reach a device in these cases, since it would change speed while the port
    // stayed at 115200.
    EXPECT_EQ(rig.bus().framesTo(0, 3), 0);
    EXPECT_EQ(rig.bus().framesTo(0, 4), 0);
}

// ---- close

TEST_F(Memory, ResetWritesOnlyTheSettingsThatDiffer) {
    qvtest::BusRig rig(4);
    // Gives the register that holds the speed setting, its value at the start and the speed that
    // belongs to it. The register depends on the type: 11 for receivers, 14 for the navigation
    // chip and 8 for the camera. Value 4 means 230400 and 8 means 115200.
    struct Spec { int type, radioType, address, value, speed; };
    // Port 0: a receiver at divider 4; 1: a receiver already at 8; 2: a navigation chip at baud
    // code 4; 3: a camera already at code 8.
    const Spec specs[] = {{14, 0x90, 11, 4, 230400}, {14, 0xA0, 11, 8, 115200}, {22, 0, 14, 4, 230400},
                          {18, 0, 8, 8, 115200}};
    for (int i = 0; i < 4; ++i) {
        const Spec& sp = specs[i];
        qvsim::BusDevice b = device(2, sp.type);
        b.memory[static_cast<size_t>(sp.address)] = static_cast<uint8_t>(sp.value);
        b.speed = sp.speed;
        ASSERT_EQ(serSetPortSpeed(rig.port(i), sp.speed), 1);   // the probe meets it at its speed
        SerDevice* d = rig.addDevice(i, b);
        ASSERT_NE(d, nullptr);
        d->radio.type = sp.radioType;
    }
    // Made-up counts, so that the zeros checked after the reset are its own work.
    serLists[SER_LIST_IMU].deviceCount = 2;
    serLists[SER_LIST_IMU].handleCount = 2;
    rig.bus().clearEvents();
    EXPECT_EQ(serResetDevices(), 1) << error();
    // Ports 0 and 2 stand at 4 and get one write of 8 each. Ports 1 and 3 already hold 8 and get
    // none.
    EXPECT_EQ(rig.payloads(0, 2, 2), (std::vector<Bytes>{{11, 8}}));
    EXPECT_EQ(rig.payloads(1, 2, 2), (std::vector<Bytes>{}));
    EXPECT_EQ(rig.payloads(2, 2, 2), (std::vector<Bytes>{{14, 8}}));
    EXPECT_EQ(rig.payloads(3, 2, 2), (std::vector<Bytes>{}));
    // The port record, the line and the device must agree on 115200 for all four ports, whether or
    // not a write was needed.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(serPorts[i].speed, 115200) << i;
        EXPECT_EQ(masterSpeed(rig, i), 115200) << i;
        EXPECT_EQ(onDevice(rig, i, 2, [](qvsim::BusDevice& e) { return e.speed; }), 115200) << i;
    }
    EXPECT_EQ(serDeviceCount, 0);
    for (const SerDeviceList& l : serLists) {
        EXPECT_EQ(l.deviceCount, 0);
        EXPECT_EQ(l.handleCount, 0);
    }
    EXPECT_EQ(serDriver.dioDevice, nullptr);
}

// Looks through the links in /proc/self/fd for an open file named serial.log. Errors go to a code
// instead of an exception, because a descriptor can vanish between the listing and the reading of
// its link.
bool debugFileOpen() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target.filename() == "serial.log") return true;
    }
    return false;
}

TEST_F(Memory, CloseLowersPowerClosesThePortsAndTheDebugFile) {
    qvtest::BusRig rig(2);
    rig.addDevice(0, device(3, 1));
    // Noted before the close, since the rig reports -1 for a closed port and the DTR state is
    // looked up by descriptor.
    const int descriptors[2] = {qvtest::BusRig::descriptor(0), qvtest::BusRig::descriptor(1)};
    serSetDebugLog(SER_DEBUG_FILE_ON);
    serRecordError("a message");
    // Makes sure that the message has opened the file; otherwise the check after the close would
    // prove nothing.
    ASSERT_TRUE(debugFileOpen());
    rig.lines().clearChanges();
    const double before = iGetTime();
    serClose();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(serPorts[i].open, 0);
        EXPECT_EQ(qvtest::BusRig::descriptor(i), -1);
        // DTR must have been lowered by the time the port is closed, and the recorded line state
        // still shows it afterwards.
        EXPECT_EQ(rig.lines().outputs(descriptors[i]) & TIOCM_DTR, 0) << i;
    }
    EXPECT_GE(serDriver.close.lastCloseTime, before);
    EXPECT_GT(serDriver.close.lastCloseTime, 0.0);
    EXPECT_EQ(serDeviceCount, 0);
    EXPECT_FALSE(debugFileOpen());
    serSetDebugLog(0);

    // Closing again with nothing open keeps the time of the last close.
    const double closed = serDriver.close.lastCloseTime;
    _closeFull();
    EXPECT_EQ(serDriver.close.lastCloseTime, closed);
}

// Adds the GPIO folder tree to the close test. It does not derive from Memory, so the transport
// settings are not reset here.
class CloseWithGpio : public gpiotest::GpioTree {};

TEST_F(CloseWithGpio, PowersThePortsOffThroughTheirPins) {
    // The pins must be open before the ports close, because writes to a GPIO interface that is not
    // open fail.
    ASSERT_EQ(bbGpioOpen(), 1);
    qvtest::BusRig rig(2);
    serDriver.sdpHardware = 2;
    // The value files collect each level written, so what they hold now is kept, and the power-off
    // must add exactly one "0" to it.
    const std::string first = value(39), second = value(33), third = value(38);
    _closeFull();
    EXPECT_EQ(value(39), first + "0");                     // port offset 0: pins 39 and 33
    EXPECT_EQ(value(33), second + "0");
    EXPECT_EQ(value(38), third + "0");                     // port offset 1: pins 38 and 86
    EXPECT_EQ(serPorts[0].open, 0);
    EXPECT_EQ(serPorts[1].open, 0);
    // Global driver state: set back so that later tests do not switch power through pins.
    serDriver.sdpHardware = 0;
}

}  // namespace
