/*
 * Reads and writes a tracker's text configuration files: the saved file, and an ini file looked
 * for in several places. Keyword tables tie each key to a byte offset in a record or settings
 * structure, and the section readers and writers work through those tables. Reading goes through
 * the sections in a fixed order, runs the file's commands, passes tracker and station settings to
 * the setters, and applies the configuration last. Saving writes a temporary file and swaps it in
 * only when complete. Callers handle locking, as nothing here takes the tracker's mark.
 */
#include "api/config_files.h"

#include "api/bridge/pse_commands.h"
#include "api/config_exports.h"
#include "api/tracker_kinds.h"
#include "api/tracker_ops.h"
#include "api/tracker_table.h"
#include "base/text.h"
#include "engine/engine_config.h"
#include "track/station_config.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Each keyword list must end with this entry, because the tables below hold bare pointers without
// lengths.
constexpr ConfigKeyword kEnd = {-1, nullptr, 0, 0};

// SYSTEM: the settings block of the tracker record; only the model text is written.
constexpr ConfigKeyword kSystemU16[] = {
    {offsetof(TrackerRecord, keepLog), "KeepLog", 0, 0},
    {offsetof(TrackerRecord, ignoreUsb), "IgnoreUSB", 0, 0},
    {offsetof(TrackerRecord, keepAlive), "KeepAlive", 0, 0},
    {offsetof(TrackerRecord, embeddedUrs), "EmbeddedURS", 0, 0},
    {offsetof(TrackerRecord, positionLock), "PositionLock", 0, 0},
    {offsetof(TrackerRecord, commLatency), "CommLatency", 0, 0},
    kEnd};
constexpr ConfigKeyword kSystemU32[] = {{offsetof(TrackerRecord, baudRate), "BaudRate", 0, 0}, kEnd};
constexpr ConfigKeyword kSystemF32[] = {
    {offsetof(TrackerRecord, magNominalRange), "MagNominalRange", 0, 0}, kEnd};
constexpr ConfigKeyword kSystemText[] = {
    {offsetof(TrackerRecord, trackerModel), "TrackerModel", 1, sizeof(TrackerRecord::trackerModel)}, kEnd};

// TRACKER: a TrackerInfo; the 8- and 16-bit keys fill 32-bit fields.
constexpr ConfigKeyword kTrackerU8[] = {
    {offsetof(TrackerInfo, ledEnable), "LedEnable", 1, sizeof(TrackerInfo::ledEnable)}, kEnd};
// The 0 in the third place marks keys that are read but not written, as in SYSTEM above. The last
// value gives the size of the field the narrower number has to fill.
constexpr ConfigKeyword kTrackerU16[] = {
    {offsetof(TrackerInfo, syncState), "SyncState", 0, sizeof(TrackerInfo::syncState)},
    {offsetof(TrackerInfo, syncPhase), "SyncPhase", 0, sizeof(TrackerInfo::syncPhase)},
    kEnd};
constexpr ConfigKeyword kTrackerU32[] = {
    {offsetof(TrackerInfo, ultTimeout), "UltTimeout", 1, 0},
    {offsetof(TrackerInfo, ultVolume), "UltVolume", 1, 0},
    kEnd};
constexpr ConfigKeyword kTrackerF32[] = {{offsetof(TrackerInfo, syncRate), "SyncRate", 0, 0}, kEnd};

// STATION and STATION<n>: a StationInfo.
constexpr ConfigKeyword kStationS32[] = {
    {offsetof(StationInfo, state), "State", 1, 0},
    {offsetof(StationInfo, compass), "Compass", 1, 0},
    {offsetof(StationInfo, timeStamped), "TimeStamped", 1, 0},
    {offsetof(StationInfo, getInputs), "GetInputs", 1, 0},
    {offsetof(StationInfo, getAuxInputs), "GetAuxInputs", 1, 0},
    {offsetof(StationInfo, getCameraData), "GetCameraData", 1, 0},
    kEnd};
constexpr ConfigKeyword kStationU8[] = {
    {offsetof(StationInfo, compassCompensation), "CompassCompensation", 1, 0},
    {offsetof(StationInfo, imuShockSuppression), "ImuShockSuppression", 0, 0},
    {offsetof(StationInfo, urmRejectionFactor), "UrmRejectionFactor", 0, 0},
    kEnd};
constexpr ConfigKeyword kStationU32[] = {
    {offsetof(StationInfo, enhancement), "Enhancement", 1, 0},
    {offsetof(StationInfo, sensitivity), "Sensitivity", 1, 0},
    {offsetof(StationInfo, prediction), "Prediction", 1, 0},
    {offsetof(StationInfo, angleFormat), "AngleFormat", 1, 0},
    {offsetof(StationInfo, coordFrame), "CoordFrame", 1, 0},
    {offsetof(StationInfo, accelSensitivity), "AccelSensitivity", 0, 0},
    kEnd};
// Offsets are in bytes, so the elements of this float array lie 4 apart.
constexpr ConfigKeyword kStationF32[] = {
    {offsetof(StationInfo, tipOffset), "TipOffset[0]", 1, 0},
    {offsetof(StationInfo, tipOffset) + 4, "TipOffset[1]", 1, 0},
    {offsetof(StationInfo, tipOffset) + 8, "TipOffset[2]", 1, 0},
    kEnd};

// STA<n>: the engine's station configuration. The soft-iron keys of the file hold the IMU
// alignment switch, offset and matrix of the configuration.
constexpr ConfigKeyword kStaS32[] = {{offsetof(StationConfig, imuAlignmentOn), "magSoftIron", 1, 0}, kEnd};
// The index counts doubles of 8 bytes. Matrix elements are stored row by row: [2][1] is index 2 *
// 3 + 1 = 7, 56 bytes past the start of the matrix.
#define STA_F64(field, index, name) {static_cast<int>(offsetof(StationConfig, field) + 8 * (index)), name, 1, 0}
constexpr ConfigKeyword kStaF64[] = {
    STA_F64(boresightYawAngle, 0, "yawBoresight"),
    STA_F64(boresightAngles, 0, "boresight[0]"),
    STA_F64(boresightAngles, 1, "boresight[1]"),
    STA_F64(boresightAngles, 2, "boresight[2]"),
    STA_F64(imuAlignmentOffset, 0, "magSoftIronBias[0]"),
    STA_F64(imuAlignmentOffset, 1, "magSoftIronBias[1]"),
    STA_F64(imuAlignmentOffset, 2, "magSoftIronBias[2]"),
    STA_F64(imuAlignment, 0, "magSoftIronMatrix[0][0]"),
    STA_F64(imuAlignment, 1, "magSoftIronMatrix[0][1]"),
    STA_F64(imuAlignment, 2, "magSoftIronMatrix[0][2]"),
    STA_F64(imuAlignment, 3, "magSoftIronMatrix[1][0]"),
    STA_F64(imuAlignment, 4, "magSoftIronMatrix[1][1]"),
    STA_F64(imuAlignment, 5, "magSoftIronMatrix[1][2]"),
    STA_F64(imuAlignment, 6, "magSoftIronMatrix[2][0]"),
    STA_F64(imuAlignment, 7, "magSoftIronMatrix[2][1]"),
    STA_F64(imuAlignment, 8, "magSoftIronMatrix[2][2]"),
    kEnd};
constexpr ConfigKeyword kStaF64b[] = {STA_F64(measNoiseFactor, 0, "measNoiseFactor"), kEnd};
#undef STA_F64

// EMULATE: the family and model that the tracker reports in place of its own.
constexpr ConfigKeyword kEmulateS32[] = {
    {offsetof(TrackerRecord, emulatedType), "TrackerType", 0, 0},
    {offsetof(TrackerRecord, emulatedModel), "TrackerModel", 0, 0},
    kEnd};

// COMMANDS: one command text.
constexpr ConfigKeyword kCommandText[] = {{0, "Command", 1, CONFIG_COMMAND_SIZE}, kEnd};

}  // namespace

extern "C" {

// The position of a list in these tables selects its value type: the third place is for S32,
// followed by U8, U16, U32, F32, the two F64 lists and text. A list put in another place would be
// parsed and stored with the wrong type.
const KeywordTable QVD_systemKeywords = {nullptr, nullptr, nullptr, nullptr, kSystemU16,
                                         kSystemU32, kSystemF32, nullptr, nullptr, kSystemText};
const KeywordTable QVD_trackerKeywords = {nullptr, nullptr, nullptr, kTrackerU8, kTrackerU16,
                                          kTrackerU32, kTrackerF32, nullptr, nullptr, nullptr};
const KeywordTable QVD_stationKeywords = {nullptr, nullptr, kStationS32, kStationU8, nullptr,
                                          kStationU32, kStationF32, nullptr, nullptr, nullptr};
const KeywordTable QVD_staKeywords = {nullptr, nullptr, kStaS32, nullptr, nullptr,
                                      nullptr, nullptr, kStaF64, kStaF64b, nullptr};
const KeywordTable QVD_emulateKeywords = {nullptr, nullptr, kEmulateS32, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr};
const KeywordTable QVD_commandKeywords = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, kCommandText};

}  // extern "C"

namespace {

// Saved-file names by model code: "qvtrak" + infix + handle (unless shared) + ".cfg".
struct SavedName {
    int model;
    const char* infix;
    bool withHandle;
};
constexpr SavedName kSavedNames[] = {
    {3, "7P", false},  {8, "C", true},  {9, "C", true},  {11, "C", true}, {13, "Vx", true},
    {14, "C", true},   {15, "C", true}, {16, "C", true}, {17, "C", true},
};

// Model 8 with handle 2 gives "qvtrakC2.cfg", model 3 gives "qvtrak7P.cfg" for every handle, and a
// model not in the list gives "qvtrak2.cfg" for handle 2. False means that the name does not fit
// the path buffer.
bool savedFileName(const TrackerRecord* tracker, char* path) {
    const char* infix = "";
    bool withHandle = true;
    for (const SavedName& n : kSavedNames) {
        if (n.model == tracker->hardware.model) {
            infix = n.infix;
            withHandle = n.withHandle;
        }
    }
    return withHandle ? textFormat(path, CONFIG_PATH_SIZE, "qvtrak%s%d.cfg", infix, tracker->handle)
                      : textFormat(path, CONFIG_PATH_SIZE, "qvtrak%s.cfg", infix);
}

// The ini file's candidates in search order; false when the candidate does not exist or its
// path does not fit.
bool iniCandidate(int index, int handle, char* path) {
    switch (index) {
    case 0: {
        const char* dir = getenv(CONFIG_INI_DIR_VARIABLE);
        // An unset or empty variable rules out this candidate, which also keeps dir[n - 1] below
        // from reading before the text.
        if (!dir || !*dir) return false;
        size_t n = strlen(dir);
        // A separator is added only when missing: "/etc" and "/etc/" both lead to
        // "/etc/qvtrak1.ini" for handle 1.
        const char* slash = dir[n - 1] == '/' || dir[n - 1] == '\\' ? "" : "/";
        return textFormat(path, CONFIG_PATH_SIZE, "%s%sqvtrak%d.ini", dir, slash, handle);
    }
    case 1: return textFormat(path, CONFIG_PATH_SIZE, "qvtrak%d.ini", handle);
    case 2: return textFormat(path, CONFIG_PATH_SIZE, "/dev/qvtrak%d.ini", handle);
    case 3: return textFormat(path, CONFIG_PATH_SIZE, "/qvtrak%d.ini", handle);
    default: return false;
    }
}

// The first candidate that opens wins, and path is written only then. If the full path can't be
// formed, the name that was opened is reported instead.
FILE* openIniFile(const TrackerRecord* tracker, char* path) {
    char candidate[CONFIG_PATH_SIZE];
    for (int i = 0; i < 4; ++i) {
        if (!iniCandidate(i, tracker->handle, candidate)) continue;
        FILE* file = fopen(candidate, "r");
        if (!file) continue;
        if (!QVD_fullPath(candidate, path, CONFIG_PATH_SIZE)) textCopy(path, CONFIG_PATH_SIZE, candidate);
        return file;
    }
    return nullptr;
}

// Configuration files belong to the trackers of family 1.
bool keepsFiles(const TrackerRecord* tracker) { return tracker && trackerKindOf(tracker)->configFiles; }

// The count is clamped to 0 through QVD_MAX_STATIONS, so loops from 1 to the count stay inside the
// stations array.
int stationCount(const TrackerRecord* tracker) {
    int n = tracker->hardware.maxStations;
    return n < 0 ? 0 : n > QVD_MAX_STATIONS ? QVD_MAX_STATIONS : n;
}

// Reads one section into target when it exists; the number of keys stored (0 when missing).
int readSection(TrackerRecord* tracker, FILE* file, const char* section, const KeywordTable* table,
                void* target) {
    // Parsing continues from where the search leaves the file, so nothing may read or move the
    // file between the two calls.
    if (!FindConfigSection(tracker, file, section, nullptr)) return 0;
    int stored = ParseConfigFile(tracker, file, 0, table, target);
    return stored > 0 ? stored : 0;
}

FILE* openForReading(TrackerRecord* tracker, const char* explicitPath, int saved, char* path) {
    // An explicit path makes saved irrelevant, since it only chooses between the default names. A
    // path too long for the buffer counts as a file that did not open.
    if (explicitPath) {
        if (!textCopy(path, CONFIG_PATH_SIZE, explicitPath)) return nullptr;
        return QVD_openConfigFile(tracker, path, saved, 0, 0);
    }
    return QVD_openConfigFile(tracker, path, saved, 0, 1);
}

// Entries with a PSE number above 0 move to the front, in table order, as many as the fixed count;
// the entries from the count on are marked unused.
void compactFixedPses(TrackerPseConfig* table) {
    // With a count of 2 and numbers 0, 7, -1, 9, the first two entries become 7 and 9, and those
    // from the third on are set to -1. The clamp keeps a count taken from the table from running
    // past the array.
    int count = table->fixedCount;
    if (count < 0) count = 0;
    if (count > PSE_FIXED_ENTRIES) count = PSE_FIXED_ENTRIES;
    int moved = 0;
    for (int i = 0; i < PSE_FIXED_ENTRIES && moved < count; ++i) {
        if (table->fixed[i].number <= 0) continue;
        // moved never exceeds i, so a copy can't overwrite an entry still to be examined.
        if (i != moved) table->fixed[moved] = table->fixed[i];
        ++moved;
    }
    for (int i = count; i < PSE_FIXED_ENTRIES; ++i) {
        table->fixed[i].number = -1;
        table->fixed[i].status = 0;
    }
}

void runCommands(TrackerRecord* tracker, FILE* file) {
    char line[CONFIG_LINE_LIMIT + 1];
    char command[CONFIG_COMMAND_SIZE];
    while (QVD_fgets(line, sizeof line, file)) {
        const char* cursor = line;
        // Emptied for each line, so text from an earlier command can't be sent a second time.
        command[0] = '\0';
        int result = parseLine(tracker, &cursor, 0, 1, &QVD_commandKeywords, command);
        if (result == CONFIG_LINE_END) break;
        // Lines that stored nothing, empty commands and "MCe" are passed over; reading goes on
        // with the next line.
        if (result != CONFIG_LINE_STORED || !command[0] || strcmp(command, "MCe") == 0) continue;
        if (QVD_allowUserCommand(tracker, command)) QVD_sendCommand(tracker, command);
    }
    // Commands may change the record's PSE table one entry at a time, so it is compacted once,
    // after the last of them.
    compactFixedPses(&tracker->pse);
}

constexpr float kPi = 3.1415927f;

// Asks the engine for the PSE table and keeps it in the record.
bool refreshPseTable(TrackerRecord* tracker) {
    // The request fills a local table, so a tracker without a PSE table, or a failed request,
    // returns false and the record's table is not overwritten from here.
    TrackerPseConfig current;
    if (!QVD_getPseConfig(tracker, &current)) return false;
    memcpy(&tracker->pse, &current, sizeof current);
    return true;
}

// Handles each station in two parts: the STATION sections go through the setter, then STA<n> goes
// straight to the engine. Both start from the current settings, so keys missing from the file keep
// their values.
void readStations(TrackerRecord* tracker, FILE* file, int verbose) {
    for (int n = 1; n <= stationCount(tracker); ++n) {
        StationRecord& station = tracker->stations[n - 1];
        StationInfo settings = station.settings;
        if (QVD_readStationSections(tracker, file, n, &settings))
            QVD_setStationConfig(tracker, &settings, n, verbose, 0);
        if (!engineTracker(tracker)) continue;
        char name[16];
        textFormat(name, "STA%d", n);
        if (!FindConfigSection(tracker, file, name, nullptr)) continue;
        StationConfig config;
        // The engine's present configuration is fetched first because the whole structure is sent
        // back, including members the file does not mention.
        if (!itrackxGetStationConfig(static_cast<EngineStation*>(station.engineHandle), &config)) continue;
        if (ParseConfigFile(tracker, file, 0, &QVD_staKeywords, &config) <= 0) continue;
        // The engine holds these angles in radians in the order roll, pitch, yaw; the record keeps
        // degrees. A stored 1.5707963 becomes 90.
        station.settings.boresightRoll = static_cast<float>(config.boresightAngles[0]) * 180.0f / kPi;
        station.settings.boresightPitch = static_cast<float>(config.boresightAngles[1]) * 180.0f / kPi;
        station.settings.boresightYaw = static_cast<float>(config.boresightAngles[2]) * 180.0f / kPi;
        itrackxSetStationConfig(static_cast<EngineStation*>(station.engineHandle), &config);
    }
}

// Shared by the full read and the early exit for another model, so both close the file, apply the
// configuration and return 1. The result of applying is not passed on.
int finishReading(TrackerRecord* tracker, FILE* file, int verbose) {
    fclose(file);
    QVD_applyConfiguration(tracker, verbose);
    QVD_printf(nullptr, "%s", "Finished configuring from file\n");
    return 1;
}

// Writes the saved file's sections; false when any write failed.
bool writeSavedFile(TrackerRecord* tracker, FILE* file) {
    bool ok = true;
    auto section = [&](const char* name, const KeywordTable* table, const void* record) {
        // The write stands to the left of "&& ok" so that it runs even after an earlier failure;
        // ok only remembers that one occurred.
        ok = WriteConfigSection(file, name, table, record) == 0 && ok;
        if (table) ok = QVD_fputs(file, "\n") >= 0 && ok;
    };
    // SYSTEM writes the model text out of the record, so it is refreshed from the hardware first.
    // A later read compares this text to decide whether the file fits the tracker.
    textCopy(tracker->trackerModel, tracker->hardware.modelText);
    section("SYSTEM", &QVD_systemKeywords, tracker);
    TrackerInfo info;
    // If the settings can't be obtained the section is left out, and that alone does not make the
    // save fail. The numbered station sections follow the same rule.
    if (QVD_getTrackerConfig(tracker, &info, 0)) section("TRACKER", &QVD_trackerKeywords, &info);
    // Only the section header is written, without keys: the settings of each station go into its
    // numbered section.
    section("STATION", nullptr, nullptr);
    ok = QVD_fputs(file, "\n") >= 0 && ok;
    for (int n = 1; n <= stationCount(tracker); ++n) {
        StationRecord& station = tracker->stations[n - 1];
        char name[16];
        StationInfo settings;
        if (QVD_getStationConfig(tracker, &settings, n, 0)) {
            textFormat(name, "STATION%d", n);
            section(name, &QVD_stationKeywords, &settings);
        }
        if (!engineTracker(tracker)) continue;
        StationConfig config;
        // The zeroed structure with the record's boresight angles is the fallback for a station
        // without an engine handle. Degrees go back to radians here, so 90 becomes about 1.5708.
        // With a handle, the engine is asked to fill the same structure.
        memset(&config, 0, sizeof config);
        config.boresightAngles[0] = station.settings.boresightRoll * kPi / 180.0f;
        config.boresightAngles[1] = station.settings.boresightPitch * kPi / 180.0f;
        config.boresightAngles[2] = station.settings.boresightYaw * kPi / 180.0f;
        if (station.engineHandle) itrackxGetStationConfig(static_cast<EngineStation*>(station.engineHandle), &config);
        textFormat(name, "STA%d", n);
        section(name, &QVD_staKeywords, &config);
    }
    ok = QVD_fputs(file, "#COMMANDS\n") >= 0 && ok;
    if (refreshPseTable(tracker))
        ok = QVD_writePseConfig(&tracker->pse, file, static_cast<unsigned>(tracker->hardware.pseLimit)) && ok;
    // ferror reports write errors met so far; data still in the buffer can fail later, which the
    // caller catches when it closes the file.
    return ok && !ferror(file);
}

}  // namespace

extern "C" {

char* QVD_fgets(char* buffer, int size, FILE* file) { return configReadLine(file, buffer, size, 0, nullptr); }

// Null arguments give EOF, so callers that test for a result of 0 or more see a failed write.
int QVD_fputs(FILE* file, const char* text) { return file && text ? fputs(text, file) : EOF; }

int WriteConfigSection(FILE* file, const char* section, const KeywordTable* table, const void* record) {
    return configWriteSection(file, section, table, record, nullptr) ? 0 : -1;
}

// One trailing newline is removed, as it would break the quoted text over two lines: "MCC\n" is
// written as Command = "MCC". The fixed characters and terminator take 14 of the 16 extra bytes,
// so a command of CONFIG_COMMAND_SIZE characters fits. Longer text that does not fit gives -1 and
// is not written cut.
int WriteCommandLine(FILE* file, const char* command) {
    if (!file || !command) return -1;
    size_t length = strlen(command);
    if (length > 0 && command[length - 1] == '\n') --length;
    char line[CONFIG_COMMAND_SIZE + 16];
    if (!textFormat(line, "Command = \"%.*s\"\n", static_cast<int>(length), command)) return -1;
    return fputs(line, file) >= 0 ? 0 : -1;
}

// Only a search result of exactly 1 counts as found. A negative result is reported when a block
// was asked for, and returned as 0 like a missing section.
int FindConfigSection(TrackerRecord*, FILE* file, const char* section, const char* block) {
    int found = configFindSection(file, section, block, 0, nullptr);
    if (found < 0 && block) QVD_printf(nullptr, "Tracker section %s not found\n", block);
    return found == 1;
}

int parseLine(TrackerRecord*, const char** cursor, int writtenOnly, int report, const KeywordTable* table,
              void* target) {
    if (!cursor || !*cursor) return CONFIG_LINE_ERROR;
    // Parsing may advance the cursor, so the start of the line is kept for the message, which
    // prints up to the line end.
    const char* line = *cursor;
    int result = configParseKeyLine(cursor, writtenOnly, table, target, CONFIG_INT_DECIMAL);
    if (result == CONFIG_LINE_ERROR && report)
        QVD_printf(nullptr, "Parse error = %.*s\n", static_cast<int>(strcspn(line, "\r\n")), line);
    return result;
}

// Reads lines until the section or the file ends and returns how many keys were stored. A line
// that fails to parse is skipped silently and does not stop the rest. A null file gives -1, which
// differs from 0 for a section without usable keys.
int ParseConfigFile(TrackerRecord* tracker, FILE* file, int writtenOnly, const KeywordTable* table,
                    void* target) {
    if (!file) return -1;
    char line[CONFIG_LINE_LIMIT + 1];
    int stored = 0;
    while (QVD_fgets(line, sizeof line, file)) {
        const char* cursor = line;
        int result = parseLine(tracker, &cursor, writtenOnly, 0, table, target);
        if (result == CONFIG_LINE_END) break;
        if (result == CONFIG_LINE_STORED) ++stored;
    }
    return stored;
}

// path works in two directions: with defaultName 0 it is the caller's input, otherwise it receives
// the name that was chosen. In both cases it needs room for CONFIG_PATH_SIZE characters.
FILE* QVD_openConfigFile(TrackerRecord* tracker, char* path, int saved, int write, int defaultName) {
    if (!tracker || !path) return nullptr;
    if (!defaultName) {
        // Input without a terminator inside the buffer size is refused before fopen could read
        // past it.
        if (!memchr(path, '\0', CONFIG_PATH_SIZE)) return nullptr;
        return fopen(path, write ? "w" : "r");
    }
    if (saved) return savedFileName(tracker, path) ? fopen(path, write ? "w" : "r") : nullptr;
    if (write) return nullptr;   // the library never writes an ini file
    return openIniFile(tracker, path);
}

// The numbered section is read second into the same structure, so its keys override the common
// ones. With Prediction 30 in STATION and 10 in STATION2, station 2 gets 10 and station 3 gets 30.
// Each read is its own statement because joining them with || would skip the second.
int QVD_readStationSections(TrackerRecord* tracker, FILE* file, int station, StationInfo* settings) {
    if (!file || !settings) return 0;
    bool common = readSection(tracker, file, "STATION", &QVD_stationKeywords, settings) > 0;
    char name[16];
    textFormat(name, "STATION%d", station);
    bool numbered = readSection(tracker, file, name, &QVD_stationKeywords, settings) > 0;
    return common || numbered;
}

// Stores values straight into the record without calling a setter or running commands, and leaves
// out the station sections. It does not ask whether the tracker's kind keeps configuration files.
int QVD_preParse(TrackerRecord* tracker, const char* path) {
    if (!tracker) return 0;
    char resolved[CONFIG_PATH_SIZE];
    FILE* file = openForReading(tracker, path, 0, resolved);
    if (!file) return 0;
    QVD_printf(nullptr, "Pre-parsing config file: %s\n", resolved);
    readSection(tracker, file, "EMULATE", &QVD_emulateKeywords, tracker);
    readSection(tracker, file, "SYSTEM", &QVD_systemKeywords, tracker);
    readSection(tracker, file, "TRACKER", &QVD_trackerKeywords, &tracker->tracker);
    fclose(file);
    QVD_printf(nullptr, "%s", "Finished.\n");
    return 1;
}

int QVD_configureFromFile(TrackerRecord* tracker, const char* path, int saved, int verbose) {
    if (!keepsFiles(tracker)) return 0;
    char resolved[CONFIG_PATH_SIZE];
    FILE* file = openForReading(tracker, path, saved, resolved);
    if (!file) return 0;
    QVD_printf(nullptr, "Configuring from %s\n", resolved);
    // The commands further down edit the record's table, so it is first brought level with the
    // engine's.
    refreshPseTable(tracker);
    readSection(tracker, file, "EMULATE", &QVD_emulateKeywords, tracker);
    // The placeholder shows afterwards whether the file named a model at all: a file without
    // TrackerModel leaves it in place and is accepted for any model.
    textCopy(tracker->trackerModel, CONFIG_UNDEFINED_MODEL);
    readSection(tracker, file, "SYSTEM", &QVD_systemKeywords, tracker);
    // For an engine tracker, a file naming another model stops here: EMULATE and SYSTEM have
    // already been taken over, while commands, tracker and station settings are ignored. The call
    // still returns 1.
    if (engineTracker(tracker) && strcmp(tracker->trackerModel, CONFIG_UNDEFINED_MODEL) != 0 &&
        strcmp(tracker->trackerModel, tracker->hardware.modelText) != 0)
        return finishReading(tracker, file, verbose);   // written for another model

    if (FindConfigSection(tracker, file, "COMMANDS", nullptr)) runCommands(tracker, file);
    // Copied after the commands have run, so a change they made to these settings is kept. The
    // setter is called only if the section stored at least one key.
    TrackerInfo info = tracker->tracker;
    if (readSection(tracker, file, "TRACKER", &QVD_trackerKeywords, &info) > 0)
        QVD_setTrackerConfig(tracker, &info, verbose);
    readStations(tracker, file, verbose);
    return finishReading(tracker, file, verbose);
}

// Only the saved file can be written; saved 0, which stands for the ini file, gives 0.
int QVD_saveToFile(TrackerRecord* tracker, int saved, int) {
    if (!keepsFiles(tracker) || !saved) return 0;
    char path[CONFIG_PATH_SIZE], temporary[CONFIG_PATH_SIZE];
    // Both names must fit before anything is opened; the temporary one is four characters longer.
    if (!savedFileName(tracker, path) || !textFormat(temporary, "%s.tmp", path)) return 0;
    FILE* file = fopen(temporary, "w");
    if (!file) return 0;
    QVD_printf(nullptr, "Writing configuration file %s\n", path);
    bool ok = writeSavedFile(tracker, file);
    // Closing writes out what is still buffered, so a full disk may show only here. It must come
    // before the replacement, and a failure keeps the previous file in place.
    if (fclose(file) != 0) ok = false;
    if (!ok || !QVD_replaceFile(temporary, path)) {
        remove(temporary);
        QVD_printf(nullptr, "Unable to write configuration file %s\n", path);
        return 0;
    }
    QVD_printf(nullptr, "%s", "Finished writing to file\n");
    return 1;
}

// Opening the file for reading serves to find its name: for saved 0 this is the first ini file
// that opens in the search order. It is closed again before removal.
int QVD_removeFile(TrackerRecord* tracker, int saved) {
    if (!keepsFiles(tracker)) return 0;
    char path[CONFIG_PATH_SIZE];
    FILE* file = QVD_openConfigFile(tracker, path, saved, 0, 1);
    if (!file) return 0;
    fclose(file);
    remove(path);
    return 1;
}

}  // extern "C"
