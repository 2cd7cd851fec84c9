// The sensor-bus driver's one recorder of messages: the first and the latest message since the
// last clear (read back joined, outer reason first), a copy of each in the library log, the
// optional debug file "serial.log" and standard-output copy, and the progress of long
// operations. Owns the two error texts, the debug flags and the debug file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define SER_ERROR_SIZE 224             // each text holds at most 223 characters
#define SER_DEBUG_FILE "serial.log"

// Debug flags of serSetDebugLog.
#define SER_DEBUG_VALIDATION 0x01      // report reply-validation errors always
#define SER_DEBUG_TIMEOUTS 0x02        // report reply time-outs always
#define SER_DEBUG_STDOUT 0x10          // echo every message to standard output
#define SER_DEBUG_FILE_ON 0x20         // write every message to "serial.log"

// Records a message (printf-style). The first message since a clear goes into text A, every
// later one replaces text B.
void serRecordError(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The joined text: the latest message, ": " and the first one. Never null.
const char* serGetLastError(void);
// Empties both texts; every table operation does this on entry.
void serClearErrors(void);

// Stores the flags; closes the debug file when bit 0x20 is cleared.
void serSetDebugLog(int flags);
int serGetDebugFlags(void);
// Closes the debug file when it is open (the driver's close).
void serCloseDebugLog(void);

// Progress 0-100 of the open, the radio set-up and image and firmware operations; while a
// transfer runs, the transfer's own progress.
int serGetProgress(void);
void serSetProgress(int percent);
void serSetTransferRunning(int running);

#ifdef __cplusplus
}
#endif
