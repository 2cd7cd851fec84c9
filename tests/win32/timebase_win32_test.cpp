/*
 * Tests the library clock, its delays and its precise timer against real time. SetUp routes timer
 * creation through countingSetEvent, which hands the system countingTick in place of the library's
 * callback; a tick is counted and then passed on, so the timer works as usual while the tests see
 * how many timers and ticks there were. TearDown stops the timer. The fixture does not reset the
 * counters, so the exact counts expect a test to start with fresh globals.
 */
#include "base/timebase.h"

#include "win32/timebase_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts the multimedia timers made and the ticks they deliver, over the system's own timers.
std::atomic<int> gTimersMade;
std::atomic<int> gTicks;
LPTIMECALLBACK gTickTarget;

void CALLBACK countingTick(UINT id, UINT msg, DWORD_PTR user, DWORD_PTR a, DWORD_PTR b) {
    ++gTicks;
    gTickTarget(id, msg, user, a, b);
}

MMRESULT WINAPI countingSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user,
                                 UINT flags) {
    ++gTimersMade;
    // Stored before the timer exists, because the first tick may arrive on another thread before
    // timeSetEvent returns.
    gTickTarget = callback;
    return timeSetEvent(delay, resolution, countingTick, user, flags);
}

MMRESULT WINAPI failingSetEvent(UINT, UINT, LPTIMECALLBACK, DWORD_PTR, UINT) {
    ++gTimersMade;
    return 0;
}

class WindowsTime : public testing::Test {
protected:
    void SetUp() override { win32TimeHooks.setEvent = countingSetEvent; }
    void TearDown() override { iTimerShutdown(); }
};

TEST_F(WindowsTime, StartsOnTheCounterWithoutThePreciseTimer) {
    EXPECT_EQ(iGetTime(), 0.0);
    EXPECT_EQ(iGetTimeRaw(), 0.0);
    EXPECT_EQ(iInitTime(3), 3);
    EXPECT_EQ(gTimersMade, 0);
    EXPECT_EQ(iTimerRunning(), 0);
    double first = iGetTime();
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 0.5);
    // The second iInitTime asks for mode 1 but answers 3: the first choice stands, and the time
    // source stays the same one.
    auto current = timeSourceHooks.currentTime;
    EXPECT_EQ(iInitTime(1), 3);
    EXPECT_EQ(timeSourceHooks.currentTime, current);
    EXPECT_EQ(gTimersMade, 0);
    EXPECT_GE(iGetTime(), first);
    EXPECT_GT(iGetTimeRaw(), 0.0);   // the counter since the machine started
    EXPECT_EQ(iChangeMode(3), 1);    // already in that mode
}

TEST_F(WindowsTime, OtherModesStartNothing) {
    EXPECT_EQ(iInitTime(7), 7);
    EXPECT_EQ(iGetTime(), 0.0);
    EXPECT_EQ(iInitTime(0), 3);
}

TEST_F(WindowsTime, ChangingModeNeverStepsBack) {
    iInitTime(0);
    // Puts the clock past 1.1 s before the first change, so a mode change that restarted from zero
    // would show as a step back.
    iDelay(1.1);
    double last = iGetTime();
    for (int mode : {1, 3, 1, 3}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(iChangeMode(mode), 1);
        for (int i = 0; i < 50; ++i) {
            double now = iGetTime();
            EXPECT_GE(now, last);
            last = now;
            iDelay(0.001);
        }
        if (mode == 1) {
            EXPECT_LT(iGetTimeRaw(), 1.5);   // the clock's own seconds, no offset
        }
    }
    EXPECT_GE(last, 1.1);
}

TEST_F(WindowsTime, DelaysLastTheirTimeWithAndWithoutThePreciseTimer) {
    iInitTime(3);
    for (bool precise : {false, true}) {
        SCOPED_TRACE(precise ? "precise timer" : "sleep");
        if (precise) {
            ASSERT_EQ(iTimerStart(), 1);
        }
        // Zero, negative and not-a-number delays must return at once; NaN catches a wait loop
        // whose end condition would never turn true.
        for (double t : {0.0, -1.0, std::nan("")}) {
            auto start = Clock::now();
            iDelay(t);
            iTimerWait(t);
            EXPECT_LT(secondsSince(start), 0.001) << t;
        }
        for (double t : {0.0005, 0.003}) {
            double start = iGetTime();
            iDelay(t);
            EXPECT_GE(iGetTime() - start, t);
        }
    }
}

TEST_F(WindowsTime, MillisecondClockDelaysRoundToWholeMilliseconds) {
    EXPECT_EQ(iInitTime(1), 1);
    double first = iGetTime();
    EXPECT_LT(first, 1.0);
    EXPECT_NEAR(iGetTimeRaw(), first, 0.01);
    auto start = Clock::now();
    iDelay(0.0004);   // rounds to no sleep at all
    EXPECT_LT(secondsSince(start), 0.0005);
    start = Clock::now();
    iDelay(0.02);
    EXPECT_GE(secondsSince(start), 0.019);
}

__time64_t gFixedTime;
__time64_t fixedNow() { return gFixedTime; }

TEST_F(WindowsTime, DateTimeFollowsTheRuntimesText) {
    tm local = {};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 7;
    // -1 lets the runtime decide whether daylight saving time applies, so the text shows 09:05:07
    // in the machine's own zone.
    local.tm_isdst = -1;
    gFixedTime = _mktime64(&local);
    win32TimeHooks.now = fixedNow;
    std::string runtime = _ctime64(&gFixedTime);   // "Wed Mar 04 09:05:07 2026\n"
    // The runtime's text ends in a newline, which iDateTime must not return.
    runtime.pop_back();
    std::string safe = runtime;
    // Spaces and colons are replaced, giving Wed_Mar_04_09-05-07_2026.
    for (char& c : safe) c = c == ' ' ? '_' : c == ':' ? '-' : c;
    struct Case {
        int full, fileNameSafe;
        std::string expected;
    };
    const Case cases[] = {{1, 0, runtime}, {1, 1, safe}, {0, 0, "09:05:07"}, {0, 1, "09-05-07"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        char text[35];
        EXPECT_EQ(iDateTime(text, c.full, c.fileNameSafe), static_cast<int>(c.expected.size()));
        EXPECT_EQ(text, c.expected);
    }
    gFixedTime = -1;   // a time the runtime cannot show
    // Starts non-empty, so the check sees that a failed call clears the text.
    char text[35] = "x";
    EXPECT_EQ(iDateTime(text, 1, 0), 0);
    EXPECT_STREQ(text, "");
}

// Waits of 10 ms, each checked against its own deadline on library time.
int earlyWaits(int count, double seconds, double* worstLate) {
    int early = 0;
    for (int i = 0; i < count; ++i) {
        double start = iGetTime();
        iTimerWait(seconds);
        double took = iGetTime() - start;
        // A wait may end up to 0.2 ms short before it counts as early: a 10 ms wait that took 9.9
        // ms passes, one of 9.7 ms is counted.
        if (took < seconds - 0.0002) ++early;
        // Keeps the greatest overshoot; the caller sets the start value and may carry it across
        // calls.
        if (took - seconds > *worstLate) *worstLate = took - seconds;
    }
    return early;
}

TEST_F(WindowsTime, TimerWaitsNeverEndBeforeTheirDeadline) {
    iInitTime(3);
    ASSERT_EQ(iTimerStart(), 1);
    // A second start finds the timer running: it still returns 1, but no second timer is made.
    EXPECT_EQ(iTimerStart(), 1);
    EXPECT_EQ(gTimersMade, 1);
    EXPECT_EQ(iTimerRunning(), 1);
    double late = 0.0;
    EXPECT_EQ(earlyWaits(200, 0.01, &late), 0);
    EXPECT_LT(late, 0.5);

    // A second waiter with deadlines of its own, in between.
    double otherLate = 0.0;
    // 280 waits of 7 ms last about 1.96 s against 2 s for the 200 of 10 ms, so the two threads
    // overlap nearly throughout.
    auto other = std::async(std::launch::async, [&] { return earlyWaits(280, 0.007, &otherLate); });
    EXPECT_EQ(earlyWaits(200, 0.01, &late), 0);
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(other.get(), 0);
    EXPECT_LT(late, 0.5);
    EXPECT_LT(otherLate, 0.5);
    EXPECT_GT(gTicks, 100);
}

TEST_F(WindowsTime, ATimerThatCannotBeMadeLeavesDelaysWorking) {
    win32TimeHooks.setEvent = failingSetEvent;
    iInitTime(3);
    EXPECT_EQ(iTimerStart(), 0);
    EXPECT_EQ(iTimerRunning(), 0);
    double start = iGetTime();
    iDelay(0.02);
    EXPECT_GE(iGetTime() - start, 0.02);
    start = iGetTime();
    iTimerWait(0.01);
    double took = iGetTime() - start;
    EXPECT_GE(took, 0.01 - 0.0002);
    EXPECT_LT(took, 0.5);
    win32TimeHooks.setEvent = countingSetEvent;
    EXPECT_EQ(iTimerStart(), 1);   // tried again, and made this time
}

TEST_F(WindowsTime, ShutdownLetsWaitersReturnAndStopsTheTicks) {
    iInitTime(3);
    ASSERT_EQ(iTimerStart(), 1);
    double start = iGetTime();
    auto waiter = std::async(std::launch::async, [] {
        iTimerWait(0.3);
        return iGetTime();
    });
    // Gives the waiter time to enter its wait, so the shutdown meets it well before the 0.3 s are
    // over.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(iTimerShutdown(), 1);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    // Shutdown must not cut the wait short; the waiter still returns only at its own deadline.
    EXPECT_GE(waiter.get() - start, 0.3 - 0.0002);
    EXPECT_EQ(iTimerRunning(), 0);
    // Read after the shutdown; an unchanged count 30 ms later shows that no timer still calls
    // back.
    int ticks = gTicks;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(gTicks, ticks);
    start = iGetTime();
    iDelay(0.01);   // sleeps and spins now
    EXPECT_GE(iGetTime() - start, 0.01);

    EXPECT_EQ(iTimerStart(), 1);   // and it starts again
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GT(gTicks, ticks);
    iCloseTime();
    EXPECT_EQ(iTimerRunning(), 0);
}

}  // namespace
