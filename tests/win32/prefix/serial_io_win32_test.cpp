// The Windows serial layer where wine's COM ports cannot show what Windows does: reads that
// complete at once, writes that stay pending, the modem lines (through the Win32 call table);
// and its failures, one table of calls against results and texts.
#include "base/serial.h"
#include "base/timebase.h"
#include "win32/serial_win32.h"

#include "support/com_line_win32.h"
#include "support/modem_lines_win32.h"
#include "support/portmap_file.h"
#include "support/prefix_lock_win32.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

constexpr LONG_PTR kStatusPending = 0x103;
constexpr LONG_PTR kStatusCancelled = static_cast<LONG_PTR>(0xC0000120u);

void complete(LPOVERLAPPED io, DWORD bytes) {
    io->InternalHigh = bytes;
    io->Internal = 0;
    SetEvent(io->hEvent);
}

// The I/O the fakes below left in flight.
struct InFlight {
    HANDLE device = nullptr;
    LPOVERLAPPED io = nullptr;
    const void* data = nullptr;   // what a write was given
    DWORD length = 0;
    void* readInto = nullptr;
};
InFlight gRead, gWrite;
std::string gStaleBytes;   // what a pending read brings in when it is cancelled
std::atomic<int> gCancels;

BOOL WINAPI readAtOnce(HANDLE, LPVOID, DWORD, LPDWORD done, LPOVERLAPPED io) {
    *done = 0;
    io->Internal = io->InternalHigh = 0;
    return TRUE;
}

BOOL WINAPI readPending(HANDLE device, LPVOID buffer, DWORD, LPDWORD, LPOVERLAPPED io) {
    gRead = {device, io, nullptr, 0, buffer};
    io->Internal = kStatusPending;
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL WINAPI writePending(HANDLE device, LPCVOID data, DWORD length, LPDWORD, LPOVERLAPPED io) {
    gWrite = {device, io, data, length, nullptr};
    io->Internal = kStatusPending;
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

// A cancel that comes too late for a read: it completes with the stale bytes.
BOOL WINAPI cancel(HANDLE, LPOVERLAPPED io) {
    ++gCancels;
    if (io == gRead.io && !gStaleBytes.empty()) {
        memcpy(gRead.readInto, gStaleBytes.data(), gStaleBytes.size());
        complete(io, static_cast<DWORD>(gStaleBytes.size()));
        return TRUE;
    }
    if (io->Internal != kStatusPending) return FALSE;
    io->InternalHigh = 0;
    io->Internal = kStatusCancelled;
    SetEvent(io->hEvent);
    return TRUE;
}

// The system finishing the write in flight after ms: it reads the caller's bytes only now.
std::thread finishWriteLater(int ms) {
    return std::thread([ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        OVERLAPPED mine = {};
        mine.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD done = 0;
        if (!WriteFile(gWrite.device, gWrite.data, gWrite.length, &done, &mine)) GetOverlappedResult(gWrite.device, &mine, &done, TRUE);
        CloseHandle(mine.hEvent);
        complete(gWrite.io, done);
    });
}

// The lowest free handle value: a handle that leaks takes it.
HANDLE freeHandleSlot() {
    HANDLE probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(probe);
    return probe;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}


class SerialIo : public testing::Test {
protected:
    qvtest::PrefixLock prefix_;   // first made, last gone
    static constexpr int kCom = 31;
    static constexpr int kIndex = 4;   // port 5, mapped to the bridge's COM port

    void SetUp() override {
        std::string why = qvtest::ComLine::unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        qvtest::unsetEnv("QV_NOLOG");
        iInitTime(3);
        gRead = gWrite = InFlight{};
        gStaleBytes.clear();
        gCancels = 0;
        line_ = std::make_unique<qvtest::ComLine>(kCom);
        ASSERT_TRUE(line_->ready());
        qvtest::writePortMap("port5 = com" + std::to_string(kCom) + "\n");
        ASSERT_EQ(serutilOpenPort(kIndex, 115200, 1), 1) << serutilGetLastErrorMsg();
    }
    void TearDown() override {
        serialWin32Calls = serialWin32Defaults;
        for (int i = 0; i < SERUTIL_PORT_COUNT; ++i) serutilClosePort(i);
        line_.reset();
    }
    std::unique_ptr<qvtest::ComLine> line_;
};

// Each poll costs a few trips to the wine server, so 10,000 of them stand for the many more a
// port makes in a session.
TEST_F(SerialIo, EmptyPollsThatCompleteAtOnceLeaveNoHandleBehind) {
    serialWin32Calls.readFile = readAtOnce;
    unsigned char byte;
    int got = 0;
    ASSERT_EQ(serutilReadByte(kIndex, &byte, &got), 1);
    HANDLE before = freeHandleSlot();
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(serutilReadByte(kIndex, &byte, &got), 1);
        ASSERT_EQ(got, 0);
    }
    EXPECT_EQ(freeHandleSlot(), before);
}

TEST_F(SerialIo, ASendWithoutWaitPutsTheCallersBytesOnTheLineAsTheyWere) {
    serialWin32Calls.writeFile = writePending;
    serialWin32Calls.cancelIo = cancel;
    char bytes[] = "ORIGINAL";
    ASSERT_EQ(serutilSendBuffer(kIndex, bytes, 8, 0), 1);
    memset(bytes, 'X', 8);   // the caller's buffer is its own again at once
    std::thread system = finishWriteLater(50);
    EXPECT_EQ(line_->receive(8, 2.0), "ORIGINAL");
    system.join();

    // The next send waits for the one in flight, so the line keeps their order.
    ASSERT_EQ(serutilSendBuffer(kIndex, "first", 5, 0), 1);
    std::thread late = finishWriteLater(100);
    serialWin32Calls.writeFile = serialWin32Defaults.writeFile;
    ASSERT_EQ(serutilSendBuffer(kIndex, "second", 6, 0), 1);
    late.join();
    EXPECT_EQ(line_->receive(11, 2.0), "firstsecond");
    EXPECT_EQ(gCancels, 0);
}

TEST_F(SerialIo, ASendWithWaitLastsUpToItsWriteTimeOut) {
    serialWin32Calls.writeFile = writePending;
    serialWin32Calls.cancelIo = cancel;
    std::string hundred(100, 'w');   // 10 ms a byte and 100 ms: 1.1 s
    std::thread system = finishWriteLater(300);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(serutilSendBuffer(kIndex, hundred.data(), 100, 1), 1) << serutilGetLastErrorMsg();
    EXPECT_GE(secondsSince(start), 0.29);
    system.join();
    EXPECT_EQ(line_->receive(100, 2.0), hundred);

    start = std::chrono::steady_clock::now();   // this one never finishes
    EXPECT_EQ(serutilSendBuffer(kIndex, hundred.data(), 100, 1), 0);
    double took = secondsSince(start);
    EXPECT_GE(took, 1.05);
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(gCancels, 1);
    std::string text = serutilGetLastErrorMsg();
    EXPECT_EQ(text.rfind("Write failed on \\\\.\\COM31 (", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 2), ")\n");
}

TEST_F(SerialIo, AFlushWhileAReadIsInFlightHandsOutNothingItFlushed) {
    serialWin32Calls.readFile = readPending;
    serialWin32Calls.cancelIo = cancel;
    gStaleBytes = "STALE";
    unsigned char byte;
    int got = 1;
    ASSERT_EQ(serutilReadByte(kIndex, &byte, &got), 1);
    EXPECT_EQ(got, 0);
    ASSERT_NE(gRead.io, nullptr);
    EXPECT_EQ(serutilRxFlush(kIndex), 1);
    EXPECT_EQ(gCancels, 1);
    serialWin32Calls = serialWin32Defaults;
    EXPECT_EQ(qvtest::readPort(kIndex, 1, 0.1), "");
    line_->send("fresh");
    EXPECT_EQ(qvtest::readPort(kIndex, 5, 1.0), "fresh");
}

TEST_F(SerialIo, ModemLinesReachTheFarSideAndReportTheirFailures) {
    qvtest::ModemLines modem;
    std::vector<std::string> heard;
    modem.listener = [&](const qvtest::ModemChange& c) { heard.push_back(c.line + (c.on ? "+" : "-")); };
    EXPECT_EQ(serutilSetRTSState(kIndex, 0), 1);
    EXPECT_EQ(serutilSetDTRState(kIndex, 1), 1);
    EXPECT_EQ(serutilSetRTSState(kIndex, 1), 1);
    EXPECT_EQ(heard, (std::vector<std::string>{"RTS-", "DTR+", "RTS+"}));
    ASSERT_EQ(modem.changes.size(), 3u);
    EXPECT_LE(modem.changes[0].time, modem.changes[2].time);

    // The far side of the line is handed each change with its time.
    line_->forwardModemLines(modem);
    auto clock = timeSourceHooks.currentTime;
    timeSourceHooks.currentTime = [] { return 12.5; };
    EXPECT_EQ(serutilSetDTRState(kIndex, 0), 1);
    timeSourceHooks.currentTime = [] { return 12.75; };
    EXPECT_EQ(serutilSetRTSState(kIndex, 0), 1);
    timeSourceHooks.currentTime = clock;
    EXPECT_EQ(line_->modemLinesSeen(), "DTR=0@12.5000 RTS=0@12.7500");
    modem.listener = nullptr;

    struct Input {
        const char* name;
        int (*get)(int, int*);
        bool cts, dsr, dcd;
    };
    const Input inputs[] = {{"CTS", serutilGetCTSState, true, false, false},
                            {"DSR", serutilGetDSRState, false, true, false},
                            {"DCD", serutilGetDCDState, false, false, true}};
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.name);
        int state = -1;
        modem.setInputs(in.cts, in.dsr, in.dcd);
        EXPECT_EQ(in.get(kIndex, &state), 1);
        EXPECT_EQ(state, 1);
        modem.setInputs(!in.cts, !in.dsr, !in.dcd);
        EXPECT_EQ(in.get(kIndex, &state), 1);
        EXPECT_EQ(state, 0);
        modem.failStatus(ERROR_INVALID_HANDLE);
        EXPECT_EQ(in.get(kIndex, &state), 0);
        EXPECT_EQ(std::string(serutilGetLastErrorMsg()).rfind(std::string("Error getting ") + in.name + " for \\\\.\\COM31 (", 0), 0u)
            << serutilGetLastErrorMsg();
        modem.failStatus(0);
    }
    modem.failEscape(ERROR_INVALID_HANDLE);
    EXPECT_EQ(serutilSetDTRState(kIndex, 0), 0);
    EXPECT_EQ(std::string(serutilGetLastErrorMsg()).rfind("Error setting DTR for \\\\.\\COM31 (", 0), 0u);
}

// What a call on a port that is not open gives, and the text it leaves.
struct ClosedCall {
    const char* name;
    std::function<int(int)> call;
    int result;
    const char* text;   // with %d for the port number; null: the text is left alone
};

TEST_F(SerialIo, FailuresGiveTheirResultsAndTexts) {
    // A second open of the port.
    EXPECT_EQ(serutilOpenPort(kIndex, 115200, 1), 0);
    EXPECT_STREQ(serutilGetLastErrorMsg(), "COM5 already in use\n");

    unsigned char byte;
    int value = 0;
    SerialCommSettings settings;
    const ClosedCall calls[] = {
        {"SetSpeed", [](int i) { return serutilSetSpeed(i, 9600); }, 0, "serutilSetSpeed: COM%d is not open\n"},
        {"RxCount", [&](int i) { return serutilRxCount(i, &value); }, 0, "serutilRxCount: COM%d is not open\n"},
        {"RxFlush", serutilRxFlush, 0, "serutilRxFlush: COM%d is not open\n"},
        {"SendBuffer", [](int i) { return serutilSendBuffer(i, "x", 1, 0); }, 0, "serutilSendBuffer: COM%d is not open\n"},
        {"SetRTSState", [](int i) { return serutilSetRTSState(i, 1); }, 0, "_setSigState: COM%d is not open\n"},
        {"SetDTRState", [](int i) { return serutilSetDTRState(i, 1); }, 0, "_setSigState: COM%d is not open\n"},
        {"GetCTSState", [&](int i) { return serutilGetCTSState(i, &value); }, 0, "_getSigState: COM%d is not open\n"},
        {"GetDSRState", [&](int i) { return serutilGetDSRState(i, &value); }, 0, "_getSigState: COM%d is not open\n"},
        {"GetDCDState", [&](int i) { return serutilGetDCDState(i, &value); }, 0, "_getSigState: COM%d is not open\n"},
        {"GetCommState", [&](int i) { return serutilGetCommState(i, &settings); }, 0,
         "serutilGetCommState: COM%d is not open\n"},
        {"ReadByte", [&](int i) { return serutilReadByte(i, &byte, &value); }, 0, nullptr},
        {"ClosePort", serutilClosePort, 1, nullptr},
    };
    for (const ClosedCall& c : calls) {
        SCOPED_TRACE(c.name);
        strcpy(serutilErrorMsg, "untouched");
        EXPECT_EQ(c.call(11), c.result);
        char expected[100];
        snprintf(expected, sizeof expected, c.text ? c.text : "untouched", 12);
        EXPECT_STREQ(serutilGetLastErrorMsg(), expected);
    }
    EXPECT_EQ(serutilClosePort(32), 0);

    // Sockets in the port map fail without touching a device; so does an index past the table.
    static std::atomic<int> opens;
    opens = 0;
    serialWin32Calls.createFile = [](LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                     DWORD disposition, DWORD flags, HANDLE templateFile) -> HANDLE {
        ++opens;
        return CreateFileA(name, access, share, security, disposition, flags, templateFile);
    };
    qvtest::writePortMap("port3 = 10.0.0.2:5000\nport4 = 5001\nport6 = com29\n");
    EXPECT_EQ(serutilOpenPort(2, 115200, 1), 0);
    EXPECT_EQ(serutilOpenPort(3, 115200, 1), 0);
    EXPECT_EQ(serutilOpenPort(32, 115200, 1), 0);
    EXPECT_EQ(opens, 0);

    // A device that is not there.
    EXPECT_EQ(serutilOpenPort(5, 115200, 1), 0);
    EXPECT_EQ(opens, 1);
    std::string text = serutilGetLastErrorMsg();
    EXPECT_EQ(text.rfind("Failed to open \\\\.\\COM29 (", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 2), ")\n");
}

std::atomic<double> gDelayed;
void countingDelay(double seconds) { gDelayed = gDelayed + seconds; }

TEST_F(SerialIo, BluetoothPortsAreTriedFourTimesAndTakeTheirTimeToClose) {
    qvtest::writePortMap("port9 = com9:bluetooth\nport5 = com31:bluetooth\n");
    auto delay = timeSourceHooks.delay;
    timeSourceHooks.delay = countingDelay;
    gDelayed = 0.0;
    EXPECT_EQ(serutilOpenPort(8, 115200, 1), 0);
    timeSourceHooks.delay = delay;
    EXPECT_GE(gDelayed, 1.5);
    EXPECT_LE(gDelayed, 2.0);
    std::string log = qvtest::readFile("qvtrak.log");
    size_t tries = 0;
    for (size_t at = 0; (at = log.find("  Bluetooth: Trying to open port 9 (\\\\.\\COM9)", at)) != std::string::npos; ++at) ++tries;
    EXPECT_EQ(tries, 4u);

    // The port of the fixture, opened again as a Bluetooth port, keeps that kind and closes slowly.
    ASSERT_EQ(serutilClosePort(kIndex), 1);
    ASSERT_EQ(serutilOpenPort(kIndex, 115200, 1), 1) << serutilGetLastErrorMsg();
    EXPECT_EQ(serutilGetType(kIndex, 0), SERUTIL_KIND_BLUETOOTH);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(serutilClosePort(kIndex), 1);
    EXPECT_GE(secondsSince(start), 0.49);
}

}  // namespace
