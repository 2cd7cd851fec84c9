/*
 * Checks how the library describes itself and what it prints: names for model and family codes,
 * the component list with versions and build times, the version check and its warning line,
 * formatted printing, and the server-role flags. Component versions are compared both with fixed
 * texts and with what each component's own getter returns. Where printed text matters, the call
 * sits between CaptureStdout and GetCapturedStdout.
 */
#include "api/names.h"

#include "api/hid/hid.h"
#include "api/tracker_table.h"
#include "base/console.h"
#include "base/log.h"
#include "driver/dev_utils.h"
#include "engine/engine_records.h"
#include "track/station.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(Names, ModelAndFamilyNames) {
    struct Case { int code; const char* name; };
    // Codes 34, 36 and 38 surround the two IMU models and 19 follows Tesselon4, so a lookup that
    // is off by one shows up; -1 covers a negative code.
    const Case models[] = {
        {0, "Unknown"},        {1, "QV-200 Series"}, {4, "Orvex"},        {5, "Orvex2"},
        {9, "Tesselon2 Pro"},  {10, "QV-1400 Series"}, {16, "TQ2 Plus"},   {18, "Tesselon4"},
        {19, "Unknown"},       {34, "Unknown"},      {35, "Ovium IMU"},    {36, "Unknown"},
        {37, "Veltron IMU"},   {38, "Unknown"},      {-1, "Unknown"},
    };
    for (const Case& c : models) EXPECT_STREQ(QVD_SystemName(c.code), c.name) << c.code;
    const Case families[] = {
        {0, "Unknown"}, {1, "QV Precision Series"}, {2, "Orvex Series"}, {3, "Unknown"}};
    for (const Case& c : families) EXPECT_STREQ(QVD_SystemType(c.code), c.name) << c.code;
}

TEST(Names, LibraryInfoListsTheFiveComponentsInOrder) {
    LibraryInfo info{};
    EXPECT_EQ(QVD_GetLibInfo(&info), 5);
    EXPECT_STREQ(info.version, "4.2381");
    EXPECT_STREQ(info.buildTime, QVD_getBuildTime());
    EXPECT_EQ(std::strlen(info.buildTime), 20u);   // "Nov 12 2012 14:42:37"
    // Fatal on failure, because the loop below dereferences the array.
    ASSERT_NE(info.components, nullptr);
    const char* names[] = {"ibase.lib", "idriver.lib", "ihid.lib", "itrack.lib", "itrackx.lib"};
    // Kept in the same order as names, so that index i pairs a library name with its own getter.
    const char* (*versions[])(void) = {ibaseGetVersion, idriverGetVersion, ihidGetVersion,
                                       itrackGetVersion, itrackxGetVersion};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(info.components[i].name, names[i]);
        EXPECT_STREQ(info.components[i].version, versions[i]());
        ASSERT_NE(info.components[i].buildTime, nullptr);
    }
    EXPECT_STREQ(info.components[0].version, "1.25");
    EXPECT_STREQ(info.components[0].buildTime, ibaseGetBuildTime());
    EXPECT_EQ(QVD_GetLibInfo(nullptr), 0);
}

TEST(Names, ComponentVersionCheckWarnsOnAMismatch) {
    CaptureStdout();
    EXPECT_EQ(QVD_checkComponentVersion(COMPONENT_IBASE), 1);
    EXPECT_EQ(GetCapturedStdout(), "");

    // Each component must report exactly the version it is expected to; one that does not
    // gets the warning line with what it reported.
    struct Case { int component; const char* name; const char* expected; const char* (*version)(void); };
    const Case cases[] = {
        {COMPONENT_IDRIVER, "idriver.lib", "1.800", idriverGetVersion},
        {COMPONENT_IHID, "ihid.lib", "1.1", ihidGetVersion},
        {COMPONENT_ITRACK, "itrack.lib", "1.23", itrackGetVersion},
        {COMPONENT_ITRACKX, "itrackx.lib", "2.06", itrackxGetVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected result follows the version the component reports: 1 and no output on a
        // match, 0 and a warning line otherwise.
        bool matches = std::strcmp(c.version(), c.expected) == 0;
        CaptureStdout();
        EXPECT_EQ(QVD_checkComponentVersion(c.component), matches ? 1 : 0);
        std::string out = GetCapturedStdout();
        if (matches) {
            EXPECT_EQ(out, "");
        } else {
            char line[128];
            snprintf(line, sizeof line, "%-12s %-6s ", c.name, c.version());
            // Searching backwards from position 0 can match at the very start alone, which makes
            // this a prefix test.
            EXPECT_EQ(out.rfind(line, 0), 0u) << out;
            EXPECT_NE(out.find(" <Warning: version mismatch>\n"), std::string::npos) << out;
        }
    }
    EXPECT_EQ(QVD_checkComponentVersion(5), 0);
    EXPECT_EQ(QVD_checkComponentVersion(-1), 0);
}

TEST(Names, PrintfCutsAt255AndReachesStandardOutputAndTheLog) {
    // The test reads the log file further down, so the variable must not be set.
    qvtest::unsetEnv("QV_NOLOG");
    std::string text(300, 'x');
    CaptureStdout();
    int n = QVD_printf(nullptr, "%s", text.c_str());
    std::string out = GetCapturedStdout();
    // The result is the length after the cut, not the 300 characters that were asked for.
    EXPECT_EQ(n, 255);
    EXPECT_EQ(out, std::string(255, 'x'));
    std::string log = qvtest::readFile(LOG_FILE_NAME);
    EXPECT_NE(log.find("] " + std::string(255, 'x')), std::string::npos);
    // Finding a run of 255 but none of 256 proves that the log gets the cut text too.
    EXPECT_EQ(log.find(std::string(256, 'x')), std::string::npos);

    CaptureStdout();
    // The count is that of the formatted text: "port " is 5, "12" is 2, the percent sign and the
    // newline 1 each, together 9.
    EXPECT_EQ(QVD_printf(nullptr, "port %d%%\n", 12), 9);
    EXPECT_EQ(GetCapturedStdout(), "port 12%\n");
}

TEST(Names, ServerRoleFlags) {
    // This query has to come before the setter, because the flag persists from call to call.
    EXPECT_EQ(QVD_callerIsServier(), 0);
    EXPECT_EQ(QVD_CallerIsServer(1), 1);
    EXPECT_EQ(QVD_callerIsServier(), 1);
    // The 9 is a marker, so the 0 found afterwards must have been written by the call.
    int32_t server = 9;
    EXPECT_EQ(QVD_SourceIsServer(&server), 1);
    EXPECT_EQ(server, 0);
    EXPECT_EQ(QVD_SourceIsServer(nullptr), 0);
}

}  // namespace
