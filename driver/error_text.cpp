/*
 * Formats each message into one of two static buffers, then sends that same text to the library
 * log and, as the flags ask, to a file and standard output. An empty first byte marks a buffer as
 * free, and recording, reading and clearing work together through it.
 */
#include "driver/error_text.h"

#include "base/log.h"
#include "base/text.h"
#include "base/timebase.h"
#include "driver/xmodem.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

struct RecorderState {
    char first[SER_ERROR_SIZE];    // text A
    char latest[SER_ERROR_SIZE];   // text B; after a read, the joined text
    int debugFlags;
    FILE* debugFile;
    int progress;
    int transferRunning;
};

RecorderState gRecorder;

// The message travels only as an argument: a '%' in a device or port text stays a character.
void writeDebugLine(FILE* out, double t, const char* message) {
    // The time is zero-padded to twelve characters: 3.5 prints as 00003.500000.
    fprintf(out, "%s%012.6lf ", "SERERR ", t);
    fputs(message, out);
    fputc('\n', out);
    fflush(out);
}

}  // namespace

extern "C" {

void serRecordError(const char* format, ...) {
    // Recording "a", "b", "c" after a clear leaves "a" in A and "c" in B, read back as "c: a".
    char* text = gRecorder.first[0] == '\0' ? gRecorder.first : gRecorder.latest;
    va_list args;
    va_start(args, format);
    textFormatV(text, SER_ERROR_SIZE, format ? format : "", args);
    va_end(args);
    logFormat("%s", text);

    double t = iGetTime();
    if (!gRecorder.debugFile && (gRecorder.debugFlags & SER_DEBUG_FILE_ON)) {
        gRecorder.debugFile = fopen(SER_DEBUG_FILE, "w");
        if (!gRecorder.debugFile) {
            fputs("Failed to open log file\n", stdout);
            fflush(stdout);
            // Dropping the flag stops every later message from retrying the open.
            gRecorder.debugFlags &= ~SER_DEBUG_FILE_ON;
        }
    }
    if (gRecorder.debugFile) writeDebugLine(gRecorder.debugFile, t, text);
    if (gRecorder.debugFlags & SER_DEBUG_STDOUT) writeDebugLine(stdout, t, text);
}

const char* serGetLastError(void) {
    if (gRecorder.first[0] == '\0') return gRecorder.latest;
    if (gRecorder.latest[0] != '\0') textAppend(gRecorder.latest, ": ");
    textAppend(gRecorder.latest, gRecorder.first);
    // With A emptied, a second read returns the same joined text instead of appending A again.
    gRecorder.first[0] = '\0';
    return gRecorder.latest;
}

void serClearErrors(void) {
    gRecorder.first[0] = '\0';
    gRecorder.latest[0] = '\0';
}

void serSetDebugLog(int flags) {
    gRecorder.debugFlags = flags;
    if (gRecorder.debugFile && !(flags & SER_DEBUG_FILE_ON)) serCloseDebugLog();
}

int serGetDebugFlags(void) { return gRecorder.debugFlags; }

void serCloseDebugLog(void) {
    // The flags stay as they are, so with 0x20 still set the next message reopens the file, and
    // mode "w" empties it.
    if (gRecorder.debugFile) fclose(gRecorder.debugFile);
    gRecorder.debugFile = nullptr;
}

int serGetProgress(void) {
    // The stored percentage survives a transfer and shows again once the running flag is cleared.
    return gRecorder.transferRunning ? xmodemGetProgress() : gRecorder.progress;
}

void serSetProgress(int percent) { gRecorder.progress = percent; }

void serSetTransferRunning(int running) { gRecorder.transferRunning = running; }

}  // extern "C"
