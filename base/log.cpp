/*
 * Messages reach the log along two paths, formatted text through logFormat and timing summaries
 * through writeProfileReport, and both end in _LOG_TO_FILE. One atomic flag there decides whether
 * the file is started afresh or appended to. The profiling calls share a single static table
 * indexed by the caller's slot number. Entering stores a start time and leaving adds the elapsed
 * time to the slot's totals. The first call sets the table up, and reports are written only from
 * within an exit call.
 */
#include "base/log.h"

#include "base/text.h"
#include "base/timebase.h"
#include "base/utils.h"

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

constexpr int kProfileSlots = 128;

struct ProfileSlot {
    int active;
    char name[128];
    double min, max, sum;
    int count;
    double entryTime, exitTime;
};

struct ProfileState {
    int initialised;
    double reportClock;
    ProfileSlot slots[kProfileSlots];
};

std::atomic<int> gLogWritten;   // messages come from several threads
ProfileState gProfile;

bool validSlot(int index) { return index >= 0 && index < kProfileSlots; }

// Seconds as whole microseconds, held to the range of an int.
int microseconds(double seconds) {
    // Casting a NaN or an out-of-range double to int is undefined, so those are dealt with before
    // the cast, which drops the fraction: 0.5 s gives 500000.
    double us = seconds * 1000000.0;
    if (!(us == us)) return 0;
    if (us >= 2147483647.0) return INT_MAX;
    if (us <= -2147483648.0) return INT_MIN;
    return static_cast<int>(us);
}

void writeProfileReport() {
    char report[LOG_TEXT_LIMIT + 1];
    report[0] = '\0';
    size_t used = 0;
    for (ProfileSlot& slot : gProfile.slots) {
        if (!slot.active) continue;
        // From here until the reset below, sum holds the mean; an idle slot divides by 1 and
        // reports 0.
        slot.sum = slot.sum / (slot.count < 1 ? 1 : slot.count);
        char entry[200];
        textFormat(entry, "[%s]\t%d\t%d\t%d\t", slot.name, microseconds(slot.sum),
                   microseconds(slot.min), microseconds(slot.max));
        size_t len = strlen(entry);
        // The strict comparison keeps one byte for the terminator that memcpy brings along.
        if (used + len < sizeof report) {   // entries that no longer fit are left out whole
            memcpy(report + used, entry, len + 1);
            used += len;
        }
        // Each report covers only the calls since the previous one. Starting min at 1.0 means a
        // reported minimum never exceeds one second.
        slot.max = 0.0;
        slot.min = 1.0;
        slot.sum = 0.0;
        slot.count = 0;
    }
    _LOG_TO_FILE(report);
}

}  // namespace

extern "C" {

void _LOG_TO_FILE(const char* message) {
    if (getenv("QV_NOLOG")) return;
    // The first message of a process truncates the log whatever its size; the limit only
    // stops appending.
    if (gLogWritten && fileSize(LOG_FILE_NAME) > LOG_SIZE_LIMIT) return;
    double t = iGetTime();
    FILE* f = fopen(LOG_FILE_NAME, gLogWritten ? "a+" : "w");
    if (!f) return;
    char stamp[64];
    // Zero-padded to nine characters, so 12.5 s becomes [00012.500].
    textFormat(stamp, "[%09.3lf]", t);
    char text[LOG_TEXT_LIMIT + 2];
    size_t used = 0;
    size_t len = message ? strlen(message) : 0;
    for (size_t i = 0; i < len; ++i) {
        char c = message[i];
        if (c == '\n' && i + 1 < len) {
            fprintf(f, "%s\n", stamp);
            continue;
        }
        if (used < LOG_TEXT_LIMIT) text[used++] = c;
    }
    // The newline brings used to LOG_TEXT_LIMIT at most, which leaves room for the terminator.
    if (used >= 2 && used < LOG_TEXT_LIMIT && text[used - 1] != '\n') text[used++] = '\n';
    text[used] = '\0';
    fprintf(f, "%s %s", stamp, text);
    fclose(f);
    gLogWritten = 1;
}

void logFormat(const char* format, ...) {
    char text[LOG_TEXT_LIMIT + 1];
    va_list args;
    va_start(args, format);
    textFormatV(text, sizeof text, format, args);
    va_end(args);
    _LOG_TO_FILE(text);
}

void funcProfileInitAll(void) {
    if (gProfile.initialised) return;
    memset(&gProfile, 0, sizeof gProfile);
    gProfile.initialised = 1;
    gProfile.reportClock = iGetTime();
}

void funcProfileInit(int index, const char* name) {
    // The first name given to a slot stays; later calls with another name change nothing, and an
    // index outside the table is ignored.
    if (!validSlot(index) || gProfile.slots[index].active) return;
    ProfileSlot& slot = gProfile.slots[index];
    slot.active = 1;
    textCopy(slot.name, name);
    slot.min = 1.0;
    slot.max = slot.sum = 0.0;
    slot.count = 0;
}

void funcProfileEnter(int index, const char* name) {
    funcProfileInitAll();
    funcProfileInit(index, name);
    // Entering again before the exit restarts the measurement, as a slot holds one start time.
    if (validSlot(index)) gProfile.slots[index].entryTime = iGetTime();
}

void funcProfileExit(int index, const char* name) {
    funcProfileInitAll();
    funcProfileInit(index, name);
    if (!validSlot(index)) return;
    ProfileSlot& slot = gProfile.slots[index];
    double now = iGetTime();
    slot.exitTime = now;
    double d = now - slot.entryTime;
    if (d > slot.max) slot.max = d;
    if (d < slot.min) slot.min = d;
    slot.sum += d;
    slot.count += 1;
    // The report has no timer of its own, so it waits for the first exit at least a second after
    // the last one.
    if (iGetTime() - gProfile.reportClock >= 1.0) {
        gProfile.reportClock = iGetTime();
        writeProfileReport();
    }
}

}  // extern "C"
