/*
 * Answers questions about names and versions from constant tables and prints messages for the
 * user. The component table pairs each library's expected version with functions that report the
 * real one: QVD_GetLibInfo gathers the reports in a shared array, while QVD_checkComponentVersion
 * compares one of them and warns through QVD_printf. The caller-is-server flag is only stored and
 * read back here; QVD_SourceIsServer looks at shmConnectionId instead.
 */
#include "api/names.h"

#include "api/hid/hid.h"
#include "api/tracker_table.h"
#include "base/console.h"
#include "base/log.h"
#include "base/text.h"
#include "driver/dev_utils.h"
#include "engine/engine_records.h"
#include "track/station.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

struct ModelName {
    int code;
    const char* name;
};

constexpr ModelName kModelNames[] = {
    {1, "QV-200 Series"}, {2, "QV-400 Series"},  {3, "QV-700 Series"},  {4, "Orvex"},
    {5, "Orvex2"},        {6, "OrvexLS"},        {7, "OrvexLC"},        {8, "Tesselon2"},
    {9, "Tesselon2 Pro"}, {10, "QV-1400 Series"}, {11, "Tesselon3"},    {12, "Pathmite"},
    {13, "Orvex3"},       {14, "Varn-Sensor"},   {15, "TQ2B"},          {16, "TQ2 Plus"},
    {17, "Tesselon BT"},  {18, "Tesselon4"},     {35, "Ovium IMU"},     {37, "Veltron IMU"},
};

constexpr ModelName kFamilyNames[] = {
    {QVD_FAMILY_PRECISION, "QV Precision Series"},
    {QVD_FAMILY_ORVEX, "Orvex Series"},
};

// Searches by code, since the codes have gaps: 18 finds Tesselon4, while 19 falls through to
// Unknown. The result is never null and must not be freed.
template <size_t N>
const char* lookUp(const ModelName (&table)[N], int code) {
    for (const ModelName& m : table)
        if (m.code == code) return m.name;
    return "Unknown";
}

constexpr const char* kVersion = "4.2381";
constexpr const char* kBuildTime = __DATE__ " " __TIME__;

struct Component {
    const char* name;
    const char* expected;               // the version this library is built against
    const char* (*version)(void);
    const char* (*buildTime)(void);
};

// Indexed by the COMPONENT_ constants, so the rows must keep that order.
constexpr Component kComponents[QVD_LIBRARY_COMPONENTS] = {
    {"ibase.lib", "1.25", ibaseGetVersion, ibaseGetBuildTime},
    {"idriver.lib", "1.800", idriverGetVersion, idriverGetBuildTime},
    {"ihid.lib", "1.1", ihidGetVersion, ihidGetBuildTime},
    {"itrack.lib", "1.23", itrackGetVersion, itrackGetBuildTime},
    {"itrackx.lib", "2.06", itrackxGetVersion, itrackxGetBuildTime},
};

// Rewritten by every QVD_GetLibInfo; the texts it points at live for the whole process.
LibraryComponentInfo gComponentInfo[QVD_LIBRARY_COMPONENTS];
int32_t gCallerIsServer;

// A component that reports no version at all gives an empty text, never a null pointer.
const char* text(const char* value) { return value ? value : ""; }

}  // namespace

extern "C" {

const char* QVD_SystemName(int model) { return lookUp(kModelNames, model); }

const char* QVD_SystemType(int family) { return lookUp(kFamilyNames, family); }

const char* QVD_getVersion(void) { return kVersion; }

const char* QVD_getBuildTime(void) { return kBuildTime; }

// Returns the number of components, or 0 for a null info. The caller gets a pointer to the shared
// array, not a copy, so a later call rewrites what it sees.
int QVD_GetLibInfo(LibraryInfo* info) {
    if (!info) return 0;
    for (int i = 0; i < QVD_LIBRARY_COMPONENTS; ++i) {
        const Component& c = kComponents[i];
        gComponentInfo[i] = {c.name, text(c.version()), text(c.buildTime())};
    }
    info->version = kVersion;
    info->buildTime = kBuildTime;
    info->components = gComponentInfo;
    return QVD_LIBRARY_COMPONENTS;
}

int QVD_checkComponentVersion(int component) {
    if (component < 0 || component >= QVD_LIBRARY_COMPONENTS) return 0;
    const Component& c = kComponents[component];
    const char* found = text(c.version());
    // The texts must match exactly: 1.8 would not pass for 1.800.
    if (strcmp(found, c.expected) == 0) return 1;
    QVD_printf(nullptr, "%-12s %-6s %s %s\n", c.name, found, text(c.buildTime()),
               "<Warning: version mismatch>");
    return 0;
}

// The first argument is ignored. The result is the length after any cut, so a 300-character
// message returns 255.
int QVD_printf(const void*, const char* format, ...) {
    char message[256];                  // at most 255 characters go out
    va_list args;
    va_start(args, format);
    textFormatV(message, sizeof message, format ? format : "", args);
    va_end(args);
    // The text is already formatted; fputs keeps a percent sign in it from being read as a format.
    fputs(message, stdout);
    _LOG_TO_FILE(message);
    return static_cast<int>(strlen(message));
}

int QVD_CallerIsServer(int flag) {
    gCallerIsServer = flag;
    return 1;
}

int QVD_callerIsServier(void) { return gCallerIsServer; }

int QVD_SourceIsServer(int32_t* isServer) {
    if (!isServer) return 0;
    *isServer = shmConnectionId ? 1 : 0;
    return 1;
}

int QVD_OpenConfigWindow(void) { return 0; }
int QVD_DevCheckIn(void) { return 0; }
int QVD_DevCheckOut(void) { return 0; }

}  // extern "C"
