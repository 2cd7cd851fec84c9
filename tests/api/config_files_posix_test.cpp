#include "api/config_files.h"

#include "support/config_tracker.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

namespace {

// A file size limit makes the writes themselves fail part-way, as a full disk would.
TEST(SaveToFile, FailedWriteReportsFailureAndKeepsTheOldFile) {
    const std::string old = "#SYSTEM\nTrackerModel = \"Tesselon3\"\n";
    qvtest::writeFile("qvtrakC1.cfg", old);
    qvtest::setEnv("QV_NOLOG", "1");
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64, 64};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    qvtest::ConfigTracker t(1, 1, 11, 2, true);
    EXPECT_EQ(QVD_saveToFile(t.record(), 1, 0), 0);
    EXPECT_EQ(qvtest::readFile("qvtrakC1.cfg"), old);
    EXPECT_FALSE(std::filesystem::exists("qvtrakC1.cfg.tmp"));
}

}  // namespace
