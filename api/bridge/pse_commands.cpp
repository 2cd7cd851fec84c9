/*
 * Edits a PSE table by text commands and writes its fixed entries back out in the same form.
 * QVD_procPseConfigCmd picks a handler by the third character; the handler scans the numbers that
 * follow, and setting and removing also check the index before they touch the table. Setting,
 * removing and clearing bring fixedCount up to date. An entry counts as filled when its number is
 * above 0. The table belongs to the caller, and no state is kept between calls.
 */
#include "api/bridge/pse_commands.h"

#include "api/config_files.h"
#include "base/config_reader.h"
#include "base/text.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

// A scanner for the command forms "MCF %u , %f , ...": blanks may stand around each comma,
// numbers may carry a sign. Integers are converted through 64 bits, so that an out-of-range
// index fails instead of wrapping into the table.
struct Scanner {
    // Moves forward as tokens are accepted; the text must end with a null character.
    const char* p;

    void skipSpace() {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') ++p;
    }
    bool comma() {
        skipSpace();
        if (*p != ',') return false;
        ++p;
        return true;
    }
    bool integer(long long* value) {
        skipSpace();
        char* end = nullptr;
        // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would
        // otherwise reject a good number.
        errno = 0;
        long long v = strtoll(p, &end, 10);
        if (end == p || errno == ERANGE) return false;
        p = end;
        *value = v;
        return true;
    }
    bool real(float* value) {
        skipSpace();
        return configDecimalFloat(p, &p, value) != 0;
    }
};

// Indexes in commands are 1-based. The test runs on the 64-bit value, before any narrowing.
bool validIndex(long long index) { return index >= 1 && index <= PSE_FIXED_ENTRIES; }

int32_t low32(long long value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// Counts the valid fixed entries in index order; those met once limit are counted are cleared.
void recount(TrackerPseConfig* table, unsigned limit) {
    unsigned count = 0;
    for (PseEntry& entry : table->fixed) {
        if (entry.number <= 0) continue;
        // With a limit of 2 and filled entries at indexes 1, 5 and 9, the first two are counted,
        // the one at 9 is cleared and fixedCount becomes 2.
        if (count >= limit)
            QVD_clearPseInfo(&entry);
        else
            ++count;
    }
    table->fixedCount = static_cast<int32_t>(count);
}

// The command is chosen by its third character alone; the first two are not looked at.
int setFixed(TrackerPseConfig* table, const char* command, unsigned limit) {
    // The dispatcher has made sure of three characters, so this points at worst to the terminator.
    Scanner s{command + 3};
    long long index, number;
    float v[6];
    if (!s.integer(&index)) return 0;
    for (float& f : v)
        if (!s.comma() || !s.real(&f)) return 0;
    if (!s.comma() || !s.integer(&number)) return 0;
    // Everything required has been parsed by now and nothing written, so a malformed command
    // leaves the table as it was.
    if (!validIndex(index)) return 0;
    PseEntry& entry = table->fixed[index - 1];
    entry.status = 1;
    entry.number = low32(number);
    memcpy(entry.position, v, sizeof entry.position);
    memcpy(entry.direction, v + 3, sizeof entry.direction);
    long long status;
    // The last field is optional: "MCF2,0,0,0,0,0,0,7" fills index 2 with PSE 7 enabled, and a
    // further ",0" disables it.
    if (s.comma() && s.integer(&status)) entry.status = status != 0 ? 1 : 0;
    recount(table, limit);
    return 1;
}

int removeFixed(TrackerPseConfig* table, const char* command) {
    Scanner s{command + 3};
    long long index, number;
    // The number must be present for the syntax, but the index alone chooses the entry.
    if (!s.integer(&index) || !s.comma() || !s.integer(&number)) return 0;
    if (!validIndex(index)) return 0;
    QVD_clearPseInfo(&table->fixed[index - 1]);
    // The full table size as limit means that nothing further is cleared; only the count is
    // renewed.
    recount(table, PSE_FIXED_ENTRIES);
    return 1;
}

int toggleFixed(TrackerPseConfig* table, const char* command) {
    Scanner s{command + 3};
    long long number, flag;
    if (!s.integer(&number) || !s.comma() || !s.integer(&flag)) return 0;
    // Looks up by PSE number, not by index, and changes the first match. The count does not depend
    // on status, so no recount is needed.
    for (PseEntry& entry : table->fixed) {
        if (entry.number == low32(number)) {
            entry.status = flag != 0 ? 1 : 0;
            return 1;
        }
    }
    return 0;
}

int clearFixed(TrackerPseConfig* table, const char* command) {
    // Stricter than the other commands: all three letters must match before the whole table is
    // wiped.
    if (strncmp(command, "MCC", 3) != 0) return 0;
    for (PseEntry& entry : table->fixed) QVD_clearPseInfo(&entry);
    table->fixedCount = 0;
    return 1;
}

}  // namespace

extern "C" {

int QVD_procPseConfigCmd(TrackerPseConfig* table, const char* command, unsigned limit) {
    if (!table || !command || strnlen(command, 3) < 3) return 0;
    switch (command[2]) {
    case 'C': return clearFixed(table, command);
    case 'F': return setFixed(table, command, limit);
    case 'f': return removeFixed(table, command);
    case 't': return toggleFixed(table, command);
    default: return 0;
    }
}

int QVD_writePseConfig(const TrackerPseConfig* table, FILE* file, unsigned limit) {
    if (!table || !file) return 0;
    int ok = WriteCommandLine(file, "MCC\n") == 0;
    unsigned written = 0;
    for (int i = 0; i < PSE_FIXED_ENTRIES && written < limit; ++i) {
        const PseEntry& e = table->fixed[i];
        // Empty entries do not use up the limit. The index written is the entry's own place, so a
        // lone entry at fixed[4] comes out as MCF5.
        if (e.number <= 0) continue;
        char line[512];
        int fit = textFormat(line, "MCF%d,%.4f,%.4f,%.4f,%.2f,%.2f,%.2f,%d\n", i + 1,
                   static_cast<double>(e.position[0]), static_cast<double>(e.position[1]),
                   static_cast<double>(e.position[2]), static_cast<double>(e.direction[0]),
                   static_cast<double>(e.direction[1]), static_cast<double>(e.direction[2]),
                   static_cast<int>(e.number));
        // A failure is remembered but does not stop the writing: later entries and the closing MCe
        // are still tried. A line that did not fit is left out.
        ok = fit && WriteCommandLine(file, line) == 0 && ok;
        ++written;
    }
    ok = (WriteCommandLine(file, "MCe\n") == 0) && ok;
    return ok ? 1 : 0;
}

void QVD_clearPseInfo(PseEntry* entry) {
    if (!entry) return;
    memset(entry, 0, sizeof *entry);
    // Marks the entry as free, since counting and writing skip numbers of 0 or less.
    entry->number = -1;
}

void QVD_clearMpses(TrackerPseConfig* table) {
    if (!table) return;
    // The fixed entries and their count are left alone.
    for (PseStationBlock& block : table->stations) {
        for (PseEntry& entry : block.mobile) QVD_clearPseInfo(&entry);
        block.mobileCount = 0;
    }
}

}  // extern "C"
