// An application that defines isDigit, parseLine and fileSize of its own (application_functions.c)
// uses the library: the library's calls still reach the library's functions, so framing,
// configuration files and the log work as they do for any other application.
#include "api/config_files.h"
#include "api/precision/record_framing.h"
#include "api/tracker_table.h"
#include "qvtrak.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

extern "C" int applicationCalls;

namespace {

TEST(Interposition, TheLogIsWrittenThoughTheApplicationHasAFileSize) {
    QVD_printf(nullptr, "first\n");
    QVD_printf(nullptr, "second\n");   // appended only when the size check finds a small log
    std::string log = qvtest::readFile(qvtest::workDir() / "qvtrak.log");
    EXPECT_NE(log.find("first"), std::string::npos);
    EXPECT_NE(log.find("second"), std::string::npos);
    EXPECT_EQ(applicationCalls, 0);
}

TEST(Interposition, OutputListsDecodeThoughTheApplicationHasAnIsDigit) {
    auto t = std::make_unique<TrackerRecord>();
    const std::string frame = "21O020401";
    ASSERT_EQ(itComDecodeOutputList(t.get(), frame.data(), static_cast<int>(frame.size())), 1);
    const int32_t* list = t->stations[0].outputList;
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(list[1], 4);
    EXPECT_EQ(list[2], 1);
    EXPECT_EQ(list[3], -1);
    EXPECT_EQ(applicationCalls, 0);
}

TEST(Interposition, IniLinesParseThoughTheApplicationHasAParseLine) {
    qvtest::writeFile(qvtest::workDir() / "settings.ini", "#STATION1\nPrediction = 20\n");
    auto t = std::make_unique<TrackerRecord>();
    StationInfo settings{};
    FILE* file = fopen((qvtest::workDir() / "settings.ini").string().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(FindConfigSection(t.get(), file, "STATION1", nullptr), 1);
    EXPECT_EQ(ParseConfigFile(t.get(), file, 0, &QVD_stationKeywords, &settings), 1);
    fclose(file);
    EXPECT_EQ(settings.prediction, 20);
    EXPECT_EQ(applicationCalls, 0);
}

}  // namespace
