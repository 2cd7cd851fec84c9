/*
 * Runs the wildcard file search over files created in the working folder. One search can be open
 * at a time: opening it yields the first match, each further step moves to the next, and closing
 * it makes room for another.
 */
#include "base/utils.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(FileFind, ListsTheMatchesOfAGlobInTheWorkingFolder) {
    for (const char* name : {"a.hex", "b.hex", "c.txt", "dhex"}) qvtest::writeFile(name, "x");
    void* find = fileFindOpen("*.hex");
    ASSERT_NE(find, nullptr);
    std::set<std::string> names;
    do names.insert(fileFindGetName(find));
    while (fileFindNext(find));
    fileFindClose(find);
    EXPECT_EQ(names, (std::set<std::string>{"a.hex", "b.hex"}));
}

TEST(FileFind, NoMatchLeavesTheSearchClosed) {
    // A search without a match must not count as open, or the next open would be refused as
    // nested.
    EXPECT_EQ(fileFindOpen("*.none"), nullptr);
    qvtest::writeFile("one.dsc", "x");
    void* find = fileFindOpen("*.dsc");
    ASSERT_NE(find, nullptr);
    fileFindClose(find);
}

TEST(FileFind, RefusesNestingAndOverlongPatterns) {
    qvtest::writeFile("one.dsc", "x");
    void* find = fileFindOpen("*.dsc");
    ASSERT_NE(find, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(fileFindOpen("*"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Nested fileFind operations not supported");
    fileFindClose(find);
    // The longest accepted pattern has 999 characters; 1000 are refused.
    EXPECT_EQ(fileFindOpen(std::string(1000, '*').c_str()), nullptr);
    EXPECT_NE(fileFindOpen(std::string(999, '*').c_str()), nullptr);
}

}  // namespace
