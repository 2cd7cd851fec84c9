#include "base/text.h"

#include <gtest/gtest.h>

namespace {

TEST(BoundedText, FormatCopyAndAppendAlwaysTerminateAndReportCuts) {
    char buf[6];
    EXPECT_EQ(textFormat(buf, "%d", 12345), 1);
    EXPECT_STREQ(buf, "12345");
    EXPECT_EQ(textFormat(buf, "%d", 123456), 0);
    EXPECT_STREQ(buf, "12345");
    EXPECT_EQ(textCopy(buf, "abc"), 1);
    EXPECT_EQ(textAppend(buf, "de"), 1);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(textAppend(buf, "f"), 0);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(textCopy(buf, "toolong"), 0);
    EXPECT_STREQ(buf, "toolo");
    EXPECT_EQ(textCopy(buf, nullptr), 1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(textCopy(nullptr, 0, "x"), 0);
}

}  // namespace
