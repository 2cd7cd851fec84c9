// A per-tracker ini or saved file through the API's reader: pre-parsing, the whole reading call
// of an engine tracker with eight stations, and the STA table on its own (whose reading waits
// for the engine otherwise).
#include "api/config_files.h"
#include "api/tracker_table.h"
#include "base/text.h"
#include "track/station_config.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

TrackerRecord gTracker;

void resetTracker(int model) {
    memset(&gTracker, 0, sizeof gTracker);
    gTracker.handle = 1;
    gTracker.hardware.family = 1;
    gTracker.hardware.model = model;
    gTracker.hardware.engineDevice = 1;
    gTracker.hardware.maxStations = QVD_MAX_STATIONS;
    gTracker.hardware.pseLimit = 300;
    textCopy(gTracker.hardware.modelText, QVD_SystemName(model));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QV_NOLOG", "1", 1);
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = fopen("fuzz.ini", "wb");
    if (!file) return 0;
    fwrite(data, 1, size, file);
    fclose(file);

    resetTracker(size > 0 && (data[0] & 1) ? 3 : 11);
    QVD_preParse(&gTracker, "fuzz.ini");
    QVD_configureFromFile(&gTracker, "fuzz.ini", 0, 0);

    file = fopen("fuzz.ini", "r");
    if (!file) return 0;
    StationConfig config;
    memset(&config, 0, sizeof config);
    if (FindConfigSection(&gTracker, file, "STA1", nullptr))
        ParseConfigFile(&gTracker, file, 0, &QVD_staKeywords, &config);
    FindConfigSection(&gTracker, file, "STATION", "block");
    fclose(file);
    return 0;
}
