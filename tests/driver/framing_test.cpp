/*
 * Checks frame building and reply handling against hand-written bytes, with no real line behind
 * the driver. A command goes through serBuildFrame, its bytes and echo are compared with a table,
 * and the echo is stored in the device before serReadReply works out the size of the matching
 * reply. Two worked examples go further and take a reply from a receive buffer that the test fills
 * itself. The remaining tests push lengths to and past their limits, where a refusal shows as a
 * return of 0 with an error text, or as a frame length of 0.
 */
#include "driver/framing.h"

#include "driver/error_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The frame's last byte makes the sum of all its bytes 0 modulo 256.
Bytes withChecksum(Bytes frame) {
    // For {0xA5, 0x20} the sum is 0xC5, so 0x3B is added. When the low byte of the sum is already
    // 0, the cast cuts 0x100 down to 0 and the rule still holds.
    unsigned sum = 0;
    for (unsigned char b : frame) sum += b;
    frame.push_back(static_cast<unsigned char>(0x100 - (sum & 0xFF)));
    return frame;
}

// One command and what must come of it. The first command byte is the command number and shares
// the echo byte with the address: address 3 and command 1 give 0x31. The reply total counts
// framing as well as data: one data byte makes 3 bytes on plain framing and 7 on the bus, no data
// makes 1 and 5, and a CRC adds one byte (13 instead of 12 for command 6).
struct Golden {
    const char* name;
    int type, address, framing, linkId, crc;
    Bytes command;
    int r;
    Bytes frame;
    int echo;
    int replyTotal;
};

TEST(SensorBusFrames, AreBuiltByteForByte) {
    // The second byte of a bus frame is its length, 0x07 for the seven bytes of the worked
    // example, with 0x80 added where the short reply applies (0x86). In the hub's memory write it
    // stays 0x08 although nine bytes are sent, because the inserted 0x00 is not counted.
    const Golden cases[] = {
        {"plain, one command byte", 1, 2, 0, 0, 0, {0}, 0, {0xA5, 0x20, 0x3B}, 0x20, 1},
        {"plain worked example", 1, 2, 0, 0, 0, {1, 0}, 1, {0xA5, 0x21, 0x00, 0x3A}, 0x21, 3},
        {"bus worked example", 1, 3, 1, 0x1234, 0, {1, 0}, 1,
         {0xB4, 0x07, 0x31, 0x00, 0x12, 0x34, 0xCE}, 0x31, 7},
        {"bus memory write", 2, 3, 1, 0x1234, 0, {2, 9, 1}, 0,
         withChecksum({0xB4, 0x08, 0x32, 9, 1, 0x12, 0x34}), 0x32, 5},
        {"bus command 0 carries no link id", 2, 5, 1, 0x0102, 0, {0}, 0,
         withChecksum({0xB4, 0x04, 0x50}), 0x50, 5},
        {"bus address 15 carries no link id", 2, 15, 1, 0x0102, 0, {1, 0}, 1,
         withChecksum({0xB4, 0x05, 0xF1, 0x00}), 0xF1, 7},
        {"plain NVRAM write", 1, 4, 0, 0, 0, {4, 0x10, 0x00, 2, 0xAA, 0x55}, 0,
         withChecksum({0xA5, 0x44, 0x10, 0x00, 2, 0xAA, 0x55}), 0x44, 1},
        {"short reply: start to an IMU", 1, 3, 1, 0x1234, 0, {5}, 0,
         withChecksum({0xB4, 0x86, 0x35, 0x12, 0x34}), 0x35, 1},
        {"short reply: command 11 to a mini tracker", 12, 3, 1, 0x1234, 0, {11}, 0,
         withChecksum({0xB4, 0x86, 0x3B, 0x12, 0x34}), 0x3B, 1},
        {"short reply: command 12 to an IMU", 1, 3, 1, 0x1234, 0, {12, 1}, 8,
         withChecksum({0xB4, 0x87, 0x3C, 1, 0x12, 0x34}), 0x3C, 10},
        {"short reply: command 15 to address 15", 2, 15, 1, 0x1234, 0, {15, 7}, 0,
         withChecksum({0xB4, 0x85, 0xFF, 7}), 0xFF, 1},
        {"no short reply: start to a receiver", 2, 3, 1, 0x1234, 0, {5}, 0,
         withChecksum({0xB4, 0x06, 0x35, 0x12, 0x34}), 0x35, 5},
        {"no short reply on plain framing", 1, 3, 0, 0, 0, {5}, 0, withChecksum({0xA5, 0x35}), 0x35, 1},
        {"echo 0xFF is answered in the echo form", 9, 15, 1, 0, 0, {15}, 2,
         withChecksum({0xB4, 0x84, 0xFF}), 0xFF, 4},
        {"type-15 hub memory write", 15, 1, 1, 0x0001, 0, {2, 4, 7}, 0,
         withChecksum({0xB4, 0x08, 0x92, 0x00, 4, 7, 0x00, 0x01}), 0x92, 5},
        {"type-15 hub class command", 15, 1, 1, 0x0001, 0, {15, 3}, 0,
         withChecksum({0xB4, 0x07, 0x9F, 3, 0x00, 0x01}), 0x9F, 5},
        {"type-15 hub memory read", 15, 1, 1, 0x0001, 0, {1, 8}, 1,
         withChecksum({0xB4, 0x07, 0x11, 8, 0x00, 0x01}), 0x11, 7},
        {"CRC for command 6", 1, 2, 0, 0, 1, {6}, 10, withChecksum({0xA5, 0x26}), 0x26, 13},
        {"CRC for command 10", 16, 2, 1, 0x0203, 1, {10, 21, 1, 2}, 1,
         withChecksum({0xB4, 0x09, 0x2A, 21, 1, 2, 0x02, 0x03}), 0x2A, 8},
        {"CRC for command 13", 12, 2, 0, 0, 1, {13}, 20, withChecksum({0xA5, 0x2D}), 0x2D, 23},
        {"CRC for command 14", 2, 2, 0, 0, 1, {14}, 6, withChecksum({0xA5, 0x2E}), 0x2E, 9},
        {"checksum for command 1 with the CRC flag", 1, 2, 0, 0, 1, {1, 0}, 1,
         {0xA5, 0x21, 0x00, 0x3A}, 0x21, 3},
        {"checksum for command 6 without the CRC flag", 1, 2, 0, 0, 0, {6}, 10,
         withChecksum({0xA5, 0x26}), 0x26, 12},
    };
    for (const Golden& c : cases) {
        SCOPED_TRACE(c.name);
        SerDevice d{};
        d.type = c.type;
        d.address = c.address;
        d.framing = c.framing;
        d.linkId = static_cast<uint16_t>(c.linkId);
        d.crc = c.crc;
        unsigned char frame[SER_PORT_BUFFER];
        // The echo starts at -1, a value no byte can have, so a builder that leaves it unset fails
        // the comparison.
        int length = 0, echo = -1;
        serBuildFrame(&d, c.command.data(), static_cast<int>(c.command.size()), &length, frame, &echo);
        EXPECT_EQ(Bytes(frame, frame + length), c.frame);
        EXPECT_EQ(echo, c.echo);
        // The reply size is asked for with the echo of the frame just built, so both calls
        // describe the same command.
        d.expectedEcho = echo;
        int h = 0, total = 0;
        serReadReply(&d, c.r, &h, &total);   // no port: only the sizes are worked out
        EXPECT_EQ(total, c.replyTotal);
    }
}

// The replies of the two worked examples, taken from a receive buffer that already holds them.
TEST(SensorBusFrames, WorkedExampleRepliesAreTaken) {
    struct Case { const char* name; int address, framing, linkId; Bytes command, reply; };
    const Case cases[] = {
        {"plain", 2, 0, 0, {1, 0}, {0x21, 0x01, 0xDE}},
        {"bus", 3, 1, 0x1234, {1, 0}, {0x00, 0x05, 0x12, 0x34, 0x31, 0x01, 0xCE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerPort port{};
        SerDevice d{};
        d.port = &port;
        d.type = 1;
        d.address = c.address;
        d.framing = c.framing;
        d.linkId = static_cast<uint16_t>(c.linkId);
        int length = 0, echo = 0;
        // The frame goes into the port's own transmit buffer, and its echo is what the reply has
        // to carry: 0x21 on plain framing, 0x31 on the bus.
        serBuildFrame(&d, c.command.data(), 2, &length, port.tx, &echo);
        d.expectedEcho = echo;
        // Puts the device into the state of a command that was sent and still waits for one data
        // byte. A reply that is taken must clear both the pending mark and the receive count.
        d.replyLength = 1;
        d.replyPending = 1;
        // The reply checksum starts at the echo: 0x31 + 0x01 + 0xCE is 0x100, while the two
        // leading bytes and the link id 0x12 0x34 stay out of the sum.
        std::memcpy(port.rx, c.reply.data(), c.reply.size());
        port.rxCount = static_cast<int>(c.reply.size());
        unsigned char byte = 0;
        EXPECT_EQ(serGetReply(&d, &byte), 1);
        EXPECT_EQ(byte, 1);
        EXPECT_EQ(d.replyPending, 0);
        EXPECT_EQ(port.rxCount, 0);
    }
}

TEST(SensorBusFrames, LengthsOutsideTheirRangesAreRefused) {
    SerDevice d{};
    // As long as the largest length tried, so the pointer and the length agree even in the call
    // that must be refused. Errors are cleared before each call, or the text of the previous one
    // could satisfy the check.
    Bytes command(291, 1);
    serClearErrors();
    EXPECT_EQ(serSendCommand(&d, command.data(), 291, 0, 0.05), 0);
    EXPECT_STREQ(serGetLastError(), "Command length out of range");
    serClearErrors();
    EXPECT_EQ(serSendCommand(&d, command.data(), 0, 0, 0.05), 0);
    EXPECT_STREQ(serGetLastError(), "Command length out of range");
    serClearErrors();
    EXPECT_EQ(serSendCommand(&d, command.data(), 1, 291, 0.05), 0);
    EXPECT_STREQ(serGetLastError(), "Reply length out of range");
    serClearErrors();
    EXPECT_EQ(serSendCommand(&d, command.data(), 1, -2, 0.05), 0);
    EXPECT_STREQ(serGetLastError(), "Reply length out of range");
}

// A reply length from outside the sending path is refused before any byte is looked at.
TEST(SensorBusFrames, ReplyLengthOutsideItsRangeIsRefusedOnRead) {
    SerPort port{};
    // The receive buffer counts as full, so the refusal cannot come from a lack of bytes.
    port.rxCount = SER_PORT_BUFFER;
    SerDevice d{};
    d.port = &port;
    d.replyPending = 1;
    for (int r : {-1, -5, -300, 291, 100000}) {
        SCOPED_TRACE(r);
        serClearErrors();
        d.replyLength = r;
        EXPECT_EQ(serReadReply(&d, r, nullptr, nullptr), 0);
        EXPECT_STREQ(serGetLastError(), "Command too long");
        serClearErrors();
        d.replyPending = 1;
        EXPECT_EQ(serGetReply(&d, nullptr), 0);
        EXPECT_STREQ(serGetLastError(), "Command too long");
        // Both calls may have changed the port and the device, so the next length starts again
        // from a full buffer and a pending reply.
        port.rxCount = SER_PORT_BUFFER;
        d.replyPending = 1;
    }
    unsigned char frame[SER_PORT_BUFFER];
    // Starts at -1 so that the 0 checked below must have been written by the builder.
    int length = -1, echo = 0;
    const Bytes command(400, 1);
    serBuildFrame(&d, command.data(), 400, &length, frame, &echo);
    EXPECT_EQ(length, 0);
}

TEST(SensorBusFrames, LongestCommandFitsTheTransmitBuffer) {
    SerDevice d{};
    d.type = 15;
    d.framing = 1;
    d.address = 1;
    d.linkId = 0xFFFF;
    Bytes command(SDP_MAX_COMMAND, 0xEE);
    command[0] = 2;   // the hub's memory write adds a byte
    unsigned char frame[SER_PORT_BUFFER];
    int length = 0, echo = 0;
    serBuildFrame(&d, command.data(), SDP_MAX_COMMAND, &length, frame, &echo);
    // The command number moves into the echo byte, which leaves SDP_MAX_COMMAND - 1 bytes. Start
    // byte, length, echo, the hub's extra byte, two link id bytes and the checksum add 7, hence 6
    // more than the command.
    EXPECT_EQ(length, SDP_MAX_COMMAND + 6);
    EXPECT_LE(length, SER_PORT_BUFFER);
}

}  // namespace
