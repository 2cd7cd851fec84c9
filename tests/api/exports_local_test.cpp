// The configuration and alignment exports on trackers that keep their settings in the record
// (UDP clients, head trackers), the engine's own command set, the saved configuration of a
// sensor-bus tracker, the ultrasonic history, and the refusals every export shares.
#include "api/access.h"
#include "api/alignment_exports.h"
#include "api/bridge/pse_commands.h"
#include "api/close.h"
#include "api/config_exports.h"
#include "api/detect.h"
#include "api/tracker_table.h"
#include "qvtrak.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Puts a tracker of the given kind into table slot 1, as detection leaves it.
TrackerRecord& installTracker(int family, int model, int interfaceKind, bool engine,
                              int stations = 2) {
    // The library is started before the slot is written: starting it numbers the table, slot 31
    // getting handle 32, and the fields set below have to lie on top of that.
    QVD_startLibrary();
    TrackerRecord& t = trackerTable[0];
    t.open = 1;
    t.hardware.family = family;
    t.hardware.model = model;
    t.hardware.interfaceKind = interfaceKind;
    t.hardware.engineDevice = engine ? 1 : 0;
    // The default of two stations makes 1 and 2 valid and 3 out of range, even though the record
    // has room for QVD_MAX_STATIONS of them.
    t.hardware.maxStations = stations;
    t.hardware.pseLimit = 300;
    t.hardware.selfTestAvailable = 1;
    t.tracker.family = family;
    t.tracker.model = model;
    // All the station entries get defaults, also those above maxStations, so a call that wrongly
    // reaches one finds filled settings there. Station numbers start at 1 and the array at 0:
    // station 2 lives in stations[1]. The second copy makes the current and default settings equal
    // at the start.
    for (int s = 1; s <= QVD_MAX_STATIONS; ++s) {
        QVD_defStationConfig(&t, &t.stations[s - 1].settings, s);
        t.defaultStations[s - 1] = t.stations[s - 1].settings;
    }
    // Taken after family and model are set, so the default carries them too. A test that changes
    // t.tracker later leaves this copy as it was.
    t.defaultTracker = t.tracker;
    return t;
}

// One export with its other arguments already fixed, so that the handle is the one thing a test
// varies. The name labels failures and is also compared by text in SensorBusCallsFailOnOtherKinds;
// renaming an entry here without renaming it there drops it from that test without a failure.
struct Call {
    const char* name;
    std::function<int(int handle)> run;
};

// Every export that takes a handle; each must fail for a handle that is not an open tracker.
std::vector<Call> handleCalls() {
    // These are static because the lambdas below capture nothing and run after this function has
    // returned; automatic variables would be gone by then. The calls share them, so what one
    // export writes is still there for the next one, and no test may rely on their contents.
    static TrackerInfo info;
    static TrackerStateInfo trackerState;
    static StationInfo station;
    static StationStateInfo stationState;
    static auto pse = std::make_unique<TrackerPseConfig>();
    static MagCalStatusInfo magCal;
    static auto magMap = std::make_unique<MagMapStatusInfo>();
    static auto urs = std::make_unique<StationUrsData>();
    static StationDiagData diag;
    static int32_t count, words[99];
    static const char* texts[99];
    static const uint8_t bytes[2] = {1, 2};
    return {
        {"SetTrackerConfig", [](int h) { return QVD_SetTrackerConfig(h, &info, 0); }},
        {"GetCommInfo", [](int h) { return QVD_GetCommInfo(h, &info); }},
        {"GetTrackerState", [](int h) { return QVD_GetTrackerState(h, &trackerState, 0); }},
        {"SetTrackerState", [](int h) { return QVD_SetTrackerState(h, &trackerState, 0); }},
        {"GetCommState", [](int h) { return QVD_GetCommState(h, &trackerState); }},
        {"SetStationConfig", [](int h) { return QVD_SetStationConfig(h, &station, 1, 0); }},
        {"GetStationState", [](int h) { return QVD_GetStationState(h, &stationState, 1, 0); }},
        {"SetStationState", [](int h) { return QVD_SetStationState(h, &stationState, 1, 0); }},
        {"GetPseConfig", [](int h) { return QVD_GetPseConfig(h, pse.get()); }},
        {"SetPseConfig", [](int h) { return QVD_SetPseConfig(h, pse.get()); }},
        {"ConfigureFromFile", [](int h) { return QVD_ConfigureFromFile(h, nullptr, 0); }},
        {"ConfigSave", [](int h) { return QVD_ConfigSave(h); }},
        {"ConfigPowerup", [](int h) { return QVD_ConfigPowerup(h); }},
        {"ConfigDefaults", [](int h) { return QVD_ConfigDefaults(h); }},
        {"SendScript", [](int h) { return QVD_SendScript(h, "MCe"); }},
        {"AuxOutput", [](int h) { return QVD_AuxOutput(h, 1, bytes, 2); }},
        {"BoresightReferenced", [](int h) { return QVD_BoresightReferenced(h, 1, 0, 0, 0); }},
        {"ResetAngles", [](int h) { return QVD_ResetAngles(h, 0, 0, 0); }},
        {"EnterHeading", [](int h) { return QVD_EnterHeading(h, 1, 0); }},
        {"MagCalStart", [](int h) { return QVD_StationMagCalStart(h, 1, 0, 1.0f); }},
        {"MagCalStatus", [](int h) { return QVD_StationMagCalStatus(h, &magCal, 1); }},
        {"MagCalCancel", [](int h) { return QVD_StationMagCalCancel(h, 1); }},
        {"MagCalApply", [](int h) { return QVD_StationMagCalApply(h, 1); }},
        {"MagCalClear", [](int h) { return QVD_StationMagCalClear(h, 1); }},
        {"MagMapStart", [](int h) { return QVD_StationMagMapStart(h, 1, 1.0f); }},
        {"MagMapStatus", [](int h) { return QVD_StationMagMapStatus(h, magMap.get(), 1); }},
        {"MagMapApply", [](int h) { return QVD_StationMagMapApply(h, 1, 0, 0, 60.0f, 0.5f); }},
        {"MagMapClear", [](int h) { return QVD_StationMagMapClear(h, 1); }},
        {"GetErrorList", [](int h) { return QVD_GetErrorList(h, &count, words, texts); }},
        {"ClearErrorList", [](int h) { return QVD_ClearErrorList(h); }},
        {"GetStnUrsData", [](int h) { return QVD_GetStnUrsData(h, 1, urs.get()); }},
        {"GetUrsData", [](int h) { return QVD_GetUrsData(h, urs.get()); }},
        {"GetDiagData", [](int h) { return QVD_GetDiagData(h, 1, &diag); }},
        {"SelfTest", [](int h) { return QVD_SelfTest(h, 1, nullptr) ? 1 : 0; }},
    };
}

TEST(ExportGuards, HandlesThatAreNotOpenTrackersAreRefused) {
    // Slot 1 is the one tracker this test opens, which makes handle 2 a handle within the table
    // whose slot has not been opened here.
    installTracker(QVD_FAMILY_PRECISION, QVD_MODEL_QV700, QVD_INTERFACE_SERIAL, false);
    QVD_Halt(1);    // the halted fast path must not hide a bad handle
    for (const Call& c : handleCalls()) {
        SCOPED_TRACE(c.name);
        // The handles cover both ends and the middle: 0 and -1 lie below the first handle, 2 names
        // a slot that is not open, and 33 is one above the handle of slot 31.
        for (int handle : {0, -1, 2, 33}) EXPECT_EQ(c.run(handle), 0) << handle;
    }
    // A tracker server would own the records: the library then answers none of these itself.
    QVD_Halt(0);
    // Handle 1 is open and the halt is down again, so neither the handle check nor the halted path
    // can decide the results below. A connection id other than 0 is what the exports see as being
    // attached to a server.
    shmConnectionId = 7;
    for (const Call& c : handleCalls()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(1), 0);
    }
    // QVD_GetValue takes no handle and is therefore not in handleCalls, but it has to refuse in
    // the same way.
    uint8_t challenge[8], key[16];
    EXPECT_EQ(QVD_GetValue(challenge, key), 0);
    // The id is global to the process, so it is put back for whatever test runs next.
    shmConnectionId = 0;
}

TEST(ExportGuards, StationsOutsideTheTrackerAreRefused) {
    TrackerRecord& t = installTracker(QVD_FAMILY_PRECISION, QVD_MODEL_QV700, QVD_INTERFACE_SERIAL,
                                      false, 2);
    // Station 3 is given auxiliary output in the record although the tracker has two stations.
    // Without this, QVD_AuxOutput could return 0 for want of output bytes, and the test would not
    // show that the station number is checked.
    t.stations[2].hardware.auxOutputBytes = 4;
    auto urs = std::make_unique<StationUrsData>();
    StationInfo settings = t.stations[0].settings;
    StationStateInfo state;
    const uint8_t bytes[2] = {1, 2};
    // With two stations, 0 and -1 are below the range and 3 is the first number above it. Station
    // 3 still has an entry in the record, so a check against the array size instead of maxStations
    // would let it through.
    for (int station : {0, 3, 9, -1}) {
        SCOPED_TRACE(station);
        EXPECT_EQ(QVD_SetStationConfig(1, &settings, station, 0), 0);
        EXPECT_EQ(QVD_GetStationState(1, &state, station, 0), 0);
        EXPECT_EQ(QVD_AuxOutput(1, station, bytes, 2), 0);
        EXPECT_EQ(QVD_BoresightReferenced(1, station, 1, 2, 3), 0);
        EXPECT_EQ(QVD_GetStnUrsData(1, station, urs.get()), 0);
    }
    // A refusal must not leave the tracker marked busy or reading halted; a busy mark left behind
    // would make later changes fail.
    EXPECT_EQ(t.busy, 0);
    EXPECT_EQ(haltIsUp(), 0);
}

TEST(LocalSettings, UdpClientAnswersFromTheRecord) {
    TrackerRecord& t = installTracker(QVD_FAMILY_PRECISION, QVD_MODEL_QV400,
                                      QVD_INTERFACE_UDP_CLIENT, false);
    // The values go straight into the record and no line has been opened, so getting 33 and 44
    // back shows that the record itself was the source. stations[1] is station 2, which is the
    // number asked for below.
    t.tracker.syncPhase = 33;
    t.stations[1].settings.prediction = 44;
    TrackerStateInfo state;
    ASSERT_EQ(QVD_GetTrackerState(1, &state, 0), 1);
    EXPECT_EQ(state.syncPhase, 33);
    StationStateInfo station;
    ASSERT_EQ(QVD_GetStationState(1, &station, 2, 0), 1);
    EXPECT_EQ(station.stationId, 2);
    EXPECT_EQ(station.prediction, 44);
    EXPECT_EQ(t.busy, 0);
    EXPECT_EQ(haltIsUp(), 0);
}

TEST(LocalSettings, AlignmentOnKindsWithNothingToAlign) {
    // The last two members are the results expected from QVD_BoresightReferenced and
    // QVD_ResetAngles. Success here means that there was nothing to do, not that anything was
    // sent.
    struct Case {
        const char* name;
        int family, model, interfaceKind;
        int referenced, resetAngles;
    };
    const Case cases[] = {
        {"UDP client", QVD_FAMILY_PRECISION, QVD_MODEL_QV400, QVD_INTERFACE_UDP_CLIENT, 1, 1},
        {"broadcast source", QVD_FAMILY_BROADCAST, QVD_MODEL_QV400, QVD_INTERFACE_UDP_CLIENT, 1, 1},
        {"head tracker of another model", QVD_FAMILY_ORVEX, QVD_MODEL_ORVEX3,
         QVD_INTERFACE_UDP_CLIENT, 1, 1},
        // The serial head tracker is out of reach on any other line.
        {"serial head tracker on USB", QVD_FAMILY_ORVEX, QVD_MODEL_ORVEX, QVD_INTERFACE_USB_HID, 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same slot is filled again for each case, which also reopens it after the previous
        // round closed it.
        TrackerRecord& t = installTracker(c.family, c.model, c.interfaceKind, false);
        EXPECT_EQ(QVD_BoresightReferenced(1, 1, 10, 20, 30), c.referenced);
        EXPECT_EQ(QVD_ResetAngles(1, 10, 20, 30), c.resetAngles);
        // Entering a heading fails for all four kinds, unlike the two calls above, which succeed
        // where there is nothing to align.
        EXPECT_EQ(QVD_EnterHeading(1, 1, 45), 0);
        EXPECT_EQ(t.busy, 0);
        // The same call with the same arguments is repeated on a closed slot: the success for
        // kinds with nothing to align must come after the check that the tracker is open.
        t.open = 0;
        EXPECT_EQ(QVD_ResetAngles(1, 10, 20, 30), 0);
    }
}

TEST(LocalSettings, SensorBusCallsFailOnOtherKinds) {
    installTracker(QVD_FAMILY_PRECISION, QVD_MODEL_QV700, QVD_INTERFACE_UDP_CLIENT, false);
    // These names pick entries out of handleCalls by their text. A name that matches no entry is
    // skipped without a failure, so the spelling has to agree with the list there.
    const char* const sensorBusOnly[] = {"MagCalStart", "MagCalStatus", "MagCalCancel",
                                         "MagCalApply", "MagCalClear", "MagMapStart",
                                         "MagMapStatus", "MagMapApply", "MagMapClear",
                                         "GetErrorList", "ClearErrorList", "GetDiagData",
                                         "GetPseConfig", "SetPseConfig", "ConfigSave",
                                         "ConfigPowerup", "ConfigDefaults"};
    for (const Call& c : handleCalls()) {
        for (const char* name : sensorBusOnly) {
            if (strcmp(c.name, name) == 0) {
                EXPECT_EQ(c.run(1), 0) << name;
            }
        }
    }
    EXPECT_EQ(haltIsUp(), 0);
}

TEST(UltrasonicHistory, Qv700HistoryIsHandedOutWithTheRecordRate) {
    TrackerRecord& t = installTracker(QVD_FAMILY_PRECISION, QVD_MODEL_QV700,
                                      QVD_INTERFACE_SERIAL, false);
    StationRecord& s = t.stations[1];
    // Multiplying by 7 gives a pattern that repeats after 256 bytes and not sooner, so a copy
    // shifted by a few bytes is noticed. Byte 37, for example, holds 259 - 256 = 3.
    for (size_t i = 0; i < sizeof s.ursHistory; ++i) s.ursHistory[i] = uint8_t(i * 7);
    s.ursHistoryValid = 1;
    t.tracker.recordRate = 117;
    auto data = std::make_unique<StationUrsData>();
    ASSERT_EQ(QVD_GetStnUrsData(1, 2, data.get()), 1);
    // Handing out the history clears its valid mark.
    EXPECT_EQ(s.ursHistoryValid, 0);
    EXPECT_EQ(data->recordsPerSecond, 117);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.get());
    for (size_t i = 0; i < sizeof *data; ++i) {
        // The four bytes of the record rate are filled in from the tracker's settings, so they
        // hold 117 and not the pattern. The rest must equal the history byte for byte.
        if (i >= URS_RECORD_RATE_OFFSET && i < URS_RECORD_RATE_OFFSET + 4) continue;
        ASSERT_EQ(bytes[i], uint8_t(i * 7)) << i;
    }
    // Station 1 through the short form; while halted nothing is touched.
    memset(data.get(), 0, sizeof *data);
    // This test has set the valid mark for station 2 but not for station 1, and the call still
    // succeeds and fills in the rate.
    ASSERT_EQ(QVD_GetUrsData(1, data.get()), 1);
    EXPECT_EQ(data->recordsPerSecond, 117);
    // A fill of 0x5A makes any write visible: the rate reads 0x5A5A5A5A as long as the halted
    // call, although it reports success, has not touched the buffer.
    memset(data.get(), 0x5A, sizeof *data);
    QVD_Halt(1);
    EXPECT_EQ(QVD_GetUrsData(1, data.get()), 1);
    EXPECT_EQ(data->recordsPerSecond, 0x5A5A5A5A);
    QVD_Halt(0);
    // Other precision models keep no history.
    t.hardware.model = QVD_MODEL_QV400;
    EXPECT_EQ(QVD_GetUrsData(1, data.get()), 0);
}

TEST(EngineCommands, ScriptLinesReachThePseTable) {
    TrackerRecord& t = installTracker(QVD_FAMILY_PRECISION, QVD_MODEL_QV700, QVD_INTERFACE_SERIAL,
                                      true);
    // Cleared entries have the number -1, which is how the checks below tell an empty place from a
    // filled one.
    for (PseEntry& e : t.pse.fixed) QVD_clearPseInfo(&e);
    // The script mixes what the splitter has to cope with: blanks inside a command, a CR LF pair,
    // an empty line and a leading tab. Entry numbers start at 1, so MCF1 fills fixed[0] with
    // number 5001 and a first coordinate of 0.5. The literal is split after the NUL so that the
    // text behind it starts a string of its own.
    ASSERT_EQ(QVD_SendScript(1, "MCF 1, 0.5,0,1, 0,0,-1, 5001\r\n\n\tMCF2,1,0,1,0,0,-1,5002\0"
                                "MCF3,1,0,1,0,0,-1,5003"),
              1);
    EXPECT_EQ(t.pse.fixed[0].number, 5001);
    EXPECT_EQ(t.pse.fixed[0].position[0], 0.5f);
    EXPECT_EQ(t.pse.fixed[1].number, 5002);
    EXPECT_EQ(t.pse.fixed[2].number, -1);     // after the NUL: not part of the script

    struct Case {
        const char* command;
        int result;
    };
    // These go to the command handler directly, without the splitting into lines. They run in
    // order on the table the script filled, so the first case finds entry 2 still holding 5002.
    const Case cases[] = {
        {"MCf2,5002", 1},                     // removes entry 2
        {"MCF0,1,0,1,0,0,-1,9", 0},           // no entry 0
        {"R9", 0},                            // no station 9
        {"A1,1,2,3", 0},                      // too few values
        {"A9,1,2,3,4,5,6,7,8,9", 0},          // no station 9
        {"Z anything", 1},                    // not a command of the engine's: nothing to do
    };
    for (const Case& c : cases) EXPECT_EQ(QVD_procConfigCmd(&t, c.command), c.result) << c.command;
    // Still empty after the whole list, so none of the later commands put anything back into entry
    // 2.
    EXPECT_EQ(t.pse.fixed[1].number, -1);
}

TEST(EngineSavedConfiguration, SaveAndPowerupReportWhatHappened) {
    TrackerRecord& t = installTracker(QVD_FAMILY_PRECISION, QVD_MODEL_TESSELON2,
                                      QVD_INTERFACE_SERIAL, true, 1);
    // The order matters: restoring has to fail before the first save, and the same call succeeds
    // further down once a file exists.
    EXPECT_EQ(QVD_ConfigPowerup(1), 0);       // nothing saved yet
    ASSERT_EQ(QVD_ConfigSave(1), 1);
    std::vector<fs::path> saved;
    for (const auto& entry : fs::directory_iterator(qvtest::workDir()))
        if (entry.path().extension() == ".cfg") saved.push_back(entry.path());
    // Saving writes exactly one .cfg file to the working directory. The count holds only if the
    // directory had none before this test.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(QVD_ConfigPowerup(1), 1);
    EXPECT_EQ(QVD_ConfigDefaults(1), 1);
    EXPECT_EQ(haltIsUp(), 0);

    // Sensor-bus head trackers have no saved configuration.
    t.hardware.family = QVD_FAMILY_ORVEX;
    // Only the family has changed: the engine flag is still set and the saved file is still there,
    // so the family alone turns the three successes into refusals.
    EXPECT_EQ(QVD_ConfigSave(1), 0);
    EXPECT_EQ(QVD_ConfigPowerup(1), 0);
    EXPECT_EQ(QVD_ConfigDefaults(1), 0);
}

}  // namespace
