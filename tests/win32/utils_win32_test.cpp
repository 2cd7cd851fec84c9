/*
 * Tests the file search against real files in the working folder. A search stands on its first
 * match as soon as fileFindOpen returns, fileFindNext moves on until it returns 0, and
 * fileFindClose must come before another search, since a second open is refused while one is
 * active. An open that finds nothing must not block the next one.
 */
#include "base/utils.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

// Opening has already found the first name, so it is read before the first step; find must not be
// null.
std::set<std::string> allNames(void* find) {
    std::set<std::string> names;
    do names.insert(fileFindGetName(find));
    while (fileFindNext(find));
    return names;
}

class WindowsFileFind : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory("sub");
        for (const char* name : {"a.hex", "b.hex", "c.dsc", "sub/d.hex"}) qvtest::writeFile(name, "x");
    }
};

TEST_F(WindowsFileFind, FindsTheMatchesOfAPattern) {
    void* find = fileFindOpen("*.hex");
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(allNames(find), (std::set<std::string>{"a.hex", "b.hex"}));
    EXPECT_EQ(fileFindNext(find), 0);
    fileFindClose(find);

    find = fileFindOpen("sub\\*.hex");   // relative to the working folder
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(allNames(find), std::set<std::string>{"d.hex"});
    fileFindClose(find);

    EXPECT_EQ(fileFindOpen("*.none"), nullptr);
    EXPECT_EQ(fileFindOpen(nullptr), nullptr);
    find = fileFindOpen("c.*");   // nothing matched above left a search open
    ASSERT_NE(find, nullptr);
    EXPECT_STREQ(fileFindGetName(find), "c.dsc");
    fileFindClose(find);
    // After the close the old handle answers as no search at all.
    EXPECT_EQ(fileFindGetName(find), nullptr);
    EXPECT_EQ(fileFindNext(find), 0);
}

TEST_F(WindowsFileFind, ANestedSearchIsRefusedAndTheOpenOneGoesOn) {
    void* find = fileFindOpen("*.hex");
    ASSERT_NE(find, nullptr);
    // A copy, so that it can be compared after the search has moved on.
    std::string first = fileFindGetName(find);
    testing::internal::CaptureStdout();
    EXPECT_EQ(fileFindOpen("*"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Nested fileFind operations not supported\n");
    EXPECT_EQ(fileFindGetName(find), first);
    ASSERT_EQ(fileFindNext(find), 1);
    EXPECT_EQ(std::set<std::string>({first, fileFindGetName(find)}),
              (std::set<std::string>{"a.hex", "b.hex"}));
    fileFindClose(find);
    find = fileFindOpen("*");
    EXPECT_NE(find, nullptr);
    fileFindClose(find);
}

}  // namespace
