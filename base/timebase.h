// Library time: seconds as a double since the whole wall-clock second at which the base was
// started, a raw reading, a sleep-then-spin delay, and the thread shims. Every module reads
// time only through here. The sources sit behind replaceable entries (timeSourceHooks).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimeSourceHooks {
    double (*currentTime)(void);   // seconds of library time
    double (*rawTime)(void);       // seconds, raw reading
    void (*delay)(double seconds);
} TimeSourceHooks;

// The installed entries. Until iInitTime both sources read 0.0 and the delay returns at once.
extern TimeSourceHooks timeSourceHooks;

int iInitTime(int mode);
double iGetTime(void);
double iGetTimeRaw(void);
void iDelay(double seconds);
void iCloseTime(void);
int iChangeMode(int mode);
long iDate(void);
// Writes the date and time text into text (at least 35 bytes); returns its length.
int iDateTime(char text[], int arg1, int arg2);

#ifndef _WIN32
// Millisecond sleep that sleeps whole seconds: 0 to 999 ms return at once.
unsigned int Sleep(unsigned int milliseconds);
#endif

// Thread shims. On Linux the worker runs at once in the caller's thread.
typedef void (*ThreadWorker)(void* argument);
void* threadCreate(ThreadWorker worker, void* argument);
int threadWait(void* handle, int timeoutMs);
void threadStop(void* handle);

#ifdef __cplusplus
}
#endif
