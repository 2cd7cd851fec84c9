/*
 * Looks up byte sequences by key, taking hexadecimal text from the configuration file where it is
 * valid and the caller's defaults otherwise. The first request for a key and size creates a table
 * entry and reads the file; later requests are answered from that entry, even when the file gave
 * nothing, until the table is wiped.
 */
#include "driver/guard_values.h"

#include "base/config_reader.h"
#include "base/log.h"

#include <stddef.h>
#include <string.h>

namespace {

constexpr const char* kSection = "SDP";
constexpr int kMaxKeys = 8;
constexpr int kKeySize = 40;

struct GuardEntry {
    char key[kKeySize];
    int size;
    int fromFile;               // 1: bytes holds the file's value
    unsigned char bytes[SER_GUARD_MAX];
};

struct GuardTable {
    GuardEntry entries[kMaxKeys];
    int count;
};
GuardTable gGuards;

// What the reader stores for one key: the quoted text, one character longer than any valid
// value so that a longer one is seen as such.
struct KeyText {
    // 34 bytes: 32 digits for a 16-byte value, one surplus character and the terminator.
    char text[2 * SER_GUARD_MAX + 2];
};

// The volatile writes keep the compiler from dropping the clearing of a buffer that is not read
// again, as it may with memset.
void wipe(void* p, size_t n) {
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (n--) *b++ = 0;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes exactly 2 x size hexadecimal digits; false for anything else.
bool decode(const char* text, int size, unsigned char* out) {
    if (strlen(text) != static_cast<size_t>(2 * size)) return false;
    for (int i = 0; i < size; ++i) {
        int high = hexDigit(text[2 * i]);
        int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // The digits "a5" give 10 << 4 | 5 = 0xA5. A bad digit further on leaves the earlier bytes
        // written, so bytes counts only when fromFile is 1.
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

void readKey(GuardEntry& entry) {
    KeyText value;
    memset(&value, 0, sizeof value);
    const ConfigKeyword rows[] = {{static_cast<int>(offsetof(KeyText, text)), entry.key, 0,
                                   static_cast<int>(sizeof value.text)},
                                  {-1, nullptr, 0, 0}};
    KeywordTable table{};
    table.text = rows;
    if (parseConfigOpen(0, HARDWARE_CONFIG_FILE, nullptr, nullptr)) {
        parseConfigParseSection(kSection, nullptr, &table, &value, nullptr, nullptr);
        parseConfigClose();
    }
    // Empty text, as when the file does not open, leaves fromFile at 0 without a log message.
    if (value.text[0]) {
        if (decode(value.text, entry.size, entry.bytes))
            entry.fromFile = 1;
        else
            logFormat("\nIgnoring %s in section %s of %s: it must hold %d hexadecimal digits", entry.key,
                      kSection, HARDWARE_CONFIG_FILE, 2 * entry.size);
    }
    wipe(&value, sizeof value);
}

GuardEntry* entryOf(const char* key, int size) {
    for (int i = 0; i < gGuards.count; ++i)
        if (strcmp(gGuards.entries[i].key, key) == 0 && gGuards.entries[i].size == size)
            return &gGuards.entries[i];
    // A full table or a key over 39 characters gives null, and serGuardValue then uses the
    // defaults.
    if (gGuards.count >= kMaxKeys || strlen(key) >= static_cast<size_t>(kKeySize)) return nullptr;
    GuardEntry& entry = gGuards.entries[gGuards.count++];
    memset(&entry, 0, sizeof entry);
    memcpy(entry.key, key, strlen(key) + 1);
    entry.size = size;
    readKey(entry);
    return &entry;
}

}  // namespace

extern "C" {

void serGuardValue(const char* key, const unsigned char* defaults, int size, unsigned char* out) {
    if (!out || size <= 0 || size > SER_GUARD_MAX) return;
    const GuardEntry* entry = key ? entryOf(key, size) : nullptr;
    if (entry && entry->fromFile)
        memcpy(out, entry->bytes, static_cast<size_t>(size));
    else if (defaults)
        memcpy(out, defaults, static_cast<size_t>(size));
    else
        memset(out, 0, static_cast<size_t>(size));
}

// Zeroing the table also resets count, so the next request starts with no entries.
void serForgetGuardValues(void) { wipe(&gGuards, sizeof gGuards); }

}  // extern "C"
