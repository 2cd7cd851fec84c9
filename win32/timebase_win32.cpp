// Windows time sources until the precise timer lands: the system time for library time (counted
// from the whole second at which the base started, as on Linux), a sleep-then-spin delay on the
// performance counter, and synchronous thread shims.
#include "base/timebase.h"

#include "base/text.h"

#include <stdint.h>
#include <windows.h>

namespace {

struct TimeBaseState {
    int started;
    uint64_t baseSecond;   // in 100 ns units since 1601, whole seconds
};

TimeBaseState gTime = {0, 0};
int gThreadHandle;

uint64_t systemTime100ns() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

double wallClockTime() {
    return static_cast<double>(systemTime100ns() - gTime.baseSecond) / 1e7;
}

double counterTime() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void sleepThenSpin(double seconds) {
    if (!(seconds > 0.0)) return;
    double start = counterTime();
    if (seconds >= 0.002) Sleep(static_cast<DWORD>((seconds - 0.001) * 1000.0));
    while (counterTime() - start < seconds) {
    }
}

}  // namespace

extern "C" {

int iInitTime(int) {
    if (gTime.started) return 3;
    uint64_t now = systemTime100ns();
    gTime.baseSecond = now - now % 10000000u;
    gTime.started = 1;
    timeSourceHooks.currentTime = wallClockTime;
    timeSourceHooks.rawTime = wallClockTime;
    timeSourceHooks.delay = sleepThenSpin;
    return 3;
}

void iCloseTime(void) { gTime.started = 0; }

int iDateTime(char text[], int, int) {
    static const char kText[] = "time/date not supported on this OS";
    textCopy(text, sizeof kText, kText);
    return static_cast<int>(sizeof kText) - 1;
}

void* threadCreate(ThreadWorker worker, void* argument) {
    if (worker) worker(argument);
    return &gThreadHandle;
}

int threadWait(void*, int) { return 1; }

void threadStop(void*) {}

}  // extern "C"
