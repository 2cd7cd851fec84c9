// hardware.cfg through the sectioned reader: the input is the file (plain or, by its first
// byte, scrambled), read by section and block into a record with a key of each type.
#include "base/config_reader.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

// The target of the key tables below, which reach its fields by offset, so a field's type must
// match the table that lists it.
struct Record {
    int8_t s8;
    int16_t s16;
    int32_t s32;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    float f32;
    double f64;
    double f64b;
    char text[12];
    int32_t wide;
};

// Each table ends with an entry of offset -1 and a null name. Offset 0 can't mark the end, because
// it is the first field's own.
constexpr ConfigKeyword kS8[] = {{offsetof(Record, s8), "s8", 1, 0}, {-1, nullptr, 0, 0}};
constexpr ConfigKeyword kS16[] = {{offsetof(Record, s16), "s16", 1, 0}, {-1, nullptr, 0, 0}};
constexpr ConfigKeyword kS32[] = {{offsetof(Record, s32), "s32", 1, 0}, {-1, nullptr, 0, 0}};
// The key wide sits in the byte table although its field has 32 bits; its last number, 4, is the
// field's size in bytes, just as text gives sizeof(Record::text) in kText.
constexpr ConfigKeyword kU8[] = {{offsetof(Record, u8), "u8", 1, 0},
                                 {offsetof(Record, wide), "wide", 1, 4},
                                 {-1, nullptr, 0, 0}};
constexpr ConfigKeyword kU16[] = {{offsetof(Record, u16), "u16", 1, 0}, {-1, nullptr, 0, 0}};
constexpr ConfigKeyword kU32[] = {{offsetof(Record, u32), "u32", 1, 0}, {-1, nullptr, 0, 0}};
constexpr ConfigKeyword kF32[] = {{offsetof(Record, f32), "f32", 1, 0}, {-1, nullptr, 0, 0}};
constexpr ConfigKeyword kF64[] = {{offsetof(Record, f64), "f64", 1, 0}, {-1, nullptr, 0, 0}};
constexpr ConfigKeyword kF64b[] = {{offsetof(Record, f64b), "f64b", 1, 0}, {-1, nullptr, 0, 0}};
constexpr ConfigKeyword kText[] = {{offsetof(Record, text), "text", 1, sizeof(Record::text)},
                                   {-1, nullptr, 0, 0}};
// The position in this list tells the reader a key's type, so the tables must stay in this order.
// A type without keys holds a null, as in kSecondTable.
constexpr KeywordTable kTable = {kS8, kS16, kS32, kU8, kU16, kU32, kF32, kF64, kF64b, kText};
constexpr ConfigKeyword kSecond[] = {{offsetof(Record, s32), "other", 1, 0}, {-1, nullptr, 0, 0}};
constexpr KeywordTable kSecondTable = {nullptr, nullptr, kSecond, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// Bit 0 of the first byte picks the form and the rest becomes the file. The file is closed before
// the reader opens it, so that buffered bytes are on disk, and "wb" drops what a longer earlier
// input left.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int scrambled = data[0] & 1;
    const char* path = scrambled ? "fuzz.scr" : HARDWARE_CONFIG_FILE;
    FILE* file = fopen(path, "wb");
    if (!file) return 0;
    fwrite(data + 1, 1, size - 1, file);
    fclose(file);

    Record record, second;
    memset(&record, 0, sizeof record);
    memset(&second, 0, sizeof second);
    // One of the two paths is null, which tells the reader whether the file is plain or scrambled.
    if (!parseConfigOpen(0, scrambled ? nullptr : path, scrambled ? path : nullptr, nullptr)) return 0;
    static const char* const kSections[] = {"SDP", "DIO", "GENERAL"};
    static const char* const kBlocks[] = {nullptr, "unit", "B"};
    // Nine passes over one open file, in which each section is asked for without a block and with
    // two block names. The records aren't cleared between passes, so later values land on earlier
    // ones.
    for (const char* section : kSections)
        for (const char* block : kBlocks)
            parseConfigParseSection(section, block, &kTable, &record, &kSecondTable, &second);
    // The same keys once more, now line by line through the key parser itself. The cursor is a
    // separate pointer because the parser gets its address and can move it, while the line buffer
    // stays where it is.
    if (parseConfigFindSection("SDP", nullptr)) {
        char line[CONFIG_LINE_LIMIT + 1];
        while (parseConfigReadLine(line, sizeof line)) {
            const char* cursor = line;
            configParseKeyLine(&cursor, 1, &kTable, &record, CONFIG_INT_DECIMAL);
        }
    }
    parseConfigClose();
    return 0;
}
