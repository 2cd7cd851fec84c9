/*
 * Checks the bounded buffer writers and the number scanners of base/text.h. The writers are driven
 * through one small buffer, so each step starts from what the last one left. The scanners run over
 * tables of awkward strings with strtod and strtoll as the reference, comparing both the value and
 * the stopping place. Ranges that end inside a longer string are checked against fixed answers,
 * since the C functions take no end pointer.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <string>

namespace {

TEST(BoundedText, FormatCopyAndAppendAlwaysTerminateAndReportCuts) {
    // Six bytes hold five characters and the terminator: "12345" just fits and returns 1, while
    // "123456" returns 0 and leaves its first five characters.
    char buf[6];
    EXPECT_EQ(textFormat(buf, "%d", 12345), 1);
    EXPECT_STREQ(buf, "12345");
    EXPECT_EQ(textFormat(buf, "%d", 123456), 0);
    EXPECT_STREQ(buf, "12345");
    EXPECT_EQ(textCopy(buf, "abc"), 1);
    EXPECT_EQ(textAppend(buf, "de"), 1);
    EXPECT_STREQ(buf, "abcde");
    // The buffer already holds five characters, so nothing of "f" fits and the old text must
    // survive.
    EXPECT_EQ(textAppend(buf, "f"), 0);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(textCopy(buf, "toolong"), 0);
    EXPECT_STREQ(buf, "toolo");
    // A null source counts as an empty string that fits, so the result is 1 and the old text is
    // cleared.
    EXPECT_EQ(textCopy(buf, nullptr), 1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(textCopy(nullptr, 0, "x"), 0);
}

// The scanners read what strtod and strtoll read in the C locale, ending where they end, but
// never past the end they are given.
TEST(TextScan, NumbersReadAsTheCLibraryReadsThem) {
    const char* const cases[] = {
        "12.5", "  -0.0012", "+7", "\t\n\v\f\r 3.25", "-.5", "5.", ".", "-", "+-1", "--1", "- 5",
        "1.5.3", "5x", "1e5", "1E-3", "1e", "1.5e+", "1p5", "0x1p3", "0X.8", "0x", "0xg", "0x.",
        "inf", "-Infinity", "infinit", "nan", "-nan(12)", "nanx", "1e999", "-1e999", "1e-999",
        "4e-320", "2.4703282292062327e-324", "1.7976931348623159e308", "0x1p99999", "0x1p-99999",
        "123456789012345678901234567890", "1234567890123456", "0.000000000000001", "00000000000000012",
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
        "99999999999999999999999", "  -  ", "", "abc", "12 34", "7\r\n",
        "0X777p+-777-", "0xBp+-198", " -0x10p+-01.", "0x1p+", "0x1.8p-", "0x1P+5", "0x1e+-2",
        "123456.789761", "987.654321100912",   // quotients on a midpoint of the x87 registers
    };
    for (const char* c : cases) {
        SCOPED_TRACE(std::string("\"") + c + "\"");
        const char* end = c + strlen(c);
        char* cEnd;
        double expected = strtod(c, &cEnd);
        // A start value that no case produces, so a scan that moves its stop but forgets to store
        // a result is caught.
        double v = -12345.0;
        const char* stop = textScanReal(c, end, &v);
        // Offsets are compared even when nothing converts: strtod then sets cEnd to c, so the
        // scanner must return its start.
        EXPECT_EQ(stop - c, cEnd - c);
        if (cEnd != c) {
            // Needed because -0.0 == 0.0 holds, so the equality check alone would accept a lost
            // sign.
            EXPECT_EQ(std::signbit(v), std::signbit(expected));
            if (std::isnan(expected)) EXPECT_TRUE(std::isnan(v));
            else EXPECT_EQ(v, expected);
        }
        // Base 10 makes "0x1p3" read as 0 and stop at the x. Values out of range saturate:
        // "9223372036854775808" gives 9223372036854775807, and the scanner must match.
        long long expectedInt = strtoll(c, &cEnd, 10);
        long long n = -12345;
        stop = textScanInteger(c, end, &n);
        EXPECT_EQ(stop - c, cEnd - c);
        if (cEnd != c) {
            EXPECT_EQ(n, expectedInt);
        }
    }
}

// A run of numbers reads as strtod read one after another, each rounded to a float: the short
// decimals of records by their own path, everything else by the full conversion.
TEST(TextScan, FloatRunsReadAsRepeatedStrtod) {
    const char* const cases[] = {
        " -12.345  0.70711 -0.00001 179.99", "9999999 -9999999 0.9999999 .0000001", "-0 +0 -.5 5.",
        "10000000 0.00000001 12345.678 1.2345678", "1e3 -2.5E-2 0x1p3 inf -nan 7", "1.5.3 4",
        "0.1-0.2+0.3", "3.4028236e38 1e-46 -1e39", "12 x 34", "", "   ", ".", "-", "00000001.5000000",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(std::string("\"") + c + "\"");
        float expected[4];
        int count = 0;
        // Builds the reference by restarting strtod where it last stopped, up to four values. No
        // separator is needed: "1.5.3 4" yields 1.5, 0.3 and 4, so count is 3.
        for (const char* from = c; count < 4; ++count) {
            char* stop;
            double d = strtod(from, &stop);
            if (stop == from) break;
            expected[count] = static_cast<float>(d);
            from = stop;
        }
        float v[4] = {-1, -1, -1, -1};
        // Fatal on a mismatch, because the loops below use count to tell written elements from
        // untouched ones.
        ASSERT_EQ(textScanFloats(c, c + strlen(c), v, 4), count);
        for (int i = 0; i < count; ++i) {
            if (std::isnan(expected[i])) EXPECT_TRUE(std::isnan(v[i]));
            else EXPECT_EQ(v[i], expected[i]);
            EXPECT_EQ(std::signbit(v[i]), std::signbit(expected[i]));
        }
        for (int i = count; i < 4; ++i) EXPECT_EQ(v[i], -1.0f);   // left as they were
    }
    const char field[] = "1.25 2.5 3.75";
    float v[3] = {0, 0, 0};
    EXPECT_EQ(textScanFloats(field, field + 6, v, 3), 2);   // the field ends inside "2.5"
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_EQ(textScanFloats(field, field + strlen(field), v, 1), 1);
    EXPECT_EQ(textScanFloats(nullptr, field, v, 3), 0);
    EXPECT_EQ(textScanFloats(field, field + 4, nullptr, 3), 0);
}

TEST(TextScan, ScansStopAtTheEndTheyAreGiven) {
    const char text[] = "12345.75e2";
    double v = 0;
    long long n = 0;
    EXPECT_EQ(textScanReal(text, text + 3, &v), text + 3);
    EXPECT_EQ(v, 123.0);
    // Seven characters are "12345.7"; the 5 that follows in memory must not be read.
    EXPECT_EQ(textScanReal(text, text + 7, &v), text + 7);
    EXPECT_EQ(v, 12345.7);
    EXPECT_EQ(textScanReal(text, text + 9, &v), text + 8);   // an exponent without digits
    EXPECT_EQ(v, 12345.75);
    EXPECT_EQ(textScanInteger(text, text + 2, &n), text + 2);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(textScanReal(text, text, &v), text);
    EXPECT_EQ(textScanInteger(nullptr, text, &n), nullptr);
    // The literal is split so that the escape stays a lone NUL; written together, \05 would be one
    // octal character.
    const char nul[] = "4\0" "5";
    EXPECT_EQ(textScanInteger(nul, nul + 3, &n), nul + 1);   // a NUL ends a number like any other byte
    EXPECT_EQ(n, 4);
}

}  // namespace
