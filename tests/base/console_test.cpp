/*
 * Drives the console prompts and the menu loop by feeding text as standard input and capturing
 * what is printed. The prompts offer the current value, and an aborted one returns 1 and leaves
 * the variable as it was. The menu functions add to gCalls, so the order of calls can be compared
 * as one string.
 */
#include "base/console.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(Console, TolerantFloatParser) {
    EXPECT_FLOAT_EQ(_my_atof("2.5 mm"), 2.5f);
    EXPECT_FLOAT_EQ(_my_atof("  -1e2"), -100.0f);
    EXPECT_EQ(_my_atof("mm 2.5"), 0.0f);
    EXPECT_EQ(_my_atof(""), 0.0f);
    EXPECT_EQ(_my_atof(nullptr), 0.0f);
}

TEST(Console, VersionTexts) {
    EXPECT_STREQ(ibaseGetVersion(), "1.25");
    std::string built = ibaseGetBuildTime();
    // 11 characters of date, a blank and 8 of time.
    ASSERT_EQ(built.size(), 20u);     // "Nov 12 2012 14:42:01"
    EXPECT_EQ(built[3], ' ');
    EXPECT_EQ(built[14], ':');
    EXPECT_EQ(getScreen(), 1);
}

TEST(Console, GetIntShowsHexAndDecimalAndReadsBothForms) {
    struct Case { const char* answer; int32_t expect; int aborted; };
    // An answer without a number keeps 16, while a bare 0x reads as 0. The character 4 aborts even
    // after a digit, as does the end of the input.
    const Case cases[] = {
        {"0x1f\n", 31, 0}, {"0X1F\n", 31, 0}, {"0x\n", 0, 0}, {"\n", 16, 0},
        {"42\n", 42, 0}, {"-7\n", -7, 0}, {"abc\n", 16, 0}, {"1\x04\n", 16, 1}, {"", 16, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        qvtest::feedStdin(c.answer);
        int32_t value = 16;
        CaptureStdout();
        EXPECT_EQ(getInt("Port", &value), c.aborted);
        EXPECT_EQ(GetCapturedStdout(), "Port [0x0010    16] ");
        EXPECT_EQ(value, c.expect);
    }
}

TEST(Console, NarrowPromptsAndDouble) {
    qvtest::feedStdin("300\n0x7fff1\n2.75\n\n");
    int8_t c = 1;
    int16_t s = 2;
    double d = 1.0;
    CaptureStdout();
    EXPECT_EQ(getChar("c", &c), 0);
    EXPECT_EQ(getShort("s", &s), 0);
    EXPECT_EQ(getDouble("d", &d), 0);
    EXPECT_EQ(d, 2.75);
    EXPECT_EQ(getDouble("d", &d), 0);
    std::string out = GetCapturedStdout();
    // Both keep the low bits: 300 - 256 = 44, and 0x7fff1 keeps 0xfff1, which is -15.
    EXPECT_EQ(c, static_cast<int8_t>(300));
    EXPECT_EQ(s, static_cast<int16_t>(0x7fff1));
    EXPECT_EQ(d, 2.75);
    EXPECT_NE(out.find("d [    1.000000] "), std::string::npos);
}

TEST(Console, GetStringKeepsReplacesEmptiesAndStaysInItsBuffer) {
    // An empty line keeps the text, a single dot empties it, and 200 letters are cut to seven. The
    // rest of that long line must be discarded, or the fifth call would read it in place of the
    // abort character.
    qvtest::feedStdin("\nnew\n.\n" + std::string(200, 'w') + "\n\x04\n");
    char text[8] = "old";
    CaptureStdout();
    EXPECT_EQ(getString("Name", text, sizeof text), 0);
    EXPECT_STREQ(text, "old");
    EXPECT_EQ(getString("Name", text, sizeof text), 0);
    EXPECT_STREQ(text, "new");
    EXPECT_EQ(getString("Name", text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(getString("Name", text, sizeof text), 0);
    EXPECT_STREQ(text, "wwwwwww");
    EXPECT_EQ(getString("Name", text, sizeof text), 1);
    EXPECT_STREQ(text, "wwwwwww");
    EXPECT_EQ(GetCapturedStdout().rfind("Name [old] ", 0), 0u);
}

TEST(Console, GetAnswerAsksUntilYesOrNo) {
    qvtest::feedStdin("maybe\nYes\n");
    int flag = 0;
    CaptureStdout();
    EXPECT_EQ(getAnswer("Save", &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(GetCapturedStdout(), "Save [n] Save [n] ");

    qvtest::feedStdin("\n");
    CaptureStdout();
    EXPECT_EQ(getAnswer("Save", &flag), 0);   // the offered default is taken
    EXPECT_EQ(flag, 1);
    qvtest::feedStdin("what\n");
    EXPECT_EQ(getAnswer("Save", &flag), 1);   // input ends: aborted, flag kept
    EXPECT_EQ(flag, 1);
    // Ends the capture; gtest allows one at a time, so the next CaptureStdout would fail
    // otherwise.
    GetCapturedStdout();
}

std::string gCalls;
void first() { gCalls += "1"; }
void second() { gCalls += "2"; }
void third() { gCalls += "3"; }
void header() { gCalls += "h"; }

TEST(Console, MenuListsNumberedItemsAndCallsByNumber) {
    // Exit is number 1, so items start at 2. A null text hides an item but keeps its number: 3
    // still calls second, and Third stays 4. The row with neither text nor function ends the list.
    const MenuItem items[] = {{"First", first, 0}, {nullptr, second, 0}, {"Third", third, 0},
                              {nullptr, nullptr, 0}};
    const Menu menu = {"Tools", nullptr, items};
    qvtest::feedStdin("3\n4\n9\n\n1\n");
    CaptureStdout();
    dispatchMenu(&menu);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(gCalls, "23");
    const std::string screen = "Tools\n\n  1. Exit\n  2. First\n  4. Third\n\nChoice: ";
    EXPECT_EQ(out.substr(0, screen.size()), screen);
    // Five answers give five screens: 9 and the empty line call nothing but bring the menu up
    // again.
    EXPECT_EQ(out, screen + "\n" + screen + "\n" + screen + "\n" + screen + "\n" + screen + "\n");
}

TEST(Console, MenuHeaderPauseLeaveAndEndOfInput) {
    gCalls.clear();
    const MenuItem items[] = {{"Pause", first, MENU_PAUSE}, {"Leave", second, MENU_LEAVE},
                              {nullptr, nullptr, 0}};
    const Menu menu = {nullptr, header, items};
    // 2 runs first and pauses, the empty line answers the pause, and 3 runs second and leaves the
    // loop. The header function runs before each listing, hence h1h2.
    qvtest::feedStdin("2\n\n3\n");
    CaptureStdout();
    dispatchMenu(&menu);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(gCalls, "h1h2");
    EXPECT_NE(out.find(" CR. Update header\n"), std::string::npos);
    EXPECT_NE(out.find("\nPress return to continue "), std::string::npos);

    gCalls.clear();
    // Without input the menu appears once and the loop ends instead of asking again.
    qvtest::feedStdin("");
    CaptureStdout();
    dispatchMenu(&menu);
    GetCapturedStdout();
    EXPECT_EQ(gCalls, "h");
}

}  // namespace
