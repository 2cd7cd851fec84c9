// Replies, configuration numbers and formatted commands read and write "1.5" whatever locale
// the application has chosen, and give integers the same width on every platform.
#include "api/precision/record_framing.h"
#include "base/config_reader.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#if !defined(_WIN32)
#include <limits.h>
#include <unistd.h>
#endif

namespace {

// Looks at what printf really writes, because a successful setlocale does not prove that the
// decimal sign is a comma.
bool commaDecimal() {
    char text[8];
    snprintf(text, sizeof text, "%.1f", 1.5);
    return strcmp(text, "1,5") == 0;
}

// Sets the process to a locale that writes one and a half as "1,5". A machine without one gets
// it compiled into the test's own folder.
bool setCommaLocale() {
    // The same locale goes by different names on different systems; the first one accepted that
    // also writes a comma is kept.
    const char* names[] = {"de_DE", "de_DE.UTF-8", "German_Germany.1252", "de-DE"};
    for (const char* name : names)
        if (setlocale(LC_ALL, name) && commaDecimal()) return true;
#if !defined(_WIN32)
    // The order matters: LOCPATH tells the C library where to look, so it must be set before
    // setlocale. A result of zero or more from system does not show that localedef succeeded;
    // commaDecimal decides.
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof folder) &&
        system("localedef -i de_DE -f ISO-8859-1 ./de_DE >/dev/null 2>&1") >= 0 &&
        setenv("LOCPATH", folder, 1) == 0 && setlocale(LC_ALL, "de_DE") && commaDecimal())
        return true;
#endif
    // A name may have been accepted without writing a comma, so a failed search must not leave
    // that locale behind.
    setlocale(LC_ALL, "C");
    return false;
}

class CommaLocale : public ::testing::Test {
protected:
    // A skip raised here keeps the test body from running, so nothing passes without a comma
    // locale in force.
    void SetUp() override {
        if (!setCommaLocale())
            GTEST_SKIP() << "no comma-decimal locale could be set or made here (localedef and the "
                            "de_DE sources of the locales package are needed)";
    }
    // The locale belongs to the whole process and would otherwise carry over into later tests.
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST_F(CommaLocale, RepliesReadAsInTheCLocale) {
    initTrackerTable();
    TrackerRecord* t = &trackerTable[0];
    t->open = 1;
    t->hardware.family = QVD_FAMILY_PRECISION;
    t->hardware.model = QVD_MODEL_QV400;
    t->hardware.interfaceKind = QVD_INTERFACE_SERIAL;
    t->hardware.maxStations = 8;
    t->continuousMode = 1;
    // The wireless reply below has a blank where others name a station, so its values must land in
    // the entry of station 2, index 1.
    t->wirelessQueryStation = 2;
    const std::string status = std::string("21S") + "00B" + "E12" + "      " + "3.140 " + " " +
                               "System text of thirty-two chars!" + "000\r\n";
    auto decode = [&](const std::string& frame) {
        itComFrameBytes(t, reinterpret_cast<const unsigned char*>(frame.data()),
                        static_cast<int>(frame.size()));
    };

    decode("22N 10.5 20.25 -30.5\r\n");
    // The second character of the frame is the station number, so 2 means index 1. Values are
    // stored at a hundredth of what is sent: 10.5 becomes 0.105.
    EXPECT_FLOAT_EQ(t->stations[1].settings.tipOffset[0], 0.105f);
    EXPECT_FLOAT_EQ(t->stations[1].settings.tipOffset[1], 0.2025f);
    EXPECT_FLOAT_EQ(t->stations[1].settings.tipOffset[2], -0.305f);
    decode("21N 10,5 20,25 -30,5\r\n");        // a comma ends a number: not all three read
    // The 10 before the comma reads, but the offset must stay 0 and not take a partial result.
    EXPECT_FLOAT_EQ(t->stations[0].settings.tipOffset[0], 0.0f);

    decode("3 G1 60.5 0\r\n");
    EXPECT_EQ(t->tracker.syncState, 1);
    EXPECT_FLOAT_EQ(t->tracker.syncRate, 60.5f);

    decode(status);
    EXPECT_FLOAT_EQ(t->hardware.firmwareVersion, 3.14f);

    // wider than 32 bits: narrowed alike where long has 32 bits and where it has 64
    decode("32AC3000000000,4\r\n");
    // The expected value is -1294967296, the low 32 bits read as signed. Clamping would give
    // 2147483647 instead.
    EXPECT_EQ(t->stations[1].hardware.auxInputs, static_cast<int32_t>(3000000000ll - 4294967296ll));
    EXPECT_EQ(t->stations[1].hardware.auxOutputBytes, 4);
    decode("3 WGI1,2,3,4,5,4294967297\r\n");
    EXPECT_EQ(t->wireless[1].channel, 1);
    EXPECT_EQ(t->wireless[1].linkSlots[3], 5);
    // 4294967297 is 2^32 + 1, so its low 32 bits are 1.
    EXPECT_EQ(t->wireless[1].word32, 1);
}

TEST_F(CommaLocale, ConfigurationNumbersReadAsInTheCLocale) {
    struct Case {
        const char* text;
        double value;
        int read;   // characters taken, 0 when none reads
    } const cases[] = {
        {"1.5", 1.5, 3}, {"-0.25e1 x", -2.5, 7}, {"3,5", 3.0, 1}, {".", 0.0, 0},
    };
    for (const Case& c : cases) {
        double v = 0.0;
        const char* end = nullptr;
        const int ok = configDecimalReal(c.text, &end, &v);
        EXPECT_EQ(ok, c.read > 0) << c.text;
        // After a refusal the value and the end are not examined; end may still be null.
        if (!ok || !c.read) continue;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(end - c.text, c.read) << c.text;
    }
}

TEST_F(CommaLocale, NumbersAreWrittenWithAPoint) {
    struct Case {
        const char* expect;
        std::string written;
    };
    auto format = [](const char* f, auto... args) {
        char text[96];
        // No size is passed, so it has to come from the array itself, which a pointer would not
        // carry.
        EXPECT_EQ(textFormat(text, f, args...), 1) << f;
        return std::string(text);
    };
    // Width and padding are pinned along with the point: %05.1f puts its zero after the sign,
    // giving -01.5, and the stars take 5 and 2 from the arguments before 2.5.
    const Case cases[] = {
        {"N1,10.500,-20.250,0.000\r\n", format("N%c,%.3f,%.3f,%.3f\r\n", '1', 10.5, -20.25, 0.0)},
        {"[   1.50|-1.5  |-01.5|+1.500000e+00|0.25]",
         format("[%7.2f|%-6.1f|%05.1f|%+e|%g]", 1.5, -1.5, -1.5, 1.5, 0.25)},
        {"x =  2.50 7 text 12345678901 ff",
         format("%s = %*.*f %d %s %lld %x", "x", 5, 2, 2.5, 7, "text", 12345678901ll, 255u)},
        {"inf|  nan|100%", format("%g|%5.1f|%d%%", HUGE_VAL, NAN, 100)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.written, c.expect);
    // 12.500 needs seven bytes with its terminator; six leave room for 12.50.
    char small[6];
    EXPECT_EQ(textFormat(small, "%.3f", 12.5), 0);             // cut, and said so
    EXPECT_STREQ(small, "12.50");
}

}  // namespace
