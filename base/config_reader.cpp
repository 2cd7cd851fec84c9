/*
 * Turns "key = value" lines into typed fields of a caller's record and back, driven by keyword
 * tables. Reading goes from a line to a key lookup and then to a conversion chosen by the list
 * that held the key; writing walks the same lists and formats the rows marked written. The general
 * functions take file and scramble state from their caller, while the parseConfig calls share the
 * one open file in gReader and fail until an open has succeeded. Each scrambled byte depends on
 * the one before it, so the chain value has to be restarted whenever the file is rewound.
 */
#include "base/config_reader.h"

#include "base/text.h"

#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

enum class KeyType { S8, S16, S32, U8, U16, U32, F32, F64, Text };

// Ties one list of a KeywordTable, named by a pointer to member, to the value type of its rows, so
// that lookup and writing walk any table with the same loop.
struct KeyList {
    const ConfigKeyword* KeywordTable::*rows;
    KeyType type;
};

// The search and write order of the ten lists.
constexpr KeyList kLists[] = {
    {&KeywordTable::s8, KeyType::S8},    {&KeywordTable::s16, KeyType::S16},
    {&KeywordTable::s32, KeyType::S32},  {&KeywordTable::u8, KeyType::U8},
    {&KeywordTable::u16, KeyType::U16},  {&KeywordTable::u32, KeyType::U32},
    {&KeywordTable::f32, KeyType::F32},  {&KeywordTable::f64, KeyType::F64},
    {&KeywordTable::f64b, KeyType::F64}, {&KeywordTable::text, KeyType::Text},
};

int keyWidth(KeyType type) {
    switch (type) {
    case KeyType::S8: case KeyType::U8: return 1;
    case KeyType::S16: case KeyType::U16: return 2;
    case KeyType::S32: case KeyType::U32: case KeyType::F32: return 4;
    case KeyType::F64: return 8;
    case KeyType::Text: break;
    }
    return 0;
}

// Bytes an integer row stores: its field's size when that is a plain integer width at least as
// wide as the key, else the key's own width.
int fieldWidth(const ConfigKeyword& row, KeyType type) {
    int key = keyWidth(type);
    int size = row.size;
    // A U8 key with size 4 gives 4, so the value fills a whole 32-bit field; with size 0 or 3 it
    // gives 1.
    if ((size == 1 || size == 2 || size == 4 || size == 8) && size >= key) return size;
    return key;
}

// The one byte that starts every scramble chain. A constant of the format, not a secret.
constexpr unsigned char kScrambleStart = 0xA7;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Wider than isBlank: these characters may follow a value, but only spaces and tabs are skipped
// around the key and the '='.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool blankOrEnd(const char* p, const char* end) { return p == end || isSpace(*p); }

const char* skipBlanks(const char* p, const char* end) {
    while (p < end && isBlank(*p)) ++p;
    return p;
}

// Finds the first row with this name in the order of kLists, so a name present in two lists gets
// the type of the earlier one. The key points into the line and has no terminator, hence the
// length test before memcmp. *type is set only when a row is returned.
const ConfigKeyword* findRow(const KeywordTable* table, const char* key, size_t length,
                             int writtenOnly, KeyType* type) {
    if (!table) return nullptr;
    for (const KeyList& list : kLists) {
        for (const ConfigKeyword* row = table->*list.rows; row && row->offset >= 0; ++row) {
            if (writtenOnly && !row->written) continue;
            if (row->name && strlen(row->name) == length && memcmp(row->name, key, length) == 0) {
                *type = list.type;
                return row;
            }
        }
    }
    return nullptr;
}

// Copies through memcpy, so the field needs no alignment; the narrowing casts keep the low bits of
// value.
void storeInteger(unsigned char* field, int width, uint64_t value) {
    switch (width) {
    case 1: { uint8_t v = static_cast<uint8_t>(value); memcpy(field, &v, 1); break; }
    case 2: { uint16_t v = static_cast<uint16_t>(value); memcpy(field, &v, 2); break; }
    case 4: { uint32_t v = static_cast<uint32_t>(value); memcpy(field, &v, 4); break; }
    default: memcpy(field, &value, 8); break;
    }
}

uint64_t loadInteger(const unsigned char* field, int width) {
    switch (width) {
    case 1: { uint8_t v; memcpy(&v, field, 1); return v; }
    case 2: { uint16_t v; memcpy(&v, field, 2); return v; }
    case 4: { uint32_t v; memcpy(&v, field, 4); return v; }
    default: { uint64_t v; memcpy(&v, field, 8); return v; }
    }
}

uint64_t keyMask(KeyType type) {
    int bits = keyWidth(type) * 8;
    // A shift by 64 would be undefined, so that width has its own case. One byte gives 0xFF, two
    // give 0xFFFF.
    return bits >= 64 ? ~0ull : (1ull << bits) - 1;
}

// Converts the value [p, end) by the row's type and stores it. false leaves the record as it was.
bool storeValue(const ConfigKeyword& row, KeyType type, const char* p, const char* end,
                unsigned char* record, int intSyntax) {
    unsigned char* field = record + row.offset;
    if (isSpace(*p)) return false;   // the conversions would skip it, past the line end too
    if (type == KeyType::Text) {
        if (*p != '"' || row.size <= 0) return false;
        const char* text = p + 1;
        // The first quote after the opening one closes the text, as there is no escape: "a"b" is
        // refused because b follows the closing quote directly.
        const char* close = static_cast<const char*>(memchr(text, '"', static_cast<size_t>(end - text)));
        if (!close || !blankOrEnd(close + 1, end)) return false;
        size_t length = static_cast<size_t>(close - text);
        // A text that is too long is cut, not refused: with size 4, "abcdef" stores abc and the
        // terminator.
        if (length > static_cast<size_t>(row.size) - 1) length = static_cast<size_t>(row.size) - 1;
        memcpy(field, text, length);
        field[length] = '\0';
        return true;
    }
    if (type == KeyType::F32 || type == KeyType::F64) {
        const char* next = nullptr;
        // Converted into a local first, so a malformed number leaves the field alone, and then
        // copied bytewise because the field may be unaligned.
        if (type == KeyType::F32) {
            float value;
            if (!configDecimalFloat(p, &next, &value) || !blankOrEnd(next, end)) return false;
            memcpy(field, &value, sizeof value);
        } else {
            double value;
            if (!configDecimalReal(p, &next, &value) || !blankOrEnd(next, end)) return false;
            memcpy(field, &value, sizeof value);
        }
        return true;
    }
    uint64_t value;
    // Tested before the number conversion, so '5' in quotes stores the character code 53 while a
    // bare 5 stores 5. The length test keeps p[2] inside the line.
    if ((type == KeyType::S8 || type == KeyType::U8) && *p == '\'') {
        if (end - p < 3 || p[2] != '\'' || !blankOrEnd(p + 3, end)) return false;
        value = static_cast<unsigned char>(p[1]);
    } else {
        char* next = nullptr;
        // strtoll sets errno on a range error but does not clear it on success, so an old ERANGE
        // would refuse a good number. Base 0 reads 010 as 8, base 10 reads it as 10.
        errno = 0;
        long long number = strtoll(p, &next, intSyntax == CONFIG_INT_DECIMAL ? 10 : 0);
        if (next == p || errno == ERANGE || !blankOrEnd(next, end)) return false;
        value = static_cast<uint64_t>(number);
    }
    // Range is checked only against 64 bits; the mask then cuts to the key's width. 300 under a U8
    // key stores 44, and -1 under an S8 key with a 4-byte field stores 255, which formatRow turns
    // back into -1.
    storeInteger(field, fieldWidth(row, type), value & keyMask(type));
    return true;
}

// Formats one written row from the record.
bool formatRow(char (&line)[512], const ConfigKeyword& row, KeyType type, const unsigned char* record) {
    const unsigned char* field = record + row.offset;
    if (type == KeyType::Text) {
        if (row.size <= 0) return false;
        // Bounded by the capacity, so a field filled to its last byte without a terminator is not
        // read past its end.
        size_t length = strnlen(reinterpret_cast<const char*>(field), static_cast<size_t>(row.size));
        return textFormat(line, "%s = \"%.*s\"\n", row.name, static_cast<int>(length),
                          reinterpret_cast<const char*>(field)) == 1;
    }
    if (type == KeyType::F32) {
        float value;
        memcpy(&value, field, sizeof value);
        return textFormat(line, "%s = %f\n", row.name, static_cast<double>(value)) == 1;
    }
    if (type == KeyType::F64) {
        double value;
        memcpy(&value, field, sizeof value);
        return textFormat(line, "%s = %lf\n", row.name, value) == 1;
    }
    // The mask drops whatever a wider field holds above the key's width. The signed cases below
    // then narrow to int8_t or int16_t to get the sign back: 255 under S8 prints as -1.
    uint64_t bits = loadInteger(field, fieldWidth(row, type)) & keyMask(type);
    switch (type) {
    case KeyType::S8:
        return textFormat(line, "%s = %hd\n", row.name, static_cast<short>(static_cast<int8_t>(bits))) == 1;
    case KeyType::S16:
        return textFormat(line, "%s = %hd\n", row.name, static_cast<short>(static_cast<int16_t>(bits))) == 1;
    case KeyType::U8:
        return textFormat(line, "%s = %hd\n", row.name, static_cast<short>(bits)) == 1;
    case KeyType::U16:
        return textFormat(line, "%s = %d\n", row.name, static_cast<int>(bits)) == 1;
    default:   // every 32-bit integer as its unsigned value, the same text on every build
        return textFormat(line, "%s = %lu\n", row.name,
                          static_cast<unsigned long>(static_cast<uint32_t>(bits))) == 1;
    }
}

// The hardware.cfg reader's one open file.
struct ReaderState {
    // Null while no file is open; the parseConfig calls test this, directly or through
    // configReadLine.
    FILE* file;
    int scrambled;
    // The scrambled byte last read or written, or kScrambleStart before the first one.
    unsigned char chain;
    // The mode chosen at open, which restartChain copies back into scrambled.
    int initialScrambled;
};

ReaderState gReader;

// Belongs with a move to the start of the file: the start value is right only for the first byte.
void restartChain() {
    gReader.scrambled = gReader.initialScrambled;
    gReader.chain = kScrambleStart;
}

// A null chain tells the line reader and the byte writer to pass bytes through unchanged.
unsigned char* readerChain() { return gReader.scrambled ? &gReader.chain : nullptr; }

// On failure gReader is not touched. Callers close the old file first, so a failed open leaves no
// file open and no handle is lost.
int openReader(const char* path, const char* mode, int scrambled) {
    FILE* file = path ? fopen(path, mode) : nullptr;
    if (!file) return 0;
    gReader.file = file;
    gReader.initialScrambled = scrambled;
    restartChain();
    return 1;
}

}  // namespace

bool digit(char c) { return c >= '0' && c <= '9'; }

extern "C" {

int configDecimalReal(const char* text, const char** end, double* value) {
    if (!text || !end || !value) return 0;
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    while (digit(*p)) ++p, ++digits;
    if (*p == '.')
        for (++p; digit(*p); ++p) ++digits;
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "-" do
    // not.
    if (digits == 0) return 0;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        // An exponent counts only when a digit follows it. In "2e" the number ends after the 2 and
        // *end points at the e, so storeValue refuses the value as not followed by white space.
        if (digit(*q)) {
            while (digit(*q)) ++q;
            p = q;
        }
    }
    // Converted from a copy of just these characters: the conversion itself takes more forms.
    char number[128];
    const size_t length = static_cast<size_t>(p - text);
    // A number of 128 or more characters is refused, since cutting it would change its value.
    if (length >= sizeof number) return 0;
    memcpy(number, text, length);
    number[length] = '\0';
    double v = 0.0;
    if (textScanReal(number, number + length, &v) != number + length) return 0;
    if (!isfinite(v)) return 0;
    *value = v;
    *end = p;
    return 1;
}

int configDecimalFloat(const char* text, const char** end, float* value) {
    double v;
    // Compared while still a double, because converting a value outside the range of a float is
    // undefined.
    if (!value || !configDecimalReal(text, end, &v) || v > FLT_MAX || v < -FLT_MAX) return 0;
    *value = static_cast<float>(v);
    return 1;
}

int configParseKeyLine(const char** cursor, int writtenOnly, const KeywordTable* table, void* record,
                       int intSyntax) {
    if (!cursor || !*cursor) return CONFIG_LINE_ERROR;
    const char* p = *cursor;
    // Only one line-end character is stepped over, so after "\r\n" the next call starts at the
    // '\n' and reports an empty line as CONFIG_LINE_COMMENT.
    const char* end = p + strcspn(p, "\r\n");
    *cursor = *end ? end + 1 : end;
    // Looks at the very first character, before blanks are skipped: an indented '#' does not end
    // the section but is parsed as the start of a key.
    if (*p == '^' || *p == '#' || *p == '*') return CONFIG_LINE_END;
    p = skipBlanks(p, end);
    if (p == end || *p == '/') return CONFIG_LINE_COMMENT;
    const char* key = p;
    while (p < end && !isBlank(*p) && *p != '=') ++p;
    size_t keyLength = static_cast<size_t>(p - key);
    p = skipBlanks(p, end);
    // The key stops at the first blank or '=', so in "a b = 1" the key is a, the next character is
    // b, and the line is an error.
    if (p == end || *p != '=') return CONFIG_LINE_ERROR;
    p = skipBlanks(p + 1, end);
    if (p == end) return CONFIG_LINE_ERROR;
    KeyType type;
    const ConfigKeyword* row = findRow(table, key, keyLength, writtenOnly, &type);
    if (!row || !record) return CONFIG_LINE_ERROR;
    return storeValue(*row, type, p, end, static_cast<unsigned char*>(record), intSyntax)
               ? CONFIG_LINE_STORED
               : CONFIG_LINE_ERROR;
}

char* configReadLine(FILE* file, char* buffer, int size, int needLineEnd, unsigned char* chain) {
    if (!file || !buffer || size < 1) return nullptr;
    // Leaves one byte for the terminator: a buffer of 100 bytes keeps at most 99 characters.
    int limit = size - 1 < CONFIG_LINE_LIMIT ? size - 1 : CONFIG_LINE_LIMIT;
    int length = 0;
    bool any = false;
    for (;;) {
        int c = getc(file);
        // The buffer is terminated even when null is returned. A partial last line counts only if
        // at least one character came before the end.
        if (c == EOF) {
            buffer[length] = '\0';
            return any && !needLineEnd ? buffer : nullptr;
        }
        if (chain) {
            unsigned char stored = static_cast<unsigned char>(c);
            // The plain byte is the stored byte minus the stored byte before it, modulo 256. With
            // the chain at 0xA7, a first stored byte 0xCA gives 0x23, which is '#'.
            c = static_cast<unsigned char>(stored - *chain);
            *chain = stored;
        }
        // Tested after unscrambling, since a stored byte may look like a line end by chance.
        // "\r\n" yields the line and then an empty one.
        if (c == '\n' || c == '\r' || c == '\0') break;
        any = true;
        // Characters past the limit are still read and passed through the chain; skipping them
        // would garble the next line.
        if (length < limit) buffer[length++] = static_cast<char>(c);
    }
    buffer[length] = '\0';
    return buffer;
}

int configFindSection(FILE* file, const char* section, const char* block, int needLineEnd,
                      unsigned char* chain) {
    if (!file || !section) return 0;
    // Only the file position is reset here. With a chain, the caller must set *chain to the start
    // value first, as parseConfigFindSection does.
    rewind(file);
    char line[CONFIG_LINE_LIMIT + 1];
    if (block) {
        for (;;) {
            if (!configReadLine(file, line, sizeof line, needLineEnd, chain)) return -1;
            if (line[0] != '*') continue;
            const char* name = line + 1;
            while (isBlank(*name)) ++name;
            // The rest of the line is compared whole, so blanks are allowed after the '*' but a
            // trailing blank prevents a match.
            if (strcmp(name, block) == 0) break;
        }
    }
    while (configReadLine(file, line, sizeof line, needLineEnd, chain)) {
        // The next block begins here, so a section of the same name further down is not taken.
        if (line[0] == '*') return 0;
        if (line[0] != '#') continue;
        const char* name = line + 1;
        while (isBlank(*name)) ++name;
        if (strcmp(name, section) == 0) return 1;
    }
    return 0;
}

int configWriteBytes(FILE* file, const char* text, size_t length, unsigned char* chain) {
    if (!file) return 0;
    if (!chain) return fwrite(text, 1, length, file) == length ? 1 : 0;
    // Adds each plain byte to the stored byte before it, the inverse of configReadLine. From 0xA7,
    // '#' (0x23) is stored as 0xCA, and a following 'a' (0x61) as 0x2B. The chain carries over to
    // the next call, so consecutive writes form one sequence.
    for (size_t i = 0; i < length; ++i) {
        *chain = static_cast<unsigned char>(static_cast<unsigned char>(text[i]) + *chain);
        if (putc(*chain, file) == EOF) return 0;
    }
    return 1;
}

int configWriteSection(FILE* file, const char* name, const KeywordTable* table, const void* record,
                       unsigned char* chain) {
    if (!file) return 0;
    char line[512];
    if (name && *name) {
        if (!textFormat(line, "#%s\n", name) || !configWriteBytes(file, line, strlen(line), chain))
            return 0;
    }
    if (!table || !record) return 1;
    // The order in the file follows kLists and then the rows of each list. The first failure ends
    // the write, with the earlier lines already handed to the file.
    for (const KeyList& list : kLists) {
        for (const ConfigKeyword* row = table->*list.rows; row && row->offset >= 0; ++row) {
            if (!row->written) continue;
            if (!formatRow(line, *row, list.type, static_cast<const unsigned char*>(record)) ||
                !configWriteBytes(file, line, strlen(line), chain))
                return 0;
        }
    }
    return 1;
}

int parseConfigOpen(int write, const char* plainPath, const char* scrambledPath, int* openedPlain) {
    parseConfigClose();
    // The scrambled path is tried only when the plain one cannot be opened. It uses binary mode
    // because line-end translation would alter the chained bytes.
    int plain = openReader(plainPath, write ? "w" : "r", 0);
    int opened = plain || openReader(scrambledPath, write ? "wb" : "rb", 1);
    if (openedPlain) *openedPlain = plain;
    return opened;
}

void parseConfigClose(void) {
    if (gReader.file) fclose(gReader.file);
    // Clearing the handle makes a second close do nothing, which lets both open calls begin with a
    // close.
    gReader = ReaderState{};
}

int parseConfigFindSection(const char* section, const char* block) {
    if (!gReader.file) return 0;
    restartChain();
    // A missing block (-1) and a missing section (0) both become 0. A last line without a line end
    // is ignored here, as in the other reads of this file.
    return configFindSection(gReader.file, section, block, 1, readerChain()) == 1;
}

int parseConfigParseSection(const char* section, const char* block, const KeywordTable* firstTable,
                            void* firstRecord, const KeywordTable* secondTable, void* secondRecord) {
    if (!parseConfigFindSection(section, block)) return 0;
    char line[CONFIG_LINE_LIMIT + 1];
    while (configReadLine(gReader.file, line, sizeof line, 1, readerChain())) {
        const char* cursor = line;
        int result = configParseKeyLine(&cursor, 0, firstTable, firstRecord, CONFIG_INT_ANY);
        if (result == CONFIG_LINE_END) break;
        // The second table gets every line the first did not store, comments included. The cursor
        // has to be set back because the first parse moved it past the line.
        if (result != CONFIG_LINE_STORED && secondTable) {
            cursor = line;
            configParseKeyLine(&cursor, 0, secondTable, secondRecord, CONFIG_INT_ANY);
        }
    }
    // Reports that the section was found, even when none of its lines could be stored.
    return 1;
}

// Parses the caller's text, yet still requires an open file. Blank and comment lines count as
// success; a section end and a bad line both give 0.
int parseConfigParseLine(const char** cursor, int writtenOnly, const KeywordTable* table, void* record) {
    if (!gReader.file || !cursor || !*cursor) return 0;
    int result = configParseKeyLine(cursor, writtenOnly, table, record, CONFIG_INT_ANY);
    return result == CONFIG_LINE_STORED || result == CONFIG_LINE_COMMENT;
}

// Continues from the current position, normally just after parseConfigFindSection, and returns the
// next section's header like any other line.
char* parseConfigReadLine(char* buffer, int size) {
    return configReadLine(gReader.file, buffer, size, 1, readerChain());
}

int parseConfigOpenForWrite(const char* path, int plain) {
    parseConfigClose();
    return openReader(path, plain ? "w" : "wb", plain ? 0 : 1);
}

int parseConfigWriteStr(const char* text) {
    if (!gReader.file || !text) return 0;
    return configWriteBytes(gReader.file, text, strnlen(text, CONFIG_WRITE_LIMIT), readerChain());
}

int parseConfigWriteSection(const char* section, const KeywordTable* table, const void* record) {
    if (!gReader.file || !section) return 0;
    return configWriteSection(gReader.file, section, table, record, readerChain());
}

int parseConfigWriteFile(const char* outputPath) {
    if (!gReader.file || !outputPath) return 0;
    FILE* out = fopen(outputPath, "wb");
    if (!out) return 0;
    // Chain and position go back to the start together, so the copy covers the whole file wherever
    // reading had stopped.
    restartChain();
    rewind(gReader.file);
    // The output has its own chain, because input and output bytes differ when the source is
    // plain.
    unsigned char outChain = kScrambleStart;
    int ok = 1;
    for (int c; ok && (c = getc(gReader.file)) != EOF;) {
        if (gReader.scrambled) {   // the copy holds the plain text, scrambled once
            unsigned char stored = static_cast<unsigned char>(c);
            c = static_cast<unsigned char>(stored - gReader.chain);
            gReader.chain = stored;
        }
        char plain = static_cast<char>(c);
        ok = configWriteBytes(out, &plain, 1, &outChain);
    }
    if (ferror(gReader.file)) ok = 0;
    // Buffered bytes may reach the disk only at the close, so a full disk can first show up here.
    if (fclose(out) != 0) ok = 0;
    gReader.scrambled = 0;
    gReader.initialScrambled = 0;
    return ok;
}

}  // extern "C"
