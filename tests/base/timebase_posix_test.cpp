/*
 * Checks the time base, the delays and the thread calls against a steady clock. The time base is
 * state shared by the whole process, so the TimeBase tests depend on running in the order written:
 * the first needs it not yet started, and later ones may inherit a base already set.
 */
#include "base/timebase.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(TimeBase, ReadsZeroAndDoesNotDelayBeforeStart) {
    EXPECT_EQ(iGetTime(), 0.0);
    EXPECT_EQ(iGetTimeRaw(), 0.0);
    auto start = Clock::now();
    // Half a second is requested, so returning in under a quarter shows that no wait took place.
    iDelay(0.5);
    EXPECT_LT(secondsSince(start), 0.25);
}

TEST(TimeBase, StartsOnceAtTheCurrentWholeSecond) {
    EXPECT_EQ(iInitTime(0), 3);
    double first = iGetTime();
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 1.0);
    iDelay(0.2);
    EXPECT_EQ(iInitTime(3), 3);
    double later = iGetTime();
    // If first is 0.9, later is about 1.1; a base moved to the new second would give about 0.1.
    EXPECT_GE(later, first + 0.2);   // the base did not move to the new second
    EXPECT_NEAR(iGetTimeRaw(), later, 0.05);
}

TEST(TimeBase, CloseLetsTheNextStartFixANewBase) {
    iInitTime(3);
    iDelay(1.05);
    EXPECT_GE(iGetTime(), 1.0);
    iCloseTime();
    EXPECT_GE(iGetTime(), 1.0);      // sources keep running on the old base
    EXPECT_EQ(iInitTime(3), 3);
    EXPECT_LT(iGetTime(), 1.0);
}

TEST(TimeBase, DelayLastsAtLeastItsTime) {
    // Needed before timing the delays, since iDelay returns at once while the time base is not
    // started.
    iInitTime(3);
    for (double t : {0.0, -1.0}) {
        auto start = Clock::now();
        iDelay(t);
        EXPECT_LT(secondsSince(start), 0.05) << t;
    }
    auto start = Clock::now();
    iDelay(0.001);
    EXPECT_GE(secondsSince(start), 0.001);
}

TEST(TimeBase, SleepSleepsWholeSeconds) {
    auto start = Clock::now();
    // Milliseconds are cut down to whole seconds: 999 sleeps for none and 1500 for one.
    Sleep(999);
    EXPECT_LT(secondsSince(start), 0.5);
    start = Clock::now();
    Sleep(1500);
    double slept = secondsSince(start);
    EXPECT_GE(slept, 1.0);
    EXPECT_LT(slept, 1.5);
}

TEST(TimeBase, FixedAnswersOfTheLinuxForms) {
    EXPECT_EQ(iChangeMode(3), 1);
    EXPECT_EQ(iDate(), 0);
    char text[64];
    // The result is the length of the text without its terminator.
    EXPECT_EQ(iDateTime(text, 0, 0), 34);
    EXPECT_STREQ(text, "time/date not supported on this OS");
}

int gWorkerRuns;
void worker(void* arg) { gWorkerRuns += *static_cast<int*>(arg); }

TEST(ThreadShims, RunTheWorkerToCompletionInTheCaller) {
    int step = 5;
    void* handle = threadCreate(worker, &step);
    EXPECT_NE(handle, nullptr);
    // Read without any wait, which works only because threadCreate has run the worker before
    // returning.
    EXPECT_EQ(gWorkerRuns, 5);
    EXPECT_EQ(threadWait(handle, 0), 1);
    threadStop(handle);
    EXPECT_EQ(threadCreate(worker, &step), handle);
}

}  // namespace
