// The one error recorder of the tracking modules (stations, transducer database, scheduler,
// acquisition, arbitration): each module keeps its last code and a 1000-byte text, and a text
// longer than one character ends in a newline. The station module's record lives here too,
// since every station-processing module reports through it, and it also goes to the log.
#pragma once
#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TRACK_ERROR_TEXT 1000

// Every entry point of the tracking modules refuses a pointer argument below this address,
// compared as a whole address on every build.
#define TRACK_MIN_POINTER 1280u
static inline int trackBadPointer(const void* p) { return (uintptr_t)p < TRACK_MIN_POINTER; }

typedef struct TrackError {
    int32_t code;
    char text[TRACK_ERROR_TEXT];
} TrackError;

// Formats into the record (cut when it does not fit, the newline kept), stores the code and,
// with log set, writes the text to the log. Returns 0, the failure result of its callers.
int trackErrorSetV(TrackError* error, int log, int code, const char* format, va_list args);
int trackErrorSet(TrackError* error, int log, int code, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// The same for a module whose code and text are tables of their own (code, and text of
// TRACK_ERROR_TEXT bytes), as the scheduler and acquisition export them. Returns 0.
int trackErrorSetSplitV(int32_t* code, char* text, int value, const char* format, va_list args);

// The station error, logged.
int staRecordError(int code, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
int staGetLastErrorCode(void);
const char* staGetLastErrorMsg(void);

#ifdef __cplusplus
}
#endif
