/*
 * Stateless helpers that turn values into little-endian bytes and back, map small numbers to
 * single characters, scan text within a bounded line, and query files or build paths. The value
 * conversions go through local byte arrays and shifts, so one code path serves either host order.
 * The skip functions share one loop and differ only in the character test they pass to it. The
 * file queries answer a null path or a failed call with 0.
 */
#include "base/utils.h"

#include "base/text.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <limits>

namespace {

constexpr int kLineLimit = 128;

uint16_t load16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
uint32_t load32(const uint8_t* b) {
    // Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more shifted
    // by 24 would run into the sign bit.
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Host value to little-endian bytes and back, without relying on the host's order.
uint16_t swap16ToLe(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    uint16_t out;
    memcpy(&out, b, 2);
    return out;
}
uint16_t swap16FromLe(uint16_t v) {
    uint8_t b[2];
    memcpy(b, &v, 2);
    return load16(b);
}
uint32_t swap32ToLe(uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    uint32_t out;
    memcpy(&out, b, 4);
    return out;
}
uint32_t swap32FromLe(uint32_t v) {
    uint8_t b[4];
    memcpy(b, &v, 4);
    return load32(b);
}

// The source is read completely before the destination is written, so both may be the same
// address, and memcpy lets either be unaligned. Bytes 78 56 34 12 become the host value
// 0x12345678, and the same call turns that value back into those bytes.
void copy32(const void* source, void* destination) {
    uint8_t b[4];
    memcpy(b, source, 4);
    uint32_t v = load32(b);
    memcpy(destination, &v, 4);
}
void copy16(const void* source, void* destination) {
    uint8_t b[2];
    memcpy(b, source, 2);
    uint16_t v = load16(b);
    memcpy(destination, &v, 2);
}

// Returns the first character that fails the test, or null once offset 128 is reached. With two
// spaces and a digit at the line start, the space test stops at offset 2. The terminator fails
// each test used here, so it ends the scan of a shorter string.
template <typename Pred>
const char* skipWhile(const char* position, const char* lineStart, Pred pred) {
    if (!position || !lineStart) return nullptr;
    while (position - lineStart < kLineLimit) {
        if (!pred(*position)) return position;
        ++position;
    }
    return nullptr;
}

}  // namespace

extern "C" {

uint16_t leInt16ToLe(uint16_t value) { return swap16ToLe(value); }
uint16_t leToInt16(uint16_t value) { return swap16FromLe(value); }
uint32_t leInt32ToLe(uint32_t value) { return swap32ToLe(value); }
uint32_t leToInt32(uint32_t value) { return swap32FromLe(value); }

// The result stays an integer because swapped bytes need not form a meaningful float. 1.0f has the
// bits 0x3F800000 and is laid out as 00 00 80 3F.
uint32_t leFloat32ToLe(float value) {
    uint32_t bits;
    memcpy(&bits, &value, 4);
    return swap32ToLe(bits);
}

float leToFloat32(uint32_t pattern) {
    uint32_t bits = swap32FromLe(pattern);
    float value;
    memcpy(&value, &bits, 4);
    return value;
}

void byteOrderBuffer(const void* source, void* destination, int n) {
    if (n > 0 && source != destination) memmove(destination, source, static_cast<size_t>(n));
}

void byteOrderUINT32(const void* source, void* destination) { copy32(source, destination); }
void byteOrderINT32(const void* source, void* destination) { copy32(source, destination); }
void byteOrderFLOAT32(const void* source, void* destination) { copy32(source, destination); }
void byteOrderUINT16(const void* source, void* destination) { copy16(source, destination); }
void byteOrderINT16(const void* source, void* destination) { copy16(source, destination); }

// The buffers must be identical or disjoint, since the copying loop fills the destination from its
// far end while still reading the source. In place, n = 5 swaps bytes 0 and 4, then 1 and 3, and
// leaves byte 2.
void byteOrderBufferReverse(const void* source, void* destination, int n) {
    if (n <= 0) return;
    uint8_t* dst = static_cast<uint8_t*>(destination);
    if (source == destination) {
        for (int i = 0; i < n / 2; ++i) {
            uint8_t t = dst[i];
            dst[i] = dst[n - 1 - i];
            dst[n - 1 - i] = t;
        }
        return;
    }
    const uint8_t* src = static_cast<const uint8_t*>(source);
    for (int i = 0; i < n; ++i) dst[n - 1 - i] = src[i];
}

// 10 to 35 give 'a' to 'z' and 36 to 60 give 'B' to 'Z'; larger values saturate at 'Z'. 'A' is
// never produced, as char2num reads it as 35, the same as 'z'.
char num2char(int value) {
    if (value >= 0 && value <= 9) return static_cast<char>('0' + value);
    if (value >= 10 && value <= 35) return static_cast<char>('a' + value - 10);
    if (value >= 36 && value <= 60) return static_cast<char>('B' + value - 36);
    if (value > 60) return 'Z';
    return '0';   // negative values have no code; the lowest code stands for them
}

// Inverts num2char for 0 to 60: 'B' is 66 in ASCII, and 66 - 30 = 36. A character without a code
// reads as 1, just like '1'.
int char2num(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 30;
    return 1;
}

int isDigit(int c) { return c >= '0' && c <= '9'; }
int isAlpha(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
int isLower(int c) { return c >= 'a' && c <= 'z'; }

// Tests for a prefix, so text may continue after the keyword. The length is stored even without a
// match, and an empty keyword matches any non-null text.
int matchString(const char* text, const char* keyword, int* length) {
    size_t n = keyword ? strlen(keyword) : 0;
    if (length) *length = static_cast<int>(n);
    if (!text || !keyword) return 0;
    return strncmp(text, keyword, n) == 0 ? 1 : 0;
}

const char* skipWhiteSpace(const char* position, const char* lineStart) {
    return skipWhile(position, lineStart, [](char c) { return c == ' ' || c == '\t'; });
}

const char* skipNumeric(const char* position, const char* lineStart) {
    return skipWhile(position, lineStart, [](char c) { return isDigit(c) != 0; });
}

const char* skipAlpha(const char* position, const char* lineStart) {
    return skipWhile(position, lineStart, [](char c) { return isAlpha(c) != 0; });
}

const char* skipToEnd(const char* position, const char* lineStart) {
    return skipWhile(position, lineStart,
                     [](char c) { return c != '\r' && c != '\n' && c != '\0'; });
}

// A result of 0 can mean an empty file as well as one that could not be opened or measured.
int fileSize(const char* path) {
    if (!path) return 0;
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    long long size = 0;
    if (fseeko(f, 0, SEEK_END) == 0) size = static_cast<long long>(ftello(f));
    fclose(f);
    if (size < 0) return 0;
    // Sizes beyond the int range are capped, since the cast below could turn them negative.
    if (size > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(size);
}

int fileExists(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 ? 1 : 0;
}

int removeFile(const char* path) { return path ? remove(path) : -1; }

void makePath(char* buffer, int bufferSize, const char* folder, const char* format, ...) {
    if (!buffer || bufferSize <= 0) return;
    char name[1024];
    va_list args;
    va_start(args, format);
    textFormatV(name, sizeof name, format, args);
    va_end(args);
    size_t size = static_cast<size_t>(bufferSize);
    if (!folder) {
        textCopy(buffer, size, name);
        return;
    }
    size_t len = strlen(folder);
    // The length check keeps an empty folder from being read at index -1.
    const char* sep = (len > 0 && folder[len - 1] == '\\') ? "" : "\\";
    textFormat(buffer, size, "%s%s%s", folder, sep, name);
}

// The caller's buffer must hold at least 18 bytes: the size passed on is that of the fixed text
// with its terminator.
void getFileVersion(const char*, char* text) {
    static const char kUnknown[] = "<version unknown>";
    if (text) textCopy(text, sizeof kUnknown, kUnknown);
}

}  // extern "C"
