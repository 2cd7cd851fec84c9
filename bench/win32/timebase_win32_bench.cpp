// Time base on Windows: iGetTime against a bare performance-counter read, and iDelay(0.005) on
// the precise timer against a spin on the counter for the same 5 ms (wall and processor time).
// Each pair runs side by side in rounds; the best round of each counts.
#include "base/timebase.h"

#include "win32/timebase_win32.h"

#include <stdio.h>

namespace {

// The frequency is queried again on each call, which costs extra time, so this clock is read
// around whole loops and bareRead is the one being measured.
double counterSeconds() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The frequency is fetched once, on the first call. Later calls do one counter read and one
// division, the least work that still yields seconds, which makes this the yardstick for iGetTime.
double bareRead() {
    static double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return static_cast<double>(count.QuadPart) / frequency;
}

// Kernel and user time are added. Each arrives as two 32-bit halves counting 100 ns units, so a
// combined value of 10,000,000 is one second.
double processSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

volatile double gSink;

// Nanoseconds per call of read, over n calls.
template <typename Read>
double nsPerCall(Read read, int n) {
    double start = counterSeconds();
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += read();
    // The volatile store keeps the sum observable, so the calls in the loop cannot be dropped as
    // unused work.
    gSink = sum;
    return (counterSeconds() - start) * 1e9 / n;
}

void spin(double seconds) {
    double start = counterSeconds();
    while (counterSeconds() - start < seconds) {
    }
}

struct Cost {
    double wall, cpu;   // seconds per call
};

template <typename Delay>
Cost delayCost(Delay delay, int n) {
    // One pair of readings spans all n calls. With 100 delays of 5 ms that is about half a second,
    // long enough for the coarse steps of the processor time to matter little.
    double wall = counterSeconds(), cpu = processSeconds();
    for (int i = 0; i < n; ++i) delay();
    return {(counterSeconds() - wall) / n, (processSeconds() - cpu) / n};
}

// A missed target shows only in the printed text; the exit status does not change.
void verdict(const char* what, double ratio, double target) {
    printf("%-44s ratio %5.2f  target <= %.2f  %s\n", what, ratio, target, ratio <= target ? "met" : "MISSED");
}

}  // namespace

int main() {
    iInitTime(3);
    double timeNs = 1e9, bareNs = 1e9;
    for (int round = 0; round < 5; ++round) {
        double t = nsPerCall(iGetTime, 1000000), b = nsPerCall(bareRead, 1000000);
        if (t < timeNs) timeNs = t;
        if (b < bareNs) bareNs = b;
    }
    printf("iGetTime %.1f ns, bare counter read and conversion %.1f ns\n", timeNs, bareNs);
    verdict("iGetTime / bare counter read", timeNs / bareNs, 1.5);

    if (!iTimerStart()) {
        printf("the precise timer does not start here\n");
        return 1;
    }
    // One second per call lies far above the 5 ms being timed, so the first ordinary round
    // replaces these starting values.
    Cost delay = {1.0, 1.0}, spun = {1.0, 1.0};
    for (int round = 0; round < 3; ++round) {
        Cost d = delayCost([] { iDelay(0.005); }, 100);
        Cost s = delayCost([] { spin(0.005); }, 100);
        // The round is chosen by wall time alone and copied whole, so the processor time printed
        // belongs to that same round and is not a separate minimum.
        if (d.wall < delay.wall) delay = d;
        if (s.wall < spun.wall) spun = s;
    }
    iTimerShutdown();
    printf("iDelay(0.005) on the precise timer: wall %.3f ms, processor %.3f ms\n", delay.wall * 1e3, delay.cpu * 1e3);
    printf("spin on the counter for 5 ms:       wall %.3f ms, processor %.3f ms\n", spun.wall * 1e3, spun.cpu * 1e3);
    verdict("iDelay(0.005) wall time / spin", delay.wall / spun.wall, 1.2);
    verdict("iDelay(0.005) processor time / spin", delay.cpu / spun.cpu, 0.25);
    return 0;
}
