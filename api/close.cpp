#include "api/close.h"

#include "api/command_layer.h"
#include "api/hid.h"
#include "api/placeholders_open.h"
#include "base/serial.h"
#include "driver/socket.h"

namespace {

// The precision series' stop: the mode command that ends the station set-up, then output off.
void stopPrecisionTracker(TrackerRecord* t) {
    itSendCommand(t, "MD1,0\r\n");
    itSendCommand(t, "c");
}

int closeEngineStations(TrackerRecord* t) {
    for (StationRecord& s : t->stations)
        if (s.engineHandle) {
            ItrackxCloseDevice(static_cast<EngineStation*>(s.engineHandle));
            s.engineHandle = nullptr;
        }
    return 1;
}

int closeKind(TrackerRecord* t) {
    const HardwareInfo& hw = t->hardware;
    bool precision = hw.family == QVD_FAMILY_PRECISION;
    if (hw.engineDevice && (hw.family == QVD_FAMILY_PRECISION || hw.family == QVD_FAMILY_ORVEX))
        return closeEngineStations(t);
    if (precision && hw.interfaceKind == QVD_INTERFACE_UDP_CLIENT) {
        if (t->udpSocket) ws32utilRelease(t->udpSocket);
        t->udpSocket = 0;
        return 1;
    }
    if (precision && hw.interfaceKind == QVD_INTERFACE_TCP_CLIENT) {
        stopPrecisionTracker(t);
        if (t->tcpSocket) ws32utilRelease(t->tcpSocket);
        t->tcpSocket = 0;
        t->tcpConnected = 0;
        return 1;
    }
    if (precision && hw.interfaceKind == QVD_INTERFACE_SERIAL) {
        stopPrecisionTracker(t);
        serutilClosePort(hw.port - 1);
        return 1;
    }
    if (hw.model == QVD_MODEL_ORVEX && hw.interfaceKind == QVD_INTERFACE_SERIAL) {
        serutilClosePort(hw.port - 1);
        return 1;
    }
    if (hw.model == QVD_MODEL_ORVEX2 && hw.interfaceKind == QVD_INTERFACE_USB_HID) {
        HID_CloseDevice(t);
        return 1;
    }
    return 0;
}

// When no tracker is left open, the engine (and with it the sensor-bus drivers) and the HID
// layer are closed too.
void shutDownWhenLastClosed() {
    uint16_t count = 0;
    if (QVD_NumOpenTrackers(&count) && count == 0) {
        ItrackxCloseAll();
        HID_CloseAll();
    }
}

int closeOne(int handle) {
    if (shmConnectionId) return 0;
    return QVD_closeTracker(&trackerTable[handle - 1]);
}

}  // namespace

extern "C" {

int32_t haltRaise(void) {
    int32_t previous = trackerProcess.halt;
    trackerProcess.halt = 1;
    return previous;
}

void haltRestore(int32_t previous) { trackerProcess.halt = previous; }

int trackerGuardEnter(TrackerRecord* t, int station, TrackerGuard* saved) {
    if (!t || !t->open || t->busy || !stationValid(t, station)) return 0;
    saved->busy = t->busy;
    saved->halt = haltRaise();
    t->busy = 1;
    return 1;
}

void trackerGuardLeave(TrackerRecord* t, const TrackerGuard* saved) {
    t->busy = saved->busy;
    haltRestore(saved->halt);
}

void QVD_Halt(int flag) { trackerProcess.halt = flag; }

int QVD_closeTracker(TrackerRecord* t) {
    t->open = 0;
    int result = closeKind(t);
    QVD_clearDeviceInfo(t);
    return result;
}

int QVD_CloseTracker(int handle) {
    int32_t halt = haltRaise();
    int result = 1;
    if (handle < 1 || handle > QVD_MAX_TRACKERS) {
        // Every record is closed, and the engine and HID layer are shut down once at the end.
        for (int h = 1; h <= QVD_MAX_TRACKERS; ++h) closeOne(h);
    } else {
        result = closeOne(handle);
    }
    shutDownWhenLastClosed();
    haltRestore(halt);
    return result;
}

}  // extern "C"
