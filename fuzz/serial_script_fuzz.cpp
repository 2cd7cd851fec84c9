// A user script through QVD_SendScript on a precision-series tracker on a serial line: which
// lines the tracker may take, the configuration-change notes of what is sent, and the sending
// itself onto a pseudo-terminal whose far side the target drains. The time base is not
// started, so the pause before each line returns at once.
#include "api/tracker_table.h"
#include "base/serial.h"
#include "qvtrak.h"

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {
int gMaster = -1;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QV_NOLOG", "1", 1);
    if (!freopen("/dev/null", "w", stdout)) return 0;
    gMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (gMaster < 0 || grantpt(gMaster) != 0 || unlockpt(gMaster) != 0) abort();
    FILE* map = fopen("qvports.ini", "w");
    if (!map) abort();
    fprintf(map, "port1 = %s\n", ptsname(gMaster));
    fclose(map);
    char here[1024];
    if (!getcwd(here, sizeof here)) abort();
    setenv("QVPORTS_INI_DIR", here, 1);
    initTrackerTable();
    if (!serutilOpenPort(0, 115200, 1)) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TrackerRecord& t = trackerTable[0];
    t.open = 1;
    t.busy = 0;
    t.hardware.family = QVD_FAMILY_PRECISION;
    t.hardware.model = size > 0 && (data[0] & 1) ? QVD_MODEL_QV700 : QVD_MODEL_QV400;
    t.hardware.interfaceKind = QVD_INTERFACE_SERIAL;
    t.hardware.engineDevice = 0;
    t.hardware.port = 1;
    t.hardware.maxStations = QVD_MAX_STATIONS;
    t.configChanged = 0;
    std::string text(reinterpret_cast<const char*>(data), size);   // NUL-terminated copy
    QVD_SendScript(1, text.c_str());
    char drain[4096];
    while (read(gMaster, drain, sizeof drain) > 0) {
    }
    return 0;
}
