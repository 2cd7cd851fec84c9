// The tracking modules' error recorder: newline rule, cutting, and the station log.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "track/track_error.h"

namespace {

// Checks how error texts are stored and reported. trackErrorSet formats into a caller's record and
// returns the result it was given, here 0; staRecordError keeps the station error for the getters
// and also writes it to a log file.
TEST(TrackErrorTest, TextsEndInOneNewlineAndLongOnesAreCut) {
    TrackError e{};
    struct Case { const char* format; const char* argument; const char* expected; };
    const Case cases[] = {
        {"%s", "x", "x"},                    // one character: no newline
        {"%s", "", ""},
        {"Station ID %s is not valid", "7", "Station ID 7 is not valid\n"},
        {"%s", "ends\n", "ends\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.expected);
        EXPECT_EQ(trackErrorSet(&e, 0, 2001, k.format, k.argument), 0);
        EXPECT_STREQ(e.text, k.expected);
        EXPECT_EQ(e.code, 2001);
    }
    // Far longer than the record's text, so it must be cut. The newline survives as the last
    // character before the terminating zero.
    const std::string nested(3000, 'n');
    trackErrorSet(&e, 0, 1004, "Failed to get PSE component config: %s", nested.c_str());
    const std::string text = e.text;
    EXPECT_EQ(text.size(), sizeof e.text - 1);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.rfind("Failed to get PSE component config: nnn", 0), 0u);
}

TEST(TrackErrorTest, StationErrorsGoToTheLog) {
    staRecordError(1007, "Failed to produce Alignment Reference Frame matrix");
    EXPECT_EQ(staGetLastErrorCode(), 1007);
    EXPECT_STREQ(staGetLastErrorMsg(), "Failed to produce Alignment Reference Frame matrix\n");
    std::ifstream log("qvtrak.log");
    std::stringstream content;
    content << log.rdbuf();
    // Searched, not compared, because the log may hold other entries too.
    EXPECT_NE(content.str().find("Failed to produce Alignment Reference Frame matrix"), std::string::npos);
}

}  // namespace
