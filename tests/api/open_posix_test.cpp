// Opening, reading and closing emulated precision-series trackers through the public API.
#include "support/emulated_tracker.h"

#include "api/tracker_table.h"
#include "qvtrak.h"
#include "support/pty.h"

#include <gmock/gmock.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

using qvtest::EmulatedTracker;
using qvtest::eventually;
using qvtest::writePortMap;
using testing::HasSubstr;
using testing::Not;

namespace {

// Makes a single data call without waiting and looks at the first station. It copies the state out
// when that is marked new; otherwise out keeps its old contents. Reading a state uses up its mark,
// so a second call succeeds only when a further record has come in.
bool newRecord(int handle, StationData* out) {
    StationData data[QVD_MAX_STATIONS];
    if (QVD_GetTrackingData(handle, data) != 1 || !data[0].newData) return false;
    *out = data[0];
    return true;
}

// The first record after the open may have been framed before the tracker switched units; the
// second one is sent and read in the final mode.
bool settledRecord(int handle, StationData* out) {
    // Each wait ends on a different record, since newRecord uses up the mark of the one it
    // returns. If the first wait times out, the second is skipped.
    return eventually([&] { return newRecord(handle, out); }) &&
           eventually([&] { return newRecord(handle, out); });
}

// Sets the pose that the emulator reports for its first station. The lock is held until the
// function returns, so the emulator cannot send a record with half of the new values in it.
void setPose(EmulatedTracker& tracker, float yaw, float pitch, float roll, float x, float y, float z) {
    auto lock = tracker.emulator().lock();
    auto& s = tracker.emulator().profile().stations[0];
    s.euler[0] = yaw;
    s.euler[1] = pitch;
    s.euler[2] = roll;
    s.position[0] = x;
    s.position[1] = y;
    s.position[2] = z;
}

// Counts occurrences of what in text. The search resumes one character after each hit, so
// overlapping hits count as well: "aa" is found twice in "aaa".
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(OpenTracker, DecodesRecordsIntoEveryDataCall) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
    setPose(tracker, 30.0f, -10.0f, 5.0f, 0.5f, -0.25f, 1.0f);
    writePortMap({{1, tracker.mapEntry()}});
    int handle = QVD_OpenTracker(nullptr, 1, 0, 0);
    ASSERT_EQ(handle, 1);

    StationData d{};
    ASSERT_TRUE(settledRecord(handle, &d));
    // Within each triple the values differ in size and sign, so swapped axes or a lost sign fail
    // the comparison.
    const float euler[3] = {30.0f, -10.0f, 5.0f}, position[3] = {0.5f, -0.25f, 1.0f};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(d.euler[k], euler[k], 0.01f) << k;
        EXPECT_NEAR(d.position[k], position[k], 0.001f) << k;
    }
    double now = QVD_GetTime();
    // The call time comes in two parts, whole seconds and microseconds: 12 and 250000 make 12.25
    // s. The sum has to lie on the same clock as QVD_GetTime.
    EXPECT_NEAR(d.callSeconds + d.callMicroseconds * 1e-6, now, 0.5);

    StationStateBasic basic[QVD_MAX_STATIONS];
    StationStateExt ext[QVD_MAX_STATIONS];
    StationDataLegacy legacy[QVD_MAX_STATIONS];
    // The same pose must come back through every output layout, even though settledRecord has
    // already used up the new-data mark of the record it returned.
    ASSERT_EQ(QVD_GetData(handle, basic), 1);
    ASSERT_EQ(QVD_GetExtendedData(handle, ext), 1);
    ASSERT_EQ(QVD_GetTrackerData(handle, legacy), 1);
    float arrayEuler[3], arrayPosition[3];
    int32_t stamp = 0;
    ASSERT_EQ(QVD_GetTrackerDataArrays(handle, 1, arrayEuler, arrayPosition, &stamp), 1);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(basic[0].orientation[k], euler[k], 0.01f);
        EXPECT_NEAR(basic[0].position[k], position[k], 0.001f);
        EXPECT_NEAR(ext[0].orientation[k], euler[k], 0.01f);
        EXPECT_NEAR(legacy[0].euler[k], euler[k], 0.01f);
        EXPECT_NEAR(legacy[0].position[k], position[k], 0.001f);
        EXPECT_NEAR(arrayEuler[k], euler[k], 0.01f);
        EXPECT_NEAR(arrayPosition[k], position[k], 0.001f);
    }
    // Once handed out, a state reads again without the new-data mark.
    StationData again[QVD_MAX_STATIONS];
    // With the flag up the line is not read, so no fresh record can slip in and set the mark
    // again. The first call below still returns 1, as the state itself remains available.
    QVD_Halt(1);
    ASSERT_EQ(QVD_GetTrackingData(handle, again), 1);
    EXPECT_EQ(again[0].newData, 0);
    QVD_Halt(0);
    EXPECT_EQ(QVD_CloseTracker(handle), 1);
}

// One tracker to emulate, given by firmware and model, and the answers the library must then give.
// The fields named word followed by a number are compared with the HardwareInfo field named
// capability and the same number.
struct IdentityCase {
    float firmware;
    int model;
    int maxStations, maxImu, pseLimit, ultrasonic, tipOffsets, analogs, buttons;
    int selfTest, word240, word196, ultTimeout, word204;
    float word244;
};

TEST(OpenTracker, ReportsIdentityAndCapabilitiesOfEachModelAndFirmware) {
    // The rows are chosen to differ in one respect at a time. Model 2 goes from 4 stations at
    // firmware 2.9 to 8 at 3.5 and gains the self test; at firmware 3.5, model 3 differs from
    // model 2 in having 2 analog channels and 8 buttons.
    const IdentityCase cases[] = {
        {2.9f, 2, 4, 4, 16, 1, 1, 0, 0, 0, 0, 0, 0, 0, 5.0f},
        {3.5f, 2, 8, 4, 16, 1, 1, 0, 0, 1, 0, 1, 0, 0, 5.0f},
        {3.5f, 3, 8, 8, 300, 1, 1, 2, 8, 1, 0, 0, 1, 0, 5.0f},
        {4.3f, 3, 8, 8, 300, 1, 1, 2, 8, 1, 1, 0, 1, 1, 5.0f},
        {4.3f, 10, 8, 8, 300, 2, 1, 0, 0, 1, 1, 0, 0, 0, 0.0f},
        {4.3f, 1, 4, 4, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0.0f},
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "firmware " << c.firmware << " model " << c.model);
        // Each pass builds a new emulator and rewrites the port map, so that port 1 leads to this
        // row's tracker. The close at the end of the pass frees the handle, which is why every row
        // expects handle 1 again.
        EmulatedTracker tracker(c.firmware, c.model, qvtest::recordRate(60));
        writePortMap({{1, tracker.mapEntry()}});
        int handle = QVD_OpenTracker(nullptr, 1, 0, 0);
        ASSERT_EQ(handle, 1);
        HardwareInfo hw;
        ASSERT_EQ(QVD_GetSystemHardwareInfo(handle, &hw), 1);
        EXPECT_EQ(hw.family, QVD_FAMILY_PRECISION);
        EXPECT_EQ(hw.model, c.model);
        EXPECT_STREQ(hw.modelText, QVD_SystemName(c.model));
        EXPECT_EQ(hw.interfaceKind, QVD_INTERFACE_SERIAL);
        EXPECT_EQ(hw.port, 1);
        EXPECT_EQ(hw.engineDevice, 0);
        // Compared with a tolerance, because values such as 4.3 have no exact floating-point form.
        EXPECT_NEAR(hw.firmwareVersion, c.firmware, 1e-4);
        EXPECT_EQ(hw.predictionAvailable, 1);
        EXPECT_EQ(hw.enhancementAvailable, 1);
        EXPECT_EQ(hw.compass, 1);
        EXPECT_EQ(hw.maxStations, c.maxStations);
        EXPECT_EQ(hw.maxImuNumber, c.maxImu);
        EXPECT_EQ(hw.pseLimit, c.pseLimit);
        EXPECT_EQ(hw.ultrasonicSystem, c.ultrasonic);
        EXPECT_EQ(hw.tipOffsets, c.tipOffsets);
        EXPECT_EQ(hw.analogChannels, c.analogs);
        EXPECT_EQ(hw.buttons, c.buttons);
        EXPECT_EQ(hw.selfTestAvailable, c.selfTest);
        EXPECT_EQ(hw.capability240, c.word240);
        EXPECT_EQ(hw.capability196, c.word196);
        EXPECT_EQ(hw.ultTimeoutAvailable, c.ultTimeout);
        EXPECT_EQ(hw.capability204, c.word204);
        EXPECT_FLOAT_EQ(hw.capability244, c.word244);
        EXPECT_EQ(hw.lineSettings, 115200);

        TrackerInfo info;
        ASSERT_EQ(QVD_GetTrackerConfig(handle, &info, 0), 1);
        EXPECT_EQ(info.family, QVD_FAMILY_PRECISION);
        EXPECT_EQ(info.model, c.model);
        EXPECT_EQ(info.interfaceKind, QVD_INTERFACE_SERIAL);
        EXPECT_EQ(info.port, 1);
        EXPECT_NEAR(info.firmwareVersion, c.firmware, 1e-4);
        EXPECT_GT(info.libraryVersion, 0.0f);
        StationInfo station;
        EXPECT_EQ(QVD_GetStationConfig(handle, &station, 1, 0), 1);
        // Stations are numbered from 1, so the number after maxStations is the first one refused:
        // station 5 for the first row, 9 for the second.
        EXPECT_EQ(QVD_GetStationConfig(handle, &station, c.maxStations + 1, 0), 0);

        // The probe, then the set-up that ends every open.
        auto commands = tracker.received();
        // Fatal on failure, because the next lines index the first three commands. Those are
        // checked in order; the set-up commands after them are checked for presence alone.
        ASSERT_GE(commands.size(), 3u);
        EXPECT_EQ(commands[0], "S");
        EXPECT_EQ(commands[1], "c");
        EXPECT_EQ(commands[2], "MS");
        EXPECT_TRUE(tracker.receivedCommand("MD1,0"));
        EXPECT_TRUE(tracker.receivedCommand("f"));
        EXPECT_TRUE(tracker.receivedCommand("u"));
        EXPECT_TRUE(tracker.receivedCommand("C"));
        EXPECT_EQ(QVD_CloseTracker(handle), 1);
    }
}

TEST(OpenTracker, AppliesTheIniFileAndSendsIt) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
    writePortMap({{1, tracker.mapEntry()}});
    // Written before the open, because the settings are applied and sent while the tracker is
    // being opened.
    qvtest::writeFile(qvtest::workDir() / "qvtrak1.ini",
                      "#STATION1\nPrediction = 50\nSensitivity = 2\n");
    int handle = QVD_OpenTracker(nullptr, 1, 0, 0);
    ASSERT_EQ(handle, 1);
    // Each keyword turns into a command that carries the station number and the value: Prediction
    // = 50 under STATION1 goes out as Mp1,50. The query below then shows that the station record
    // holds the same values.
    EXPECT_TRUE(tracker.receivedCommand("Mp1,50"));
    EXPECT_TRUE(tracker.receivedCommand("MQ1,2"));
    StationInfo station;
    ASSERT_EQ(QVD_GetStationConfig(handle, &station, 1, 0), 1);
    EXPECT_EQ(station.prediction, 50);
    EXPECT_EQ(station.sensitivity, 2);
    QVD_CloseTracker(handle);
}

TEST(OpenTracker, FillsTheRingBufferWithEveryRecordInOrder) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
    {
        auto lock = tracker.emulator().lock();
        // A steadily turning yaw gives each record a larger value than the one before, which lets
        // the test tell the order of records from the data alone.
        tracker.emulator().profile().stations[0].eulerRate[0] = 20.0f;
    }
    writePortMap({{1, tracker.mapEntry()}});
    int handle = QVD_OpenTracker(nullptr, 1, 0, 0);
    ASSERT_EQ(handle, 1);
    ASSERT_EQ(QVD_RingBufferSetup(handle, 1, nullptr, 64), 1);
    ASSERT_EQ(QVD_RingBufferStart(handle, 1), 1);
    // Records arrive while nobody reads the line; one data call frames them all into the ring.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    StationData data[QVD_MAX_STATIONS];
    std::vector<float> yaws;
    for (int i = 0; i < 64; ++i) {
        // The first pass reads the line and frames everything waiting on it. Later passes take one
        // record each from the ring, oldest first, until a state comes back without the new-data
        // mark.
        ASSERT_EQ(QVD_GetTrackingData(handle, data), 1);
        if (!data[0].newData) break;
        yaws.push_back(data[0].euler[0]);
        // Without this, records arriving during the loop would join the ring and the end would
        // depend on timing.
        QVD_Halt(1);   // the rest come from the ring alone
    }
    QVD_Halt(0);
    // Several records are needed to judge the order, and yaws.back() below needs at least one.
    ASSERT_GE(yaws.size(), 4u);
    // Strictly greater, so that a record delivered twice fails just as one delivered out of order
    // does.
    for (size_t i = 1; i < yaws.size(); ++i) EXPECT_GT(yaws[i], yaws[i - 1]) << i;
    EXPECT_FLOAT_EQ(data[0].euler[0], yaws.back());   // the last one again, without the mark
    QVD_CloseTracker(handle);
}

TEST(OpenTracker, HeadingAndBoresightSendTheirCommands) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
    writePortMap({{1, tracker.mapEntry()}});
    int handle = QVD_OpenTracker(nullptr, 1, 0, 0);
    ASSERT_EQ(handle, 1);
    // Drops the probe and set-up commands of the open, so that the exact comparison below sees
    // just what these calls send.
    tracker.emulator().clearCommands();
    EXPECT_EQ(QVD_ResetHeading(handle, 1), 1);
    EXPECT_EQ(QVD_Boresight(handle, 1, 1), 1);
    EXPECT_EQ(QVD_Boresight(handle, 1, 0), 1);
    // This model has 8 stations, so 9 is refused, and so is a handle that was never opened.
    // Neither call may add a command to the list compared below.
    EXPECT_EQ(QVD_Boresight(handle, 9, 1), 0);
    EXPECT_EQ(QVD_ResetHeading(handle + 1, 1), 0);
    // The library's calls can return before the emulator's thread has taken in what they sent, so
    // the test waits for the count before comparing. The last argument of QVD_Boresight picks the
    // command: 1 sends MB1, 0 sends Mb1.
    ASSERT_TRUE(eventually([&] { return tracker.received().size() >= 3; }));
    EXPECT_EQ(tracker.received(), (std::vector<std::string>{"B1", "MB1", "Mb1"}));
    QVD_CloseTracker(handle);
}

TEST(CloseTracker, SendsTheStopCommandsAndFreesTheRecord) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
    writePortMap({{1, tracker.mapEntry()}});
    int handle = QVD_OpenTracker(nullptr, 1, 0, 0);
    ASSERT_EQ(handle, 1);
    tracker.emulator().clearCommands();
    EXPECT_EQ(QVD_CloseTracker(handle), 1);
    // The stop commands may still be on their way when the close returns. The comparison that
    // follows is exact, so their order matters and a further command would fail it.
    ASSERT_TRUE(eventually([&] { return tracker.received().size() >= 2; }));
    EXPECT_EQ(tracker.received(), (std::vector<std::string>{"MD1,0", "c"}));
    StationData data[QVD_MAX_STATIONS];
    EXPECT_EQ(QVD_GetTrackingData(handle, data), 0);
    // Preset to 9, so that the 0 expected below must come from the call.
    uint16_t open = 9;
    EXPECT_EQ(QVD_NumOpenTrackers(&open), 1);
    EXPECT_EQ(open, 0);
    // The port and the record are free again.
    EXPECT_EQ(QVD_OpenTracker(nullptr, 1, 0, 0), 1);
    // Handle 0 closes whatever is open; the count below confirms that nothing stays behind.
    EXPECT_EQ(QVD_CloseTracker(0), 1);
    EXPECT_EQ(QVD_NumOpenTrackers(&open), 1);
    EXPECT_EQ(open, 0);
}

TEST(OpenTracker, OpensOverLoopbackTcp) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60), qvtest::LineKind::Tcp);
    setPose(tracker, -45.0f, 0.0f, 0.0f, 0.1f, 0.2f, 0.3f);
    // The handle is a place in the tracker table, not a port number: the first tracker opened gets
    // handle 1, although it sits on port 4.
    writePortMap({{4, tracker.mapEntry()}});
    int handle = QVD_OpenTracker(nullptr, 4, 0, 0);
    ASSERT_EQ(handle, 1);
    HardwareInfo hw;
    ASSERT_EQ(QVD_GetSystemHardwareInfo(handle, &hw), 1);
    EXPECT_EQ(hw.interfaceKind, QVD_INTERFACE_TCP_CLIENT);
    EXPECT_EQ(hw.model, 3);
    StationData d{};
    ASSERT_TRUE(settledRecord(handle, &d));
    EXPECT_NEAR(d.euler[0], -45.0f, 0.01f);
    EXPECT_NEAR(d.position[2], 0.3f, 0.001f);
    tracker.emulator().clearCommands();
    EXPECT_EQ(QVD_CloseTracker(handle), 1);
    EXPECT_TRUE(eventually([&] { return tracker.received().size() >= 2; }));
    EXPECT_EQ(tracker.received(), (std::vector<std::string>{"MD1,0", "c"}));
    // Beyond the stop commands, the close must also drop the connection, which the emulator
    // notices with some delay.
    EXPECT_TRUE(eventually([&] { return !tracker.emulator().connected(); }));
}

TEST(PortCodes, ZeroProbesOnlyThePortsTheMapNames) {
    EmulatedTracker tracker(4.3f, 2, qvtest::recordRate(60));
    writePortMap({{3, tracker.mapEntry()}});
    testing::internal::CaptureStdout();
    // Port code 0 asks for a search. The tracker found on port 3 still gets handle 1, and the port
    // it was found on is read back from the hardware information.
    int handle = QVD_OpenTracker(nullptr, 0, 0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(handle, 1);
    HardwareInfo hw;
    ASSERT_EQ(QVD_GetSystemHardwareInfo(handle, &hw), 1);
    EXPECT_EQ(hw.port, 3);
    EXPECT_THAT(out, HasSubstr("\nFile qvports.ini is present and will be used.\n"));
    EXPECT_THAT(out, HasSubstr("QV-400 Series device detected on port 3, 115200 Baud\n"));
    // One line of this kind is logged here, for port 3, which shows that the ports missing from
    // the map were not tried.
    EXPECT_EQ(countOf(qvtest::readFile("qvtrak.log"), "Looking for QV-X00 device on port"), 1);
    QVD_CloseTracker(handle);
}

TEST(PortCodes, EverythingCodeFindsTheTrackerToo) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
    writePortMap({{7, tracker.mapEntry()}});
    // Code 333 also starts a search and reaches port 7; the 1 it returns is again the handle, not
    // the port.
    EXPECT_EQ(QVD_OpenTracker(nullptr, 333, 0, 0), 1);
    QVD_CloseTracker(0);
}

TEST(PortCodes, SinglePortWithNothingOnItReportsNoTracker) {
    // A line that opens normally but has nobody answering at the other end, so the failure comes
    // from the missing reply and not from the port.
    qvtest::PtyPair silentLine;
    writePortMap({{2, silentLine.slavePath()}});
    testing::internal::CaptureStdout();
    int handle = QVD_OpenTracker(nullptr, 2, 0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(handle, -1);
    EXPECT_THAT(out, HasSubstr("\nQuovant tracker not present\n"));
    EXPECT_THAT(out, Not(HasSubstr("UDP")));
    // The bytes left unread at the far end prove that the probe was really sent before the library
    // gave up.
    EXPECT_THAT(silentLine.drain(0.1), HasSubstr("MS\r\n"));
    StationData data[QVD_MAX_STATIONS];
    // Handle 1 is the one a successful open would have returned, so it must not be usable after
    // the failure.
    EXPECT_EQ(QVD_GetTrackingData(1, data), 0);
    uint16_t open = 9;
    QVD_NumOpenTrackers(&open);
    EXPECT_EQ(open, 0);
}

TEST(PortCodes, CodesThatNameNoSerialPortFindNothing) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
    writePortMap({{1, tracker.mapEntry()}});
    alarm(60);   // a code whose probing never ends fails the test instead of stalling the run
    // 33 follows the highest port number the load test opens, 332 and 334 stand on either side of
    // the search code 333, and the two limits of int would show an overflow in arithmetic on the
    // code.
    for (int code : {33, 100, 332, 334, 335, 336, 1000, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(code);
        testing::internal::CaptureStdout();
        EXPECT_EQ(QVD_OpenTracker(nullptr, code, 0, 0), -1);
        EXPECT_THAT(testing::internal::GetCapturedStdout(),
                    HasSubstr("\nQuovant tracker not present\n"));
    }
    // Cancels the timer; left running, it would end the process in the middle of a later test.
    alarm(0);
    // The tracker on port 1 has heard nothing, so none of the codes was mistaken for that port or
    // for a search.
    EXPECT_TRUE(tracker.received().empty());
}

TEST(PortCodes, OpenAllTrackersOpensEveryEmulatedTracker) {
    EmulatedTracker first(4.3f, 3, qvtest::recordRate(60));
    EmulatedTracker second(3.5f, 2, qvtest::recordRate(60));
    writePortMap({{1, first.mapEntry()}, {2, second.mapEntry()}});
    int32_t handles[QVD_MAX_TRACKERS];
    // The marker 99 shows which entries the call writes: the two handles, then -1 to end the list,
    // and nothing after that.
    std::fill(std::begin(handles), std::end(handles), 99);
    EXPECT_EQ(QVD_OpenAllTrackers(nullptr, handles, 0, 0), 2);
    EXPECT_EQ(handles[0], 1);
    EXPECT_EQ(handles[1], 2);
    EXPECT_EQ(handles[2], -1);
    EXPECT_EQ(handles[3], 99);
    HardwareInfo hw;
    ASSERT_EQ(QVD_GetSystemHardwareInfo(2, &hw), 1);
    // The two emulators differ in model, so this also checks that handle 2 belongs to the tracker
    // on port 2.
    EXPECT_EQ(hw.model, 2);
    EXPECT_EQ(hw.port, 2);
    EXPECT_EQ(QVD_CloseTracker(0), 1);
}

TEST(Load, ThirtyTwoTrackersOpenAndReadInOneLoopAndTheThirtyThirdFails) {
    std::vector<std::unique_ptr<EmulatedTracker>> trackers;
    std::vector<std::pair<int, std::string>> map;
    for (int i = 0; i < QVD_MAX_TRACKERS; ++i) {
        // Held by pointer, so that the emulators stay where they are in memory while the vector
        // grows.
        trackers.push_back(std::make_unique<EmulatedTracker>(4.3f, 2, qvtest::recordRate(60)));
        {
            auto lock = trackers.back()->emulator().lock();
            trackers.back()->emulator().profile().recordRate = 20.0;
            // Each tracker reports its own index as yaw, so a record that ends up under the wrong
            // handle fails the comparison in the loop below.
            trackers.back()->emulator().profile().stations[0].euler[0] = static_cast<float>(i);
        }
        map.emplace_back(i + 1, trackers.back()->mapEntry());
    }
    writePortMap(map);
    // The probe gives each tracker 40 ms a reply; on a loaded machine 32 emulator threads may
    // miss that once, which this test is not about, so each open gets a second chance.
    for (int i = 0; i < QVD_MAX_TRACKERS; ++i) {
        int handle = QVD_OpenTracker(nullptr, i + 1, 0, 0);
        if (handle == -1) handle = QVD_OpenTracker(nullptr, i + 1, 0, 0);
        ASSERT_EQ(handle, i + 1);
    }
    // All 32 places in the table are taken by now, so a further open has to fail.
    EXPECT_EQ(QVD_OpenTracker(nullptr, 1, 0, 0), -1);

    std::vector<int> seen(QVD_MAX_TRACKERS, 0);
    ASSERT_TRUE(eventually(
        [&] {
            // Counted afresh on every pass. A tracker counts as done once it has delivered two new
            // records and its yaw matches its index; two are needed because the first may have
            // been framed before the units were switched. The yaw can be checked without a new
            // mark, as the last state is handed out again.
            int done = 0;
            for (int i = 0; i < QVD_MAX_TRACKERS; ++i) {
                StationData data[QVD_MAX_STATIONS];
                EXPECT_EQ(QVD_GetTrackingData(i + 1, data), 1);
                if (data[0].newData) seen[i] += 1;
                if (seen[i] >= 2 && std::fabs(data[0].euler[0] - static_cast<float>(i)) < 0.01f) done++;
            }
            return done == QVD_MAX_TRACKERS;
        },
        10.0));
    EXPECT_EQ(QVD_CloseTracker(0), 1);
}

TEST(Halt, NestsSoThatOnlyTheApplicationLowersIt) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
    writePortMap({{1, tracker.mapEntry()}});
    // Raised before the open, to show that the open can still talk to the tracker and does not
    // lower the flag when it ends.
    QVD_Halt(1);
    int handle = QVD_OpenTracker(nullptr, 1, 0, 0);   // the open runs, and leaves the flag up
    ASSERT_EQ(handle, 1);
    StationInfo station;
    EXPECT_EQ(QVD_GetStationConfig(handle, &station, 1, 0), 1);
    StationData d{};
    newRecord(handle, &d);   // hands out what the open and the query framed
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // The emulator has kept sending during the pause, so a new record here would mean that the
    // line was read in spite of the flag.
    EXPECT_FALSE(newRecord(handle, &d));
    QVD_Halt(0);
    EXPECT_TRUE(eventually([&] { return newRecord(handle, &d); }));
    QVD_CloseTracker(handle);
}

TEST(Busy, GuardedCallsOnABusyTrackerFailWithoutSending) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
    writePortMap({{1, tracker.mapEntry()}});
    int handle = QVD_OpenTracker(nullptr, 1, 0, 0);
    ASSERT_EQ(handle, 1);
    StationData d{};
    // Takes up a record the open may have framed already, which would otherwise appear as new
    // further down. Whether there was one does not matter, so the result is ignored.
    newRecord(handle, &d);
    tracker.emulator().clearCommands();
    // Set by hand to stand for another call in progress. Handle 1 is entry 0 of the table.
    trackerTable[0].busy = 1;
    TrackerInfo info;
    StationInfo station;
    EXPECT_EQ(QVD_GetTrackerConfig(handle, &info, 0), 0);
    EXPECT_EQ(QVD_GetStationConfig(handle, &station, 1, 0), 0);
    EXPECT_EQ(QVD_ResetHeading(handle, 1), 0);
    // Gives records time to arrive and any command sent by mistake time to reach the emulator;
    // without the pause the two checks below could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(newRecord(handle, &d));   // a busy tracker is not read either
    EXPECT_TRUE(tracker.received().empty());
    // Lowered again before the remaining calls; the records that follow show that the refusals
    // left the tracker usable.
    trackerTable[0].busy = 0;
    EXPECT_TRUE(eventually([&] { return newRecord(handle, &d); }));
    QVD_CloseTracker(handle);
}

TEST(RecordLog, KeepsRecordsNewestFirstOnlyWhenAskedAndObeysTheHaltFlag) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
    {
        auto lock = tracker.emulator().lock();
        // The turning yaw makes a newer record recognizable by its larger value.
        tracker.emulator().profile().stations[0].eulerRate[0] = 30.0f;
    }
    writePortMap({{1, tracker.mapEntry()}});
    int handle = QVD_OpenTracker(nullptr, 1, 0, 0);
    ASSERT_EQ(handle, 1);
    char* records[TRACKER_RECORD_LOG_SIZE];
    // Without KeepLog in an ini file there is nothing to hand out, although the tracker is open
    // and sending.
    EXPECT_EQ(QVD_GetRecordLog(handle, records), 0);
    QVD_CloseTracker(handle);

    // The setting is taken up by an open, so the tracker has to be closed first and opened again
    // afterwards.
    qvtest::writeFile(qvtest::workDir() / "qvtrak1.ini", "#SYSTEM\nKeepLog = 1\n");
    handle = QVD_OpenTracker(nullptr, 1, 0, 0);
    ASSERT_EQ(handle, 1);
    // The replies of the open come first; then data records.
    ASSERT_TRUE(eventually(
        [&] { return QVD_GetRecordLog(handle, records) >= 2 && records[0][0] == '0' && records[1][0] == '0'; }));
    int count = QVD_GetRecordLog(handle, records);
    ASSERT_GE(count, 2);
    EXPECT_EQ(records[0][0], '0');
    float newest = 0, older = 0;
    // Position (21 characters) comes first in the record, then the yaw.
    ASSERT_EQ(sscanf(records[0] + 24, "%f", &newest), 1);
    // The yaw starts at character 24: the 21 characters of the position and the 3 that stand
    // before them.
    ASSERT_EQ(sscanf(records[1] + 24, "%f", &older), 1);
    EXPECT_GT(newest, older);
    // Copied into a string, because the array holds pointers to text kept by the library, and that
    // text can change as records come in.
    std::string before = records[0];
    QVD_Halt(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // The flag stops new records from being added, but those already kept are still handed out.
    ASSERT_GE(QVD_GetRecordLog(handle, records), 1);
    EXPECT_EQ(before, records[0]);
    QVD_Halt(0);
    EXPECT_TRUE(eventually([&] { return QVD_GetRecordLog(handle, records) > 0 && before != records[0]; }));
    QVD_CloseTracker(handle);
}

TEST(DataCalls, RefuseBadHandlesStationsAndPointers) {
    float e[3], p[3];
    int32_t stamp;
    StationData data[QVD_MAX_STATIONS];
    EXPECT_EQ(QVD_GetTrackingData(1, data), 0);
    EXPECT_EQ(QVD_GetTrackerDataArrays(1, 9, e, p, &stamp), 0);
    EXPECT_EQ(QVD_GetTrackerDataArrays(1, 0, e, p, &stamp), 0);
    EXPECT_EQ(QVD_GetTrackerDataArrays(1, 1, e, nullptr, &stamp), 0);
    CameraData camera[QVD_MAX_STATIONS];
    // Handles run from 1 to 32, so 33 here and 0 below are the nearest values outside the range.
    EXPECT_EQ(QVD_GetCameraData(33, camera), 0);
    char* records[TRACKER_RECORD_LOG_SIZE];
    EXPECT_EQ(QVD_GetRecordLog(0, records), 0);
}

TEST(DataCalls, NullOutputsAreRefusedBeforeTheTrackerIsRead) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
    writePortMap({{1, tracker.mapEntry()}});
    int handle = QVD_OpenTracker(nullptr, 1, 0, 0);
    ASSERT_EQ(handle, 1);
    // The tracker's entry notes the time of its last data call. The pause below makes sure that a
    // call which did service the tracker would store a different time, so an equal value at the
    // end shows that each null was refused first.
    const double lastService = trackerTable[0].lastDataCall;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(QVD_GetTrackingData(handle, nullptr), 0);
    EXPECT_EQ(QVD_GetData(handle, nullptr), 0);
    EXPECT_EQ(QVD_GetExtendedData(handle, nullptr), 0);
    EXPECT_EQ(QVD_GetExtendedTrackerData(handle, nullptr), 0);
    EXPECT_EQ(QVD_GetTrackerData(handle, nullptr), 0);
    EXPECT_EQ(QVD_GetTrackingDataAtTime(handle, nullptr, 1.0, 0.0), 0);
    // The timed call is tried with a zero and a non-zero last argument, since that argument
    // changes how it works.
    EXPECT_EQ(QVD_GetTrackingDataAtTime(handle, nullptr, 1.0, 0.5), 0);
    EXPECT_EQ(QVD_GetCameraData(handle, nullptr), 0);
    EXPECT_EQ(trackerTable[0].lastDataCall, lastService);
    QVD_CloseTracker(handle);
}

// Faults on the line: every data call keeps returning, and the tracker still closes.
enum class Fault { Silent, FarSideClosed, Garbage };

// Opens a tracker over a pseudo-terminal or TCP and breaks the line in the given way. Then it
// checks that 200 data calls, a settings query and the close all return within the time limit and
// leave no tracker open.
void runFault(Fault fault, bool tcp) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60),
                            tcp ? qvtest::LineKind::Tcp : qvtest::LineKind::Pty);
    setPose(tracker, 12.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    writePortMap({{1, tracker.mapEntry()}});
    int handle = QVD_OpenTracker(nullptr, 1, 0, 0);
    ASSERT_EQ(handle, 1);
    StationData d{};
    // Proves that the line worked before the fault, so that what follows can be put down to the
    // fault.
    ASSERT_TRUE(settledRecord(handle, &d));
    switch (fault) {
    case Fault::Silent: {
        auto lock = tracker.emulator().lock();
        tracker.emulator().profile().silent = true;
        // One record in a thousand seconds, which in effect stops the records as well as the
        // replies.
        tracker.emulator().profile().recordRate = 0.001;
        break;
    }
    case Fault::FarSideClosed: tracker.emulator().stop(); break;
    case Fault::Garbage:
        for (int i = 0; i < 20; ++i) {
            std::string junk;
            // Since 37 is odd, the first 256 steps go through every byte value once, so the 300
            // bytes include digits, line ends and zero bytes. The term with i shifts the starting
            // point from round to round: the first byte is 0 in round 0 and 11 in round 1.
            for (int k = 0; k < 300; ++k) junk += static_cast<char>((k * 37 + i * 11) & 0xff);
            tracker.emulator().sendRaw(junk);
            tracker.emulator().sendRaw("0");   // a record that never ends
        }
        break;
    }
    auto start = std::chrono::steady_clock::now();
    StationData data[QVD_MAX_STATIONS];
    // The data call returns 1 even when the line is dead: its result tells that the handle is
    // open, while newData tells whether a record arrived.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(QVD_GetTrackingData(handle, data), 1);
    StationInfo station;
    int settings = QVD_GetStationConfig(handle, &station, 1, 0);
    // After garbage the tracker still answers, so the query succeeds. In the other two cases no
    // reply can come, and the query has to give up and return 0.
    if (fault == Fault::Garbage) {
        // Good records follow the garbage and decode as before.
        EXPECT_EQ(settings, 1);
        ASSERT_TRUE(settledRecord(handle, &d));
        EXPECT_NEAR(d.euler[0], 12.0f, 0.01f);
    } else {
        EXPECT_EQ(settings, 0);
    }
    EXPECT_EQ(QVD_CloseTracker(handle), 1);
    // Covers everything since the fault, so a wait of even a tenth of a second in each of the 200
    // data calls would use up the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    uint16_t open = 9;
    QVD_NumOpenTrackers(&open);
    EXPECT_EQ(open, 0);
}

TEST(Faults, EmulatorStopsAnswering) { runFault(Fault::Silent, false); }
TEST(Faults, FarSideOfThePseudoTerminalCloses) { runFault(Fault::FarSideClosed, false); }
TEST(Faults, TcpPeerCloses) { runFault(Fault::FarSideClosed, true); }
TEST(Faults, GarbageBytesOnTheLine) { runFault(Fault::Garbage, false); }
TEST(Faults, GarbageBytesOverTcp) { runFault(Fault::Garbage, true); }

TEST(TimedRead, KeepsTheClockOffsetOfEachTracker) {
    // The emulators' clocks start well before the library's, so their stamps run ahead of it.
    EmulatedTracker first(4.3f, 3, qvtest::recordRate(60));
    EmulatedTracker second(4.3f, 3, qvtest::recordRate(60));
    // This lead is far larger than the 0.05 s allowed below, so a stamp that was not moved onto
    // library time cannot pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    writePortMap({{1, first.mapEntry()}, {2, second.mapEntry()}});
    for (int n : {1, 2})
        qvtest::writeFile(qvtest::workDir() / ("qvtrak" + std::to_string(n) + ".ini"),
                          "#STATION1\nTimeStamped = 1\n");
    ASSERT_EQ(QVD_OpenTracker(nullptr, 1, 0, 0), 1);
    ASSERT_EQ(QVD_OpenTracker(nullptr, 2, 0, 0), 2);
    StationData data[QVD_MAX_STATIONS];
    EXPECT_EQ(QVD_GetTrackingDataAtTime(2, data, 0.0, 0.0), 0);   // no offset known yet
    // A non-zero last argument lets the call work out the clock offset. With zero it relies on an
    // offset found earlier, and returns 0 if that tracker has none.
    ASSERT_EQ(QVD_GetTrackingDataAtTime(1, data, 0.0, 1.0), 1);
    EXPECT_NEAR(data[0].timeStamp, QVD_GetTime(), 0.05);           // moved onto library time
    EXPECT_EQ(QVD_GetTrackingDataAtTime(1, data, 0.0, 0.0), 1);    // remembered
    EXPECT_EQ(QVD_GetTrackingDataAtTime(2, data, 0.0, 0.0), 0);    // but only for that tracker
    QVD_CloseTracker(0);
}
