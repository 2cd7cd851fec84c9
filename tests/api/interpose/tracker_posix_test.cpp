// The emulated tracker, opened and read through the public interface by the application of
// application_functions.c, delivers its records and takes its ini file as for any application.
#include "qvtrak.h"
#include "support/emulated_tracker.h"

#include <gtest/gtest.h>

extern "C" int applicationCalls;

namespace {

TEST(Interposition, TheTrackerDeliversRecordsAndTakesItsIniFile) {
    qvtest::EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
    {
        auto lock = tracker.emulator().lock();
        tracker.emulator().profile().stations[0].eulerRate[0] = 20.0f;
    }
    qvtest::writePortMap({{1, tracker.mapEntry()}});
    qvtest::writeFile(qvtest::workDir() / "qvtrak1.ini", "#STATION1\nPrediction = 20\n");
    int handle = QVD_OpenTracker(nullptr, 1, 0, 0);
    ASSERT_EQ(handle, 1);

    int records = 0;
    EXPECT_TRUE(qvtest::eventually([&] {
        StationData data[QVD_MAX_STATIONS];
        if (QVD_GetTrackingData(handle, data) == 1 && data[0].newData) ++records;
        return records >= 10;
    }));
    StationInfo station;
    ASSERT_EQ(QVD_GetStationConfig(handle, &station, 1, 0), 1);
    EXPECT_EQ(station.prediction, 20);
    EXPECT_TRUE(tracker.receivedCommand("Mp1,20"));
    EXPECT_EQ(QVD_CloseTracker(handle), 1);
    EXPECT_EQ(applicationCalls, 0);
}

}  // namespace
