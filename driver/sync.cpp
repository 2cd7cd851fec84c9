/*
 * Samples one modem status line of the signal port as the sync state and keeps the chosen source
 * in the shared serDriver record. The source stored by the setter decides which line the next read
 * looks at, and the getter hands back that same field. A result of 0 follows a recorded error.
 */
#include "driver/sync.h"

#include "base/serial.h"
#include "driver/devices.h"
#include "driver/error_text.h"

namespace {

constexpr int kSourceNtsc = 2;     // DCD line
constexpr int kSourceNone = 3;

bool signalPortOpen() {
    // The range test comes before the array access, because an out-of-range port number must not
    // index serPorts.
    int port = serDriver.signalPort;
    return port >= 0 && port < SER_PORT_COUNT && serPorts[port].open;
}

}  // namespace

extern "C" {

int serSyncRead(int* state) {
    int line = 0;
    if (state) *state = 0;
    if (!serDriver.embedded) return 1;
    if (serDriver.syncSource == kSourceNone) {
        serRecordError("Can't read sync: ");
        return 0;
    }
    if (!signalPortOpen()) {
        serRecordError("Can't read sync - port not open");
        return 0;
    }
    int index = serPorts[serDriver.signalPort].index;
    if (serDriver.syncSource == kSourceNtsc) {
        if (!serutilGetDCDState(index, &line)) {
            serRecordError("Failed to read NTSC sync: %s", serutilGetLastErrorMsg());
            return 0;
        }
    } else if (!serutilGetDSRState(index, &line)) {
        serRecordError("Failed to read TTL sync: %s", serutilGetLastErrorMsg());
        return 0;
    }
    if (state) *state = line;
    return 1;
}

int serSyncSet(void) {
    if (serDriver.embedded) {
        serRecordError("Can't set sync: ");
        return 0;
    }
    return 1;
}

int serSyncGetSource(int* source) {
    if (source) *source = serDriver.syncSource;
    return 1;
}

int serSyncSetSource(int* source) {
    // A null pointer becomes 0, which the range test rejects, leaving the stored source unchanged.
    int value = source ? *source : 0;
    if (value < 1 || value > 3) {
        serRecordError("Illegal sync input source %d", value);
        return 0;
    }
    serDriver.syncSource = value;
    return 1;
}

}  // extern "C"
