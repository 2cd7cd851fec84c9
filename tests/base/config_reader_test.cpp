/*
 * Checks a text configuration reader and writer that moves values between lines such as "s32 = 5"
 * and struct fields found by offset. All tests but the line reader's share the AllTypes record and
 * the kAll table, and their records start from a 0x5A fill, so a field that was not stored still
 * shows the pattern. Lines are parsed first on their own, then from a FILE, and finally through
 * the parseConfig functions, which work on one shared file between an open call and
 * parseConfigClose.
 */
#include "base/config_reader.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// One field of each of the ten types, a read-only key, and an 8-bit key into a 32-bit field.
struct AllTypes {
    int8_t s8;
    int16_t s16;
    int32_t s32;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    float f32;
    double f64;
    double f64b;
    // Room for seven characters and the terminator, so "abcdefghij" is stored as "abcdefg".
    char text[8];
    // Parsed as an 8-bit value but stored across four bytes: "wide = -1" gives 255, with no fill
    // left in the upper bytes.
    int32_t wide;
    // Its row has 0 as third value: a plain parse stores it, a parse limited to written rows
    // refuses it, and the writer leaves it out.
    int32_t hidden;
};

// A row holds the field offset, the key, whether the row is written, and a size that is nonzero
// just for wide and text. The offset -1 ends a list, since 0 is a valid offset, that of s8.
constexpr ConfigKeyword kS8[] = {{offsetof(AllTypes, s8), "s8", 1, 0}, {-1, nullptr, 0, 0}};
constexpr ConfigKeyword kS16[] = {{offsetof(AllTypes, s16), "s16", 1, 0}, {-1, nullptr, 0, 0}};
constexpr ConfigKeyword kS32[] = {{offsetof(AllTypes, s32), "s32", 1, 0},
                                  {offsetof(AllTypes, hidden), "hidden", 0, 0},
                                  {-1, nullptr, 0, 0}};
constexpr ConfigKeyword kU8[] = {{offsetof(AllTypes, u8), "u8", 1, 0},
                                 {offsetof(AllTypes, wide), "wide", 1, 4},
                                 {-1, nullptr, 0, 0}};
constexpr ConfigKeyword kU16[] = {{offsetof(AllTypes, u16), "u16", 1, 0}, {-1, nullptr, 0, 0}};
constexpr ConfigKeyword kU32[] = {{offsetof(AllTypes, u32), "u32", 1, 0}, {-1, nullptr, 0, 0}};
constexpr ConfigKeyword kF32[] = {{offsetof(AllTypes, f32), "f32", 1, 0}, {-1, nullptr, 0, 0}};
constexpr ConfigKeyword kF64[] = {{offsetof(AllTypes, f64), "f64", 1, 0}, {-1, nullptr, 0, 0}};
constexpr ConfigKeyword kF64b[] = {{offsetof(AllTypes, f64b), "f64b", 1, 0}, {-1, nullptr, 0, 0}};
constexpr ConfigKeyword kText[] = {{offsetof(AllTypes, text), "text", 1, sizeof(AllTypes::text)},
                                   {-1, nullptr, 0, 0}};
// The position of a list decides the type its rows are parsed as. The writer follows this order
// too, so u8 and wide come out between s32 and u16.
constexpr KeywordTable kAll = {kS8, kS16, kS32, kU8, kU16, kU32, kF32, kF64, kF64b, kText};

// A record filled with a byte pattern, padding included, so that a stray write shows.
AllTypes patterned() {
    AllTypes r;
    std::memset(&r, 0x5A, sizeof r);
    return r;
}

bool sameBytes(const AllTypes& a, const AllTypes& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Any syntax reads 0x10 as 16 and 010 as 8, and so refuses 08; decimal reads 010 as 10 and refuses
// 0x10.
constexpr int kAny = CONFIG_INT_ANY;
constexpr int kDec = CONFIG_INT_DECIMAL;

// The parser changes one record and the case's function another, and the two must then be equal
// byte for byte. This catches a wrong value and a store into a neighbouring field alike.
TEST(ConfigKeyLine, StoresEachTypeOrLeavesTheRecordUnchanged) {
    using Apply = void (*)(AllTypes&);
    struct Case {
        // Blanks and tabs may surround the key and the value, and a // comment may follow. Keys
        // are case-sensitive. A vertical tab is not a blank, and a sign must touch its digits.
        const char* line;
        int syntax;
        // A line that is empty, blank or has '/' as its first nonblank character is a comment,
        // even with a single slash. '#', '*' and '^' end the section when they stand in the first
        // column; a '#' after a blank is an error instead.
        int result;
        Apply apply;   // the expected change; null: the record stays as it was
    };
    // Integers wrap to the width of the field: 300 in u8 is 300 - 256 = 44, 70000 in u16 is 70000
    // - 65536 = 4464, and 0x100000007 in s32 keeps its low 32 bits, 7. The 20-digit number exceeds
    // 64 bits and is an error. Floating point does not wrap: 1e39 is refused for a float and 1e999
    // for a double, as are nan, inf, hex notation and an exponent without digits. Text needs both
    // double quotes.
    const Case cases[] = {
        {"s8 = -5", kAny, CONFIG_LINE_STORED, [](AllTypes& r) { r.s8 = -5; }},
        {"s8 = 'A'", kDec, CONFIG_LINE_STORED, [](AllTypes& r) { r.s8 = 'A'; }},
        {"u8='z'", kAny, CONFIG_LINE_STORED, [](AllTypes& r) { r.u8 = 'z'; }},
        {"u8 = 300", kDec, CONFIG_LINE_STORED, [](AllTypes& r) { r.u8 = 44; }},
        {"u8 = 'ab'", kAny, CONFIG_LINE_ERROR, nullptr},
        {"s8 = ''", kAny, CONFIG_LINE_ERROR, nullptr},
        {"s16 = 0x10", kAny, CONFIG_LINE_STORED, [](AllTypes& r) { r.s16 = 16; }},
        {"s16 = 0x10", kDec, CONFIG_LINE_ERROR, nullptr},
        {"s16 = 010", kAny, CONFIG_LINE_STORED, [](AllTypes& r) { r.s16 = 8; }},
        {"s16 = 010", kDec, CONFIG_LINE_STORED, [](AllTypes& r) { r.s16 = 10; }},
        {"s16 = 08", kAny, CONFIG_LINE_ERROR, nullptr},
        {"u16 = 70000", kDec, CONFIG_LINE_STORED, [](AllTypes& r) { r.u16 = 4464; }},
        {"s32 = -1", kDec, CONFIG_LINE_STORED, [](AllTypes& r) { r.s32 = -1; }},
        {"s32 = 4294967295", kDec, CONFIG_LINE_STORED, [](AllTypes& r) { r.s32 = -1; }},
        {"s32 = 0x100000007", kAny, CONFIG_LINE_STORED, [](AllTypes& r) { r.s32 = 7; }},
        {"s32 = 99999999999999999999", kDec, CONFIG_LINE_ERROR, nullptr},
        {"u32 = 0xFFFFFFFF", kAny, CONFIG_LINE_STORED, [](AllTypes& r) { r.u32 = 0xFFFFFFFFu; }},
        {"u32 = -1", kDec, CONFIG_LINE_STORED, [](AllTypes& r) { r.u32 = 0xFFFFFFFFu; }},
        {"u32 = +12", kDec, CONFIG_LINE_STORED, [](AllTypes& r) { r.u32 = 12; }},
        {"u32 = - 12", kDec, CONFIG_LINE_ERROR, nullptr},
        {"s32 = 20x", kDec, CONFIG_LINE_ERROR, nullptr},
        {"s32 = 20 // twenty", kDec, CONFIG_LINE_STORED, [](AllTypes& r) { r.s32 = 20; }},
        {"  s32\t=\t7\t", kAny, CONFIG_LINE_STORED, [](AllTypes& r) { r.s32 = 7; }},
        {"f32 = 1.5", kAny, CONFIG_LINE_STORED, [](AllTypes& r) { r.f32 = 1.5f; }},
        {"f32 = 1.5x", kAny, CONFIG_LINE_ERROR, nullptr},
        {"f32 = -.5e1", kDec, CONFIG_LINE_STORED, [](AllTypes& r) { r.f32 = -5.0f; }},
        {"f32 = nan", kAny, CONFIG_LINE_ERROR, nullptr},
        {"f32 = inf", kDec, CONFIG_LINE_ERROR, nullptr},
        {"f64 = -Infinity", kAny, CONFIG_LINE_ERROR, nullptr},
        {"f64 = 0x1p3", kAny, CONFIG_LINE_ERROR, nullptr},
        {"f64 = 1e999", kDec, CONFIG_LINE_ERROR, nullptr},
        {"f32 = 1e39", kDec, CONFIG_LINE_ERROR, nullptr},
        {"f64 = 1e", kDec, CONFIG_LINE_ERROR, nullptr},
        {"f64 = .", kDec, CONFIG_LINE_ERROR, nullptr},
        {"f64 = -2.25e3", kDec, CONFIG_LINE_STORED, [](AllTypes& r) { r.f64 = -2250.0; }},
        {"f64b = 0.125", kDec, CONFIG_LINE_STORED, [](AllTypes& r) { r.f64b = 0.125; }},
        {"text = \"abc\"", kDec, CONFIG_LINE_STORED, [](AllTypes& r) { std::strcpy(r.text, "abc"); }},
        {"text = \"a b\" // note", kAny, CONFIG_LINE_STORED,
         [](AllTypes& r) { std::strcpy(r.text, "a b"); }},
        {"text = \"abcdefghij\"", kDec, CONFIG_LINE_STORED,
         [](AllTypes& r) { std::strcpy(r.text, "abcdefg"); }},
        {"text = \"\"", kDec, CONFIG_LINE_STORED, [](AllTypes& r) { r.text[0] = '\0'; }},
        {"text = abc", kDec, CONFIG_LINE_ERROR, nullptr},
        {"text = \"abc", kDec, CONFIG_LINE_ERROR, nullptr},
        {"text = \"abc\"x", kDec, CONFIG_LINE_ERROR, nullptr},
        {"wide = 5", kDec, CONFIG_LINE_STORED, [](AllTypes& r) { r.wide = 5; }},
        {"wide = -1", kDec, CONFIG_LINE_STORED, [](AllTypes& r) { r.wide = 255; }},
        {"hidden = 3", kDec, CONFIG_LINE_STORED, [](AllTypes& r) { r.hidden = 3; }},
        {"s32 =", kDec, CONFIG_LINE_ERROR, nullptr},
        {"s32 = \t", kDec, CONFIG_LINE_ERROR, nullptr},
        {"s32 = \v5", kDec, CONFIG_LINE_ERROR, nullptr},
        {"s32 5", kDec, CONFIG_LINE_ERROR, nullptr},
        {"= 5", kDec, CONFIG_LINE_ERROR, nullptr},
        {"S32 = 5", kDec, CONFIG_LINE_ERROR, nullptr},
        {"unknown = 5", kDec, CONFIG_LINE_ERROR, nullptr},
        {"", kDec, CONFIG_LINE_COMMENT, nullptr},
        {" \t ", kDec, CONFIG_LINE_COMMENT, nullptr},
        {"  // s32 = 5", kDec, CONFIG_LINE_COMMENT, nullptr},
        {"/s32 = 5", kDec, CONFIG_LINE_COMMENT, nullptr},
        {"#s32 = 5", kDec, CONFIG_LINE_END, nullptr},
        {"*block", kDec, CONFIG_LINE_END, nullptr},
        {"^", kDec, CONFIG_LINE_END, nullptr},
        {" #s32 = 5", kDec, CONFIG_LINE_ERROR, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.syntax == kDec ? " (decimal)" : " (any)"));
        AllTypes record = patterned(), expected = patterned();
        if (c.apply) c.apply(expected);
        const char* cursor = c.line;
        EXPECT_EQ(configParseKeyLine(&cursor, 0, &kAll, &record, c.syntax), c.result);
        // The cursor must reach the end of the line whatever the result, or a caller looping over
        // a text could not get past a bad line.
        EXPECT_EQ(cursor, c.line + std::strlen(c.line));
        EXPECT_TRUE(sameBytes(record, expected));
    }
}

TEST(ConfigKeyLine, StopsAtTheLineEndAndMatchesWrittenRowsOnlyWhenAsked) {
    AllTypes record = patterned();
    // The parser steps over a single line-end character. After "s32 = 5" that is the CR, so the LF
    // is left as an empty line of its own, which counts as a comment.
    const char* text = "s32 = 4\ns32 = 5\r\nhidden = 6";
    const char* cursor = text;
    EXPECT_EQ(configParseKeyLine(&cursor, 0, &kAll, &record, kDec), CONFIG_LINE_STORED);
    EXPECT_EQ(record.s32, 4);
    EXPECT_STREQ(cursor, "s32 = 5\r\nhidden = 6");
    EXPECT_EQ(configParseKeyLine(&cursor, 0, &kAll, &record, kDec), CONFIG_LINE_STORED);
    EXPECT_EQ(record.s32, 5);
    EXPECT_EQ(configParseKeyLine(&cursor, 0, &kAll, &record, kDec), CONFIG_LINE_COMMENT);   // the LF
    // The 1 limits the match to written rows, and hidden is not one, so a key that is stored with
    // 0 is refused here.
    EXPECT_EQ(configParseKeyLine(&cursor, 1, &kAll, &record, kDec), CONFIG_LINE_ERROR);
    EXPECT_EQ(record.hidden, 0x5A5A5A5A);

    // Null lists are passed over, so a table may serve just some types; a key of another type is
    // then unknown. A null table knows no key.
    const KeywordTable partial = {nullptr, nullptr, kS32, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr};
    cursor = "u8 = 1";
    EXPECT_EQ(configParseKeyLine(&cursor, 0, &partial, &record, kDec), CONFIG_LINE_ERROR);
    cursor = "s32 = 1";
    EXPECT_EQ(configParseKeyLine(&cursor, 0, nullptr, &record, kDec), CONFIG_LINE_ERROR);
}

TEST(ConfigWriter, WritesEveryWrittenRowInListOrderAndReadsBack) {
    AllTypes record = patterned();
    record.s8 = -5;
    record.s16 = -300;
    // Signed 32-bit values are written as unsigned: -1 appears as 4294967295 and wraps back to -1
    // when read.
    record.s32 = -1;
    record.u8 = 200;
    record.wide = 0x1234567F;   // an 8-bit key writes the low byte of its field
    record.u16 = 65535;
    record.u32 = 4000000000u;
    record.f32 = 1.5f;
    record.f64 = -2250.125;
    record.f64b = 0.25;
    std::memcpy(record.text, "12345678", 8);   // not terminated: cut at the capacity
    FILE* file = std::fopen("out.cfg", "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(configWriteSection(file, "ALL", &kAll, &record, nullptr), 1);
    EXPECT_EQ(configWriteSection(file, "", nullptr, nullptr, nullptr), 1);
    std::fclose(file);
    // hidden is missing, since its row is not a written one. Floating-point values get six
    // decimals, and those used here print without rounding.
    EXPECT_EQ(qvtest::readFile("out.cfg"),
              "#ALL\ns8 = -5\ns16 = -300\ns32 = 4294967295\nu8 = 200\nwide = 127\nu16 = 65535\n"
              "u32 = 4000000000\nf32 = 1.500000\nf64 = -2250.125000\nf64b = 0.250000\n"
              "text = \"12345678\"\n");

    file = std::fopen("out.cfg", "r");
    AllTypes back = patterned();
    char line[CONFIG_LINE_LIMIT + 1];
    ASSERT_EQ(configFindSection(file, "ALL", nullptr, 0, nullptr), 1);
    int stored = 0;
    // Runs to the end of the file and not to a section end, which is enough as no other keys
    // follow.
    while (configReadLine(file, line, sizeof line, 0, nullptr)) {
        const char* cursor = line;
        stored += configParseKeyLine(&cursor, 0, &kAll, &back, kDec) == CONFIG_LINE_STORED;
    }
    std::fclose(file);
    EXPECT_EQ(stored, 11);
    EXPECT_EQ(back.s32, -1);
    EXPECT_EQ(back.u32, 4000000000u);
    EXPECT_EQ(back.wide, 127);
    EXPECT_EQ(back.f64, -2250.125);
    // Eight characters were written, but reading keeps one byte for the terminator, so the last is
    // lost.
    EXPECT_STREQ(back.text, "1234567");
    EXPECT_EQ(back.hidden, 0x5A5A5A5A);
}

// Reads the section into a fresh record through the process-wide reader.
struct SectionRead {
    int found;
    AllTypes record;
};
SectionRead readSection(const char* section, const char* block) {
    SectionRead r{0, patterned()};
    // Neither 0 nor 1, so the value checked below must come from the open call.
    int plain = -1;
    if (!parseConfigOpen(0, HARDWARE_CONFIG_FILE, nullptr, &plain)) return r;
    EXPECT_EQ(plain, 1);
    r.found = parseConfigParseSection(section, block, &kAll, &r.record, nullptr, nullptr);
    parseConfigClose();
    return r;
}

TEST(HardwareConfig, FindsSectionsByExactNameWithinBlocks) {
    // The first s32 stands before any header and belongs to no section. Blanks after '#' are
    // skipped, but a trailing blank stays part of the name, and case counts. A section runs up to
    // the next line starting with '#', '*' or '^', and a block from its '*' line to the next one.
    // Of the two SDP sections ahead of the blocks, the first is the one found.
    qvtest::writeFile(HARDWARE_CONFIG_FILE,
                      "s32 = 100\n"
                      "#SDP\n"
                      "s32 = 1\n"
                      "^ the section ends here\n"
                      "u8 = 2\n"
                      "# \t GENERAL\n"
                      "s16 = 3\n"
                      "#DIO \n"
                      "s16 = 4\n"
                      "#sdp\n"
                      "s16 = 5\n"
                      "#SDP\n"
                      "u16 = 6\n"
                      "* unit2\n"
                      "#SDP\n"
                      "s32 = 9\n"
                      "#LATE\n"
                      "s32 = 10\n"
                      "*unit3\n"
                      "#OTHER\n"
                      "s32 = 11\n");
    // Fields that the section does not set are expected to hold the fill: 0x5A5A5A5A, 0x5A5A or
    // 0x5A, by width.
    struct Case { const char* section; const char* block; int found; int s32; int16_t s16; uint8_t u8; };
    const Case cases[] = {
        {"SDP", nullptr, 1, 1, 0x5A5A, 0x5A},   // the first one, up to the '^' line
        {"GENERAL", nullptr, 1, 0x5A5A5A5A, 3, 0x5A},
        {"DIO", nullptr, 0, 0x5A5A5A5A, 0x5A5A, 0x5A},   // the header has a trailing blank
        {"sdp", nullptr, 1, 0x5A5A5A5A, 5, 0x5A},
        {"SDP", "unit2", 1, 9, 0x5A5A, 0x5A},
        {"LATE", nullptr, 0, 0x5A5A5A5A, 0x5A5A, 0x5A},   // after the first block line
        {"LATE", "unit2", 1, 10, 0x5A5A, 0x5A},
        {"OTHER", "unit2", 0, 0x5A5A5A5A, 0x5A5A, 0x5A},   // in the next block
        {"OTHER", "unit3", 1, 11, 0x5A5A, 0x5A},
        {"SDP", "unit4", 0, 0x5A5A5A5A, 0x5A5A, 0x5A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " in " + (c.block ? c.block : "(none)"));
        SectionRead r = readSection(c.section, c.block);
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.record.s32, c.s32);
        EXPECT_EQ(r.record.s16, c.s16);
        EXPECT_EQ(r.record.u8, c.u8);
    }
}

TEST(HardwareConfig, IgnoresALastLineWithoutLineEndAndTheTailOfALongLine) {
    // A line is cut at 199 characters: 7 for key and value plus 192 blanks make exactly that, so
    // junk falls off and 7 is stored. If it stayed, the line would be an error.
    std::string longKey = "s16 = 7" + std::string(192, ' ') + "junk";   // 199 characters, then more
    // Read as a line of its own, the rest of this comment would set u8.
    std::string longComment = "//" + std::string(197, 'x') + " u8 = 9";
    ASSERT_EQ(longKey.size(), 203u);
    // The CR ends the comment line and the LF after it reads as an empty line, so s32 is still
    // reached.
    qvtest::writeFile(HARDWARE_CONFIG_FILE, "#SDP\n" + longKey + "\n" + longComment +
                                                "\r\ns32 = 5\nf32 = 2.5\nu16 = 4");
    SectionRead r = readSection("SDP", nullptr);
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(r.record.s16, 7);
    EXPECT_EQ(r.record.u8, 0x5A);
    EXPECT_EQ(r.record.s32, 5);
    EXPECT_EQ(r.record.f32, 2.5f);
    EXPECT_EQ(r.record.u16, 0x5A5A);   // no line end: not read
}

TEST(HardwareConfig, TriesTheSecondTableOnlyForLinesTheFirstDidNotStore) {
    constexpr ConfigKeyword kSecondS32[] = {{offsetof(AllTypes, s32), "s32", 1, 0},
                                            {offsetof(AllTypes, hidden), "other", 1, 0},
                                            {-1, nullptr, 0, 0}};
    const KeywordTable second = {nullptr, nullptr, kSecondS32, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr};
    qvtest::writeFile(HARDWARE_CONFIG_FILE, "#GENERAL\ns32 = 1\nother = 2\n");
    AllTypes first = patterned(), secondRecord = patterned();
    ASSERT_EQ(parseConfigOpen(0, HARDWARE_CONFIG_FILE, nullptr, nullptr), 1);
    // s32 is a key of both tables, but the first stores it, so the second record keeps its fill.
    // The key other is unknown to the first table and goes through the second into the hidden
    // field.
    EXPECT_EQ(parseConfigParseSection("GENERAL", nullptr, &kAll, &first, &second, &secondRecord), 1);
    EXPECT_EQ(parseConfigParseSection("NONE", nullptr, &kAll, &first, &second, &secondRecord), 0);
    parseConfigClose();
    EXPECT_EQ(first.s32, 1);
    EXPECT_EQ(secondRecord.s32, 0x5A5A5A5A);
    EXPECT_EQ(secondRecord.hidden, 2);
    // The file is closed by now, so the section found before is out of reach.
    EXPECT_EQ(parseConfigParseSection("GENERAL", nullptr, &kAll, &first, nullptr, nullptr), 0);
}

TEST(HardwareConfig, OpenFallsBackToTheScrambledFileAndFailsWithoutEither) {
    int plain = -1;
    EXPECT_EQ(parseConfigOpen(0, "missing.cfg", "missing.scr", &plain), 0);
    EXPECT_EQ(plain, 0);
    EXPECT_EQ(parseConfigOpen(0, nullptr, nullptr, nullptr), 0);
    // With no file open the calls below report failure. Parsing fails too, though its line, table
    // and record are good.
    EXPECT_EQ(parseConfigFindSection("SDP", nullptr), 0);
    char line[16];
    EXPECT_EQ(parseConfigReadLine(line, sizeof line), nullptr);
    const char* cursor = "s32 = 1";
    AllTypes record = patterned();
    EXPECT_EQ(parseConfigParseLine(&cursor, 0, &kAll, &record), 0);   // no file open
    EXPECT_EQ(parseConfigWriteStr("x"), 0);

    qvtest::writeFile("plain.cfg", "#A\n");
    EXPECT_EQ(parseConfigOpen(0, "missing.cfg", "plain.cfg", &plain), 1);
    // plain tells which of the two names was opened, not what the file holds: plain.cfg is
    // ordinary text but was given as the second name.
    EXPECT_EQ(plain, 0);
    EXPECT_EQ(parseConfigOpen(0, "plain.cfg", "missing.scr", &plain), 1);
    EXPECT_EQ(plain, 1);
    cursor = "  // note";
    // Returns 1 for a comment line as for a stored one, and 0 below when the limit to written rows
    // rules hidden out.
    EXPECT_EQ(parseConfigParseLine(&cursor, 0, &kAll, &record), 1);
    cursor = "hidden = 1";
    EXPECT_EQ(parseConfigParseLine(&cursor, 1, &kAll, &record), 0);
    cursor = "s32 = 1";
    EXPECT_EQ(parseConfigParseLine(&cursor, 1, &kAll, &record), 1);
    EXPECT_EQ(record.s32, 1);
    parseConfigClose();
}

TEST(HardwareConfig, ScrambledFilesReadBackAndRestartTheChainAtEverySearch) {
    AllTypes record = patterned();
    record.s32 = 123456;
    record.f64 = 0.5;
    std::strcpy(record.text, "scr");
    ASSERT_EQ(parseConfigOpenForWrite("hw.scr", 0), 1);
    EXPECT_EQ(parseConfigWriteSection("OTHER", nullptr, nullptr), 1);
    EXPECT_EQ(parseConfigWriteStr("u8 = 'q'\n"), 1);
    EXPECT_EQ(parseConfigWriteSection("SDP", &kAll, &record), 1);
    parseConfigClose();
    std::string bytes = qvtest::readFile("hw.scr");
    EXPECT_EQ(bytes.find("SDP"), std::string::npos);
    EXPECT_EQ(bytes.find("s32"), std::string::npos);

    int plain = -1;
    ASSERT_EQ(parseConfigOpen(0, nullptr, "hw.scr", &plain), 1);
    EXPECT_EQ(plain, 0);
    for (int pass = 0; pass < 2; ++pass) {   // each search starts the chain again
        AllTypes back = patterned(), other = patterned();
        // SDP is the later section and OTHER the earlier, so the second search has to go back to
        // the start of the file, and decoding has to start over with it.
        EXPECT_EQ(parseConfigParseSection("SDP", nullptr, &kAll, &back, nullptr, nullptr), 1);
        EXPECT_EQ(parseConfigParseSection("OTHER", nullptr, &kAll, &other, nullptr, nullptr), 1);
        EXPECT_EQ(back.s32, 123456);
        EXPECT_EQ(back.f64, 0.5);
        EXPECT_STREQ(back.text, "scr");
        EXPECT_EQ(other.u8, 'q');
        // SDP sets s32, so the fill here shows that reading OTHER stopped at the next header.
        EXPECT_EQ(other.s32, 0x5A5A5A5A);
    }
    parseConfigClose();
}

TEST(HardwareConfig, WriteFileMakesAScrambledCopyOfThePlainFile) {
    const std::string text = "#SDP\ns32 = 77\ntext = \"copy\"\n";
    qvtest::writeFile(HARDWARE_CONFIG_FILE, text);
    ASSERT_EQ(parseConfigOpen(0, HARDWARE_CONFIG_FILE, nullptr, nullptr), 1);
    EXPECT_EQ(parseConfigWriteFile("copy.scr"), 1);
    parseConfigClose();
    std::string bytes = qvtest::readFile("copy.scr");
    ASSERT_EQ(bytes.size(), text.size());
    EXPECT_NE(bytes, text);

    AllTypes back = patterned();
    ASSERT_EQ(parseConfigOpen(0, nullptr, "copy.scr", nullptr), 1);
    EXPECT_EQ(parseConfigParseSection("SDP", nullptr, &kAll, &back, nullptr, nullptr), 1);
    EXPECT_EQ(parseConfigWriteFile("copy2.scr"), 1);   // from a scrambled file: the same copy
    parseConfigClose();
    EXPECT_EQ(back.s32, 77);
    EXPECT_STREQ(back.text, "copy");
    // This copy was taken after a section had been read, so the copying must start from the
    // beginning of the file and scramble the same way each time.
    EXPECT_EQ(qvtest::readFile("copy2.scr"), bytes);
}

TEST(ConfigLineReader, SplitsAtEveryLineEndAndReportsTheEnd) {
    // The length 9 is given since the NUL inside would end the string early. CR, LF and NUL each
    // end a line, so CR LF yields an empty line in between.
    qvtest::writeFile("lines.txt", std::string("a\r\nb\0c\rdd", 9));
    FILE* file = std::fopen("lines.txt", "rb");
    ASSERT_NE(file, nullptr);
    char line[3];
    std::string seen;
    while (configReadLine(file, line, sizeof line, 0, nullptr)) seen += std::string("[") + line + "]";
    EXPECT_EQ(seen, "[a][][b][c][dd]");
    rewind(file);
    seen.clear();
    while (configReadLine(file, line, sizeof line, 1, nullptr)) seen += std::string("[") + line + "]";
    // With the flag set, dd is dropped because no line end follows it.
    EXPECT_EQ(seen, "[a][][b][c]");
    EXPECT_EQ(configReadLine(file, line, 0, 0, nullptr), nullptr);
    std::fclose(file);
}

}  // namespace
