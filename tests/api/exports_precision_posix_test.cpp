// The configuration and alignment exports against the precision-series emulator on a
// pseudo-terminal: what the library sent, as the emulator logged it, and what it reads back.
#include "api/access.h"
#include "api/close.h"
#include "api/tracker_table.h"
#include "qvtrak.h"
#include "support/emulated_tracker.h"
#include "support/handshake.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Commands = std::vector<std::string>;

using qvtest::EmulatedTracker;

// Compares whole commands, so looking for MGP4 does not find MGP40. It says nothing about order or
// about what else was sent; tests that care about those compare the full list.
bool contains(const Commands& sent, const std::string& command) {
    return std::find(sent.begin(), sent.end(), command) != sent.end();
}

// Puts each command in brackets for failure messages, so that blanks and empty commands stay
// visible: MB1 and B1 become [MB1][B1], and an empty list gives an empty string.
std::string joined(const Commands& sent) {
    std::string s;
    for (const std::string& c : sent) s += "[" + c + "]";
    return s;
}

// Opens a new emulated tracker for each test, always as handle 1. A failed assertion in SetUp
// keeps the test body from running. Tests that must prepare the emulator before the tracker is
// opened are written without this fixture.
class PrecisionExports : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(t.open(), 1); }
    EmulatedTracker t;
};

TEST_F(PrecisionExports, TrackerSettingsAreSentAndReadBack) {
    TrackerInfo info;
    ASSERT_EQ(QVD_GetTrackerConfig(1, &info, 0), 1);
    // sent() hands over the commands logged since it was last called. Calling it and dropping the
    // result clears out the traffic of opening and reading, so the next list holds just what the
    // set call caused.
    t.sent();
    info.syncState = 1;
    info.syncRate = 30.0f;
    info.syncPhase = 40;
    info.ledEnable = 1;
    info.ultTimeout = 50;
    ASSERT_EQ(QVD_SetTrackerConfig(1, &info, 0), 1);
    Commands sent = t.sent();
    // State and rate travel in one command: 1 and 30 become MG1,30.00. The order of the commands
    // is left open here.
    for (const char* c : {"MG1,30.00", "MGP40", "ML1", "MU50"})
        EXPECT_TRUE(contains(sent, c)) << c << " not in " << joined(sent);
    {
        // The lock is held while the emulator's own state is read, and the block ends before the
        // next export, which needs the emulator to answer.
        auto g = t.lock();
        EXPECT_EQ(t.commands().syncPhase, 40);
        EXPECT_EQ(t.commands().ultTimeout, 50);
        EXPECT_TRUE(t.commands().led);
    }
    TrackerInfo back;
    ASSERT_EQ(QVD_GetTrackerConfig(1, &back, 0), 1);
    EXPECT_EQ(back.syncState, 1);
    EXPECT_EQ(back.syncRate, 30.0f);
    EXPECT_EQ(back.syncPhase, 40);
    EXPECT_EQ(back.ultTimeout, 50);

    // The older form goes through the same calls.
    TrackerStateInfo state;
    ASSERT_EQ(QVD_GetTrackerState(1, &state, 0), 1);
    EXPECT_EQ(state.syncPhase, 40);
    state.syncPhase = 60;
    t.sent();
    ASSERT_EQ(QVD_SetTrackerState(1, &state, 0), 1);
    EXPECT_TRUE(contains(t.sent(), "MGP60"));
    // The caller's structure still holds the new value after the call.
    EXPECT_EQ(state.syncPhase, 60);
}

TEST_F(PrecisionExports, SettingsEqualToTheCurrentOnesSendNothingEvenWhenBusy) {
    // The settings are copied from the record itself, so the first two calls find no difference.
    // Setting busy by hand shows that they succeed without needing the line at all.
    TrackerInfo info = t.record()->tracker;
    StationInfo station = t.record()->stations[0].settings;
    t.sent();
    t.record()->busy = 1;
    EXPECT_EQ(QVD_SetTrackerConfig(1, &info, 0), 1);
    EXPECT_EQ(QVD_SetStationConfig(1, &station, 1, 0), 1);
    // A change is refused while busy, and nothing reaches the line either.
    info.syncPhase += 1;
    station.prediction += 10;
    EXPECT_EQ(QVD_SetTrackerConfig(1, &info, 0), 0);
    EXPECT_EQ(QVD_SetStationConfig(1, &station, 1, 0), 0);
    EXPECT_EQ(t.sent(), Commands{});
    // The mark was set before the calls, so a refused call must leave it: clearing it would
    // release a tracker that someone else is using.
    EXPECT_EQ(t.record()->busy, 1);
}

TEST_F(PrecisionExports, StationSettingsAreSentAndReadBack) {
    StationInfo s;
    ASSERT_EQ(QVD_GetStationConfig(1, &s, 1, 0), 1);
    t.sent();
    s.prediction = 500;       // above the tracker's limit: stored and sent as 200
    s.sensitivity = 2;
    s.enhancement = 1;
    s.compass = 0;
    s.tipOffset[0] = 0.01f;
    s.tipOffset[1] = -0.02f;
    s.tipOffset[2] = 0.25f;
    ASSERT_EQ(QVD_SetStationConfig(1, &s, 1, 0), 1);
    Commands sent = t.sent();
    // Tip offsets are sent multiplied by 100, with three decimals: 0.01, -0.02 and 0.25 become
    // 1.000, -2.000 and 25.000.
    for (const char* c : {"Mp1,200", "MQ1,2", "MF1,1", "MH1,0", "N1,1.000,-2.000,25.000"})
        EXPECT_TRUE(contains(sent, c)) << c << " not in " << joined(sent);
    // The set call writes the settings that took effect back into the caller's structure, so the
    // 500 asked for has become 200 here. A caller that keeps using the structure therefore works
    // with the limited value.
    EXPECT_EQ(s.prediction, 200);
    EXPECT_EQ(s.sensitivity, 2);
    EXPECT_EQ(s.enhancement, 1);
    EXPECT_EQ(s.compass, 0);
    EXPECT_FLOAT_EQ(s.tipOffset[2], 0.25f);
    {
        auto g = t.lock();
        EXPECT_EQ(t.line().stations[0].prediction, 200);
        EXPECT_EQ(t.line().stations[0].sensitivity, 2);
    }
    StationInfo back;
    ASSERT_EQ(QVD_GetStationConfig(1, &back, 1, 0), 1);
    EXPECT_EQ(back.prediction, 200);

    StationStateInfo state;
    ASSERT_EQ(QVD_GetStationState(1, &state, 1, 0), 1);
    EXPECT_EQ(state.prediction, 200);
    state.prediction = 40;
    ASSERT_EQ(QVD_SetStationState(1, &state, 1, 0), 1);
    EXPECT_TRUE(contains(t.sent(), "Mp1,40"));
    EXPECT_EQ(state.prediction, 40);
}

TEST_F(PrecisionExports, ScriptSendsOnlyTheLinesTheTrackerTakes) {
    // After blanks are removed the lines are MCe, c and C. The last two are left out, and the
    // script as a whole still reports success.
    ASSERT_EQ(QVD_SendScript(1, "MCe\r\n c \nC"), 1);
    EXPECT_EQ(t.sent(), Commands{"MCe"});

    // Blanks and tabs go; a line of more than 135 characters is not sent at all, and the
    // script goes on with the next line.
    const std::string longLine = "MGP" + std::string(130, '0') + "712";
    // 3 + 130 + 3 characters make 136, one more than is allowed.
    ASSERT_EQ(longLine.size(), 136u);
    // This line also has 136 characters as written, but one is a blank. It goes out with 135,
    // which shows that the length is measured after blanks and tabs are removed.
    const std::string fits = "MGP" + std::string(129, '0') + " 712";
    ASSERT_EQ(QVD_SendScript(1, ("\tMGP 4 0\r\n\r\n" + longLine + "\nMGP 3\n" + fits).c_str()), 1);
    EXPECT_EQ(t.sent(), (Commands{"MGP40", "MGP3", "MGP" + std::string(129, '0') + "712"}));
    EXPECT_NE(qvtest::readFile("qvtrak.log").find("Script line longer than 135 characters not sent: MGP00000000000000000..."),
              std::string::npos);
    auto g = t.lock();
    // The value 712 comes from the end of the longest line, so that line reached the emulator
    // whole.
    EXPECT_EQ(t.commands().syncPhase, 712);
}

TEST_F(PrecisionExports, SavedConfigurationCommandsAreSingleBytes) {
    struct Case {
        const char* name;
        int (*call)(int);
        std::string byte;
        // A pointer to the emulator's counter for this command, so that one loop can check a
        // different counter for each case.
        int qvsim::CommandProfile::*counter;
    };
    const Case cases[] = {
        {"save", QVD_ConfigSave, "\x0B", &qvsim::CommandProfile::saves},
        {"powerup", QVD_ConfigPowerup, "\x19", &qvsim::CommandProfile::powerupRestores},
        {"defaults", QVD_ConfigDefaults, "W", &qvsim::CommandProfile::factoryRestores},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(1), 1);
        EXPECT_EQ(t.sent(), Commands{c.byte});
        auto g = t.lock();
        // The cases share one emulator. A count of 1 shows that the tracker took the byte as the
        // intended command and carried it out once.
        EXPECT_EQ(t.commands().*c.counter, 1);
    }
}

TEST_F(PrecisionExports, SelfTestReturnsTheTrackersReport) {
    // The length starts at -1 so that the values checked later must have been written by the call:
    // 16 for the report's characters, and 0 when there is no report.
    int length = -1;
    const char* report = QVD_SelfTest(1, 1, &length);
    ASSERT_NE(report, nullptr);
    EXPECT_STREQ(report, "Self test passed");
    EXPECT_EQ(length, 16);
    EXPECT_TRUE(contains(t.sent(), "MSystemTest1"));

    t.record()->busy = 1;
    length = -1;
    EXPECT_EQ(QVD_SelfTest(1, 1, &length), nullptr);
    EXPECT_EQ(length, 0);
    t.record()->busy = 0;
    // Busy is cleared first, so the missing self test is the one reason left for the null result.
    // This call also passes no length pointer, which is allowed.
    t.record()->hardware.selfTestAvailable = 0;
    EXPECT_EQ(QVD_SelfTest(1, 1, nullptr), nullptr);
    // The log was emptied by the check for MSystemTest1, so this covers both refused calls:
    // neither sent anything.
    EXPECT_EQ(t.sent(), Commands{});
}

TEST_F(PrecisionExports, DiagnosticsStayClosedOnPrecisionTrackers) {
    StationDiagData diag;
    // Asked once locked and once unlocked, so the second refusal cannot be put down to the access
    // handshake.
    EXPECT_EQ(QVD_GetDiagData(1, 1, &diag), 0);
    ASSERT_EQ(qvtest::unlockDiagnostics(), 1);
    EXPECT_EQ(QVD_GetDiagData(1, 1, &diag), 0);
    // While reading is halted the call reports success and leaves the record alone.
    memset(&diag, 0x5A, sizeof diag);
    QVD_Halt(1);
    EXPECT_EQ(QVD_GetDiagData(1, 1, &diag), 1);
    EXPECT_EQ(diag.mode, 0x5A5A5A5A);
    QVD_Halt(0);
}

TEST_F(PrecisionExports, CallsLeaveAnApplicationsHaltInPlace) {
    QVD_Halt(1);
    StationInfo s = t.record()->stations[0].settings;
    s.prediction = 30;
    // Changing a setting works while the application has reading halted. The tests around it mix
    // calls that succeed and calls that fail, because both ways out must leave the halt as they
    // found it.
    EXPECT_EQ(QVD_SetStationConfig(1, &s, 1, 0), 1);
    EXPECT_EQ(QVD_BoresightReferenced(1, 1, 1.0f, 2.0f, 3.0f), 1);
    EXPECT_EQ(QVD_StationMagCalApply(1, 1), 0);
    EXPECT_EQ(haltIsUp(), 1);
    EXPECT_EQ(t.record()->busy, 0);
    QVD_Halt(0);
    EXPECT_EQ(QVD_StationMagMapClear(1, 1), 0);
    // The opposite case: with no halt from the application, a failing call must not leave one
    // behind.
    EXPECT_EQ(haltIsUp(), 0);
}

TEST_F(PrecisionExports, PortWirelessInfoComesFromTheStationsPort) {
    {
        // The fixture has already opened the tracker, so the emulator is running and its state is
        // changed under the lock.
        auto g = t.lock();
        t.commands().stations[0].wirelessPresent = true;
        // The first value comes back as the channel, 12. The fifth, 4, is the last of the four
        // link slots, and the final 7 comes back as word32.
        t.commands().stations[0].wireless = {12, 1, 2, 3, 4, 7};
    }
    PortWirelessInfo info;
    ASSERT_EQ(QVD_GetPortWirelessInfo(1, 1, &info), 1);
    EXPECT_TRUE(contains(t.sent(), "MWGetInfo0,0"));
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.linkPresent, 1);
    EXPECT_EQ(info.channel, 12);
    EXPECT_EQ(info.linkSlots[3], 4);
    EXPECT_EQ(info.word32, 7);
    // A station that is not on the tracker's line is refused before anything is sent.
    EXPECT_EQ(QVD_GetPortWirelessInfo(1, 9, &info), 0);
    EXPECT_EQ(t.sent(), Commands{});
}

// Boresight and heading commands trade places when the tracker's status says so.
TEST(PrecisionAlignment, BoresightAndHeadingFollowTheSwapFlag) {
    struct Case {
        bool swapped;
        Commands expected;
    };
    // The commands follow the calls below: boresight on, boresight off, reset heading, then two
    // for the referenced boresight, which sends the angles with G1 and finishes with the same
    // command as an ordinary boresight. With the flag set, MB1 and B1 change places, and so do Mb1
    // and b1; G1 stays the same.
    const Case cases[] = {
        {false, {"MB1", "Mb1", "B1", "G1,10.00,-20.00,30.50", "MB1"}},
        {true, {"B1", "b1", "MB1", "G1,10.00,-20.00,30.50", "B1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.swapped);
        EmulatedTracker t;
        // Set before opening, so that the library finds the flag when it first reads the tracker's
        // status.
        t.commands().boresightSwapped = c.swapped;
        ASSERT_EQ(t.open(), 1);
        EXPECT_EQ(QVD_Boresight(1, 1, 1), 1);
        EXPECT_EQ(QVD_Boresight(1, 1, 0), 1);
        EXPECT_EQ(QVD_ResetHeading(1, 1), 1);
        EXPECT_EQ(QVD_BoresightReferenced(1, 1, 10.0f, -20.0f, 30.5f), 1);
        EXPECT_EQ(t.sent(), c.expected);
        // A precision tracker's heading is its own business: ResetAngles resets station 1's.
        EXPECT_EQ(QVD_ResetAngles(1, 5.0f, 6.0f, 7.0f), 1);
        // The third expected command is the one QVD_ResetHeading sent, B1 or MB1 depending on the
        // flag. The angles 5, 6 and 7 do not appear on the line.
        EXPECT_EQ(t.sent(), Commands{c.expected[2]});
        EXPECT_EQ(QVD_EnterHeading(1, 1, 90.0f), 0);
        // Closed at the end of each round so that the next emulator can be opened as handle 1
        // again.
        EXPECT_EQ(QVD_CloseTracker(1), 1);
    }
}

TEST(PrecisionAuxOutput, ReportsWhetherTheBytesWereSent) {
    EmulatedTracker t;
    t.commands().stations[0].auxOutputBytes = 4;
    ASSERT_EQ(t.open(), 1);
    ASSERT_EQ(t.record()->stations[0].hardware.auxOutputBytes, 4);
    const uint8_t bytes[] = {1, 2, 255};
    EXPECT_EQ(QVD_AuxOutput(1, 1, bytes, 3), 1);
    // Three bytes are handed over for a station with four, so the command is filled up with a
    // zero.
    EXPECT_EQ(t.sent(), Commands{"MAuxWrite1,1,2,255,0"});
    {
        auto g = t.lock();
        EXPECT_EQ(t.commands().stations[0].auxOutput, (std::vector<int>{1, 2, 255, 0}));
    }
    // Station 2 has no auxiliary output; station 9 does not exist; null bytes send nothing.
    EXPECT_EQ(QVD_AuxOutput(1, 2, bytes, 3), 0);
    EXPECT_EQ(QVD_AuxOutput(1, 9, bytes, 3), 0);
    EXPECT_EQ(QVD_AuxOutput(1, 1, nullptr, 3), 0);
    t.record()->busy = 1;
    EXPECT_EQ(QVD_AuxOutput(1, 1, bytes, 3), 0);
    // One check for the four refusals above; the log was last emptied after the successful write.
    EXPECT_EQ(t.sent(), Commands{});
    t.record()->busy = 0;
    // Busy is cleared before the line is pulled, so this failure comes from the lost connection.
    t.unplug();
    EXPECT_EQ(QVD_AuxOutput(1, 1, bytes, 3), 0);
}

// A negative count hands over no bytes: the station's bytes go out as zeros, and nothing is
// read from the caller's buffer beyond what it holds.
TEST(PrecisionAuxOutput, NegativeCountsSendZeros) {
    EmulatedTracker t;
    t.commands().stations[0].auxOutputBytes = 4;
    ASSERT_EQ(t.open(), 1);
    const std::vector<uint8_t> one(1, 9);   // on the heap, so that a read past it is caught
    // The counts go wrong in different ways if mishandled: -1 becomes huge when taken as unsigned,
    // the low 16 bits of -65535 are 1, and INT_MIN has no positive counterpart in an int.
    for (int count : {-1, -65535, INT_MIN}) {
        SCOPED_TRACE(count);
        // Drops the traffic of opening in the first round, so that the comparison sees the write
        // alone.
        t.sent();
        QVD_AuxOutput(1, 1, one.data(), count);
        EXPECT_EQ(t.sent(), Commands{"MAuxWrite1,0,0,0,0"});
    }
}

TEST(PrecisionCommInfo, ReportsTheEmulatedModel) {
    // The file has to exist before the tracker is opened for its setting to count.
    qvtest::writeFile("qvtrak1.ini", "#EMULATE\nTrackerModel = 2\n");
    EmulatedTracker t;
    ASSERT_EQ(t.open(), 1);
    TrackerInfo info;
    ASSERT_EQ(QVD_GetCommInfo(1, &info), 1);
    EXPECT_EQ(info.model, 2);
    EXPECT_EQ(info.family, QVD_FAMILY_PRECISION);
    TrackerStateInfo state;
    ASSERT_EQ(QVD_GetCommState(1, &state), 1);
    EXPECT_EQ(state.model, 2);
    HardwareInfo hw;
    ASSERT_EQ(QVD_GetSystemHardwareInfo(1, &hw), 1);
    // The communication calls report model 2 from the file, while the hardware information keeps
    // the model of the connected tracker, 3.
    EXPECT_EQ(hw.model, 3);
}

}  // namespace
