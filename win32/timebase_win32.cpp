// Windows time sources: library time from the performance counter, counted from the whole
// wall-clock second at which the base started, and a delay that sleeps whole milliseconds and
// spins the rest. Threads are not started in this build: the shims report failure.
#include "base/timebase.h"

#include "base/text.h"

#include <stdint.h>
#include <windows.h>

namespace {

struct TimeBaseState {
    int started;
    int mode;
    LARGE_INTEGER frequency;
    LARGE_INTEGER origin;       // counter reading at the start
    double startFraction;       // part of the wall-clock second already gone at the start
};

TimeBaseState gTime;

double counterTime() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return gTime.startFraction + static_cast<double>(now.QuadPart - gTime.origin.QuadPart) /
                                     static_cast<double>(gTime.frequency.QuadPart);
}

void sleepThenSpin(double seconds) {
    if (!(seconds > 0.0)) return;
    double end = counterTime() + seconds;
    double ms = seconds * 1000.0;
    if (ms > 4.0e9) ms = 4.0e9;
    if (ms >= 2.0) Sleep(static_cast<DWORD>(ms) - 1);
    while (counterTime() < end) {
    }
}

}  // namespace

extern "C" {

int iInitTime(int) {
    if (gTime.started) return gTime.mode;
    QueryPerformanceFrequency(&gTime.frequency);
    QueryPerformanceCounter(&gTime.origin);
    FILETIME wall;
    GetSystemTimeAsFileTime(&wall);
    uint64_t ticks = (static_cast<uint64_t>(wall.dwHighDateTime) << 32) | wall.dwLowDateTime;
    gTime.startFraction = static_cast<double>(ticks % 10000000u) / 1.0e7;   // 100 ns ticks
    gTime.started = 1;
    gTime.mode = 3;
    timeSourceHooks.currentTime = counterTime;
    timeSourceHooks.rawTime = counterTime;
    timeSourceHooks.delay = sleepThenSpin;
    return gTime.mode;
}

void iCloseTime(void) { gTime.started = 0; }

int iDateTime(char text[], int, int) {
    static const char kText[] = "time/date not supported on this OS";
    textCopy(text, sizeof kText, kText);
    return static_cast<int>(sizeof kText) - 1;
}

void* threadCreate(ThreadWorker, void*) { return nullptr; }

int threadWait(void*, int) { return 0; }

void threadStop(void*) {}

}  // extern "C"
