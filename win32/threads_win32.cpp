// Thread shims on Windows: each worker runs in a system thread through a start routine that
// sets an event when the worker returns. Waits and stops wait on that event, never on the
// thread handle, so they also work where a thread cannot be waited for (the DLL entry).
#include "base/timebase.h"

#include "base/log.h"

#include <windows.h>

#include <stdlib.h>

namespace {

// How long a stop keeps cancelling a worker's blocking I/O before it ends the thread; a
// Bluetooth port takes up to 2 s to open.
constexpr DWORD kStopBoundMs = 3000;
constexpr DWORD kStopStepMs = 20;
constexpr DWORD kTerminateWaitMs = 1000;

struct WorkerThread {
    HANDLE thread;
    HANDLE finished;   // set by the start routine once the worker returned
    ThreadWorker worker;
    void* argument;
};

DWORD WINAPI startRoutine(void* parameter) {
    WorkerThread* w = static_cast<WorkerThread*>(parameter);
    HANDLE finished = w->finished;
    w->worker(w->argument);
    SetEvent(finished);   // the record may be freed from here on
    return 0;
}

void releaseWorker(WorkerThread* w) {
    CloseHandle(w->thread);
    CloseHandle(w->finished);
    free(w);
}

bool finished(WorkerThread* w, DWORD ms) { return WaitForSingleObject(w->finished, ms) != WAIT_TIMEOUT; }

}  // namespace

extern "C" {

void* threadCreate(ThreadWorker worker, void* argument) {
    if (!worker) return nullptr;
    WorkerThread* w = static_cast<WorkerThread*>(calloc(1, sizeof(WorkerThread)));
    if (!w) return nullptr;
    w->worker = worker;
    w->argument = argument;
    w->finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (w->finished) w->thread = CreateThread(nullptr, 0, startRoutine, w, 0, nullptr);
    if (!w->thread) {
        if (w->finished) CloseHandle(w->finished);
        free(w);
        return nullptr;
    }
    return w;
}

int threadWait(void* handle, int timeoutMs) {
    WorkerThread* w = static_cast<WorkerThread*>(handle);
    if (!w) return 1;
    if (!finished(w, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs))) return 0;
    releaseWorker(w);
    return 1;
}

void threadStop(void* handle) {
    WorkerThread* w = static_cast<WorkerThread*>(handle);
    if (!w) return;
    ULONGLONG start = GetTickCount64();
    while (!finished(w, 0)) {
        if (GetTickCount64() - start >= kStopBoundMs) {
            TerminateThread(w->thread, 1);
            WaitForSingleObject(w->thread, kTerminateWaitMs);
            logFormat("threadStop: worker still running after %lu ms, thread terminated",
                      static_cast<unsigned long>(kStopBoundMs));
            break;
        }
        // A worker blocked in a port open or read returns with its call cancelled; one that
        // starts another call is cancelled again on the next step.
        CancelSynchronousIo(w->thread);
        if (finished(w, kStopStepMs)) break;
    }
    releaseWorker(w);
}

}  // extern "C"
