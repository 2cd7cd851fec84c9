// The library's log sink: one time-stamped line per message, appended to "qvtrak.log" in the
// working folder (opened and closed per message so the log survives a crash), and the
// profiling calls that applications use to time marked code.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define LOG_FILE_NAME "qvtrak.log"
#define LOG_TEXT_LIMIT 2047
#define LOG_SIZE_LIMIT 52428799

// Appends one message. Nothing is written while QV_NOLOG is set (to any value).
void _LOG_TO_FILE(const char* text);

// Formats a message (bounded at the log's text limit) and logs it.
void logFormat(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

void funcProfileInitAll(void);
void funcProfileInit(int index, const char* name);
void funcProfileEnter(int index, const char* name);
void funcProfileExit(int index, const char* name);

#ifdef __cplusplus
}
#endif
