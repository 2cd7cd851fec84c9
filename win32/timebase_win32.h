// What the Windows time base adds to base/timebase.h: the precise timer (a thread running a
// 1 ms multimedia timer that other threads block on until a given moment), and the system
// entries that tests replace to see what the machine cannot show.
#pragma once
#include <windows.h>
#include <mmsystem.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 once the timer thread and its multimedia timer both run, also when they already did.
int iTimerStart(void);
// Blocks until library time is past now + seconds - 0.0002 s; at most about 5 ms late, also
// when no tick comes.
void iTimerWait(double seconds);
// Stops the timer and wakes every waiter; 1.
int iTimerShutdown(void);
// 1 while the precise timer runs (the precise delay waits on it only then).
int iTimerRunning(void);

typedef struct Win32TimeHooks {
    MMRESULT(WINAPI* setEvent)(UINT delayMs, UINT resolution, LPTIMECALLBACK callback,
                               DWORD_PTR user, UINT flags);
    MMRESULT(WINAPI* killEvent)(UINT id);
    __time64_t (*now)(void);   // the wall clock that iDateTime prints
} Win32TimeHooks;

extern Win32TimeHooks win32TimeHooks;

#ifdef __cplusplus
}
#endif
