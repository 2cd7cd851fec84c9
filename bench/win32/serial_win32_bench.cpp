// Serial layer on Windows, over a COM port of the wine prefix on a pseudo-terminal (the bridge
// of the linux build): serutilReadByte handing out 4096 buffered bytes against a minimal
// out-of-line getter over the same bytes, and an empty poll of an idle port against one bare
// overlapped read with a zero wait on the same device. Best round of each.
#include "base/serial.h"
#include "base/serial_backend.h"
#include "base/timebase.h"

#include "support/com_line_win32.h"
#include "support/portmap_file.h"
#include "support/prefix_lock_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

constexpr int kCom = 24;
constexpr int kIndex = 0;
constexpr int kBytes = 4096;

double counterSeconds() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Bytes {
    const unsigned char* data;
    int count;
    int position;
};

__attribute__((noinline)) int getByte(Bytes* b, unsigned char* byte, int* got) {
    *got = 0;
    if (!b || !byte || b->position >= b->count) return 0;
    *byte = b->data[b->position++];
    *got = 1;
    return 1;
}

volatile unsigned gSink;

template <typename Round>
double best(int rounds, Round round) {
    double fastest = 1e9;
    for (int r = 0; r < rounds; ++r) {
        double start = counterSeconds();
        round();
        double took = counterSeconds() - start;
        if (took < fastest) fastest = took;
    }
    return fastest;
}

void verdict(const char* what, double ratio, double target) {
    printf("%-48s ratio %5.2f  target <= %.2f  %s\n", what, ratio, target, ratio <= target ? "met" : "MISSED");
}

}  // namespace

// A test program of its own (the test support's main gives it a working folder), run by hand:
// it is no part of the test suite.
TEST(WindowsSerialBenchmark, ReadByteAndEmptyPoll) {
    std::string why = qvtest::ComLine::unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    iInitTime(3);
    qvtest::PrefixLock prefix;
    qvtest::ComLine line(kCom);
    ASSERT_TRUE(line.ready());
    qvtest::writePortMap("port1 = com" + std::to_string(kCom) + "\n");
    ASSERT_EQ(serutilOpenPort(kIndex, 115200, 1), 1) << serutilGetLastErrorMsg();

    SerialPortSlot* slot = serialOpenSlot(kIndex, nullptr, 0);
    unsigned char pattern[kBytes];
    for (int i = 0; i < kBytes; ++i) pattern[i] = static_cast<unsigned char>(i * 7);
    double layer = best(200, [&] {
        memcpy(slot->buffer, pattern, kBytes);
        slot->count = kBytes;
        slot->position = 0;
        unsigned sum = 0;
        unsigned char byte;
        int got;
        for (int i = 0; i < kBytes; ++i) {
            serutilReadByte(kIndex, &byte, &got);
            sum += byte;
        }
        gSink = sum;
    });
    double minimal = best(200, [&] {
        Bytes b{pattern, kBytes, 0};
        unsigned sum = 0;
        unsigned char byte;
        int got;
        for (int i = 0; i < kBytes; ++i) {
            getByte(&b, &byte, &got);
            sum += byte;
        }
        gSink = sum;
    });
    printf("serutilReadByte %.2f ns a byte, minimal getter %.2f ns a byte\n", layer * 1e9 / kBytes, minimal * 1e9 / kBytes);
    verdict("serutilReadByte / minimal getter (4096 bytes)", layer / minimal, 2.0);

    constexpr int kPolls = 2000;
    double poll = best(5, [&] {
        unsigned char byte;
        int got;
        for (int i = 0; i < kPolls; ++i) serutilReadByte(kIndex, &byte, &got);
    });
    serutilClosePort(kIndex);

    char path[32];
    snprintf(path, sizeof path, "\\\\.\\COM%d", kCom);
    HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    COMMTIMEOUTS timeouts = {MAXDWORD, 0, 0, 10, 100};
    SetCommTimeouts(device, &timeouts);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    unsigned char buffer[kBytes];
    // Wine leaves an empty read pending where Windows completes it: the bare form, like the
    // layer, starts a read only when none is in flight, and looks at it with a zero wait.
    OVERLAPPED io = {};
    bool pending = false;
    double bare = best(5, [&] {
        for (int i = 0; i < kPolls; ++i) {
            DWORD done = 0;
            if (!pending) {
                memset(&io, 0, sizeof io);
                ResetEvent(event);
                io.hEvent = event;
                if (ReadFile(device, buffer, kBytes, &done, &io)) continue;
                pending = GetLastError() == ERROR_IO_PENDING;
            }
            if (pending && WaitForSingleObject(event, 0) == WAIT_OBJECT_0)
                pending = !GetOverlappedResult(device, &io, &done, FALSE) && GetLastError() == ERROR_IO_INCOMPLETE;
        }
    });
    if (pending) {
        DWORD done = 0;
        CancelIoEx(device, &io);
        GetOverlappedResult(device, &io, &done, TRUE);
    }
    CloseHandle(event);
    CloseHandle(device);
    printf("empty poll %.2f us, bare overlapped read with a zero wait %.2f us\n", poll * 1e6 / kPolls, bare * 1e6 / kPolls);
    verdict("empty poll / bare overlapped read", poll / bare, 1.5);
}
