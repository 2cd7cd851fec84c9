/*
 * Runs the tracker configuration files through their whole life: finding and naming them, reading
 * sections into records, applying a file to a tracker, saving one and deleting it. ConfigTracker
 * supplies the record under test, built from handle, family, model, station count and an engine
 * flag; handle and model decide the file name, and family 2 stands for the trackers that
 * configure, save and remove refuse. Tests put small files in the working folder, call the API and
 * compare record fields, captured output or file text. Fields are often preset to a value the file
 * does not hold, so a field left alone can be told from one that was stored. Files are left behind
 * by many tests, and some expect a name to be absent, so each test needs a folder without the
 * leftovers of others.
 */
#include "api/config_files.h"

#include "api/bridge/pse_commands.h"
#include "api/tracker_table.h"
#include "support/config_tracker.h"
#include "support/qvtest.h"
#include "track/station_config.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using qvtest::ConfigTracker;

// Reads one section of a file through the API's reader; the number of keys stored, -1 when the
// section is missing.
int readFileSection(const char* path, const char* section, const KeywordTable* table, void* target) {
    FILE* file = std::fopen(path, "r");
    // A file that will not open gives -2, which stays apart from a missing section (-1) and from a
    // section found with no keys stored (0).
    if (!file) return -2;
    // Both calls work on the same stream, so the search has to come first: parsing goes on from
    // the place where the search left the file.
    int stored = FindConfigSection(nullptr, file, section, nullptr)
                     ? ParseConfigFile(nullptr, file, 0, table, target)
                     : -1;
    std::fclose(file);
    return stored;
}

// Handle 3 makes the name qvtrak3.ini. The file exists in both inidir and the working folder, so
// the path that comes back tells which was preferred; inidir/empty exists but holds no file, which
// forces the fallback.
TEST(IniSearch, LooksInTheNamedFolderThenTheWorkingFolder) {
    fs::create_directories("inidir/empty");
    qvtest::writeFile("inidir/qvtrak3.ini", "#SYSTEM\n");
    qvtest::writeFile("qvtrak3.ini", "#SYSTEM\n");
    const std::string longDir(600, 'd');
    struct Case { const char* dir; const char* expected; };
    const Case cases[] = {
        {"inidir", "inidir/qvtrak3.ini"},
        {"inidir/", "inidir/qvtrak3.ini"},
        {"inidir/empty", "qvtrak3.ini"},
        {"", "qvtrak3.ini"},
        {nullptr, "qvtrak3.ini"},
        {longDir.c_str(), "qvtrak3.ini"},   // too long for the path: not found there
    };
    ConfigTracker t(3, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir ? c.dir : "(unset)");
        if (c.dir)
            qvtest::setEnv(CONFIG_INI_DIR_VARIABLE, c.dir);
        else
            qvtest::unsetEnv(CONFIG_INI_DIR_VARIABLE);
        // Declared inside the loop so that each case starts with an empty path and cannot pass on
        // the result of the case before.
        char path[CONFIG_PATH_SIZE] = "";
        FILE* file = QVD_openConfigFile(t.record(), path, 0, 0, 1);
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        // The search reports an absolute path while the expected names are relative, so the two
        // are compared as files on disk and not as text.
        EXPECT_TRUE(fs::path(path).is_absolute()) << path;
        EXPECT_TRUE(fs::equivalent(path, c.expected)) << path;
    }
    // With the working folder's copy gone and the variable naming a folder without the file,
    // neither place has one and the result has to be null.
    fs::remove("qvtrak3.ini");
    qvtest::setEnv(CONFIG_INI_DIR_VARIABLE, "inidir/empty");
    char path[CONFIG_PATH_SIZE];
    EXPECT_EQ(QVD_openConfigFile(t.record(), path, 0, 0, 1), nullptr);
    // inidir does hold the file, so the null in the next check can only come from asking for write
    // access. The text is read again afterwards because merely opening a file for writing could
    // already have emptied it.
    qvtest::setEnv(CONFIG_INI_DIR_VARIABLE, "inidir");
    EXPECT_EQ(QVD_openConfigFile(t.record(), path, 0, 1, 1), nullptr);   // never for writing
    EXPECT_EQ(qvtest::readFile("inidir/qvtrak3.ini"), "#SYSTEM\n");
}

// Saved names depend on the model first: 8, 11 and 17 give C plus the handle, 13 gives Vx plus the
// handle, and the other models here give the handle alone. Model 3 ignores the handle, so handles
// 2 and 9 both arrive at qvtrak7P.cfg and would share that file in one folder.
TEST(SavedFile, NamesFollowTheModel) {
    struct Case { int model; int handle; const char* name; };
    const Case cases[] = {
        {11, 2, "qvtrakC2.cfg"}, {8, 5, "qvtrakC5.cfg"},  {17, 1, "qvtrakC1.cfg"},
        {3, 2, "qvtrak7P.cfg"},  {3, 9, "qvtrak7P.cfg"},  {13, 4, "qvtrakVx4.cfg"},
        {1, 2, "qvtrak2.cfg"},   {12, 3, "qvtrak3.cfg"},  {18, 32, "qvtrak32.cfg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigTracker t(c.handle, 1, c.model);
        char path[CONFIG_PATH_SIZE] = "";
        FILE* file = QVD_openConfigFile(t.record(), path, 1, 1, 1);
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        // Unlike the ini search, the saved file comes back as a bare name relative to the working
        // folder, so an exact text comparison is possible.
        EXPECT_STREQ(path, c.name);
        EXPECT_TRUE(fs::exists(c.name));
    }
}

// One file mixes plain line ends with CR LF ones, quoted with unquoted values, and integers with
// decimals. BaudRate uses the largest 32-bit unsigned value, 4294967295, which would be lost if it
// passed through a signed 32-bit conversion that clamps.
TEST(PreParse, ReadsEmulateSystemAndTrackerBeforeTheFirstBlock) {
    qvtest::writeFile("qvtrak4.ini",
                      "#EMULATE\nTrackerType = 2\nTrackerModel = 5\n"
                      "#SYSTEM\r\nKeepLog = 1\r\nBaudRate = 4294967295\r\nMagNominalRange = 12.5\r\n"
                      "TrackerModel = \"QV-400 Series\"\r\n"
                      "#TRACKER\nLedEnable = -1\nSyncState = 3\nSyncRate = 61.5\nUltTimeout = 30\n"
                      "*block\n#TRACKER\nUltVolume = 9\n");
    ConfigTracker t(4, 2, 5);   // family 2: pre-parsing does not look at it
    // Starting from -1 sets the bits of the whole field. The key's -1 is cut to 8 bits, giving
    // 255; a store of the low byte alone would leave the field at -1, so 255 shows that the upper
    // bytes were written too.
    t.record()->tracker.ledEnable = -1;
    // The TRACKER section after the block line would make this 9, so 3 surviving shows that
    // reading stopped at that line.
    t.record()->tracker.ultVolume = 3;
    EXPECT_EQ(QVD_preParse(t.record(), nullptr), 1);
    TrackerRecord* r = t.record();
    EXPECT_EQ(r->emulatedType, 2);
    EXPECT_EQ(r->emulatedModel, 5);
    EXPECT_EQ(r->keepLog, 1);
    EXPECT_EQ(r->baudRate, 4294967295u);
    EXPECT_EQ(r->magNominalRange, 12.5f);
    EXPECT_STREQ(r->trackerModel, "QV-400 Series");
    EXPECT_EQ(r->tracker.ledEnable, 255);   // the 8-bit key fills the whole field
    EXPECT_EQ(r->tracker.syncState, 3);
    EXPECT_EQ(r->tracker.syncRate, 61.5f);
    EXPECT_EQ(r->tracker.ultTimeout, 30);
    EXPECT_EQ(r->tracker.ultVolume, 3);   // after the block line: not seen

    // No file exists for handle 6, so the search finds nothing and returns 0. Passing a file name
    // then replaces the search for the same tracker.
    ConfigTracker missing(6, 1, 1);
    EXPECT_EQ(QVD_preParse(missing.record(), nullptr), 0);
    qvtest::writeFile("explicit.ini", "#SYSTEM\nKeepAlive = 0\n");
    missing.record()->keepAlive = 1;
    EXPECT_EQ(QVD_preParse(missing.record(), "explicit.ini"), 1);
    EXPECT_EQ(missing.record()->keepAlive, 0);
}

TEST(StationSections, CommonSectionThenNumberedSectionIntoOneCopy) {
    qvtest::writeFile("stations.ini",
                      "#STATION\nPrediction = 20 // applies to every station\n"
                      "#STATION2\nCompass = 0\n"
                      "#station1\nSensitivity = 1\n"
                      "#STATION1 \nSensitivity = 1\n");
    qvtest::writeFile("only2.ini", "#STATION2\nCompass = 1\n#STATION3\nPrediction = 20x\n");
    struct Case { const char* file; int station; int due; int prediction; int compass; int sensitivity; };
    const Case cases[] = {
        {"stations.ini", 1, 1, 20, 2, 3},
        {"stations.ini", 2, 1, 20, 0, 3},
        {"only2.ini", 1, 0, 0, 2, 3},
        {"only2.ini", 2, 1, 0, 1, 3},
        {"only2.ini", 3, 0, 0, 2, 3},   // the one value is malformed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " station " + std::to_string(c.station));
        StationInfo settings;
        std::memset(&settings, 0, sizeof settings);
        // Neither value occurs in the files for its key, so finding 2 or 3 afterwards means that
        // the key was not stored.
        settings.compass = 2;
        settings.sensitivity = 3;
        FILE* file = std::fopen(c.file, "r");
        ASSERT_NE(file, nullptr);
        // The result tells whether a value was stored, not whether a section was found: station 3
        // of only2.ini has its section, but "20x" is rejected whole and the result is 0.
        EXPECT_EQ(QVD_readStationSections(nullptr, file, c.station, &settings), c.due);
        std::fclose(file);
        EXPECT_EQ(settings.prediction, c.prediction);
        EXPECT_EQ(settings.compass, c.compass);
        EXPECT_EQ(settings.sensitivity, c.sensitivity);
    }
}

// Fills every byte of a record with a position-dependent pattern, so each field gets its own value.
template <typename T>
void pattern(T& record, unsigned seed) {
    auto* bytes = reinterpret_cast<unsigned char*>(&record);
    // The step 7 shares no factor with 256, so the byte values repeat only after 256 bytes; seed 1
    // gives 1, 8, 15, 22 and so on. Filling bytes instead of fields covers padding as well, which
    // the later memcmp calls also compare.
    for (size_t i = 0; i < sizeof record; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
}

// Each keyword table is written to one file, the text is checked, and the sections are read into
// records whose saved fields were cleared. Comparing the whole record catches both a value that
// did not come back and one that landed in a neighbouring field.
TEST(KeywordTables, WrittenRowsReadBackIntoTheSameFields) {
    // Values that survive the fixed formats (6 decimals, integers as 32-bit unsigned).
    StationInfo station;
    pattern(station, 1);
    // These floats are exact in binary and need fewer than six decimals, so printing and reading
    // them gives back the same bits. An arbitrary pattern could lose digits and fail the byte
    // comparison.
    station.tipOffset[0] = 0.25f;
    station.tipOffset[1] = -1.5f;
    station.tipOffset[2] = 3.0f;
    // Negative integers leave as unsigned text and have to come back signed: -1 is written as
    // 4294967295 and must read as -1 again.
    station.coordFrame = -1;
    station.state = -7;
    TrackerInfo tracker;
    pattern(tracker, 2);
    tracker.ultTimeout = 25;
    tracker.ultVolume = -1;
    tracker.ledEnable = 1;
    StationConfig config;
    // Clearing by bytes gives the padding a known value, so the later memcmp against another
    // cleared record depends on the fields alone.
    std::memset(&config, 0, sizeof config);
    config.imuAlignmentOn = 1;
    config.boresightYawAngle = 0.125;
    config.boresightAngles[2] = -1.5;
    config.imuAlignmentOffset[1] = 2.5;
    // Rows are filled in order, so element [i / 3][i % 3] holds i * 0.5: [1][0] gets 1.5 and
    // [2][2] gets 4.0, the value looked for in the text. Swapped rows and columns would change the
    // result.
    for (int i = 0; i < 9; ++i) config.imuAlignment[i / 3][i % 3] = i * 0.5;
    config.measNoiseFactor = 1.75;
    char command[CONFIG_COMMAND_SIZE] = "MCF1,1,2,3,0,0,1,5";
    ConfigTracker t(1, 1, 11);
    textCopy(t.record()->trackerModel, "Tesselon3");

    // Binary mode keeps the line ends as the writer produced them, which the searches below rely
    // on.
    FILE* file = std::fopen("tables.cfg", "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(WriteConfigSection(file, "SYSTEM", &QVD_systemKeywords, t.record()), 0);
    EXPECT_EQ(WriteConfigSection(file, "TRACKER", &QVD_trackerKeywords, &tracker), 0);
    EXPECT_EQ(WriteConfigSection(file, "STATION1", &QVD_stationKeywords, &station), 0);
    EXPECT_EQ(WriteConfigSection(file, "STA1", &QVD_staKeywords, &config), 0);
    EXPECT_EQ(WriteConfigSection(file, "EMULATE", &QVD_emulateKeywords, t.record()), 0);
    EXPECT_EQ(WriteConfigSection(file, "COMMANDS", &QVD_commandKeywords, command), 0);
    std::fclose(file);
    const std::string text = qvtest::readFile("tables.cfg");
    EXPECT_NE(text.find("#SYSTEM\nTrackerModel = \"Tesselon3\"\n#TRACKER\n"), std::string::npos) << text;
    // Matching from one heading to the next proves that these three keys are the only ones
    // written. SyncState and SyncRate can be read from a TRACKER section but are not saved.
    EXPECT_NE(text.find("#TRACKER\nLedEnable = 1\nUltTimeout = 25\nUltVolume = 4294967295\n#STATION1\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("\nCoordFrame = 4294967295\nTipOffset[0] = 0.250000\nTipOffset[1] = -1.500000\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("#STA1\nmagSoftIron = 1\nyawBoresight = 0.125000\nboresight[0] = 0.000000\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("magSoftIronMatrix[2][2] = 4.000000\nmeasNoiseFactor = 1.750000\n#EMULATE\n"
                        "#COMMANDS\nCommand = \"MCF1,1,2,3,0,0,1,5\"\n"),
              std::string::npos) << text;

    ConfigTracker back(1, 1, 11);
    EXPECT_EQ(readFileSection("tables.cfg", "SYSTEM", &QVD_systemKeywords, back.record()), 1);
    EXPECT_STREQ(back.record()->trackerModel, "Tesselon3");

    TrackerInfo trackerBack;
    // The same seed rebuilds the bytes of the original, and only the three saved fields are then
    // zeroed. The records can match again only if those three are restored and the rest is left
    // alone.
    pattern(trackerBack, 2);
    trackerBack.ultTimeout = trackerBack.ultVolume = trackerBack.ledEnable = 0;
    EXPECT_EQ(readFileSection("tables.cfg", "TRACKER", &QVD_trackerKeywords, &trackerBack), 3);
    EXPECT_EQ(std::memcmp(&trackerBack, &tracker, sizeof tracker), 0);

    StationInfo stationBack = station;
    // These eleven integers, the compass compensation and the three tip offsets make up the 15
    // values expected from the read. A key added to the station table must be cleared here too, or
    // its round trip would go untested.
    for (int32_t* f : {&stationBack.state, &stationBack.compass, &stationBack.timeStamped,
                       &stationBack.getInputs, &stationBack.getAuxInputs, &stationBack.getCameraData,
                       &stationBack.enhancement, &stationBack.sensitivity, &stationBack.prediction,
                       &stationBack.angleFormat, &stationBack.coordFrame})
        *f = 0;
    stationBack.compassCompensation = 0;
    std::memset(stationBack.tipOffset, 0, sizeof stationBack.tipOffset);
    EXPECT_EQ(readFileSection("tables.cfg", "STATION1", &QVD_stationKeywords, &stationBack), 15);
    EXPECT_EQ(std::memcmp(&stationBack, &station, sizeof station), 0);
    EXPECT_EQ(stationBack.coordFrame, -1);

    StationConfig configBack;
    std::memset(&configBack, 0, sizeof configBack);
    // The 18 values are the on flag, the yaw angle, three boresight angles, three offsets, nine
    // matrix elements and the noise factor.
    EXPECT_EQ(readFileSection("tables.cfg", "STA1", &QVD_staKeywords, &configBack), 18);
    EXPECT_EQ(std::memcmp(&configBack, &config, sizeof config), 0);

    char commandBack[CONFIG_COMMAND_SIZE] = "";
    EXPECT_EQ(readFileSection("tables.cfg", "COMMANDS", &QVD_commandKeywords, commandBack), 1);
    EXPECT_STREQ(commandBack, command);
    // EMULATE was written as a heading without keys, so the section is found and stores nothing:
    // 0, and not the -1 of a missing section.
    EXPECT_EQ(readFileSection("tables.cfg", "EMULATE", &QVD_emulateKeywords, back.record()), 0);
}

}  // namespace

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The family 2 tracker has a file under its own name, so emulatedType staying 0 shows that it was
// refused before anything was applied. Handle 2 has neither an ini nor a saved file, and its model
// text stays empty, so a file that cannot be opened does not trigger the reset to the undefined
// text.
TEST(ConfigureFromFile, RefusesOtherFamiliesAndMissingFiles) {
    qvtest::writeFile("qvtrak1.ini", "#EMULATE\nTrackerType = 3\n");
    ConfigTracker other(1, 2, 4);
    EXPECT_EQ(QVD_configureFromFile(other.record(), nullptr, 0, 0), 0);
    EXPECT_EQ(other.record()->emulatedType, 0);
    ConfigTracker none(2, 1, 1);
    EXPECT_EQ(QVD_configureFromFile(none.record(), nullptr, 0, 0), 0);
    EXPECT_EQ(QVD_configureFromFile(none.record(), nullptr, 1, 0), 0);
    EXPECT_EQ(QVD_configureFromFile(none.record(), "missing.ini", 0, 0), 0);
    EXPECT_STREQ(none.record()->trackerModel, "");
    EXPECT_EQ(QVD_configureFromFile(nullptr, nullptr, 0, 0), 0);
}

TEST(ConfigureFromFile, ReadsEmulateAndSystemAndResetsTheModelText) {
    // The tail of the long comment would set KeepAlive if it were read as a line of its own;
    // the last line has no line end and is read all the same.
    qvtest::writeFile("qvtrak1.ini", "#EMULATE\nTrackerModel = 2\n"
                                     "#SYSTEM\nKeepLog = 1\nIgnoreUSB = 1\n//" +
                                         std::string(197, '-') + " KeepAlive = 0\n"
                                         "PositionLock = 1x\nCommLatency = 5");
    // The two slashes and 197 dashes make 199 characters, so a reader that takes 199 at a time
    // would begin its next piece at " KeepAlive = 0".
    ConfigTracker t(1, 1, 1);
    // The file has no TrackerModel key, so this text must give way to the undefined marker;
    // otherwise a model from an earlier configuration would look as if this file had named it.
    std::strcpy(t.record()->trackerModel, "QV-200 Series");
    t.record()->keepAlive = 1;
    CaptureStdout();
    EXPECT_EQ(QVD_configureFromFile(t.record(), nullptr, 0, 0), 1);
    std::string out = GetCapturedStdout();
    TrackerRecord* r = t.record();
    EXPECT_EQ(r->emulatedModel, 2);
    EXPECT_EQ(r->keepLog, 1);
    EXPECT_EQ(r->ignoreUsb, 1);
    EXPECT_EQ(r->keepAlive, 1);
    // "1x" is rejected as a whole and its leading 1 is not used. In the SYSTEM section this
    // happens silently, as the exact output check below confirms.
    EXPECT_EQ(r->positionLock, 0);
    EXPECT_EQ(r->commLatency, 5);
    EXPECT_STREQ(r->trackerModel, CONFIG_UNDEFINED_MODEL);
    // An ini file is announced by its absolute path, while a saved file is announced by its bare
    // name.
    const std::string path = fs::canonical("qvtrak1.ini").string();
    EXPECT_EQ(out, "Configuring from " + path + "\nFinished configuring from file\n");
}

// A PSE table with valid entries at indexes 4 and 8 and a stale one at 11 beyond the count.
void gappedPseTable(TrackerPseConfig& pse) {
    // The indexes in the comment above count from 1, so entry 4 is fixed[3]. Clearing first gives
    // the untouched entries number -1 and status 0, the state compaction must leave behind in
    // vacated places.
    for (PseEntry& e : pse.fixed) QVD_clearPseInfo(&e);
    pse.fixed[3].number = 31;
    pse.fixed[3].position[0] = 3.0f;
    pse.fixed[7].number = 71;
    pse.fixed[7].status = 1;
    pse.fixed[7].position[0] = 7.0f;
    pse.fixed[10].number = 101;
    pse.fixed[10].status = 1;
    pse.fixed[10].position[0] = 10.0f;
    // The count says how many entries are in use, not where the last one sits; the gaps mean that
    // the first two places alone do not hold the two valid entries.
    pse.fixedCount = 2;
}

TEST(ConfigureFromFile, CommandsReportParseErrorsAndCompactThePseTable) {
    // The unquoted command and the unknown key are reported while the comment and the blank line
    // are skipped, and reading carries on to the MCF command. Bad values in SYSTEM and TRACKER
    // give no message. The model text has to fit this engine tracker, or COMMANDS would not be
    // reached.
    qvtest::writeFile("qvtrak2.cfg", "#SYSTEM\nTrackerModel = \"QV-200 Series\"\nBaudRate = x\n"
                                     "#COMMANDS\nCommand = \"MCe\"\nCommand = MCC\n// note\n\n"
                                     "Bogus = \"MCC\"\nCommand = \"MCF1,1,2,3,0,0,1,5\"\n"
                                     "#TRACKER\nUltVolume = x\n");
    ConfigTracker t(2, 1, 1, 1, true);
    t.record()->hardware.model = 1;
    TrackerPseConfig& pse = t.record()->pse;
    gappedPseTable(pse);
    CaptureStdout();
    EXPECT_EQ(QVD_configureFromFile(t.record(), nullptr, 1, 0), 1);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out, "Configuring from qvtrak2.cfg\n"
                   "Parse error = Command = MCC\n"
                   "Parse error = Bogus = \"MCC\"\n"
                   "Finished configuring from file\n");
    // The accepted command set entry 1 and recounted the table; compaction keeps that order.
    const int32_t numbers[] = {5, 31, 71, 101};
    const float positions[] = {1.0f, 3.0f, 7.0f, 10.0f};
    // The MCF command puts number 5 and first coordinate 1 into fixed[0]. The recount then takes
    // in the stale entry at fixed[10], so 31, 71 and 101 move from places 3, 7 and 10 to 1, 2 and
    // 3.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pse.fixed[i].number, numbers[i]);
        EXPECT_EQ(pse.fixed[i].position[0], positions[i]);
    }
    EXPECT_EQ(pse.fixed[1].status, 0);
    for (int i = 4; i < PSE_FIXED_ENTRIES; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pse.fixed[i].number, -1);
        EXPECT_EQ(pse.fixed[i].status, 0);
    }
    EXPECT_EQ(pse.fixed[7].position[0], 7.0f);   // marked unused, the rest left as it was
    EXPECT_EQ(pse.fixed[10].position[0], 10.0f);
    EXPECT_EQ(pse.fixedCount, 4);
}

// An empty COMMANDS section is enough to start compaction. A count of 100000 must still end at the
// table's end and brings 31 to the front; -3 moves nothing, so the first entry keeps its cleared
// number -1.
TEST(ConfigureFromFile, CompactionStaysInsideTheTableWhateverItsCount) {
    qvtest::writeFile("qvtrak1.ini", "#COMMANDS\n");
    struct Case { int count; int firstNumber; };
    const Case cases[] = {{100000, 31}, {-3, -1}};   // counts an application could hand in
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        ConfigTracker t(1, 1, 1);
        TrackerPseConfig& pse = t.record()->pse;
        gappedPseTable(pse);
        pse.fixedCount = c.count;
        // The stations and the reserved bytes lie ahead of fixedCount in the record. Filling them
        // with a known byte makes a write in front of the table visible in the check after the
        // call.
        std::memset(pse.stations, 0x5A, sizeof pse.stations);
        std::memset(pse.reserved5568, 0x5A, sizeof pse.reserved5568);
        EXPECT_EQ(QVD_configureFromFile(t.record(), nullptr, 0, 0), 1);
        const auto* before = reinterpret_cast<const unsigned char*>(&pse);
        EXPECT_TRUE(std::all_of(before, before + offsetof(TrackerPseConfig, fixedCount),
                                [](unsigned char b) { return b == 0x5A; }));
        EXPECT_EQ(t.record()->pse.fixed[0].number, c.firstNumber);
        EXPECT_EQ(t.record()->pse.fixed[299].number, -1);
    }
}

TEST(ConfigureFromFile, SavedFileOfAnotherModelIsAppliedOnlyAsFarAsSystem) {
    const std::string file = "#EMULATE\nTrackerType = 1\n#SYSTEM\nTrackerModel = \"Tesselon2\"\n"
                             "KeepLog = 1\n#COMMANDS\nCommand = MCC\n";
    qvtest::writeFile("qvtrakC2.cfg", file);
    // The file names Tesselon2, which does not fit model 11. EMULATE and SYSTEM are applied and
    // the call still returns 1, but the malformed command is not reported and the entry table
    // keeps its gaps, because reading ends before COMMANDS.
    ConfigTracker engine(2, 1, 11, 1, true);
    gappedPseTable(engine.record()->pse);
    CaptureStdout();
    EXPECT_EQ(QVD_configureFromFile(engine.record(), nullptr, 1, 0), 1);
    EXPECT_EQ(GetCapturedStdout(), "Configuring from qvtrakC2.cfg\nFinished configuring from file\n");
    EXPECT_EQ(engine.record()->emulatedType, 1);
    EXPECT_EQ(engine.record()->keepLog, 1);
    EXPECT_STREQ(engine.record()->trackerModel, "Tesselon2");
    EXPECT_EQ(engine.record()->pse.fixed[0].number, -1);   // COMMANDS not reached
    EXPECT_EQ(engine.record()->pse.fixed[10].number, 101);

    // Not an engine tracker: the model text is not compared and COMMANDS is read.
    qvtest::writeFile("other.cfg", file);
    ConfigTracker serial(3, 1, 2);
    gappedPseTable(serial.record()->pse);
    CaptureStdout();
    EXPECT_EQ(QVD_configureFromFile(serial.record(), "other.cfg", 0, 0), 1);
    EXPECT_NE(GetCapturedStdout().find("Parse error = Command = MCC\n"), std::string::npos);
    EXPECT_EQ(serial.record()->pse.fixed[0].number, 31);
}

// A saved-file golden per kind of name; the engine trackers carry boresight reference angles.
struct SavedCase {
    // The name does double duty: it is the file the save must produce and the golden file to
    // compare it with.
    int handle, model, stations;
    bool engine;
    const char* name;
};
constexpr SavedCase kSavedCases[] = {
    {2, 11, 2, true, "qvtrakC2.cfg"},
    {5, 3, 1, true, "qvtrak7P.cfg"},
    {4, 13, 1, true, "qvtrakVx4.cfg"},
    {6, 1, 2, false, "qvtrak6.cfg"},
};

TEST(SaveToFile, WritesTheGoldenTextForEachKind) {
    for (const SavedCase& c : kSavedCases) {
        SCOPED_TRACE(c.name);
        ConfigTracker t(c.handle, 1, c.model, c.stations, c.engine);
        // Saving has to refresh the model text from the model number before writing; a saved
        // "stale" would not fit the model when the file is loaded again.
        std::strcpy(t.record()->trackerModel, "stale");
        // The angles differ in axis, value and station, so a swapped axis or station changes the
        // text. The golden files hold results that depend on these numbers, so the two have to
        // change together.
        t.record()->stations[0].settings.boresightRoll = 90.0f;
        t.record()->stations[0].settings.boresightYaw = -45.0f;
        if (c.stations > 1) t.record()->stations[1].settings.boresightPitch = 10.0f;
        // An existing file makes the save replace something, and the full comparison would show
        // any old text left over.
        qvtest::writeFile(c.name, "old text\n");
        CaptureStdout();
        EXPECT_EQ(QVD_saveToFile(t.record(), 1, 0), 1);
        EXPECT_EQ(GetCapturedStdout(), std::string("Writing configuration file ") + c.name +
                                           "\nFinished writing to file\n");
        EXPECT_STREQ(t.record()->trackerModel, QVD_SystemName(c.model));
        std::string text = qvtest::readFile(c.name);
        // Carriage returns are dropped so that the comparison does not depend on the line ends the
        // writer uses.
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        EXPECT_EQ(text, qvtest::readFile(qvtest::sourceDir() / "api" / "data" / c.name));
        EXPECT_FALSE(fs::exists(std::string(c.name) + ".tmp"));

        // What was written reads back as this model's own file.
        EXPECT_EQ(QVD_configureFromFile(t.record(), nullptr, 1, 0), 1);
        // Loading a file without a model line leaves the undefined marker, so the right name here
        // must have come from the saved text.
        EXPECT_STREQ(t.record()->trackerModel, QVD_SystemName(c.model));
    }
}

TEST(SaveToFile, NeverWritesTheIniFileOrForOtherFamilies) {
    qvtest::writeFile("qvtrak1.ini", "#SYSTEM\n");
    ConfigTracker t(1, 1, 1);
    // A second argument of 0 selects the ini file, which is only ever read, so the save is refused
    // and the file keeps its text.
    EXPECT_EQ(QVD_saveToFile(t.record(), 0, 0), 0);
    EXPECT_EQ(qvtest::readFile("qvtrak1.ini"), "#SYSTEM\n");
    ConfigTracker orvex(1, 2, 4);
    EXPECT_EQ(QVD_saveToFile(orvex.record(), 1, 0), 0);
    EXPECT_EQ(QVD_saveToFile(nullptr, 1, 0), 0);
    int files = 0;
    // The scan covers the whole folder because a refused save must not leave even an empty file
    // under some other saved name.
    for (const auto& entry : fs::directory_iterator(qvtest::workDir()))
        files += entry.path().extension() == ".cfg";
    EXPECT_EQ(files, 0);
}

TEST(SaveToFile, LeavesTheOldFileWholeWhenTheNewOneCannotBeWritten) {
    qvtest::writeFile("qvtrak1.cfg", "old text\n");
    // A directory of that name cannot be opened as a file for writing, so the save fails before
    // the old file is touched.
    fs::create_directory("qvtrak1.cfg.tmp");   // stands where the new text would go
    ConfigTracker t(1, 1, 1);
    CaptureStdout();
    EXPECT_EQ(QVD_saveToFile(t.record(), 1, 0), 0);
    // The text is of no interest, but the capture has to be ended, since Google Test allows only
    // one at a time.
    GetCapturedStdout();
    EXPECT_EQ(qvtest::readFile("qvtrak1.cfg"), "old text\n");
}

TEST(RemoveFile, DeletesTheFileTheSearchFinds) {
    qvtest::writeFile("qvtrak7.ini", "#SYSTEM\n");
    qvtest::writeFile("qvtrakC7.cfg", "#SYSTEM\n");
    // The refused tracker goes first, while both files still exist; had it deleted the ini file,
    // the next removal would find nothing and return 0.
    ConfigTracker orvex(7, 2, 4);
    EXPECT_EQ(QVD_removeFile(orvex.record(), 0), 0);
    ConfigTracker t(7, 1, 11);
    EXPECT_EQ(QVD_removeFile(t.record(), 0), 1);
    EXPECT_FALSE(fs::exists("qvtrak7.ini"));
    // The same call now returns 0 because the ini file is gone, and it does not fall through to
    // the saved file, which the argument 1 below still finds.
    EXPECT_EQ(QVD_removeFile(t.record(), 0), 0);
    EXPECT_EQ(QVD_removeFile(t.record(), 1), 1);
    EXPECT_FALSE(fs::exists("qvtrakC7.cfg"));
}

}  // namespace
