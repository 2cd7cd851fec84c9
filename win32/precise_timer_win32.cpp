// Precise timer: a thread that runs a 1 ms periodic multimedia timer. Every tick wakes every
// waiter; each waiter keeps its own deadline and checks it again at least every 5 ms, so it
// neither returns early nor waits for good when the ticks stop. The thread leaves its alertable
// wait when the stop queues a call to it, so it is never terminated. The lock lives as long as
// the process, so no tick or waiter can find it gone. At start a DirectX version probe runs;
// from version 7 a DirectDraw object is kept until the stop.
#include "base/timebase.h"

#include "win32/timebase_win32.h"

#include <initguid.h>   // the interface ids below are defined here

#include <ddraw.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr double kEarlyMargin = 0.0002;   // a wait may end on the tick just before its deadline
constexpr DWORD kRecheckMs = 5;
constexpr DWORD kThreadWaitMs = 2000;     // for the timer thread to start or stop

struct PreciseTimer {
    SRWLOCK lock;               // guards running and carries the ticks to the waiters
    CONDITION_VARIABLE tick;
    int running;                // the thread and its multimedia timer both exist
    HANDLE thread;
    DWORD threadId;
    HANDLE ready;               // set by the thread once its timer exists or could not be made
    HANDLE stopped;             // set by the thread as its last act
    UINT timerId;
    volatile LONG quit;
    IDirectDraw7* directDraw;   // kept from the probe, used by nothing
    HMODULE directDrawLibrary;
};

PreciseTimer gTimer = {SRWLOCK_INIT, CONDITION_VARIABLE_INIT, 0, nullptr, 0, nullptr, nullptr, 0, 0,
                       nullptr, nullptr};
SRWLOCK gControl = SRWLOCK_INIT;   // one start or stop at a time

void CALLBACK onTick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    AcquireSRWLockExclusive(&gTimer.lock);
    ReleaseSRWLockExclusive(&gTimer.lock);
    WakeAllConditionVariable(&gTimer.tick);
}

void CALLBACK onStop(ULONG_PTR) { gTimer.quit = 1; }

DWORD WINAPI timerThread(void*) {
    gTimer.threadId = GetCurrentThreadId();
    UINT id = win32TimeHooks.setEvent(1, 0, onTick, 0,
                                      TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
    gTimer.timerId = id;
    HANDLE stopped = gTimer.stopped;
    SetEvent(gTimer.ready);
    if (id) {
        while (!gTimer.quit) SleepEx(INFINITE, TRUE);
        win32TimeHooks.killEvent(id);   // synchronous: no tick runs after it
    }
    SetEvent(stopped);
    return 0;
}

// A library from the system folder only, never one placed beside the application.
HMODULE loadSystemLibrary(const char* name) {
    char path[MAX_PATH];
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0 || n + 1 + strlen(name) >= MAX_PATH) return nullptr;
    path[n] = '\\';
    memcpy(path + n + 1, name, strlen(name) + 1);
    return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <typename T>
void release(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

typedef HRESULT(WINAPI* DirectDrawCreateFn)(GUID*, IDirectDraw**, IUnknown*);
typedef HRESULT(WINAPI* DirectDrawCreateExFn)(GUID*, void**, REFIID, IUnknown*);

// The DirectX version from what the system offers: 0 to 8.
int directXVersion() {
    HMODULE ddraw = loadSystemLibrary("DDRAW.DLL");
    if (!ddraw) return 0;
    int version = 0;
    IDirectDraw* dd = nullptr;
    IDirectDraw2* dd2 = nullptr;
    IDirectDrawSurface* surface = nullptr;
    IDirectDrawSurface3* surface3 = nullptr;
    IDirectDrawSurface4* surface4 = nullptr;
    IDirectDraw7* dd7 = nullptr;
    HMODULE dinput = nullptr;
    auto create = reinterpret_cast<DirectDrawCreateFn>(
        reinterpret_cast<void*>(GetProcAddress(ddraw, "DirectDrawCreate")));
    auto createEx = reinterpret_cast<DirectDrawCreateExFn>(
        reinterpret_cast<void*>(GetProcAddress(ddraw, "DirectDrawCreateEx")));
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (!create) {
        OutputDebugStringA("Couldn't LoadLibrary DDraw\r\n");
    } else if (FAILED(create(nullptr, &dd, nullptr))) {
        OutputDebugStringA("Couldn't create DDraw\r\n");
    } else if (FAILED(dd->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&dd2)))) {
        OutputDebugStringA("Couldn't QI DDraw2\r\n");
        version = 1;
    } else if (!(dinput = loadSystemLibrary("DINPUT.DLL"))) {
        OutputDebugStringA("Couldn't LoadLibrary DInput\r\n");
        version = 2;
    } else if (!GetProcAddress(dinput, "DirectInputCreateA")) {
        OutputDebugStringA("Couldn't GetProcAddress DInputCreate\r\n");
        version = 2;
    } else if (FAILED(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) {
        OutputDebugStringA("Couldn't Set coop level\r\n");
    } else if (FAILED(dd->CreateSurface(&desc, &surface, nullptr))) {
        OutputDebugStringA("Couldn't CreateSurface\r\n");
    } else if (FAILED(surface->QueryInterface(IID_IDirectDrawSurface3, reinterpret_cast<void**>(&surface3)))) {
        version = 3;
    } else if (FAILED(surface->QueryInterface(IID_IDirectDrawSurface4, reinterpret_cast<void**>(&surface4)))) {
        version = 5;
    } else if (!createEx ||
               FAILED(createEx(nullptr, reinterpret_cast<void**>(&dd7), IID_IDirectDraw7, nullptr))) {
        version = 6;
    } else {
        HMODULE d3d8 = loadSystemLibrary("D3D8.DLL");
        version = d3d8 ? 8 : 7;
        if (d3d8) FreeLibrary(d3d8);
    }
    release(dd7);
    release(surface4);
    release(surface3);
    release(surface);
    release(dd2);
    release(dd);
    if (dinput) FreeLibrary(dinput);
    FreeLibrary(ddraw);
    return version;
}

void keepDirectDraw() {
    if (gTimer.directDraw || directXVersion() < 7) return;
    HMODULE ddraw = loadSystemLibrary("DDRAW.DLL");
    auto createEx = ddraw ? reinterpret_cast<DirectDrawCreateExFn>(
                                reinterpret_cast<void*>(GetProcAddress(ddraw, "DirectDrawCreateEx")))
                          : nullptr;
    IDirectDraw7* dd7 = nullptr;
    if (createEx && SUCCEEDED(createEx(nullptr, reinterpret_cast<void**>(&dd7), IID_IDirectDraw7, nullptr))) {
        dd7->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
        gTimer.directDraw = dd7;
        gTimer.directDrawLibrary = ddraw;
    } else if (ddraw) {
        FreeLibrary(ddraw);
    }
}

void dropDirectDraw() {
    release(gTimer.directDraw);
    if (gTimer.directDrawLibrary) FreeLibrary(gTimer.directDrawLibrary);
    gTimer.directDrawLibrary = nullptr;
}

void closeHandle(HANDLE& h) {
    if (h) CloseHandle(h);
    h = nullptr;
}

// Ends the timer thread (and with it the multimedia timer) and frees its handles.
void endThread() {
    if (!gTimer.thread) return;
    QueueUserAPC(onStop, gTimer.thread, 0);
    if (WaitForSingleObject(gTimer.stopped, kThreadWaitMs) != WAIT_OBJECT_0 && gTimer.timerId)
        win32TimeHooks.killEvent(gTimer.timerId);   // the thread is gone without its stop
    closeHandle(gTimer.thread);
    closeHandle(gTimer.ready);
    closeHandle(gTimer.stopped);
    gTimer.timerId = 0;
    gTimer.threadId = 0;
}

void setRunning(int running) {
    AcquireSRWLockExclusive(&gTimer.lock);
    gTimer.running = running;
    ReleaseSRWLockExclusive(&gTimer.lock);
    WakeAllConditionVariable(&gTimer.tick);
}

double counterSeconds() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

extern "C" {

int iTimerStart(void) {
    AcquireSRWLockExclusive(&gControl);
    if (gTimer.running) {
        ReleaseSRWLockExclusive(&gControl);
        return 1;
    }
    keepDirectDraw();
    gTimer.quit = 0;
    gTimer.timerId = 0;
    gTimer.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    gTimer.stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (gTimer.ready && gTimer.stopped)
        gTimer.thread = CreateThread(nullptr, 0, timerThread, nullptr, 0, nullptr);
    if (!gTimer.thread) {
        printf("CreateThread failed, can't continue. \n");
    } else if (WaitForSingleObject(gTimer.ready, kThreadWaitMs) == WAIT_OBJECT_0 && gTimer.timerId) {
        setRunning(1);
        ReleaseSRWLockExclusive(&gControl);
        return 1;
    }
    endThread();
    closeHandle(gTimer.ready);
    closeHandle(gTimer.stopped);
    dropDirectDraw();
    ReleaseSRWLockExclusive(&gControl);
    return 0;
}

void iTimerWait(double seconds) {
    if (!(seconds > 0.0)) return;
    double due = iGetTime() + seconds - kEarlyMargin;
    // Library time decides; the counter only bounds a wait whose clock stands still.
    double latest = counterSeconds() + seconds + kRecheckMs / 1000.0;
    auto pending = [&] { return iGetTime() <= due && counterSeconds() < latest; };
    AcquireSRWLockExclusive(&gTimer.lock);
    while (gTimer.running && pending()) SleepConditionVariableSRW(&gTimer.tick, &gTimer.lock, kRecheckMs, 0);
    ReleaseSRWLockExclusive(&gTimer.lock);
    while (pending()) Sleep(1);
}

int iTimerShutdown(void) {
    AcquireSRWLockExclusive(&gControl);
    setRunning(0);
    endThread();
    dropDirectDraw();
    ReleaseSRWLockExclusive(&gControl);
    return 1;
}

int iTimerRunning(void) {
    AcquireSRWLockShared(&gTimer.lock);
    int running = gTimer.running;
    ReleaseSRWLockShared(&gTimer.lock);
    return running;
}

}  // extern "C"
