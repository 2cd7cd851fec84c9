/*
 * Checks the text that logging calls and the function profiler leave in LOG_FILE_NAME. The fixture
 * puts a settable variable in place of the clock, so stamps and measured durations come out
 * exactly. A test sets the time, sends messages or enter/exit pairs, then reads the file back and
 * compares it.
 */
#include "base/log.h"
#include "base/timebase.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

double gNow;
double fakeTime() { return gNow; }

class Log : public testing::Test {
protected:
    void SetUp() override {
        // The variable silences logging even when empty, so one inherited from the environment
        // would make these tests fail.
        qvtest::unsetEnv("QV_NOLOG");
        timeSourceHooks.currentTime = fakeTime;
        gNow = 3.5;
    }
    // The log is a text file: on Windows its line ends are CR LF.
    std::string log() {
        std::string text = qvtest::readFile(LOG_FILE_NAME);
#ifdef _WIN32
        for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
#endif
        return text;
    }
};

TEST_F(Log, WritesEachMessageAsStampedText) {
    struct Case { const char* message; const char* written; };
    // A missing final newline is added to "abc" but not to "x" or the empty text. A newline inside
    // or ahead of the text moves to the front as a stamped blank line, so "a\nb\n" becomes that
    // line followed by "ab".
    const Case cases[] = {
        {"abc", "[00003.500] abc\n"},
        {"abc\n", "[00003.500] abc\n"},
        {"\nLooking", "[00003.500]\n[00003.500] Looking\n"},
        {"a\nb\n", "[00003.500]\n[00003.500] ab\n"},
        {"x", "[00003.500] x"},
        {"\n", "[00003.500] \n"},
        {"", "[00003.500] "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::filesystem::remove(LOG_FILE_NAME);
        _LOG_TO_FILE(c.message);
        EXPECT_EQ(log(), c.written);
    }
}

TEST_F(Log, RoundsTheStampToMilliseconds) {
    gNow = 12.3456;
    _LOG_TO_FILE("t");
    EXPECT_EQ(log(), "[00012.346] t");
}

TEST_F(Log, FirstMessageTruncatesLaterOnesAppend) {
    qvtest::writeFile(LOG_FILE_NAME, std::string(100, 'o'));
    _LOG_TO_FILE("one");
    _LOG_TO_FILE("x");
    _LOG_TO_FILE("two");
    EXPECT_EQ(log(), "[00003.500] one\n[00003.500] x[00003.500] two\n");
}

TEST_F(Log, CutsLongMessagesAtTheTextLimit) {
    std::string big(3000, 'q');
    _LOG_TO_FILE(big.c_str());
    EXPECT_EQ(log(), "[00003.500] " + std::string(2047, 'q'));

    std::filesystem::remove(LOG_FILE_NAME);
    // With its newline this makes 2047 characters, the most that fits, so the line end survives
    // here while the longer text above loses it.
    std::string edge(2046, 'e');
    _LOG_TO_FILE(edge.c_str());
    EXPECT_EQ(log(), "[00003.500] " + edge + "\n");
}

TEST_F(Log, EmptyNoLogSilencesAndTheLaterFirstMessageStillTruncates) {
    qvtest::writeFile(LOG_FILE_NAME, "old");
    qvtest::setEnv("QV_NOLOG", "");
#ifdef _WIN32
    // The Windows runtime cannot hold an empty variable; any value has the same meaning.
    qvtest::setEnv("QV_NOLOG", "1");
#endif
    _LOG_TO_FILE("hidden");
    EXPECT_EQ(log(), "old");
    qvtest::unsetEnv("QV_NOLOG");
    // The silenced call did not count as the first message, so this one still replaces "old".
    _LOG_TO_FILE("seen");
    EXPECT_EQ(log(), "[00003.500] seen\n");
}

TEST_F(Log, StopsAppendingPastTheSizeLimit) {
    _LOG_TO_FILE("start");
    // A file of exactly the limit still takes a message; one byte more and it is left alone.
    std::filesystem::resize_file(LOG_FILE_NAME, LOG_SIZE_LIMIT);
    _LOG_TO_FILE("at");
    EXPECT_GT(std::filesystem::file_size(LOG_FILE_NAME), uintmax_t{LOG_SIZE_LIMIT});
    std::filesystem::resize_file(LOG_FILE_NAME, LOG_SIZE_LIMIT + 1);
    _LOG_TO_FILE("over");
    EXPECT_EQ(std::filesystem::file_size(LOG_FILE_NAME), uintmax_t{LOG_SIZE_LIMIT + 1});
}

TEST_F(Log, FirstMessageTruncatesAFileOverTheLimit) {
    qvtest::writeFile(LOG_FILE_NAME, "x");
    std::filesystem::resize_file(LOG_FILE_NAME, LOG_SIZE_LIMIT + 10);
    _LOG_TO_FILE("fresh");
    EXPECT_EQ(log(), "[00003.500] fresh\n");
}

TEST_F(Log, LogFormatIsBounded) {
    logFormat("port %d: %s", 3, std::string(5000, 'z').c_str());
    std::string text = log();
    EXPECT_EQ(text.rfind("[00003.500] port 3: zzz", 0), 0u);
    // The limit covers the formatted text, "port 3: " included, but not the stamp.
    EXPECT_EQ(text.size(), std::string("[00003.500] ").size() + 2047);
}

TEST_F(Log, ProfileReportsOncePerSecondInMicroseconds) {
    gNow = 10.0;
    funcProfileEnter(4, "slow");
    gNow = 12.0;                       // a 2 s call: min stays at its 1 s ceiling
    funcProfileExit(4, "slow");
    EXPECT_EQ(log(), "[00012.000] [slow]\t2000000\t1000000\t2000000\t\n");
}

TEST_F(Log, ProfileReportHoldsLongCallsAtTheLargestInt) {
    gNow = 10.0;
    funcProfileEnter(4, "long");
    // 3000 s are 3000000000 microseconds, more than an int holds, so mean and maximum stop at
    // 2147483647.
    gNow = 3010.0;
    funcProfileExit(4, "long");
    EXPECT_EQ(log(), "[03010.000] [long]\t2147483647\t1000000\t2147483647\t\n");
}

TEST_F(Log, ProfileReportWaitsForTheSecondAndIgnoresBadSlots) {
    gNow = 1.0;
    funcProfileEnter(200, "bad");
    funcProfileExit(-1, "bad");
    funcProfileEnter(0, "a");
    gNow = 1.25;
    funcProfileExit(0, "a");
    EXPECT_FALSE(std::filesystem::exists(LOG_FILE_NAME));
    funcProfileEnter(0, "a");
    // The second call lasts 0.75 s and ends one second after the first enter, which releases the
    // report: mean 500000, minimum 250000, maximum 750000.
    gNow = 2.0;
    funcProfileExit(0, "a");
    EXPECT_EQ(log(), "[00002.000] [a]\t500000\t250000\t750000\t\n");
}

TEST_F(Log, ProfileReportKeepsWithinOneMessage) {
    gNow = 0.0;
    std::string name(100, 'n');
    for (int i = 0; i < 128; ++i) funcProfileEnter(i, name.c_str());
    gNow = 0.5;
    // These exits come after only half a second and report nothing; the last one, at 1.0, reports
    // for all slots, far more text than one message holds.
    for (int i = 0; i < 127; ++i) funcProfileExit(i, name.c_str());
    gNow = 1.0;
    funcProfileExit(127, name.c_str());
    std::string text = log();
    EXPECT_LE(text.size(), std::string("[00001.000] ").size() + 2047);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\t\n");   // whole entries only
}

}  // namespace
