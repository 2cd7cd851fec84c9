// A user script through QVD_SendScript on a sensor-bus tracker, whose lines go to the engine's
// own command set (no-repeat count, PSE commands, alignment references). The time base is not
// started, so the pause before each line returns at once.
#include "api/tracker_table.h"
#include "qvtrak.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QV_NOLOG", "1", 1);
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    initTrackerTable();
    TrackerRecord& t = trackerTable[0];
    t.open = 1;
    t.hardware.family = QVD_FAMILY_PRECISION;
    t.hardware.model = size > 0 && (data[0] & 1) ? QVD_MODEL_QV700 : QVD_MODEL_TESSELON3;
    t.hardware.engineDevice = 1;
    t.hardware.maxStations = QVD_MAX_STATIONS;
    t.hardware.pseLimit = size > 1 ? data[1] : 300;
    std::string text(reinterpret_cast<const char*>(data), size);   // NUL-terminated copy
    QVD_SendScript(1, text.c_str());
    return 0;
}
