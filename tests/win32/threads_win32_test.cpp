/*
 * Runs the thread functions against real Windows threads in four situations: polled until
 * finished, blocked in a read, deaf to cancellation, and already ended. Each test keeps a Job on
 * its stack and passes its address to the worker, so the worker must be gone before the test
 * returns. The worker first records itself in the Job; the test waits for that, acts, and then
 * checks the end through the Job's own thread handle, which does not depend on the one given to
 * threadWait or threadStop.
 */
#include "base/timebase.h"

#include "support/qvtest.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What a worker shares with its test: the event it waits for, its own thread (to see that it
// is gone), and how it ended.
struct Job {
    // Manual reset: once set it stays set, so a test may set it before the worker starts to wait.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE self = nullptr;
    HANDLE pipeRead = nullptr, pipeWrite = nullptr;
    std::atomic<bool> started{false};
    std::atomic<DWORD> readError{0};
    ~Job() {
        for (HANDLE h : {go, self, pipeRead, pipeWrite})
            if (h) CloseHandle(h);
    }
    void noteSelf() {
        // GetCurrentThread gives a pseudo-handle that would mean the test's own thread when used
        // there, so a real one is made.
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE,
                        FALSE, 0);
        // Set last, so that a test that sees it can use self.
        started = true;
    }
    bool waitStarted() {
        for (int i = 0; i < 2000 && !started; ++i) Sleep(1);
        return started;
    }
    bool gone(DWORD ms = 1000) const { return self && WaitForSingleObject(self, ms) == WAIT_OBJECT_0; }
};

void waitForGo(void* argument) {
    Job* job = static_cast<Job*>(argument);
    job->noteSelf();
    WaitForSingleObject(job->go, INFINITE);
}

void readPipe(void* argument) {
    Job* job = static_cast<Job*>(argument);
    job->noteSelf();
    char byte;
    DWORD n = 0;
    if (!ReadFile(job->pipeRead, &byte, 1, &n, nullptr)) job->readError = GetLastError();
}

void ignoreEverything(void* argument) {
    static_cast<Job*>(argument)->noteSelf();
    for (;;) Sleep(5);
}

TEST(WindowsThreads, WaitPollsARunningWorkerAndReleasesAFinishedOne) {
    Job job;
    void* h = threadCreate(waitForGo, &job);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(job.waitStarted());
    EXPECT_EQ(threadWait(h, 0), 0);
    EXPECT_EQ(threadWait(h, 20), 0);   // still usable after each poll
    SetEvent(job.go);
    EXPECT_TRUE(job.gone());
    EXPECT_EQ(threadWait(h, 0), 1);

    EXPECT_EQ(threadCreate(nullptr, &job), nullptr);
    EXPECT_EQ(threadWait(nullptr, 0), 1);
    threadStop(nullptr);
}

TEST(WindowsThreads, StopCancelsAWorkerBlockedInARead) {
    Job job;
    ASSERT_TRUE(CreatePipe(&job.pipeRead, &job.pipeWrite, nullptr, 0));
    void* h = threadCreate(readPipe, &job);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(job.waitStarted());
    Sleep(20);   // into the read
    auto start = Clock::now();
    threadStop(h);
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_TRUE(job.gone());
    // The read itself returned with this error, so the worker ran on and was not killed inside it.
    EXPECT_EQ(job.readError, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(qvtest::readFile("qvtrak.log").find("terminated"), std::string::npos);
}

TEST(WindowsThreads, StopEndsAWorkerThatIgnoresCancellationAfterItsBound) {
    Job job;
    void* h = threadCreate(ignoreEverything, &job);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(job.waitStarted());
    auto start = Clock::now();
    threadStop(h);
    double took = secondsSince(start);
    // The worker never returns by itself, so threadStop has to wait out its full bound.
    EXPECT_GE(took, 2.9);
    EXPECT_LT(took, 6.0);
    EXPECT_TRUE(job.gone());
    EXPECT_NE(qvtest::readFile("qvtrak.log").find("thread terminated"), std::string::npos);
}

TEST(WindowsThreads, StopOfAFinishedWorkerOnlyReleasesIt) {
    Job job;
    SetEvent(job.go);
    void* h = threadCreate(waitForGo, &job);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(job.waitStarted());
    ASSERT_TRUE(job.gone());
    auto start = Clock::now();
    threadStop(h);
    EXPECT_LT(secondsSince(start), 0.5);
}

}  // namespace
