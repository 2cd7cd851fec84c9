#include "driver/data_files.h"
#include "qvtrak.h"

#include "support/pty.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A list of recorded data files makes them the only tracker kind an open tries: on this build,
// which has no recorded-file driver, the open fails without probing the serial ports.
TEST(RecordedFileList, IsTheOnlyKindTheOpenTries) {
    qvtest::unsetEnv("QV_NOLOG");
    qvtest::PtyPair pty;
    pty.mapToPort(3);
    qvtest::writeFile(SENSOR_FILE_LIST, "Port1 = recorded.dat\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(QVD_OpenTracker(nullptr, 0, 0, 0), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pty.drain(0.05), "");   // no probe reached the mapped port
    EXPECT_NE(qvtest::readFile("qvtrak.log").find("Looking for data files"), std::string::npos);
}

}  // namespace
