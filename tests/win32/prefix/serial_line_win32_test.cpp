// The Windows serial layer over COM ports of the wine prefix on pseudo-terminals.
#include "base/serial.h"
#include "base/timebase.h"
#include "win32/serial_win32.h"
#include "qvtrak.h"

#include "support/com_line_win32.h"
#include "support/portmap_file.h"
#include "support/prefix_lock_win32.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each test adds its own offset from 0 to 3, so they use COM25 to COM28.
constexpr int kCom = 25;   // the prefix's own COM1-COM4 stay as they are

class SerialLine : public testing::Test {
protected:
    qvtest::PrefixLock prefix_;   // first made, last gone
    void SetUp() override {
        std::string why = qvtest::ComLine::unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        iInitTime(3);
    }
    // The real call table goes back first, so the ports close through Windows and not through a
    // test's replacement. Closing every port covers a test that stopped at a failed ASSERT; on a
    // port that is not open it does no harm.
    void TearDown() override {
        serialWin32Calls = serialWin32Defaults;
        for (int i = 0; i < SERUTIL_PORT_COUNT; ++i) serutilClosePort(i);
    }
};

int gStateChanges;
// Counts the call and passes it on, so the line's settings really change while the test watches.
BOOL WINAPI countingSetCommState(HANDLE device, LPDCB settings) {
    ++gStateChanges;
    return SetCommState(device, settings);
}

// Since 7 shares no factor with 256, the bytes run through all 256 values before repeating,
// control characters and zero included. With salt 1, index 40 gives 281 & 0xff = 25. Another salt
// shifts the sequence, so the two directions carry different data.
std::string pattern(size_t n, int salt) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 7 + static_cast<size_t>(salt)) & 0xff));
    return s;
}


TEST_F(SerialLine, OpensThroughThePortMapAtTheSpeedAsked) {
    qvtest::ComLine line(kCom);
    ASSERT_TRUE(line.ready());
    // The map counts ports from 1 and the calls count from 0: port5 is index 4.
    qvtest::writePortMap("port5 = com" + std::to_string(kCom) + "\n");
    for (int speed : {9600, 115200, 230400}) {
        SCOPED_TRACE(speed);
        ASSERT_EQ(serutilOpenPort(4, speed, 1), 1) << serutilGetLastErrorMsg();
        qvtest::ComLineSettings s = line.settings();
        EXPECT_EQ(s.speed, static_cast<unsigned>(speed));
        EXPECT_EQ(s.dataBits, 8);
        EXPECT_EQ(s.parity, 0);
        EXPECT_EQ(s.stopBits, 1);
        EXPECT_TRUE(s.raw);
        SerialCommSettings settings{};
        ASSERT_EQ(serutilGetCommState(4, &settings), 1);
        // Read as plain words on purpose: the speed has to stay 8 bytes into the structure,
        // whatever its fields are called.
        const uint32_t* words = reinterpret_cast<const uint32_t*>(&settings);
        EXPECT_EQ(words[2], static_cast<uint32_t>(speed));   // the third word, as the tracker open reads it
        EXPECT_EQ(settings.dataBits, 8);
        EXPECT_EQ(settings.parity, 0);
        EXPECT_EQ(settings.stopBits, 1);
        // The next round opens the same index, which is refused while it is still open.
        EXPECT_EQ(serutilClosePort(4), 1);
    }
    EXPECT_EQ(serutilClosePort(4), 1);   // closed already: still 1 here
}

TEST_F(SerialLine, MovesBytesBothWaysInOrder) {
    qvtest::ComLine line(kCom + 1);
    ASSERT_TRUE(line.ready());
    qvtest::writePortMap("port3 = com" + std::to_string(kCom + 1) + "\n");
    ASSERT_EQ(serutilOpenPort(2, 115200, 1), 1) << serutilGetLastErrorMsg();
    std::string out = pattern(4000, 1), in = pattern(4000, 2);
    // Eight sends of 500 bytes without waiting; the comparison below fails if one overtakes
    // another or loses bytes.
    for (size_t at = 0; at < out.size(); at += 500)
        ASSERT_EQ(serutilSendBuffer(2, out.data() + at, 500, 0), 1) << serutilGetLastErrorMsg();
    EXPECT_EQ(line.receive(out.size(), 5.0), out);
    line.send(in);
    EXPECT_EQ(qvtest::readPort(2, in.size()), in);
    unsigned char byte;
    // Starts at 1, so the 0 below must have been written by the call: an empty read succeeds with
    // no byte.
    int got = 1;
    EXPECT_EQ(serutilReadByte(2, &byte, &got), 1);
    EXPECT_EQ(got, 0);
}

TEST_F(SerialLine, CountsFlushesAndChangesSpeed) {
    qvtest::ComLine line(kCom + 2);
    ASSERT_TRUE(line.ready());
    qvtest::writePortMap("port7 = com" + std::to_string(kCom + 2) + "\n");
    ASSERT_EQ(serutilOpenPort(6, 9600, 1), 1) << serutilGetLastErrorMsg();
    line.send("hello");
    int count = 0;
    // The bytes arrive in their own time, so the count is polled for about a second at most.
    for (int i = 0; i < 500 && count < 5; ++i) {
        ASSERT_EQ(serutilRxCount(6, &count), 1) << serutilGetLastErrorMsg();
        iDelay(0.002);
    }
    EXPECT_EQ(count, 5);
    EXPECT_EQ(qvtest::readPort(6, 2), "he");
    ASSERT_EQ(serutilRxCount(6, &count), 1);
    // Counting takes nothing out of the queue; only the two bytes read are gone from the five.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(serutilRxFlush(6), 1);
    ASSERT_EQ(serutilRxCount(6, &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(qvtest::readPort(6, 1, 0.1), "");

    // A change of speed, and one to the same speed, both flush what the peer sent.
    serialWin32Calls.setCommState = countingSetCommState;
    gStateChanges = 0;
    // The port was opened at 9600, so the first round is a real change and the second repeats the
    // speed. The counter is not reset between them and has to read 1 after both.
    for (unsigned speed : {38400u, 38400u}) {
        SCOPED_TRACE(speed);
        line.send("old");
        // Gives "old" time to arrive. Bytes still on their way at the flush would turn up in the
        // read below.
        iDelay(0.05);
        EXPECT_EQ(serutilSetSpeed(6, speed), 1) << serutilGetLastErrorMsg();
        EXPECT_EQ(gStateChanges, 1);   // the same speed again changes no setting
        EXPECT_EQ(line.settings().speed, speed);
        EXPECT_EQ(qvtest::readPort(6, 1, 0.1), "");
    }
    line.send("new");
    EXPECT_EQ(qvtest::readPort(6, 3), "new");
}

TEST_F(SerialLine, APrecisionSeriesTrackerAnswersAndOpensOverTheLine) {
    qvtest::ComLine line(kCom + 3);
    ASSERT_TRUE(line.ready());
    line.playPrecisionTracker();
    qvtest::writePortMap("port2 = com" + std::to_string(kCom + 3) + "\n");
    ASSERT_EQ(serutilOpenPort(1, 115200, 1), 1) << serutilGetLastErrorMsg();
    ASSERT_EQ(serutilSendBuffer(1, "c", 1, 0), 1);   // no more data records
    iDelay(0.05);
    // Records sent before the stop command took effect are dropped here, so that the next bytes
    // read begin the status record.
    serutilRxFlush(1);
    ASSERT_EQ(serutilSendBuffer(1, "S\r\n", 3, 0), 1);
    std::string status = qvtest::readPort(1, 59, 2.0);   // the status record of station 1
    EXPECT_EQ(status.rfind("21S", 0), 0u) << status;
    EXPECT_EQ(status.substr(status.size() - 2), "\r\n");
    // The tracker layer opens this port itself, and a port still held here would be refused as in
    // use.
    serutilClosePort(1);

    // The whole tracker layer over the same line: detection, then records.
    int handle = QVD_OpenTracker(nullptr, 2, 0, 0);
    ASSERT_GT(handle, 0);
    int records = 0;
    // Polls for up to about four seconds. A poll with nothing new must also return 1, so only
    // newData of the first station counts as a record.
    for (int i = 0; i < 2000 && records < 3; ++i) {
        StationData data[QVD_MAX_STATIONS];
        ASSERT_EQ(QVD_GetTrackingData(handle, data), 1);
        if (data[0].newData) ++records;
        iDelay(0.002);
    }
    EXPECT_EQ(records, 3);
    EXPECT_EQ(QVD_CloseTracker(handle), 1);
}

}  // namespace
