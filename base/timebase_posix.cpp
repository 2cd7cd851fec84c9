// Linux time sources: the wall clock for library time, a monotonic clock for the spin of the
// delay (so that setting the clock back cannot stretch a delay), and synchronous thread shims.
#include "base/timebase.h"

#include "base/text.h"

#include <math.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {

struct TimeBaseState {
    int started;
    int mode;
    uint64_t baseSecond;
    struct timeval last;
};

TimeBaseState gTime = {0, 0, 0, {0, 0}};
int gThreadHandle;   // its address is the handle of every finished worker

// Each reader keeps its own reading: threads read the clock at the same time.
double wallClockTime() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    uint64_t seconds = static_cast<uint64_t>(now.tv_sec) - gTime.baseSecond;
    return static_cast<double>(seconds) + static_cast<double>(now.tv_usec) / 1000000.0;
}

double monotonicTime() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void sleepThenSpin(double seconds) {
    if (!(seconds > 0.0)) return;
    double start = monotonicTime();
    double micro = seconds * 1000000.0;
    if (micro > 4.0e15) micro = 4.0e15;   // keeps the conversion defined for absurd requests
    uint64_t us = static_cast<uint64_t>(micro);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(us / 1000000u);
    ts.tv_nsec = static_cast<long>((us % 1000000u) * 1000u);
    while (nanosleep(&ts, &ts) != 0) {
    }
    while (monotonicTime() - start < seconds) {
    }
}

}  // namespace

extern "C" {

int iInitTime(int) {
    if (gTime.started) return gTime.mode;
    gettimeofday(&gTime.last, nullptr);
    gTime.baseSecond = static_cast<uint64_t>(gTime.last.tv_sec);
    gTime.started = 1;
    gTime.mode = 3;
    timeSourceHooks.currentTime = wallClockTime;
    timeSourceHooks.rawTime = wallClockTime;
    timeSourceHooks.delay = sleepThenSpin;
    return gTime.mode;
}

void iCloseTime(void) { gTime.started = 0; }

int iChangeMode(int) { return 1; }

int iDateTime(char text[], int, int) {
    static const char kText[] = "time/date not supported on this OS";
    textCopy(text, sizeof kText, kText);
    return static_cast<int>(sizeof kText) - 1;
}

unsigned int Sleep(unsigned int milliseconds) {
    return sleep(static_cast<unsigned int>(floor(milliseconds / 1000.0)));
}

void* threadCreate(ThreadWorker worker, void* argument) {
    if (worker) worker(argument);
    return &gThreadHandle;
}

int threadWait(void*, int) { return 1; }

void threadStop(void*) {}

}  // extern "C"
