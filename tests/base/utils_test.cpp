/*
 * Pins down the small helpers the rest of the program builds on: byte order conversion, digit
 * codes, bounded line scanning, and file queries and paths. Expected values are written out as
 * bytes or pointers rather than computed by the helpers under test. The file cases create their
 * own files in the working folder.
 */
#include "base/utils.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

TEST(ByteOrder, ConvertsToAndFromLittleEndianBytes) {
    uint16_t le16 = leInt16ToLe(0x1234);
    uint8_t b16[2];
    std::memcpy(b16, &le16, 2);
    EXPECT_EQ(b16[0], 0x34);
    EXPECT_EQ(b16[1], 0x12);
    EXPECT_EQ(leToInt16(le16), 0x1234);

    uint32_t le32 = leInt32ToLe(0x11223344u);
    uint8_t b32[4];
    std::memcpy(b32, &le32, 4);
    EXPECT_EQ(b32[0], 0x44);
    EXPECT_EQ(b32[3], 0x11);
    EXPECT_EQ(leToInt32(le32), 0x11223344u);

    for (float f : {1.5f, -0.0f, 3.4e38f, 1e-40f}) EXPECT_EQ(leToFloat32(leFloat32ToLe(f)), f);
    // 1.5f has the bit pattern 0x3FC00000, so in little-endian order 0x3F comes last and 0xC0 just
    // before it.
    uint32_t bits = leFloat32ToLe(1.5f);
    uint8_t fb[4];
    std::memcpy(fb, &bits, 4);
    EXPECT_EQ(fb[3], 0x3F);
    EXPECT_EQ(fb[2], 0xC0);
}

TEST(ByteOrder, CopiesWireValuesIncludingInPlaceAndUnaligned) {
    // The leading byte moves the 32-bit value to offset 1 and the 16-bit value to offset 5, so a
    // helper that read through a cast pointer would make an unaligned access.
    uint8_t wire[7] = {0, 0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB};
    uint32_t u32 = 0;
    byteOrderUINT32(wire + 1, &u32);
    EXPECT_EQ(u32, 0x12345678u);
    int32_t i32 = 0;
    byteOrderINT32(wire + 1, &i32);
    EXPECT_EQ(i32, 0x12345678);
    uint16_t u16 = 0;
    byteOrderUINT16(wire + 5, &u16);
    EXPECT_EQ(u16, 0xABCD);
    int16_t i16 = 0;
    byteOrderINT16(wire + 5, &i16);
    EXPECT_EQ(i16, static_cast<int16_t>(0xABCD));
    float f = 2.25f;
    uint8_t fw[4];
    std::memcpy(fw, &f, 4);
    // Source and destination are the same buffer, so the helper must not overwrite bytes it has
    // yet to read.
    byteOrderFLOAT32(fw, fw);
    float back;
    std::memcpy(&back, fw, 4);
    EXPECT_EQ(back, 2.25f);

    uint8_t copy[4] = {};
    byteOrderBuffer(wire + 1, copy, 4);
    EXPECT_EQ(std::memcmp(copy, wire + 1, 4), 0);
}

TEST(ByteOrder, ReversesInPlaceAndIntoAnotherBuffer) {
    // With an odd length the middle byte stays in place while the outer pairs swap around it.
    uint8_t odd[5] = {1, 2, 3, 4, 5};
    byteOrderBufferReverse(odd, odd, 5);
    EXPECT_EQ(std::memcmp(odd, "\5\4\3\2\1", 5), 0);
    uint8_t even[4] = {1, 2, 3, 4}, out[4] = {};
    byteOrderBufferReverse(even, out, 4);
    EXPECT_EQ(std::memcmp(out, "\4\3\2\1", 4), 0);
    byteOrderBufferReverse(even, even, 4);
    EXPECT_EQ(std::memcmp(even, "\4\3\2\1", 4), 0);
}

TEST(Codes, MapNumbersAndCharacters) {
    struct Case { int value; char code; };
    // 0 to 9 use the digits, 10 to 35 the lower-case letters and 36 to 60 the capitals from 'B'
    // on. 'A' is left out of this table because it shares 35 with 'z', so its code does not
    // convert back to itself.
    const Case pairs[] = {{0, '0'}, {9, '9'}, {10, 'a'}, {35, 'z'}, {36, 'B'}, {60, 'Z'}};
    for (const Case& c : pairs) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(num2char(c.value), c.code);
        EXPECT_EQ(char2num(c.code), c.value);
    }
    // Values above 60 are held at the last code.
    EXPECT_EQ(num2char(61), 'Z');
    EXPECT_EQ(num2char(1000), 'Z');
    EXPECT_EQ(char2num('A'), 35);
    // Characters outside the code set count as 1, the same value as for '1', so a caller cannot
    // detect them from the result.
    for (char c : {'#', ' ', '\0', '~'}) EXPECT_EQ(char2num(c), 1) << int(c);

    EXPECT_TRUE(isDigit('7'));
    EXPECT_FALSE(isDigit('a'));
    EXPECT_TRUE(isAlpha('Q'));
    EXPECT_TRUE(isAlpha('q'));
    EXPECT_FALSE(isAlpha('['));
    EXPECT_TRUE(isLower('q'));
    EXPECT_FALSE(isLower('Q'));

    int len = 0;
    // The text only has to begin with the pattern; the length reports the matched part, 2 here,
    // without the line end.
    EXPECT_EQ(matchString("MS\r\n", "MS", &len), 1);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(matchString("M", "MS", &len), 0);
}

// The second argument is the start of the line, and the limit is measured from there.
TEST(LineScan, StopsAtTheFirstOtherCharacterOrFailsPastTheLimit) {
    const char* line = "   x";
    EXPECT_EQ(skipWhiteSpace(line, line), line + 3);
    const char* mixed = " \t 12ab\r\n";
    EXPECT_EQ(skipWhiteSpace(mixed, mixed), mixed + 3);
    EXPECT_EQ(skipNumeric(mixed + 3, mixed), mixed + 5);
    EXPECT_EQ(skipAlpha(mixed + 5, mixed), mixed + 7);
    EXPECT_EQ(skipToEnd(mixed, mixed), mixed + 7);
    EXPECT_EQ(skipToEnd(mixed + 7, mixed), mixed + 7);

    std::string blanks(130, ' ');
    EXPECT_EQ(skipWhiteSpace(blanks.c_str(), blanks.c_str()), nullptr);
    std::string digits(128, '5');
    EXPECT_EQ(skipNumeric(digits.c_str(), digits.c_str()), nullptr);
    // Offset 127 is the last place where a scan may stop: 128 digits fail, while 127 digits
    // followed by another character succeed.
    digits[127] = 'x';
    EXPECT_EQ(skipNumeric(digits.c_str(), digits.c_str()), digits.c_str() + 127);
    std::string letters(200, 'k');
    EXPECT_EQ(skipAlpha(letters.c_str(), letters.c_str()), nullptr);
    EXPECT_EQ(skipToEnd(letters.c_str(), letters.c_str()), nullptr);
    // The terminating NUL at offset 127 counts as the end of the line, still within the limit.
    std::string shortEnd(127, 'k');
    EXPECT_EQ(skipToEnd(shortEnd.c_str(), shortEnd.c_str()), shortEnd.c_str() + 127);
}

TEST(Files, SizeExistenceAndRemoval) {
    // A missing file has size 0, so the size alone does not tell it from an empty one.
    EXPECT_EQ(fileSize("missing.bin"), 0);
    EXPECT_EQ(fileExists("missing.bin"), 0);
    qvtest::writeFile("five.bin", "12345");
    EXPECT_EQ(fileSize("five.bin"), 5);
    EXPECT_EQ(fileExists("five.bin"), 1);
    EXPECT_EQ(fileExists("."), 1);
    EXPECT_EQ(removeFile("five.bin"), 0);
    EXPECT_EQ(fileExists("five.bin"), 0);
    EXPECT_NE(removeFile("five.bin"), 0);
}

TEST(Files, SizeOfAHugeFileIsClampedToTheLargestInt) {
    qvtest::writeFile("huge.bin", "");
    std::filesystem::resize_file("huge.bin", uintmax_t{5} << 30);   // sparse, 5 GiB
    // Keeping only the low 32 bits of 5 GiB would give 1073741824, a believable but wrong size, so
    // the result is clamped instead.
    EXPECT_EQ(fileSize("huge.bin"), 2147483647);
}

TEST(Files, MakePathJoinsWithABackslash) {
    char path[1024];
    makePath(path, sizeof path, "C:\\cal", "qv%u.cal", 12u);
    EXPECT_STREQ(path, "C:\\cal\\qv12.cal");
    // A folder that already ends in a backslash gets no second one, and a null folder leaves the
    // name alone.
    makePath(path, sizeof path, "C:\\", "x%d", 1);
    EXPECT_STREQ(path, "C:\\x1");
    makePath(path, sizeof path, nullptr, "name");
    EXPECT_STREQ(path, "name");
    // Six bytes hold five characters and the NUL, so the joined path is cut after its first five
    // characters.
    char small[6];
    makePath(small, sizeof small, "abc", "defgh");
    EXPECT_STREQ(small, "abc\\d");
    char version[32];
    getFileVersion("any", version);
    EXPECT_STREQ(version, "<version unknown>");
}

}  // namespace
