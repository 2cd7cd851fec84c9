/*
 * Checks where a recorded error ends up: in the text serGetLastError returns, in the library log,
 * and in the optional debug file and standard output copies. The fixture puts a clock under the
 * library that returns gNow, so the time stamp in a debug line can be compared character by
 * character. Before each test it clears the stored messages and the debug flags, because both are
 * library state that would carry over from one test to the next.
 */
#include "driver/error_text.h"

#include "base/log.h"
#include "base/timebase.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

double gNow;
double fixedTime() { return gNow; }

class Recorder : public testing::Test {
protected:
    void SetUp() override {
        qvtest::unsetEnv("QV_NOLOG");
        serClearErrors();
        serSetDebugLog(0);
        gNow = 0.0;
        timeSourceHooks.currentTime = fixedTime;
    }
    void TearDown() override { serSetDebugLog(0); }

    // Text files read back without the CR of Windows line ends.
    static std::string text(const char* path) {
        std::string s = qvtest::readFile(path);
        // Each pass drops one CR and keeps its LF, and a CR that stands alone is left in place.
        for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
        return s;
    }
};

TEST_F(Recorder, KeepsTheFirstAndTheLatestMessageAndJoinsThem) {
    const std::string longText(300, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> messages;
        bool clearAfter;        // an operation's entry clear after the messages
        std::vector<std::string> reads;
    };
    // Expected reads put the latest message first, then a colon and the first one: X, Y, Z reads
    // as "Z: X". The stored text holds at most 223 characters. In the last case 200 of 'b' and the
    // 2 of the separator leave room for 21 of 'a'.
    const Case cases[] = {
        {"one message read twice", {"Port not open"}, false, {"Port not open", "Port not open"}},
        {"the second replaces the one between", {"X", "Y", "Z"}, false, {"Z: X", "Z: X"}},
        {"outer after inner", {"No devices available", "Can't read IMU with supplied handle"}, false,
         {"Can't read IMU with supplied handle: No devices available"}},
        {"after an entry clear", {"X", "Y"}, true, {""}},
        {"a long message is cut", {longText}, false, {std::string(223, 'x')}},
        {"the joined text is cut", {std::string(200, 'a'), std::string(200, 'b')}, false,
         {std::string(200, 'b') + ": " + std::string(21, 'a')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serClearErrors();
        // The message goes in as an argument, so its own text is not read as a format.
        for (const std::string& m : c.messages) serRecordError("%s", m.c_str());
        if (c.clearAfter) serClearErrors();
        for (const std::string& expected : c.reads) EXPECT_EQ(serGetLastError(), expected);
    }
}

TEST_F(Recorder, WritesEachMessageToTheLibraryLog) {
    serRecordError("Port %d not open", 7);
    EXPECT_NE(text(LOG_FILE_NAME).find("Port 7 not open"), std::string::npos);
}

TEST_F(Recorder, DebugFileLinesCarryTheLibraryTime) {
    gNow = 12.345678;
    serSetDebugLog(SER_DEBUG_FILE_ON);
    EXPECT_FALSE(std::filesystem::exists(SER_DEBUG_FILE));   // made by the first message
    serRecordError("Port not open");
    // The time is zero-padded to twelve characters with six decimals, so 12.345678 becomes
    // 00012.345678.
    EXPECT_EQ(text(SER_DEBUG_FILE), "SERERR 00012.345678 Port not open\n");
    serSetDebugLog(0);   // closes the file
    serRecordError("not in the file");
    EXPECT_EQ(text(SER_DEBUG_FILE), "SERERR 00012.345678 Port not open\n");
}

TEST_F(Recorder, DebugFileThatCannotBeMadeIsSwitchedOff) {
    std::filesystem::create_directory(SER_DEBUG_FILE);   // a folder where the file should go
    serSetDebugLog(SER_DEBUG_FILE_ON | SER_DEBUG_TIMEOUTS);
    testing::internal::CaptureStdout();
    serRecordError("Port not open");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to open log file\n");
    // Only the file flag is dropped after the failure. The time-out flag set with it stays, and
    // the message still reaches the library log.
    EXPECT_EQ(serGetDebugFlags(), SER_DEBUG_TIMEOUTS);
    EXPECT_NE(text(LOG_FILE_NAME).find("Port not open"), std::string::npos);
}

TEST_F(Recorder, StandardOutputCopyHasTheDebugLineForm) {
    gNow = 1.5;
    serSetDebugLog(SER_DEBUG_STDOUT);
    testing::internal::CaptureStdout();
    serRecordError("Echo mismatch for %s", "IMU1-2");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SERERR 00001.500000 Echo mismatch for IMU1-2\n");
}

// A device or port text may hold '%': it is never read as a directive on the way out.
TEST_F(Recorder, PercentInAMessageStaysACharacter) {
    gNow = 2.0;
    serSetDebugLog(SER_DEBUG_FILE_ON | SER_DEBUG_STDOUT);
    testing::internal::CaptureStdout();
    // The text holds %s, %n and %x. A second formatting pass at any of the four outputs would look
    // for arguments that were not given.
    serRecordError("Failed to open %s", "/dev/%s%n%x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SERERR 00002.000000 Failed to open /dev/%s%n%x\n");
    EXPECT_EQ(text(SER_DEBUG_FILE), "SERERR 00002.000000 Failed to open /dev/%s%n%x\n");
    EXPECT_NE(text(LOG_FILE_NAME).find("Failed to open /dev/%s%n%x"), std::string::npos);
    EXPECT_EQ(serGetLastError(), std::string("Failed to open /dev/%s%n%x"));
}

TEST_F(Recorder, ProgressIsTheStoredValueOutsideATransfer) {
    EXPECT_EQ(serGetProgress(), 0);
    serSetProgress(42);
    EXPECT_EQ(serGetProgress(), 42);
}

}  // namespace
