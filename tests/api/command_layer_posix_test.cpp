// The command layer against the emulated precision-series tracker on a pseudo-terminal: the
// exact commands the tracker receives for each firmware, model and setting, the replies that
// update the records, a silent tracker, polled mode, and the self test.
#include "api/precision/command_layer.h"
#include "api/precision/record_framing.h"
#include "base/serial.h"
#include "base/timebase.h"
#include "driver/socket.h"
#include "sim/precision_commands.h"
#include "support/emulated_tracker.h"
#include "support/qvtest.h"
#include "support/stepping_clock.h"

#include <gtest/gtest.h>

#include <ctype.h>

#include <algorithm>
#include <functional>
#include <string.h>

#include <string>
#include <vector>

namespace {

using Tweak = qvtest::ProfileTweak;
using Line = qvtest::LineKind;

// The emulated tracker on record 1 with its output stopped, as the library leaves a tracker
// while it configures it ("c"); the tweak may start it again.
struct Emulated : qvtest::EmulatedTracker {
    // The caller's tweak reaches the base class wrapped by stopped. A failed attach is reported
    // but does not end the test, so later failures in the same test may merely follow from it.
    Emulated(float fw, int model, const Tweak& tweak = {}, Line line = Line::Pty)
        : EmulatedTracker(fw, model, stopped(tweak), line) {
        EXPECT_TRUE(attach(qvtest::RecordMode::Continuous));
    }
    // The tweak is copied into the returned function, which therefore does not depend on the
    // caller's object still being there when it runs.
    static Tweak stopped(const Tweak& tweak) {
        return [tweak](qvsim::TrackerProfile& p, qvsim::CommandProfile& c) {
            // Has to come before the tweak is called; the other way round it would undo a tweak
            // that asks for streaming.
            p.continuous = false;
            // The default argument is an empty function, and calling an empty std::function
            // throws.
            if (tweak) tweak(p, c);
        };
    }
};

using Log = std::vector<std::string>;

// The settings of a station of the given kind, otherwise the defaults of a fresh station.
StationInfo settings(std::function<void(StationInfo&)> f) {
    // All other fields start at zero, and f runs last so that it can override the three set here.
    // With nothing changed, a QV-200 at 2.9 gets the list 2, 4, 1.
    StationInfo s{};
    s.stationId = 1;
    s.angleFormat = 1;
    s.coordFrame = 1;
    f(s);
    return s;
}

// ---- Output lists ----------------------------------------------------------------------------

struct OutputListCase {
    const char* name;
    float firmware;
    int model;
    std::function<void(StationInfo&)> set;
    int auxInputs;          // the station hardware's auxiliary inputs (valid when above 0)
    // The full text expected on the line. The list that the tracker reports back must spell the
    // same text.
    const char* command;
};

// The texts fix the order of the items as well as the choice. In the first row, angle format 2
// puts 11 where 4 would stand, the time stamp adds 21, motion data adds 29, 33, 31, 32 and 34, and
// the inputs add 22 and 23. The number after O is the station, and each list closes with item 1.
const OutputListCase kOutputLists[] = {
    {"quaternion motion inputs 4.3 QV-700", 4.3f, 3,
     [](StationInfo& s) { s.angleFormat = 2; s.timeStamped = 1; s.getInputs = 1; s.motionData = 1; },
     0, "O1,2,11,21,29,33,31,32,34,40,75,76,22,23,1"},
    {"same station at 2.9 gets the short form", 2.9f, 3,
     [](StationInfo& s) { s.angleFormat = 2; s.timeStamped = 1; s.getInputs = 1; s.motionData = 1; },
     0, "O1,2,11,1"},
    {"euler at 2.9", 2.9f, 1, [](StationInfo&) {}, 0, "O1,2,4,1"},
    {"QV-200 has no position item and no status item", 3.5f, 1,
     [](StationInfo& s) { s.timeStamped = 1; s.getInputs = 1; s.motionData = 1; }, 0,
     "O1,4,21,31,32,1"},
    {"QV-400 at 3.025 gets the status item", 3.025f, 2, [](StationInfo&) {}, 0, "O1,2,4,40,1"},
    {"QV-400 at 3.05 does not", 3.05f, 2, [](StationInfo& s) { s.motionData = 1; }, 0,
     "O1,2,4,31,32,34,1"},
    {"QV-400 at 4.15: acceleration and filter items, no user-frame rate", 4.15f, 2,
     [](StationInfo& s) { s.motionData = 1; s.filterData = 1; s.getInputs = 1; }, 0,
     "O1,2,4,33,31,32,34,52,54,40,1"},
    {"QV-1400 on a serial line: body rate only", 4.3f, 10,
     [](StationInfo& s) { s.motionData = 1; s.filterData = 1; }, 0, "O1,2,4,31,52,54,40,1"},
    {"world frame, every extra of the QV-700 at 4.24", 4.24f, 3,
     [](StationInfo& s) {
         // Coordinate frame 2 puts 38 and 39 in the place of 2 and 4, and item 76 drops out. Items
         // 68 to 71 appear because the row also gives the station 4 auxiliary inputs; the next row
         // asks for them without that hardware and gets none.
         s.coordFrame = 2; s.getAuxInputs = 1; s.extraData = 1; s.getCameraData = 1;
     },
     4, "O1,38,39,40,75,68,69,70,71,43,44,45,41,46,47,48,49,1"},
    {"auxiliary items need the station hardware to report inputs", 4.3f, 3,
     [](StationInfo& s) { s.getAuxInputs = 1; }, 0, "O1,2,4,40,75,76,1"},
    {"world frame of the QV-200", 3.5f, 1, [](StationInfo& s) { s.coordFrame = 2; }, 0,
     "O1,39,1"},
};

TEST(CommandLayer, OutputListCommandsFollowFirmwareModelAndSettings) {
    for (const OutputListCase& c : kOutputLists) {
        SCOPED_TRACE(c.name);
        // A new emulator for each row, so that neither the command log nor the station's hardware
        // record carries over.
        Emulated e(c.firmware, c.model);
        // Rows with 0 leave the hardware record as attach left it, which is what the row about
        // missing auxiliary hardware depends on.
        if (c.auxInputs) {
            e.station(1).hardware.valid = 1;
            e.station(1).hardware.auxInputs = c.auxInputs;
        }
        StationInfo s = settings(c.set);
        EXPECT_EQ(iSerialSetOutputRecordList(e.record(), &s, 1), 1);
        // Writing a list is followed by one query for it, so exactly two commands must arrive.
        EXPECT_EQ(e.settled(), (Log{c.command, "O1"}));
        // The list the tracker reported back is the station's list now.
        std::string expected = c.command;
        std::string got = "O1";
        // A negative code ends the list. The codes before it, joined by commas, must give back the
        // command, closing 1 included.
        for (int code : e.station(1).outputList) {
            if (code < 0) break;
            got += "," + std::to_string(code);
        }
        EXPECT_EQ(got, expected);
    }
}

TEST(CommandLayer, DefaultsSetEveryStationsListAndInputs) {
    Emulated e(4.3f, 3);
    // Only station 2 gets auxiliary inputs, so that its list can be compared with that of a
    // station without them.
    e.station(2).hardware.auxInputs = 2;
    e.station(2).hardware.valid = 1;
    EXPECT_EQ(iSerialConfigureDefaults(e.record()), 1);
    Log log = e.settled();
    // One stop, a list and its query for each of eight stations, and one last command: 1 + 16 + 1
    // = 18.
    ASSERT_EQ(log.size(), 1u + 8 * 2 + 1);
    EXPECT_EQ(log.front(), "c");
    EXPECT_EQ(log[1], "O1,2,4,40,75,76,22,23,1");
    // Index 1 holds the list of station 1 and index 2 its query, so station 2 begins at index 3.
    // Items 68 to 71 are what its auxiliary inputs add.
    EXPECT_EQ(log[3], "O2,2,4,40,75,76,68,69,70,71,22,23,1");
    EXPECT_EQ(log.back(), "MD1,0");
    EXPECT_EQ(e.station(1).settings.getInputs, 1);
    EXPECT_EQ(e.station(2).settings.getAuxInputs, 1);
    // The defaults ask for auxiliary inputs just where the hardware reports some.
    EXPECT_EQ(e.station(1).settings.getAuxInputs, 0);
}

// ---- Station settings ------------------------------------------------------------------------

bool isQuery(const std::string& c) {
    // Whole texts for station 1, compared exactly: the query O1 matches but the write O1,2,4,1
    // does not, and neither does Mp1,50. Both l* and l are listed because firmware 2.9 is asked
    // with the short form.
    static const char* const kQueries[] = {"O1", "l*", "l", "Ms1", "Mp1", "MCI1", "MQ1", "N1",
                                           "MInfoStation1", "MAuxInfo1"};
    for (const char* q : kQueries)
        if (c == q) return true;
    return false;
}

TEST(CommandLayer, UnchangedStationSettingsSendOnlyStopAndStart) {
    Emulated e(4.3f, 3);
    ASSERT_EQ(iSerialGetStationConfig(e.record(), 1, 0), 1);
    // A copy of what was just read, so the write finds no difference from the tracker's settings.
    StationInfo same = e.station(1).settings;
    // Drops the commands of the read above; otherwise the log would not begin with the stop
    // command.
    e.clearCommands();
    EXPECT_EQ(iSerialSetStationConfig(e.record(), &same, 1, 0, 1), 1);
    Log log = e.settled();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front(), "c");
    EXPECT_EQ(log.back(), "C");
    // Skips the first and last entries, which are the stop and the start. Anything between them
    // that is not a query would be a setting sent without need.
    for (size_t i = 1; i + 1 < log.size(); ++i) EXPECT_TRUE(isQuery(log[i])) << log[i];
}

TEST(CommandLayer, ReadingStationSettingsFollowsTheTracker) {
    Emulated e(4.3f, 3, [](qvsim::TrackerProfile& p, qvsim::CommandProfile& c) {
        qvsim::StationProfile& s = p.stations[0];
        // Several settings are not stored as such but worked out from this list: 11 gives angle
        // format 2, 21 the time stamp, 22 and 23 the inputs, 31 motion data, 43 extra data and 52
        // filter data. No camera item is present, so getCameraData must read 0.
        s.outputList = {2, 11, 21, 22, 23, 31, 43, 52, 1};
        s.prediction = 40;
        s.sensitivity = 2;
        s.enhancement = 1;
        s.compass = 3;
        s.imuNumber = 5;
        s.tipOffset[0] = 10.0f;
        p.stations[1].on = true;
        c.stations[0].auxInputs = 3;
        c.stations[0].auxOutputBytes = 6;
    });
    ASSERT_EQ(iSerialGetStationConfig(e.record(), 1, 0), 1);
    // The order is checked too: output list, station states, sensor status, prediction, IMU
    // number, sensitivity, tip offsets, then the two hardware queries.
    EXPECT_EQ(e.settled(), (Log{"O1", "l*", "Ms1", "Mp1", "MCI1", "MQ1", "N1", "MInfoStation1",
                                 "MAuxInfo1"}));
    const StationInfo& s = e.station(1).settings;
    EXPECT_EQ(s.angleFormat, 2);
    EXPECT_EQ(s.timeStamped, 1);
    EXPECT_EQ(s.getInputs, 1);
    EXPECT_EQ(s.motionData, 1);
    EXPECT_EQ(s.extraData, 1);
    EXPECT_EQ(s.filterData, 1);
    EXPECT_EQ(s.getCameraData, 0);
    EXPECT_EQ(s.coordFrame, 1);
    EXPECT_EQ(s.state, 1);
    // Station 2 was not read by itself; its state arrives because l* asks for the states of all
    // stations at once.
    EXPECT_EQ(e.station(2).settings.state, 1);
    EXPECT_EQ(s.prediction, 40);
    EXPECT_EQ(s.sensitivity, 2);
    EXPECT_EQ(s.enhancement, 1);
    EXPECT_EQ(s.compass, 3);
    EXPECT_EQ(s.imuNumber, 5);
    // The tracker's figure is a hundred times the one in the record: 10.0 there is 0.1 here.
    EXPECT_FLOAT_EQ(s.tipOffset[0], 0.1f);
    EXPECT_EQ(e.station(1).hardware.auxInputs, 3);
    EXPECT_EQ(e.station(1).hardware.auxOutputBytes, 6);
    EXPECT_EQ(e.station(1).hardware.valid, 1);
}

TEST(CommandLayer, OldFirmwareStationReadSkipsImuSensitivityAndTips) {
    Emulated e(2.9f, 2);
    ASSERT_EQ(iSerialGetStationConfig(e.record(), 1, 0), 1);
    EXPECT_EQ(e.settled(), (Log{"O1", "l", "Ms1", "Mp1"}));
    // Neither value was asked for, since MCI1 and MQ1 are missing from the log, yet both must read
    // 1.
    EXPECT_EQ(e.station(1).settings.imuNumber, 1);
    EXPECT_EQ(e.station(1).settings.sensitivity, 1);
}

struct StationWriteCase {
    const char* name;
    float firmware;
    // With 1 an IMU change is followed at once by MCe and MS. With 0 it stays pending and
    // configChanged stays raised.
    int applyNow;
    // Edits the settings just read from the tracker, so a row differs from them in the fields it
    // names and in no others.
    std::function<void(StationInfo&)> change;
    Log sent;               // configuration commands, in order, after the output list
};

// One difference makes the write send prediction, sensitivity, enhancement, tip offsets, state and
// compass together, in that order, which is why Mp1,0 to MH1,2 recur in rows that change only the
// IMU. The IMU command comes after them and only when the number changed. Removing the IMU with -1
// sends MCi1,1, which carries the number in use until then. A prediction of 65543 goes out as 7,
// its low 16 bits.
const StationWriteCase kStationWrites[] = {
    {"every setting at 4.3, applied at once", 4.3f, 1,
     [](StationInfo& s) {
         s.prediction = 50; s.sensitivity = 4; s.enhancement = 1; s.compass = 1;
         // The command carries these times one hundred with three decimals: 0.01, -0.02 and 0.125
         // become 1.000, -2.000 and 12.500.
         s.tipOffset[0] = 0.01f; s.tipOffset[1] = -0.02f; s.tipOffset[2] = 0.125f;
         // The mode command is sent last, as MD1,13, after the apply command and its status query.
         s.state = 0; s.imuNumber = 3; s.modeCommand = 1;
     },
     {"Mp1,50", "MQ1,4", "MF1,1", "N1,1.000,-2.000,12.500", "l1,0", "MH1,1", "MCI1,3", "MCe",
      "MS", "MD1,13"}},
    {"an IMU assignment waits for the apply command", 4.3f, 0,
     [](StationInfo& s) { s.imuNumber = 2; },
     {"Mp1,0", "MQ1,3", "MF1,2", "N1,0.000,0.000,0.000", "l1,1", "MH1,2", "MCI1,2"}},
    {"removing the IMU names the current one", 4.3f, 1,
     [](StationInfo& s) { s.imuNumber = -1; },
     {"Mp1,0", "MQ1,3", "MF1,2", "N1,0.000,0.000,0.000", "l1,1", "MH1,2", "MCi1,1", "MCe",
      "MS"}},
    {"older firmware switches the compass off without a mode", 3.01f, 1,
     [](StationInfo& s) { s.compass = 0; },
     {"Mp1,0", "MQ1,3", "MF1,2", "N1,0.000,0.000,0.000", "l1,1", "Mh1"}},
    {"16-bit values", 4.3f, 1, [](StationInfo& s) { s.prediction = 65536 + 7; },
     {"Mp1,7", "MQ1,3", "MF1,2", "N1,0.000,0.000,0.000", "l1,1", "MH1,2"}},
};

TEST(CommandLayer, ChangedStationSettingsSendEachCommand) {
    for (const StationWriteCase& c : kStationWrites) {
        SCOPED_TRACE(c.name);
        Emulated e(c.firmware, 2);
        // The write is compared with what the record holds, so the record has to match the tracker
        // first.
        ASSERT_EQ(iSerialGetStationConfig(e.record(), 1, 0), 1);
        StationInfo want = e.station(1).settings;
        c.change(want);
        e.clearCommands();
        EXPECT_EQ(iSerialSetStationConfig(e.record(), &want, 1, 0, c.applyNow), 1);
        Log log = e.settled();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.front(), "c");
        EXPECT_EQ(log.back(), "C");
        // Read-back queries, the output list and its query, then the settings.
        auto list = std::find_if(log.begin(), log.end(),
                                 [](const std::string& s) { return s.rfind("O1,", 0) == 0; });
        // The search looks for O1 with a comma, which picks the list being written and passes over
        // the plain query O1. Without a match the iterator steps below would leave the log.
        ASSERT_NE(list, log.end());
        // The list, its query and the closing C make three entries. With fewer, the range copied
        // into sent would run backwards.
        ASSERT_GE(log.end() - list, 3);
        EXPECT_EQ(*(list + 1), "O1");
        Log sent(list + 2, log.end() - 1);
        // Apply waits for the system status; drop repeats of that query.
        EXPECT_EQ(sent, c.sent);
        // A change is left waiting when apply was held back and the IMU number differs from 1, the
        // number the tracker starts with. Among these rows that is only the second, with IMU 2.
        const bool pending = c.applyNow == 0 && want.imuNumber != 1;
        EXPECT_EQ(e.record()->configChanged, pending ? 1 : 0);
    }
}

TEST(CommandLayer, ApplyCommandTakesTheImuAssignment) {
    Emulated e(4.3f, 3);
    ASSERT_EQ(iSerialGetStationConfig(e.record(), 1, 0), 1);
    StationInfo want = e.station(1).settings;
    want.imuNumber = 4;
    ASSERT_EQ(iSerialSetStationConfig(e.record(), &want, 1, 0, 0), 1);
    // Asks the emulator rather than the record: the assignment has been sent, but the tracker
    // keeps IMU 1 until the apply command reaches it.
    EXPECT_EQ(e.read<int>([](qvsim::TrackerProfile& p, qvsim::CommandProfile&) {
        return p.stations[0].imuNumber;
    }), 1);
    ASSERT_EQ(e.record()->configChanged, 1);
    EXPECT_EQ(iSerialApplyConfiguration(e.record(), 0), 1);
    EXPECT_EQ(e.record()->configChanged, 0);
    EXPECT_EQ(e.read<int>([](qvsim::TrackerProfile& p, qvsim::CommandProfile&) {
        return p.stations[0].imuNumber;
    }), 4);
    // Reads the settings again so that the number in the record comes from the tracker and not
    // from the earlier write.
    ASSERT_EQ(iSerialGetStationConfig(e.record(), 1, 0), 1);
    EXPECT_EQ(e.station(1).settings.imuNumber, 4);
    // Nothing waits any more: apply sends nothing.
    e.clearCommands();
    EXPECT_EQ(iSerialApplyConfiguration(e.record(), 0), 1);
    EXPECT_TRUE(e.settled().empty());
}

TEST(CommandLayer, StationOperationsRefuseStationsTheTrackerLacks) {
    Emulated e(4.3f, 1);    // four stations
    StationInfo s = settings([](StationInfo&) {});
    EXPECT_EQ(iSerialSetOutputRecordList(e.record(), &s, 5), 0);
    // Stations count from 1, so 0 is refused just as 5 and 9 are on a tracker with four.
    EXPECT_EQ(iSerialSetStationConfig(e.record(), &s, 0, 0, 1), 0);
    EXPECT_EQ(iSerialGetStationConfig(e.record(), 9, 0), 0);
    EXPECT_EQ(iSerialBoresight(e.record(), 5, 1), 0);
    EXPECT_TRUE(e.settled().empty());
    // Nor is a tracker on the engine served here.
    e.record()->hardware.engineDevice = 1;
    // Station 1 exists, so engineDevice alone makes this call fail.
    EXPECT_EQ(iSerialBoresight(e.record(), 1, 1), 0);
    EXPECT_TRUE(e.settled().empty());
}

// ---- Tracker settings -------------------------------------------------------------------------

TEST(CommandLayer, TrackerSettingsAreReadFromTheTracker) {
    Emulated e(4.3f, 3, [](qvsim::TrackerProfile&, qvsim::CommandProfile& c) {
        c.syncState = 1;
        c.syncRate = 50.0f;
        c.syncPhase = 30;
        c.ultTimeout = 40;
        c.led = true;
    });
    // A copy, so the values checked below can only have been put there by the call.
    TrackerInfo info = e.record()->tracker;
    EXPECT_EQ(iSerialGetTrackerConfig(e.record(), &info, 0), 1);
    // MS brings the LED state, MG the sync state and rate, MGP the phase and MU the ultrasonic
    // timeout. Each of these needs its own query.
    EXPECT_EQ(e.settled(), (Log{"S", "MS", "MG", "MGP", "MU"}));
    EXPECT_EQ(info.syncState, 1);
    EXPECT_FLOAT_EQ(info.syncRate, 50.0f);
    EXPECT_EQ(info.syncPhase, 30);
    EXPECT_EQ(info.ultTimeout, 40);
    EXPECT_EQ(info.ledEnable, 1);
    EXPECT_FLOAT_EQ(info.firmwareVersion, 4.3f);
}

TEST(CommandLayer, OldFirmwareTrackerReadAsksStatusOnly) {
    Emulated e(2.9f, 1);
    TrackerInfo info = e.record()->tracker;
    EXPECT_EQ(iSerialGetTrackerConfig(e.record(), &info, 0), 1);
    // MG, MGP and MU are left out for this firmware, and the read still counts as a success.
    EXPECT_EQ(e.settled(), (Log{"S", "MS"}));
}

TEST(CommandLayer, TrackerSettingsAreWrittenWhenTheyChanged) {
    Emulated e(4.3f, 3);
    TrackerInfo info = e.record()->tracker;
    // The settings equal those in the record, so the call succeeds without sending anything.
    EXPECT_EQ(iSerialSetTrackerConfig(e.record(), &info, 0), 1);
    EXPECT_TRUE(e.settled().empty());

    info.syncState = 1;
    info.syncRate = 72.5f;
    info.syncPhase = 10;
    // The LED setting is sent as a plain on or off: 5 becomes ML1. The rate keeps two decimals, so
    // 72.5 becomes 72.50.
    info.ledEnable = 5;
    info.ultTimeout = 60;
    EXPECT_EQ(iSerialSetTrackerConfig(e.record(), &info, 0), 1);
    EXPECT_EQ(e.settled(), (Log{"MG1,72.50", "MGP10", "ML1", "MU60"}));
    EXPECT_EQ(e.read<int>([](qvsim::TrackerProfile&, qvsim::CommandProfile& c) {
        return c.ultTimeout;
    }), 60);
}

TEST(CommandLayer, UltrasonicTimeoutBeyondOneByteIsRefused) {
    Emulated e(4.3f, 3);
    TrackerInfo info = e.record()->tracker;
    // One byte ends at 255. The check comes before the first send, so the LED change asked for in
    // the same call is held back as well, and the tracker keeps its timeout of 25.
    info.ultTimeout = 300;
    info.ledEnable = 1;
    EXPECT_EQ(iSerialSetTrackerConfig(e.record(), &info, 0), 0);
    EXPECT_TRUE(e.settled().empty());
    EXPECT_EQ(e.read<int>([](qvsim::TrackerProfile&, qvsim::CommandProfile& c) {
        return c.ultTimeout;
    }), 25);
    // A tracker without the setting ignores the value.
    e.record()->hardware.ultTimeoutAvailable = 0;
    // The same settings are now accepted and MU is left out. The sync state and phase go out with
    // the LED although they did not change.
    EXPECT_EQ(iSerialSetTrackerConfig(e.record(), &info, 0), 1);
    EXPECT_EQ(e.settled(), (Log{"MG0,60.00", "MGP0", "ML1"}));
}

TEST(CommandLayer, FinalisingSetsFormatUnitsAndStreamingThenReadsBack) {
    Emulated e(3.5f, 2, [](qvsim::TrackerProfile& p, qvsim::CommandProfile&) {
        // Starts in binary with output stopped, so that f and C each have something to change and
        // the flags checked below cannot be right by chance.
        p.binary = true;
        p.continuous = false;
    });
    EXPECT_EQ(iSerialConfigureTracker(e.record(), 0), 1);
    // The first three set text format, centimetres and streaming; the rest is the read-back. MU is
    // not asked of this QV-400 at 3.5.
    EXPECT_EQ(e.settled(), (Log{"f", "u", "C", "S", "MS", "MG", "MGP"}));
    // The status record read back reports what the tracker now does.
    EXPECT_EQ(e.record()->binaryMode, 0);
    EXPECT_EQ(e.record()->centimetreUnits, 1);
    EXPECT_EQ(e.record()->continuousMode, 1);
}

// ---- Replies ----------------------------------------------------------------------------------

struct ReplyCase {
    const char* name;
    Tweak tracker;                                   // what the emulator reports
    // Calls the query with its own arguments. It returns 1 when the reply arrived and 0 when the
    // last attempt had none.
    std::function<int(TrackerRecord*)> query;
    // The exact text expected on the line. The silent-tracker test also picks its number of
    // attempts by it.
    const char* command;
    std::function<void(TrackerRecord*)> check;
};

// Each row runs twice: once with the tracker answering and once with it silent. The silent run
// picks rows by index and builds test names from the name field, so names must remain distinct
// after blanks turn into underscores.
const ReplyCase kReplies[] = {
    {"system status", [](qvsim::TrackerProfile& p, qvsim::CommandProfile& c) {
         c.systemDigit = 0x10; c.led = true; c.boresightSwapped = true; p.microsecondStamps = true;
     },
     [](TrackerRecord* t) { return itComUpdateIntrackSystemStat(t, 0.5f); }, "MS",
     [](TrackerRecord* t) {
         EXPECT_EQ(t->hardware.model, 3);
         EXPECT_EQ(t->tracker.ledEnable, 1);
         // This flag decides which command pair the boresight and heading calls send.
         EXPECT_EQ(t->statusFlags[1], 1);
         EXPECT_EQ(t->microsecondStamps, 1);
     }},
    {"system status of a QV-200", [](qvsim::TrackerProfile&, qvsim::CommandProfile& c) {
         c.systemDigit = 0x04;
     },
     [](TrackerRecord* t) { return itComUpdateIntrackSystemStat(t, 0.5f); }, "MS",
     [](TrackerRecord* t) {
         // The emulator is built as model 3, so a 1 here shows that the reply replaced the model
         // in the record.
         EXPECT_EQ(t->hardware.model, 1);
         EXPECT_EQ(t->tracker.ledEnable, 0);
     }},
    {"status record", [](qvsim::TrackerProfile& p, qvsim::CommandProfile&) {
         // The version text starts with a blank, which must not keep it from being read as 4.25.
         p.binary = true; p.centimetres = true; p.continuous = false; p.firmwareText = " 4.250";
     },
     [](TrackerRecord* t) { return itComUpdateStatusRecord(t, 0.5f); }, "S",
     [](TrackerRecord* t) {
         EXPECT_EQ(t->binaryMode, 1);
         EXPECT_EQ(t->centimetreUnits, 1);
         EXPECT_EQ(t->continuousMode, 0);
         EXPECT_FLOAT_EQ(t->hardware.firmwareVersion, 4.25f);
     }},
    {"system information", [](qvsim::TrackerProfile&, qvsim::CommandProfile& c) {
         c.infoModel = 10; c.modelText = "QV-1400"; c.capabilities[12] = 6; c.systemInfo = 9;
     },
     [](TrackerRecord* t) { return itComUpdateSystemInfo(t); }, "MInfoSystem",
     [](TrackerRecord* t) {
         EXPECT_EQ(t->hardware.model, 10);
         EXPECT_STREQ(t->hardware.modelText, "QV-1400");
         // The station count comes from element 12 of the capabilities.
         EXPECT_EQ(t->hardware.maxStations, 6);
         EXPECT_EQ(t->hardware.systemInfo, 9);
     }},
    {"station information", [](qvsim::TrackerProfile&, qvsim::CommandProfile& c) {
         // 0x307 has three bits set in its low byte and two in the next one, and it must be read
         // as 3 buttons and 2 analog channels.
         c.stations[1].serialText = "SN-77"; c.stations[1].inputBits = 0x307;
         c.stations[1].auxOutputBytes = 5;
     },
     [](TrackerRecord* t) { return itComUpdateStationInfo(t, 2); }, "MInfoStation2",
     [](TrackerRecord* t) {
         const StationHardwareInfo& hw = t->stations[1].hardware;
         EXPECT_EQ(hw.valid, 1);
         EXPECT_STREQ(hw.idText1, "SN-77");
         EXPECT_EQ(hw.analogChannels, 2);
         EXPECT_EQ(hw.buttons, 3);
         EXPECT_EQ(hw.auxOutputBytes, 5);
     }},
    {"auxiliary information", [](qvsim::TrackerProfile&, qvsim::CommandProfile& c) {
         c.stations[0].auxInputs = 2; c.stations[0].auxOutputBytes = 7;
     },
     [](TrackerRecord* t) { return itComUpdateAuxInfo(t, 1); }, "MAuxInfo1",
     [](TrackerRecord* t) {
         EXPECT_EQ(t->stations[0].hardware.auxInputs, 2);
         EXPECT_EQ(t->stations[0].hardware.auxOutputBytes, 7);
     }},
    {"sensitivity", [](qvsim::TrackerProfile& p, qvsim::CommandProfile&) { p.stations[2].sensitivity = 4; },
     [](TrackerRecord* t) { return itComUpdateSensitivityVal(t, 3); }, "MQ3",
     [](TrackerRecord* t) { EXPECT_EQ(t->stations[2].settings.sensitivity, 4); }},
    {"IMU number", [](qvsim::TrackerProfile& p, qvsim::CommandProfile&) { p.stations[0].imuNumber = 7; },
     [](TrackerRecord* t) { return itComUpdateImu(t, 1); }, "MCI1",
     [](TrackerRecord* t) { EXPECT_EQ(t->stations[0].settings.imuNumber, 7); }},
    {"prediction", [](qvsim::TrackerProfile& p, qvsim::CommandProfile&) { p.stations[0].prediction = 120; },
     [](TrackerRecord* t) { return itComUpdatePredictionString(t, 1); }, "Mp1",
     [](TrackerRecord* t) { EXPECT_EQ(t->stations[0].settings.prediction, 120); }},
    {"sensor status", [](qvsim::TrackerProfile& p, qvsim::CommandProfile&) {
         p.stations[0].enhancement = 3; p.stations[0].compass = 2;
     },
     [](TrackerRecord* t) { return itComUpdateSensorStat(t, 1); }, "Ms1",
     [](TrackerRecord* t) {
         EXPECT_EQ(t->stations[0].settings.enhancement, 3);
         EXPECT_EQ(t->stations[0].settings.compass, 2);
     }},
    {"station states", [](qvsim::TrackerProfile& p, qvsim::CommandProfile&) {
         p.stations[0].on = false; p.stations[2].on = true; p.stations[3].on = true;
     },
     [](TrackerRecord* t) { return itComUpdateStationStat(t); }, "l*",
     [](TrackerRecord* t) {
         EXPECT_EQ(t->stations[0].settings.state, 0);
         EXPECT_EQ(t->stations[2].settings.state, 1);
         EXPECT_EQ(t->stations[3].settings.state, 1);
         // Counts stations 3 and 4; station 1 was switched off above.
         EXPECT_EQ(t->activeStations, 2);
     }},
    {"output list", [](qvsim::TrackerProfile& p, qvsim::CommandProfile&) {
         p.stations[1].outputList = {2, 11, 21, 75, 1};
     },
     [](TrackerRecord* t) { return itComUpdateOutputList(t, 2); }, "O2",
     [](TrackerRecord* t) {
         const int32_t* l = t->stations[1].outputList;
         // Six values are compared so that the -1 which ends the list after its closing 1 is
         // checked too.
         EXPECT_EQ((std::vector<int>(l, l + 6)), (std::vector<int>{2, 11, 21, 75, 1, -1}));
     }},
    {"tip offsets", [](qvsim::TrackerProfile& p, qvsim::CommandProfile&) {
         p.stations[0].tipOffset[0] = 1.5f; p.stations[0].tipOffset[1] = -2.0f;
         p.stations[0].tipOffset[2] = 30.0f;
     },
     [](TrackerRecord* t) { return itComUpdateTipOffsetRecord(t, 0); }, "N1",
     [](TrackerRecord* t) {
         // This query counts stations from 0, so the argument 0 sends N1. The tracker's 1.5 is
         // stored as 0.015, a hundredth of it.
         EXPECT_FLOAT_EQ(t->stations[0].settings.tipOffset[0], 0.015f);
         EXPECT_FLOAT_EQ(t->stations[0].settings.tipOffset[1], -0.02f);
         EXPECT_FLOAT_EQ(t->stations[0].settings.tipOffset[2], 0.3f);
     }},
    {"configuration lock mode", [](qvsim::TrackerProfile&, qvsim::CommandProfile& c) { c.configLockMode = 2; },
     [](TrackerRecord* t) { return itComUpdateConfigLockModeRecord(t); }, "MConfigLockMode",
     [](TrackerRecord* t) { EXPECT_EQ(t->configLockMode, 2); }},
    {"ultrasonic timeout", [](qvsim::TrackerProfile&, qvsim::CommandProfile& c) { c.ultTimeout = 150; },
     [](TrackerRecord* t) { return itComUpdateUrsTimeoutRecord(t); }, "MU",
     [](TrackerRecord* t) { EXPECT_EQ(t->tracker.ultTimeout, 150); }},
    {"sync phase", [](qvsim::TrackerProfile&, qvsim::CommandProfile& c) { c.syncPhase = 45; },
     [](TrackerRecord* t) { return itComUpdateSyncPhase(t); }, "MGP",
     [](TrackerRecord* t) { EXPECT_EQ(t->tracker.syncPhase, 45); }},
    {"sync state", [](qvsim::TrackerProfile&, qvsim::CommandProfile& c) {
         c.syncState = 2; c.syncRate = 30.0f;
     },
     [](TrackerRecord* t) { return itComUpdateSyncState(t); }, "MG",
     [](TrackerRecord* t) {
         EXPECT_EQ(t->tracker.syncState, 2);
         EXPECT_FLOAT_EQ(t->tracker.syncRate, 30.0f);
     }},
    {"wireless status", [](qvsim::TrackerProfile&, qvsim::CommandProfile& c) {
         c.stations[1].wirelessPresent = true; c.stations[1].wireless = {11, 12, 13, 14, 15, 16};
     },
     [](TrackerRecord* t) { return itComUpdateWirelessStatus(t, 2); }, "MWGetInfo1,0",
     [](TrackerRecord* t) {
         // The wireless command counts from 0: station 2 is asked as MWGetInfo1,0 and its answer
         // lands in element 1.
         const PortWirelessInfo& w = t->wireless[1];
         EXPECT_EQ(w.valid, 1);
         EXPECT_EQ(w.linkPresent, 1);
         EXPECT_EQ(w.channel, 11);
         EXPECT_EQ(w.linkSlots[3], 15);
         EXPECT_EQ(w.word32, 16);
     }},
    {"self test", [](qvsim::TrackerProfile&, qvsim::CommandProfile& c) { c.selfTestText = "All 4 tests passed"; },
     [](TrackerRecord* t) { return itComUpdateSelfTestRecord(t, 1, 2.0f); }, "MSystemTest1",
     [](TrackerRecord* t) { EXPECT_STREQ(t->selfTestText, "All 4 tests passed"); }},
};

TEST(CommandLayer, EachQueryUpdatesTheRecordsItNames) {
    for (const ReplyCase& c : kReplies) {
        SCOPED_TRACE(c.name);
        Emulated e(4.3f, 3, c.tracker);
        EXPECT_EQ(c.query(e.record()), 1);
        // Exactly one command: a query that is answered must not be sent again.
        EXPECT_EQ(e.settled(), (Log{c.command}));
        c.check(e.record());
    }
}

// A silent tracker: every query sends its command once per attempt, fails, and leaves the
// tracker's model as it was.
class SilentQuery : public testing::TestWithParam<size_t> {};

TEST_P(SilentQuery, FailsAfterItsAttemptsWithoutChangingTheModel) {
    const ReplyCase& c = kReplies[GetParam()];
    SCOPED_TRACE(c.name);
    Emulated e(4.3f, 3, c.tracker);
    e.silence();
    // One command goes out per attempt, so the expected log is the command repeated: MS three
    // times, the self test once, the others twice. A new query with another number of attempts has
    // to be named here.
    const int attempts = std::string(c.command) == "MS" ? 3 : std::string(c.command) == "MSystemTest1" ? 1 : 2;
    {
        // Lives only as long as the query, so the wait for the emulator's log below runs without
        // it.
        qvtest::SteppingClock clock;
        EXPECT_EQ(c.query(e.record()), 0);
    }
    EXPECT_EQ(e.settledAtLeast(static_cast<size_t>(attempts)), Log(attempts, c.command));
    EXPECT_EQ(e.record()->hardware.model, 3);
}

// The range follows the size of the table, so a new row is tried against a silent tracker as well.
INSTANTIATE_TEST_SUITE_P(EveryQuery, SilentQuery,
                         testing::Range<size_t>(0, sizeof kReplies / sizeof kReplies[0]),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name = kReplies[info.param].name;
                             // Test names may hold only letters, digits and underscores, so "IMU
                             // number" becomes IMU_number. The cast is needed because isalnum is
                             // undefined for negative char values.
                             for (char& c : name)
                                 if (!isalnum((unsigned char)c)) c = '_';
                             return name;
                         });

TEST(CommandLayer, SilentTrackerRestartsOutputAfterAFailedStationWrite) {
    Emulated e(4.3f, 3);
    e.silence();
    StationInfo want = e.station(1).settings;
    // A real difference, so that there is something to write; no Mp1,10 may appear in the log, as
    // the read-back fails first.
    want.prediction = 10;
    {
        qvtest::SteppingClock clock;
        EXPECT_EQ(iSerialSetStationConfig(e.record(), &want, 1, 0, 1), 0);
    }
    // The read-back stops at its first failure; the station hardware is still asked for.
    EXPECT_EQ(e.settledAtLeast(8), (Log{"c", "O1", "O1", "MInfoStation1", "MInfoStation1",
                                          "MAuxInfo1", "MAuxInfo1", "C"}));
}

TEST(CommandLayer, ApplyGivesUpOnASilentTracker) {
    Emulated e(4.3f, 3);
    e.silence();
    // Without the raised flag apply would return 1 at once and never meet the silence.
    e.record()->configChanged = 1;
    {
        qvtest::SteppingClock clock;
        const double start = iGetTime();
        EXPECT_EQ(iSerialApplyConfiguration(e.record(), 0), 0);
        // The limit leaves room above the 7 s of asking for the last round of attempts to run out.
        EXPECT_LT(iGetTime() - start, 9.0);
    }
    // One MCe and at least four rounds of three MS attempts make 13 commands.
    Log log = e.settledAtLeast(1 + 3 * 4);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "MCe");
    EXPECT_GE(log.size(), 1u + 3 * 4);  // the system status asked until 7 s passed
}

TEST(CommandLayer, SilentProbeLeavesAnUnknownModelUnknown) {
    Emulated e(4.3f, 3);
    e.silence();
    // Attaching has already filled in a model, so it is cleared to stand for a tracker not yet
    // identified.
    e.record()->hardware.model = 0;
    EXPECT_EQ(itComUpdateIntrackSystemStat(e.record(), 0.04f), 0);
    EXPECT_EQ(e.record()->hardware.model, 0);
    EXPECT_EQ(e.settled(), (Log{"MS", "MS", "MS"}));
}

TEST(CommandLayer, SystemStatusNamesAModelOnlyThroughItsBits) {
    struct Case { int known, digit, model; };
    // Bit 0x04 gives model 1 and wins over 0x10, which gives model 3, as the row with 0x14 shows.
    // With neither bit set, a model already known stays and an unknown one becomes 2: 10 survives
    // a digit of 0x00, but 0x10 turns it into 3.
    const Case kCases[] = {{0, 0x00, 2}, {0, 0x04, 1}, {0, 0x10, 3}, {0, 0x14, 1},
                           {10, 0x00, 10}, {10, 0x10, 3}, {3, 0x00, 3}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.digit);
        Emulated e(4.3f, 3, [&](qvsim::TrackerProfile&, qvsim::CommandProfile& p) {
            p.systemDigit = c.digit;
        });
        // Put in after attaching, because the emulator is built as model 3 whatever the row says.
        e.record()->hardware.model = c.known;
        EXPECT_EQ(itComUpdateIntrackSystemStat(e.record(), 0.5f), 1);
        EXPECT_EQ(e.record()->hardware.model, c.model);
    }
}

// ---- Station hardware, wireless, boresight, auxiliary output, self test ----------------------

TEST(CommandLayer, StationHardwareIsAskedOnceAndOnlyFromFirmwareThatKnowsIt) {
    struct Case { float firmware; Log asked; };
    // At 4.3 both queries are known, at 4.11 only the auxiliary one, and at 4.0 neither. The call
    // returns 1 in all three cases.
    const Case kCases[] = {{4.3f, {"MInfoStation1", "MAuxInfo1"}},
                           {4.11f, {"MAuxInfo1"}},
                           {4.0f, {}}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.firmware);
        Emulated e(c.firmware, 3, [](qvsim::TrackerProfile&, qvsim::CommandProfile& p) {
            p.stations[0].auxOutputBytes = 3;
        });
        StationHardwareInfo hw{};
        EXPECT_EQ(iSerialGetStationInfo(e.record(), &hw, 1), 1);
        EXPECT_EQ(e.settled(), c.asked);
        // With nothing asked the count stays 0, even though the emulator is set to 3.
        EXPECT_EQ(hw.auxOutputBytes, c.asked.empty() ? 0 : 3);
        e.clearCommands();
        // The second call has to answer from what the first one left in the record.
        EXPECT_EQ(iSerialGetStationInfo(e.record(), &hw, 1), 1);
        EXPECT_TRUE(e.settled().empty());
    }
}

TEST(CommandLayer, PortWirelessInformationIsCopiedOnlyWhenItCame) {
    Emulated e(4.3f, 3, [](qvsim::TrackerProfile&, qvsim::CommandProfile& c) {
        c.stations[0].wirelessPresent = true;
        c.stations[0].wireless = {3, 1, 2, 3, 4, 5};
    });
    // Starts zeroed, so the values checked below must have been copied by the call.
    PortWirelessInfo info{};
    EXPECT_EQ(iSerialGetPortWirelessInfo(e.record(), 1, &info), 1);
    EXPECT_EQ(e.settled(), (Log{"MWGetInfo0,0"}));
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.channel, 3);
    EXPECT_EQ(info.word32, 5);
}

TEST(CommandLayer, BoresightAndHeadingCommandsSwapWithTheStatusFlag) {
    struct Case { bool swapped; int (*call)(TrackerRecord*, int, int); int set; const char* sent; };
    // Capital letters go with set 1 and small ones with 0. While the flag is clear, boresight uses
    // the MB pair and heading the B pair; when it is set the two trade places, so iSerialBoresight
    // for station 2 sends B2 instead of MB2.
    const Case kCases[] = {
        {false, iSerialBoresight, 1, "MB2"},    {false, iSerialBoresight, 0, "Mb2"},
        {true, iSerialBoresight, 1, "B2"},      {true, iSerialBoresight, 0, "b2"},
        {false, iSerialBoresightYaw, 1, "B2"},  {false, iSerialBoresightYaw, 0, "b2"},
        {true, iSerialBoresightYaw, 1, "MB2"},  {true, iSerialBoresightYaw, 0, "Mb2"},
    };
    Emulated e(4.3f, 3);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.sent);
        e.clearCommands();
        // Written straight into the record, where otherwise the system status reply would put it.
        e.record()->statusFlags[1] = c.swapped ? 1 : 0;
        EXPECT_EQ(c.call(e.record(), 2, c.set), 1);
        EXPECT_EQ(e.settledAtLeast(1), (Log{c.sent}));
    }
    e.clearCommands();
    e.record()->statusFlags[1] = 0;
    EXPECT_EQ(iSerialBoresightReferenced(e.record(), 1, 10.5f, -20.25f, 3.0f), 1);
    // The reference angles go out first, with two decimals, and the boresight that goes with them
    // follows.
    EXPECT_EQ(e.settledAtLeast(2), (Log{"G1,10.50,-20.25,3.00", "MB1"}));
}

TEST(CommandLayer, AuxiliaryOutputSendsTheStationsByteCount) {
    Emulated e(4.3f, 3);
    const uint8_t two[2] = {7, 255};
    // No auxiliary output on the station: nothing is sent.
    EXPECT_EQ(iSerialAuxOutput(e.record(), 1, two, 2), 0);
    EXPECT_TRUE(e.settled().empty());

    e.station(1).hardware.auxOutputBytes = 4;
    EXPECT_EQ(iSerialAuxOutput(e.record(), 1, two, 2), 1);
    // The station takes four bytes and the caller gives two, so the other two are sent as 0.
    EXPECT_EQ(e.settled(), (Log{"MAuxWrite1,7,255,0,0"}));

    // A byte count no command can carry is cut to what fits; the caller's bytes are read no
    // further than its count (the sanitizer build watches the read).
    e.clearCommands();
    e.station(1).hardware.auxOutputBytes = 1000;
    // A value of 255 takes four characters with its comma, the longest a byte can need, so these
    // fill the command soonest.
    std::vector<uint8_t> many(61, 255);
    EXPECT_EQ(iSerialAuxOutput(e.record(), 1, many.data(), (int)many.size()), 1);
    Log log = e.settled();
    ASSERT_EQ(log.size(), 1u);
    // The 2 stands for the CR LF that ends the command but is not in the log.
    EXPECT_LE(log[0].size() + 2, (size_t)COMMAND_TEXT_LIMIT);
    EXPECT_GT(log[0].size() + 2 + 4, (size_t)COMMAND_TEXT_LIMIT);     // one more would not fit
    // One comma stands before each byte, so counting commas counts bytes: MAuxWrite1,7,255,0,0 has
    // four.
    EXPECT_EQ(std::count(log[0].begin(), log[0].end(), ','), AUX_OUTPUT_BYTES_LIMIT);
}

TEST(CommandLayer, SelfTestReturnsTheTrackersReport) {
    Emulated e(4.3f, 3, [](qvsim::TrackerProfile&, qvsim::CommandProfile& c) {
        c.selfTestText = "Station 1: OK\tStation 2: missing";
    });
    // Starts at a value no report can have, so a length that was never written would show.
    int length = -1;
    const char* text = iSerialSelfTest(e.record(), 4, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Station 1: OK\tStation 2: missing");
    EXPECT_EQ(length, (int)strlen(text));
    EXPECT_EQ(e.settled(), (Log{"MSystemTest4"}));

    // Without the shared text buffer there is nowhere to put a report.
    e.record()->selfTestText = nullptr;
    EXPECT_EQ(iSerialSelfTest(e.record(), 4, &length), nullptr);
    // The variable still holds the length of the first report, so this shows that the call writes
    // it on failure as well.
    EXPECT_EQ(length, 0);
}

TEST(CommandLayer, CommandsAndRepliesTravelOverTcp) {
    Emulated e(4.3f, 3, [](qvsim::TrackerProfile& p, qvsim::CommandProfile&) {
        p.stations[0].prediction = 33;
    }, Line::Tcp);
    StationInfo s = settings([](StationInfo& s) { s.timeStamped = 1; });
    EXPECT_EQ(iSerialSetOutputRecordList(e.record(), &s, 1), 1);
    EXPECT_EQ(itComUpdatePredictionString(e.record(), 1), 1);
    EXPECT_EQ(e.settled(), (Log{"O1,2,4,21,40,75,76,1", "O1", "Mp1"}));
    EXPECT_EQ(e.station(1).settings.prediction, 33);
    // The station number is not part of the stored list, which begins 2, 4, 21; the time stamp is
    // therefore at index 2.
    EXPECT_EQ(e.station(1).outputList[2], 21);
}

TEST(CommandLayer, QueriesGetTheirRepliesBetweenStreamedRecords) {
    Emulated e(4.3f, 3, [](qvsim::TrackerProfile& p, qvsim::CommandProfile&) {
        // Overrides the stop that Emulated sets, so that records arrive between a command and its
        // reply.
        p.continuous = true;
        p.recordRate = 500.0;
        p.stations[1].on = true;
    });
    ASSERT_EQ(iSerialGetStationConfig(e.record(), 1, 0), 1);
    // A new list while records of the old one are still on their way.
    StationInfo s = settings([](StationInfo& s) { s.angleFormat = 2; s.motionData = 1; });
    EXPECT_EQ(iSerialSetOutputRecordList(e.record(), &s, 2), 1);
    // Angle format 2 shows as item 11 in second place, so the reply to the list query was found
    // among the records.
    EXPECT_EQ(e.station(2).outputList[1], 11);
    EXPECT_EQ(itComUpdateStationStat(e.record()), 1);
    EXPECT_EQ(e.record()->activeStations, 2);
    // Shows that records did arrive meanwhile; without them the test would prove nothing about
    // telling replies from records.
    EXPECT_GT(e.record()->goodRecordCount, 0);
}

// ---- User commands and the line limit --------------------------------------------------------

TEST(CommandLayer, UserCommandsGoOutWhole) {
    Emulated e(4.3f, 3);
    EXPECT_EQ(iSerialSendCommand(e.record(), "W"), 1);
    // A lone control character, which must reach the tracker unchanged.
    const char save[] = {0x0b, 0};
    EXPECT_EQ(iSerialSendCommand(e.record(), save), 1);
    EXPECT_EQ(iSerialSendCommand(e.record(), "MCe"), 1);
    // Leaves exactly the two characters that CR LF needs, which makes this the longest command
    // accepted.
    std::string longest(COMMAND_TEXT_LIMIT - 2, 'x');
    longest[0] = 'M';
    EXPECT_EQ(iSerialSendCommand(e.record(), longest.c_str()), 1);
    // One more character and the command with its CR LF would not fit: it is refused whole.
    EXPECT_EQ(iSerialSendCommand(e.record(), (longest + "y").c_str()), 0);
    // In the log MS follows the longest command directly, so nothing of the refused one was left
    // on the line.
    EXPECT_EQ(iSerialSendCommand(e.record(), "MS"), 1);
    EXPECT_EQ(e.settled(), (Log{"W", "\x0b", "MCe", longest, "MS"}));
    // One W and one save were sent, and 1 * 10 + 1 = 11 checks both counts at once.
    EXPECT_EQ(e.read<int>([](qvsim::TrackerProfile&, qvsim::CommandProfile& c) {
        return c.factoryRestores * 10 + c.saves;
    }), 11);
}

// ---- Polled mode -----------------------------------------------------------------------------

// Services the line for the given time, polling as a data call does; returns the times at
// which the library sent its polls.
std::vector<double> pollFor(Emulated& e, double seconds) {
    std::vector<double> polls;
    TrackerRecord* t = e.record();
    const double start = iGetTime();
    // Taken before the loop, so that a poll sent by an earlier call is not counted again.
    double last = t->lastPollTime;
    while (iGetTime() - start < seconds) {
        iSerialRequestTrackerUpdate(t);
        // The request's result is not used; a new lastPollTime is the sign that a poll went out.
        if (t->lastPollTime != last) {
            last = t->lastPollTime;
            polls.push_back(last);
        }
        // Takes in the records that arrived. Without this the next request could not tell that the
        // stations had answered, and each poll would wait out its tenth of a second.
        itComFrameInput(t);
    }
    return polls;
}

TEST(CommandLayer, PollWaitsForEveryActiveStationOrATenthOfASecond) {
    Emulated e(4.3f, 3, [](qvsim::TrackerProfile& p, qvsim::CommandProfile&) {
        p.continuous = false;
        p.stations[0].on = true;
        p.stations[1].on = false;       // answers no poll
    });
    TrackerRecord* t = e.record();
    // Attaching put the record in continuous mode while the emulator's output is stopped, so the
    // record is switched to polled mode by hand.
    t->continuousMode = 0;
    // Two stations are expected but only one answers, so only the time limit can release the next
    // poll.
    t->activeStations = 2;
    for (int n = 1; n <= 2; ++n) {
        // Fills the whole list with -1 first, so that after 2, 4 and 1 no code of an older list
        // remains.
        std::fill(std::begin(e.station(n).outputList), std::end(e.station(n).outputList), -1);
        e.station(n).outputList[0] = 2;
        e.station(n).outputList[1] = 4;
        e.station(n).outputList[2] = 1;
    }
    // One station answers: a poll goes out only every 0.1 s.
    std::vector<double> polls = pollFor(e, 0.35);
    // Polls near 0, 0.1, 0.2 and 0.3 s make four; three are accepted in case one comes late.
    ASSERT_GE(polls.size(), 3u);
    ASSERT_LE(polls.size(), 4u);
    // The tiny allowance covers rounding in the subtraction of two times.
    for (size_t i = 1; i < polls.size(); ++i) EXPECT_GE(polls[i] - polls[i - 1], 0.1 - 1e-9);
    Log log = e.settled();
    // Each poll time noted must match a P that reached the tracker.
    EXPECT_EQ(std::count(log.begin(), log.end(), "P"), (long)polls.size());

    // Both answer: the next poll follows the second record.
    e.clearCommands();
    e.tweak([](qvsim::TrackerProfile& p, qvsim::CommandProfile&) { p.stations[1].on = true; });
    polls = pollFor(e, 0.3);
    // Waiting a tenth of a second each time would give at most four polls in 0.3 s, so six show
    // that the second station's record releases the next one.
    EXPECT_GE(polls.size(), 6u);

    // In continuous mode nothing is polled.
    t->continuousMode = 1;
    EXPECT_TRUE(pollFor(e, 0.05).empty());
}

}  // namespace
