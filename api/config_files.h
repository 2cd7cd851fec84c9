// Per-tracker configuration files: the ini file "qvtrak<handle>.ini" that the library only
// reads, and the saved configuration file of a sensor-bus tracker that it writes after every
// open and reads back. Both are sectioned files of "key = value" lines read through the six
// keyword tables below; the saved file also carries the PSE table as COMMANDS lines.
#pragma once
#include "base/config_reader.h"

#include <stdio.h>

#define CONFIG_PATH_SIZE 512
#define CONFIG_INI_DIR_VARIABLE "QVTRAKX_INI_DIR"
#define CONFIG_UNDEFINED_MODEL "Undefined"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TrackerRecord TrackerRecord;
typedef struct StationInfo StationInfo;

// The sections' keyword tables. SYSTEM and EMULATE target the TrackerRecord, TRACKER a
// TrackerInfo, STATION and STATION<n> a StationInfo, STA<n> the engine's StationConfig, and
// COMMANDS a command buffer of CONFIG_COMMAND_SIZE bytes.
#define CONFIG_COMMAND_SIZE (CONFIG_LINE_LIMIT + 1)
extern const KeywordTable QVD_systemKeywords;
extern const KeywordTable QVD_trackerKeywords;
extern const KeywordTable QVD_stationKeywords;
extern const KeywordTable QVD_staKeywords;
extern const KeywordTable QVD_emulateKeywords;
extern const KeywordTable QVD_commandKeywords;

// Reads EMULATE, SYSTEM and TRACKER from the explicit path or the ini file. 1 when a file was read.
int QVD_preParse(TrackerRecord* tracker, const char* path);
// Reads the ini file (saved 0) or the saved file (saved 1), or the explicit path, into the
// tracker and hands the settings to the setters. 1 when a file was read; 0 for a tracker not of
// family 1 or when no file was found.
int QVD_configureFromFile(TrackerRecord* tracker, const char* path, int saved, int verbose);
// Writes the saved configuration file (saved must be 1: the ini file is never written). The file
// is replaced only when the whole new text was written. 1 when it was written.
int QVD_saveToFile(TrackerRecord* tracker, int saved, int unused);
// Deletes the file the default search finds. 1 when one was found.
int QVD_removeFile(TrackerRecord* tracker, int saved);

// Reads the STATION section, then the STATION<station> section, into settings. 1 when either
// stored a key (the station's settings are then due to be set).
int QVD_readStationSections(TrackerRecord* tracker, FILE* file, int station, StationInfo* settings);

// Rewinds and positions the file after the section's header (see configFindSection). 1 found.
int FindConfigSection(TrackerRecord* tracker, FILE* file, const char* section, const char* block);
// Applies every line of the current section; the number of lines that stored a value, -1 for no file.
int ParseConfigFile(TrackerRecord* tracker, FILE* file, int writtenOnly, const KeywordTable* table,
                    void* target);
// One line, decimal integers: 0 stored, 1 parse error ("Parse error = <line>" when report is
// set), 2 empty or comment, -1 section end.
int parseLine(TrackerRecord* tracker, const char** cursor, int writtenOnly, int report,
              const KeywordTable* table, void* target);
// Header (when section is not empty) and every written row. 0, or -1 when a line failed.
int WriteConfigSection(FILE* file, const char* section, const KeywordTable* table, const void* record);
// Writes Command = "<command without its line end>". 0, or -1 when the line failed.
int WriteCommandLine(FILE* file, const char* command);
char* QVD_fgets(char* buffer, int size, FILE* file);
int QVD_fputs(FILE* file, const char* text);
// Opens the explicit path in path (defaultName 0), or locates the saved file (saved 1) or the ini
// file (saved 0) and leaves its path there (CONFIG_PATH_SIZE bytes; the ini file's absolute
// path). write opens for writing instead; the ini file is never opened for writing.
FILE* QVD_openConfigFile(TrackerRecord* tracker, char* path, int saved, int write, int defaultName);

// Platform forms: the absolute path of an existing file (1 when it fit), and a rename that
// replaces the target (1 on success).
int QVD_fullPath(const char* path, char* out, int size);
int QVD_replaceFile(const char* from, const char* to);

#ifdef __cplusplus
}
#endif
