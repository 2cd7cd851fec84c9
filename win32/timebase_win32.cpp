// Windows time base: the performance counter for library time (mode 3), or the runtime's
// millisecond clock when there is none (mode 1), each shifted by the offset that keeps library
// time running on across a change of mode; the precise delay, which waits on the precise timer
// while it runs and then spins on the counter; and the runtime's date-and-time text.
#include "base/timebase.h"

#include "base/text.h"
#include "win32/timebase_win32.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timeb.h>

namespace {

constexpr int kModeClock = 1;
constexpr int kModeCounter = 3;
// Longest single sleep of a delay; a longer one sleeps again (the spin sees to the rest).
constexpr double kLongestSleepMs = 2.0e9;
constexpr __time64_t kLatestTime = 32535215999;   // 3000-12-31 23:59:59

struct TimeBaseState {
    int started;
    int mode;
    int64_t counterStart;
    double counterFrequency;
    double counterOffset;    // added to the counter source
    int64_t clockBaseSecond;
    double clockOffset;      // added to the millisecond-clock source
};

TimeBaseState gTime = {0, 0, 0, 1.0, 0.0, 0, 0.0};

__time64_t systemNow() { return _time64(nullptr); }

int64_t counterNow() {
    LARGE_INTEGER count;
    return QueryPerformanceCounter(&count) ? count.QuadPart : -1;
}

double counterTime() {
    int64_t count = counterNow();
    if (count < 0) return 0.0;
    return static_cast<double>(count - gTime.counterStart) / gTime.counterFrequency + gTime.counterOffset;
}

double counterRawTime() {
    int64_t count = counterNow();
    return count < 0 ? 0.0 : static_cast<double>(count) / gTime.counterFrequency;
}

// Whole seconds and milliseconds in single precision, as the clock has always been read.
double clockRawTime() {
    __timeb64 now;
    _ftime64(&now);
    float seconds = static_cast<float>(now.time - gTime.clockBaseSecond);
    return static_cast<double>(seconds + static_cast<float>(now.millitm) / 1000.0f);
}

double clockTime() { return clockRawTime() + gTime.clockOffset; }

// Seconds on the counter, never shifted: the spin of a delay reads this, so a test clock
// installed in the hooks cannot hold a delay up.
double spinClock() {
    int64_t count = counterNow();
    return count < 0 ? 0.0 : static_cast<double>(count) / gTime.counterFrequency;
}

void sleepMs(double ms) {
    while (ms >= 1.0) {
        double step = ms < kLongestSleepMs ? ms : kLongestSleepMs;
        Sleep(static_cast<DWORD>(step));
        ms -= static_cast<double>(static_cast<DWORD>(step));
    }
}

void preciseDelay(double seconds) {
    if (!(seconds > 0.0)) return;
    double start = spinClock();
    if (iTimerRunning())
        iTimerWait(seconds);
    else
        sleepMs(seconds * 1000.0);
    while (spinClock() - start < seconds) {
    }
}

void sleepDelay(double seconds) {
    if (!(seconds > 0.0)) return;
    sleepMs(seconds * 1000.0 + 0.5);
}

int install(const TimeSourceHooks& sources, int mode) {
    timeSourceHooks = sources;
    gTime.started = 1;
    return gTime.mode = mode;
}

// Starts the time base in the given mode; offset is where library time carries on from.
int startTime(int mode, double offset) {
    if (mode == 0 || mode == kModeCounter) {
        LARGE_INTEGER frequency, count;
        if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0 &&
            QueryPerformanceCounter(&count)) {
            gTime.counterFrequency = static_cast<double>(frequency.QuadPart);
            gTime.counterStart = count.QuadPart;
            gTime.counterOffset = offset;
            return install({counterTime, counterRawTime, preciseDelay}, kModeCounter);
        }
        mode = kModeClock;
    }
    if (mode == kModeClock) {
        _putenv("TZ=PST8PDT");
        _tzset();
        __timeb64 now;
        _ftime64(&now);
        gTime.clockBaseSecond = now.time;
        gTime.clockOffset = offset;
        return install({clockTime, clockRawTime, sleepDelay}, kModeClock);
    }
    return gTime.mode = mode;
}

}  // namespace

extern "C" {

Win32TimeHooks win32TimeHooks = {timeSetEvent, timeKillEvent, systemNow};

int iInitTime(int mode) {
    if (gTime.started) return gTime.mode;
    return startTime(mode, 0.0);
}

int iChangeMode(int mode) {
    if (mode == gTime.mode) return 1;
    gTime.started = 0;
    return startTime(mode, iGetTime()) == mode ? 1 : 0;
}

void iCloseTime(void) {
    iTimerShutdown();
    gTime.started = 0;
}

int iDateTime(char text[], int full, int fileNameSafe) {
    constexpr size_t kTextSize = 35;   // what every caller holds
    if (!text) return 0;
    __time64_t now = win32TimeHooks.now();
    char stamp[64] = "";
    // The runtime shows 1970 to 3000 only; it is not asked about other times.
    if (now >= 0 && now <= kLatestTime && _ctime64_s(stamp, sizeof stamp, &now) != 0) stamp[0] = '\0';
    // "Www Mmm dd hh:mm:ss yyyy\n"; the short form is its hh:mm:ss.
    const char* part = stamp;
    if (!full) {
        if (strlen(stamp) < 19) stamp[0] = '\0';
        else stamp[19] = '\0';
        part = stamp[0] ? stamp + 11 : stamp;
    }
    textCopy(text, kTextSize, part);
    text[strcspn(text, "\r\n")] = '\0';
    if (fileNameSafe)
        for (char* c = text; *c; ++c) {
            if (*c == ' ') *c = '_';
            if (*c == ':') *c = '-';
        }
    return static_cast<int>(strlen(text));
}

}  // extern "C"
