/*
 * Checks how the global tracker table decides which handles and stations are valid, how it counts
 * open trackers, and which defaults a record, a station and their hardware descriptions receive.
 * The tests write straight into trackerTable the fields a detection would fill, then call the
 * library on that record. Initialisation takes effect once per process state and the tests do not
 * undo their changes, so they depend on starting from a table that has not been initialised.
 * Structures to be filled are first set to a byte pattern, so that a field the library leaves
 * alone shows up.
 */
#include "api/tracker_table.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Initialises the table as the first open of a process does, keeping the banner off the
// test's output.
void initialise() {
    // The captured text is dropped; initTrackerTable() prints only when it really initialises.
    CaptureStdout();
    initTrackerTable();
    GetCapturedStdout();
}

// Gives record `handle` the identity a finished detection leaves.
TrackerRecord& detected(int handle, int model = QVD_MODEL_QV200, int maxStations = 1) {
    // Handles start at 1 and the array at 0. The record's own handle field is not written here, so
    // a test that relies on it has to call initialise() first.
    TrackerRecord& t = trackerTable[handle - 1];
    t.hardware.family = QVD_FAMILY_PRECISION;
    t.hardware.model = model;
    t.hardware.maxStations = maxStations;
    t.open = 1;
    return t;
}

TEST(TrackerTable, NothingIsValidBeforeTheFirstOpen) {
    trackerTable[0].hardware.model = QVD_MODEL_QV200;   // even a record that looks open
    EXPECT_EQ(validTracker(1), 0);
    // An empty count is still a success: the call returns 1 and overwrites the 7 with 0.
    EXPECT_EQ(getTrackerPtr(1), nullptr);
    uint16_t count = 7;
    EXPECT_EQ(QVD_NumOpenTrackers(&count), 1);
    EXPECT_EQ(count, 0);
}

TEST(TrackerTable, FirstInitialisationWritesHandlesAndPrintsTheBannerOnce) {
    CaptureStdout();
    initTrackerTable();
    std::string banner = GetCapturedStdout();
    // The banner names the pointer width of the build, so the expected text is chosen by
    // sizeof(void*).
    EXPECT_EQ(banner, sizeof(void*) == 8 ? "Quovant Library ver. 4.2381 64-bit\n"
                                         : "Quovant Library ver. 4.2381 32-bit\n");
    for (int i = 0; i < QVD_MAX_TRACKERS; ++i) {
        EXPECT_EQ(trackerTable[i].handle, i + 1);
        EXPECT_EQ(trackerTable[i].hardware.family, QVD_FAMILY_NONE);
    }
    EXPECT_EQ(trackerProcess.libraryInitialised, 1);

    trackerTable[3].handle = 99;   // a second call must not touch the table again
    CaptureStdout();
    initTrackerTable();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(trackerTable[3].handle, 99);
}

// A model alone makes a handle valid: record 5 has neither a family nor the open flag, yet passes.
// Handles 0, -1, 33 and 1 << 20 lie outside 1 to 32 and must be refused before they can serve as
// an index.
TEST(TrackerTable, ValidTrackerAcceptsOnlyHandlesOfRecordsWithAModel) {
    initialise();
    detected(1);
    detected(32, QVD_MODEL_ORVEX);
    TrackerRecord& probing = trackerTable[4];   // a serial probe that got no status reply
    probing.hardware.model = QVD_MODEL_QV200;
    struct Case { int handle; int valid; };
    const Case cases[] = {{1, 1}, {32, 1}, {5, 1}, {2, 0}, {0, 0}, {33, 0}, {-1, 0}, {1 << 20, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        EXPECT_EQ(validTracker(c.handle), c.valid);
        // The address is formed only for valid cases, so handles outside the table never index it.
        EXPECT_EQ(getTrackerPtr(c.handle), c.valid ? &trackerTable[c.handle - 1] : nullptr);
    }
}

// With a connection id set, only the range counts: handle 7 passes although its record has no
// model, and 33 still fails. Counting open trackers then reports failure, but sets the count to 0
// all the same.
TEST(TrackerTable, AServerConnectionMakesEveryHandleInRangeValid) {
    initialise();
    shmConnectionId = 1;
    EXPECT_EQ(validTracker(7), 1);
    EXPECT_EQ(validTracker(33), 0);
    uint16_t count = 5;
    EXPECT_EQ(QVD_NumOpenTrackers(&count), 0);
    EXPECT_EQ(count, 0);
}

// Counting goes by family, whereas validity goes by model, so the record at index 9 adds nothing
// and the count stays at 2.
TEST(TrackerTable, CountsRecordsWithAFamily) {
    initialise();
    detected(2);
    detected(17);
    trackerTable[9].hardware.model = QVD_MODEL_QV200;   // model but no family: not open
    uint16_t count = 0;
    EXPECT_EQ(QVD_NumOpenTrackers(&count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(QVD_NumOpenTrackers(nullptr), 0);
}

// The upper limit is the smaller of the tracker's station count and the 8 stations a record holds:
// `many` claims 16, but 9 is refused. 65537 would turn into 1 if it were cut to 16 bits, so it
// shows that the whole number is compared.
TEST(TrackerTable, StationNumbersLieWithinTheStationCountAndTheRecord) {
    initialise();
    TrackerRecord& single = detected(1, QVD_MODEL_QV200, 1);
    TrackerRecord& four = detected(2, QVD_MODEL_QV400, 4);
    TrackerRecord& many = detected(3, QVD_MODEL_QV700, 16);   // more than a record holds
    struct Case { const TrackerRecord* t; int station; int valid; };
    const Case cases[] = {
        {&single, 1, 1}, {&single, 5, 0}, {&single, 0, 0}, {&four, 4, 1}, {&four, 5, 0},
        {&four, -1, 0},  {&four, 65537, 0}, {&many, 8, 1},  {&many, 9, 0}, {nullptr, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.station);
        EXPECT_EQ(stationValid(c.t, c.station), c.valid);
    }
}

// A TCP connection counts as serial too, while the engine flag rules a tracker out even on a
// serial interface.
TEST(TrackerTable, SerialDeviceMeansAPrecisionTrackerOnALineOfItsOwn) {
    struct Case { int family, interfaceKind, engine, serial; };
    const Case cases[] = {
        {QVD_FAMILY_PRECISION, QVD_INTERFACE_SERIAL, 0, 1},
        {QVD_FAMILY_PRECISION, QVD_INTERFACE_TCP_CLIENT, 0, 1},
        {QVD_FAMILY_PRECISION, QVD_INTERFACE_SERIAL, 1, 0},       // sensor-bus device
        {QVD_FAMILY_PRECISION, QVD_INTERFACE_UDP_CLIENT, 0, 0},
        {QVD_FAMILY_ORVEX, QVD_INTERFACE_SERIAL, 0, 0},
    };
    for (const Case& c : cases) {
        TrackerRecord& t = trackerTable[0];
        t.hardware.family = c.family;
        t.hardware.interfaceKind = c.interfaceKind;
        t.hardware.engineDevice = c.engine;
        EXPECT_EQ(iSerialDevice(&t), c.serial) << c.family << " " << c.interfaceKind;
    }
}

TEST(TrackerDefaults, HardwareDefaultsKeepPortAndSpeedOnlyWhenAsked) {
    HardwareInfo hw;
    memset(&hw, 0x5a, sizeof hw);
    hw.port = 3;
    hw.serialSpeed = 230400;
    QVD_hwInfoDefaults(&hw, 1);
    EXPECT_EQ(hw.port, 3);
    EXPECT_EQ(hw.serialSpeed, 230400);
    EXPECT_EQ(hw.valid, 1);
    EXPECT_STREQ(hw.modelText, "Unknown");
    EXPECT_EQ(hw.capability164, 1);
    EXPECT_EQ(hw.maxStations, 1);
    EXPECT_EQ(hw.maxImuNumber, 1);
    EXPECT_EQ(hw.family, 0);
    EXPECT_EQ(hw.tipOffsets, 0);
    EXPECT_EQ(hw.capability244, 0.0f);
    // Looked at as raw bytes, so that everything from reserved320 to the end of the structure,
    // padding included, must have lost the 0x5a pattern.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&hw);
    for (size_t i = offsetof(HardwareInfo, reserved320); i < sizeof hw; ++i)
        ASSERT_EQ(bytes[i], 0) << i;

    // The structure still holds port 3 and speed 230400 from the first call, so the zeros below
    // come from the second argument being 0.
    QVD_hwInfoDefaults(&hw, 0);
    EXPECT_EQ(hw.port, 0);
    EXPECT_EQ(hw.serialSpeed, 0);
}

// Every field is first given a value other than its default. The checks then separate what
// clearing resets, such as syncRate from 1 to 60, from what it leaves alone: the handle, firmware
// version, log flag, baud rate and station settings.
TEST(TrackerDefaults, ClearingARecordResetsSettingsButKeepsStationsAndHandle) {
    initialise();
    TrackerRecord& t = detected(4, QVD_MODEL_QV400, 4);
    t.busy = 1;
    t.tracker.syncRate = 1.0f;
    t.tracker.ultTimeout = 99;
    t.tracker.firmwareVersion = 4.25f;
    t.keepAlive = 0;
    t.magNominalRange = 1.0f;
    t.keepLog = 1;
    t.baudRate = 9600;
    t.hidDevice = 2;
    t.frameLength = 17;
    // Any non-null pointer will do here. It must be gone after clearing, although the settings of
    // the same station stay.
    t.stations[2].engineHandle = &t;
    t.stations[2].settings.state = 1;

    QVD_clearDeviceInfo(&t);
    EXPECT_EQ(t.handle, 4);
    EXPECT_EQ(t.hardware.family, 0);
    EXPECT_EQ(t.hardware.model, 0);
    EXPECT_EQ(t.open, 0);
    EXPECT_EQ(t.busy, 0);
    EXPECT_EQ(t.tracker.syncRate, 60.0f);
    EXPECT_EQ(t.tracker.ultTimeout, 25);
    EXPECT_EQ(t.tracker.ultVolume, 3);
    EXPECT_EQ(t.tracker.firmwareVersion, 4.25f);   // versions are detection's to write
    EXPECT_EQ(t.keepAlive, 1);
    EXPECT_EQ(t.commLatency, 1);
    EXPECT_EQ(t.magNominalRange, 30.0f);
    EXPECT_EQ(t.keepLog, 1);                        // detection clears it
    EXPECT_EQ(t.baudRate, 9600u);
    EXPECT_EQ(t.hidDevice, 0);
    EXPECT_EQ(t.frameLength, 0);
    EXPECT_EQ(t.stations[2].engineHandle, nullptr);
    EXPECT_EQ(t.stations[2].settings.state, 1);
    EXPECT_EQ(validTracker(4), 0);                  // free again, picked by the next open
}

// Each row changes one thing against the "serial" row, so a differing result can be traced to it.
// For example, 8 buttons turn getInputs on, and a missing compass takes the compass setting from 2
// to 0.
TEST(TrackerDefaults, StationSettingsFollowTheTrackerKind) {
    struct Case {
        const char* name;
        int interfaceKind, engine, buttons, compass, stationAux;
        int state, timeStamped, getInputs, getAuxInputs, compassSetting;
    };
    const Case cases[] = {
        {"serial", QVD_INTERFACE_SERIAL, 0, 0, 1, 0, 0, 0, 0, 0, 2},
        {"udp client", QVD_INTERFACE_UDP_CLIENT, 0, 0, 1, 0, 1, 1, 0, 0, 2},
        {"engine", QVD_INTERFACE_SERIAL, 1, 0, 1, 0, 0, 1, 0, 0, 2},
        {"buttons", QVD_INTERFACE_SERIAL, 0, 8, 1, 0, 0, 0, 1, 0, 2},
        {"aux inputs", QVD_INTERFACE_SERIAL, 0, 0, 1, 4, 0, 0, 0, 1, 2},
        {"no compass", QVD_INTERFACE_SERIAL, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackerRecord& t = trackerTable[0];
        t.hardware.interfaceKind = c.interfaceKind;
        t.hardware.engineDevice = c.engine;
        t.hardware.buttons = c.buttons;
        t.hardware.compass = c.compass;
        // Index 1 is station 2, the station whose defaults are requested below.
        t.stations[1].hardware.auxInputs = c.stationAux;
        StationInfo s;
        memset(&s, 0x77, sizeof s);
        // Starts as 1, so the rows that expect 0 show that the state is overwritten and not kept.
        s.state = 1;
        QVD_defStationConfig(&t, &s, 2);
        EXPECT_EQ(s.stationId, 2);
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.timeStamped, c.timeStamped);
        EXPECT_EQ(s.getInputs, c.getInputs);
        EXPECT_EQ(s.getAuxInputs, c.getAuxInputs);
        EXPECT_EQ(s.compass, c.compassSetting);
        EXPECT_EQ(s.imuNumber, 1);
        EXPECT_EQ(s.enhancement, 2);
        EXPECT_EQ(s.sensitivity, 3);
        EXPECT_EQ(s.angleFormat, 1);
        EXPECT_EQ(s.coordFrame, 1);
        EXPECT_EQ(s.accelSensitivity, 2);
        EXPECT_EQ(s.prediction, 0);
        EXPECT_EQ(s.extraData, 0);
        EXPECT_EQ(s.modeCommand, 0);
        EXPECT_EQ(s.tipOffset[2], 0.0f);
        EXPECT_EQ(s.motionData, 0);
    }
}

// The compass depends on the model first. Models 1, 4 and 17 have one even when the tracker
// reports none, 3 and 10 have none even when it reports one, and 12 takes over the tracker's value
// either way.
TEST(TrackerDefaults, StationHardwareTakesTheTrackerCapabilitiesAndACompassByModel) {
    TrackerRecord& t = trackerTable[0];
    t.hardware.port = 6;
    t.hardware.tipOffsets = 1;
    t.hardware.capability164 = 1;
    t.hardware.analogChannels = 2;
    t.hardware.buttons = 5;
    struct Case { int model, trackerCompass, compass; };
    const Case cases[] = {{1, 0, 1}, {4, 0, 1}, {17, 0, 1}, {3, 1, 0}, {10, 1, 0},
                          {12, 1, 1}, {12, 0, 0}, {18, 1, 1}, {36, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        t.hardware.model = c.model;
        t.hardware.compass = c.trackerCompass;
        StationHardwareInfo s;
        memset(&s, 0x33, sizeof s);
        QVD_hwInfoStationDefaults(&t, &s, 3);
        EXPECT_EQ(s.compass, c.compass);
        EXPECT_EQ(s.valid, 0);
        EXPECT_EQ(s.stationNumber, 3);
        EXPECT_EQ(s.port, 6);
        EXPECT_EQ(s.tipOffsets, 1);
        EXPECT_EQ(s.capability, 1);
        EXPECT_EQ(s.analogChannels, 2);
        EXPECT_EQ(s.buttons, 5);
        EXPECT_STREQ(s.idText1, "N/A");
        EXPECT_STREQ(s.idText2, "N/A");
        EXPECT_EQ(s.mode, 0);
        // Probes deep into the reserved array, where clearing only its beginning would leave 0x33.
        EXPECT_EQ(s.reserved148[535], 0);
    }
}

}  // namespace
