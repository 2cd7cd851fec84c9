/*
 * Reads the digital I/O section of the hardware configuration, looks up a port's sensor file name
 * in a list, stores and reloads bytes as hexadecimal text, and checks a hexadecimal record image
 * held in memory. The file functions open and close their file within one call, so nothing stays
 * open between calls. What dataFileWrite produces, dataFileRead can take back, while the record
 * check uses a stricter digit reader that refuses lower case. Failure is reported as 0, and the
 * optional outputs for presence and count are cleared before anything can fail.
 */
#include "driver/data_files.h"

#include "base/config_reader.h"
#include "base/text.h"
#include "base/utils.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr char kFirstRecord[] = ":020000040000FA";
constexpr char kEndRecord[] = ":00000001FF";

// Each entry ties a keyword to the byte offset of its field in DioHwConfig, so a renamed or moved
// field needs no other change here. The entry with offset -1 closes the list.
constexpr ConfigKeyword kDioKeys[] = {
    {offsetof(DioHwConfig, dioDriver), "dioDriver", 0, 0},
    {offsetof(DioHwConfig, dioPciAuto), "dioPciAuto", 0, 0},
    {offsetof(DioHwConfig, dioBaseAddr), "dioBaseAddr", 0, 0},
    {offsetof(DioHwConfig, dioOutputShift), "dioOutputShift", 0, 0},
    {offsetof(DioHwConfig, dioPort), "dioPort", 0, 0},
    {-1, nullptr, 0, 0},
};
constexpr KeywordTable kDioTable = {nullptr, nullptr, kDioKeys, nullptr, nullptr,
                                    nullptr, nullptr, nullptr,  nullptr, nullptr};

// The next line of at most SENSOR_FILE_NAME_SIZE - 1 characters, without its line end; the
// rest of a longer line is read and dropped. False at the end of the file.
bool readLine(FILE* file, char (&line)[SENSOR_FILE_NAME_SIZE]) {
    // Read by character, so that a NUL byte inside a line cannot hide its line end.
    size_t len = 0;
    int c = getc(file);
    // Only an end of file before the first character counts as the end. An empty line gives an
    // empty string and true, and a last line without a newline is still delivered.
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = getc(file))
        if (len < sizeof line - 1) line[len++] = static_cast<char>(c);
    line[len] = '\0';
    line[strcspn(line, "\r")] = '\0';
    return true;
}

// The value after "<key> =" on the line, or null.
const char* valueAfter(const char* line, const char* key) {
    // The equals sign must follow the key, apart from white space. That keeps "Port1" from
    // matching "Port10 = a.cfg", where the next character is 0.
    const char* found = strstr(line, key);
    if (!found) return nullptr;
    const char* p = skipWhiteSpace(found + strlen(key), line);
    if (!p || *p != '=') return nullptr;
    p = skipWhiteSpace(p + 1, line);
    return p && *p ? p : nullptr;
}

int hexDigit(char c, bool upperOnly) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (!upperOnly && c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two upper-case hexadecimal digits, or -1.
int hexByte(const char* p) {
    int high = hexDigit(p[0], true), low = hexDigit(p[1], true);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// One " %x" value: optional blanks, sign and 0x, then hexadecimal digits, accumulated
// without overflow into the low 32 bits. False when no digit follows.
bool readHexValue(FILE* file, uint32_t& value) {
    int c = getc(file);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') c = getc(file);
    bool negative = false;
    // The sign is applied after the digits by unsigned negation: "-1" becomes 0xFFFFFFFF, of which
    // dataFileRead keeps 0xFF.
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = getc(file);
    }
    bool digits = false;
    // A leading zero already counts as a digit, so "0" and a bare "0x" both succeed with the value
    // 0.
    if (c == '0') {
        digits = true;
        c = getc(file);
        if (c == 'x' || c == 'X') c = getc(file);
    }
    value = 0;
    for (int d; c != EOF && (d = hexDigit(static_cast<char>(c), false)) >= 0; c = getc(file)) {
        // Unsigned arithmetic drops the high digits: 123456789 in hexadecimal ends as 0x23456789.
        value = value * 16u + static_cast<uint32_t>(d);
        digits = true;
    }
    // The character that ended the number goes back to the stream, so the next call starts with
    // it.
    if (c != EOF) ungetc(c, file);
    if (negative) value = 0u - value;
    return digits;
}

}  // namespace

extern "C" {

int dioGetHwConfig(DioHwConfig* config) {
    if (!config) return 0;
    if (!parseConfigOpen(0, HARDWARE_CONFIG_FILE, nullptr, nullptr)) return 0;
    // The result is held until the parser is closed, so a failed section does not leave the
    // configuration open.
    int result = parseConfigParseSection("DIO", nullptr, &kDioTable, config, nullptr, nullptr);
    parseConfigClose();
    return result;
}

int getSensorFileName(int portIndex, char* destination, int* present) {
    if (present) *present = 0;
    FILE* file = fopen(SENSOR_FILE_LIST, "r");
    if (!file) return 0;
    // Set once the list opens, this separates a missing list from a list without an entry for the
    // port; both return 0.
    if (present) *present = 1;
    char upper[24], lower[24];
    const long long port = portIndex + 1LL;   // the largest index has a number too
    textFormat(upper, "Port%lld", port);
    textFormat(lower, "port%lld", port);
    char line[SENSOR_FILE_NAME_SIZE];
    int found = 0;
    while (!found && readLine(file, line)) {
        const char* value = valueAfter(line, upper);
        if (!value) value = valueAfter(line, lower);
        if (!value) continue;
        // The destination must hold SENSOR_FILE_NAME_SIZE characters. With null the call only
        // tells whether an entry exists.
        if (destination) textCopy(destination, SENSOR_FILE_NAME_SIZE, value);
        found = 1;
    }
    fclose(file);
    return found;
}

int dataFileWrite(const char* path, int count, const unsigned char* bytes) {
    if (!path) return 0;
    FILE* file = fopen(path, "w");
    if (!file) return 0;
    // Null bytes or a count of zero leave an empty file and still return 1.
    for (int i = 0; bytes && i < count; ++i) {
        fprintf(file, "%02x ", bytes[i]);
        if (i % 8 == 7) fputc('\n', file);
    }
    fclose(file);
    return 1;
}

int dataFileRead(const char* path, int maximum, unsigned char* buffer, int* count) {
    if (count) *count = 0;
    if (!path) return 0;
    FILE* file = fopen(path, "r");
    if (!file) return 0;
    int n = 0;
    uint32_t value = 0;
    // The limit is tested before reading, so no value is consumed once the buffer is full. Text
    // that is not a number ends the loop, and the values before it are kept.
    while (buffer && n < maximum && readHexValue(file, value))
        buffer[n++] = static_cast<unsigned char>(value & 0xFF);
    fclose(file);
    if (count) *count = n;
    return 1;
}

// Walks the records by position and length, so the data needs no terminating NUL. The image must
// start with kFirstRecord, end with kEndRecord and have a valid checksum in every record.
int ldfVerify(const char* data, int length) {
    if (!data || length <= 0) return 0;
    int pos = 0;
    bool first = true;
    for (;;) {
        int left = length - pos;
        // Running out of data before the end record also lands here, since nothing is left.
        if (left <= 9 || data[pos] != ':') return 0;
        int n = hexByte(data + pos + 1);
        if (n < 0) return 0;
        // Eleven characters are fixed: the colon and two digits each for five bytes. A count of 2
        // gives 15, the length of kFirstRecord. The size is tested against what is left before the
        // sum reads any further.
        int size = 11 + 2 * n;
        if (left < size) return 0;
        int sum = 0;
        for (int i = 0; i < n + 5; ++i) {
            int byte = hexByte(data + pos + 1 + 2 * i);
            if (byte < 0) return 0;
            sum += byte;
        }
        // The checksum byte is part of the sum, which must be a multiple of 256: in kFirstRecord 2
        // + 4 + 250 = 256.
        if (sum % 256 != 0) return 0;
        const char* record = data + pos;
        pos += size;
        if (pos < length && data[pos] == '\r') ++pos;
        if (pos < length && data[pos] == '\n') ++pos;
        if (first) {
            if (size != static_cast<int>(sizeof kFirstRecord) - 1 ||
                memcmp(record, kFirstRecord, sizeof kFirstRecord - 1) != 0)
                return 0;
            first = false;
        } else if (size == static_cast<int>(sizeof kEndRecord) - 1 &&
                   memcmp(record, kEndRecord, sizeof kEndRecord - 1) == 0) {
            // One line end may follow the end record; anything after that makes the image invalid.
            return pos == length ? 1 : 0;
        }
    }
}

}  // extern "C"
