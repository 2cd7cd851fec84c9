#include "api/detect.h"

#include "api/bridge/bridge_open.h"
#include "api/close.h"
#include "api/config_files.h"
#include "api/hid/hid.h"
#include "api/names.h"
#include "api/orvex/orvex.h"
#include "api/precision/command_layer.h"
#include "api/record_log.h"
#include "api/service.h"
#include "api/tracker_ops.h"
#include "api/udp/udp_broadcast.h"
#include "base/log.h"
#include "base/portmap.h"
#include "base/serial.h"
#include "base/text.h"
#include "base/timebase.h"
#include "driver/data_files.h"
#include "driver/socket.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

namespace {

constexpr int kDefaultSpeed = 115200;
// The system-status probe: 3 attempts of this many seconds each.
constexpr float kSerialProbeTimeout = 0.04f;
constexpr float kTcpProbeTimeout = 0.6f;
constexpr float kStatusRecordTimeout = 2.0f;
constexpr double kUdpListenTime = 0.2;
constexpr int kRecordedFileSlots = 32;

// Capabilities of the precision-series models that differ from the common ones.
struct PrecisionModel {
    int model;
    int stationsBelow3, stations;       // maximum stations below and from firmware 3.0
    int maxImu;
    int pseLimit;                       // -1: left as it is
    int ultrasonicSystem, tipOffsets, analogChannels, buttons, capability168;
    float capability244;
};
constexpr PrecisionModel kPrecisionModels[] = {
    {1, 4, 4, 4, -1, 0, 0, 0, 0, 0, 0.0f},
    {2, 4, 8, 4, 16, 1, 1, 0, 0, 0, 5.0f},
    {3, 8, 8, 8, 300, 1, 1, 2, 8, 1, 5.0f},
    {10, 8, 8, 8, 300, 2, 1, 0, 0, 0, 0.0f},
};

// What detection found, and how it ended when it did not find a tracker.
enum class Probe { NotFound, Found, Failed };

struct Detection {
    TrackerRecord* t;
    int code;           // the effective port code
    int speed;          // serial speed for the probe
    int verbose;
    int notServer;
};

std::atomic<bool> portMapAnnounced;  // "qvports.ini is present" is printed once per process
std::atomic<int> gLibraryStart;       // QVD_startLibrary: not started, starting, started

// The probe shared by serial lines and TCP: ask for the status record, stop continuous output,
// and wait for the system status. Then the identity: system information (newer firmware), the
// model name and the status record with the firmware text.
bool precisionAnswers(TrackerRecord* t, float timeout) {
    itSendCommand(t, "S\r\n");
    itSendCommand(t, "c");
    return itComUpdateIntrackSystemStat(t, timeout) != 0;
}

bool readIdentity(TrackerRecord* t) {
    HardwareInfo& hw = t->hardware;
    if (hw.firmwareVersion > 4.0f) itComUpdateSystemInfo(t);
    textCopy(hw.modelText, QVD_SystemName(hw.model));
    return true;
}

const char* firmwareFormat(const char* text) { return text[0] == ' ' ? "%s\n" : " %s\n"; }

bool trackerUsesHost(const TrackerRecord* self, const char* host, int port) {
    for (const TrackerRecord& r : trackerTable)
        if (&r != self && r.hardware.family != QVD_FAMILY_NONE && r.tcpPort == port &&
            !strcmp(r.tcpHost, host))
            return true;
    return false;
}

bool udpPortInUse(const TrackerRecord* self, int port) {
    for (const TrackerRecord& r : trackerTable)
        if (&r != self && r.hardware.family != QVD_FAMILY_NONE &&
            r.hardware.interfaceKind == QVD_INTERFACE_UDP_CLIENT && r.hardware.port == port)
            return true;
    return false;
}

void printSocketMessages() {
    while (const char* message = ws32utilGetMsg()) {
        if (!*message) break;
        QVD_printf(nullptr, "%s", message);
    }
}

// A serial port that the map names a device for (or, without a map, the default node).
Probe probeSerial(Detection& d, int port, int usePortMap) {
    TrackerRecord* t = d.t;
    HardwareInfo& hw = t->hardware;
    logFormat("Looking for QV-X00 device on port %d (%.2f)", port, iGetTime());
    hw.port = port;
    if (!serutilOpenPort(port - 1, d.speed, usePortMap)) return Probe::NotFound;
    if (precisionAnswers(t, kSerialProbeTimeout)) {
        readIdentity(t);
        QVD_printf(nullptr, "\n\n%s device detected on port %d, %ld Baud\n", hw.modelText, port,
                   static_cast<long>(d.speed));
        QVD_printf(nullptr, "Firmware Version: ");
        if (!itComUpdateStatusRecord(t, kStatusRecordTimeout)) {
            serutilClosePort(port - 1);
            QVD_printf(nullptr, " unknown\n");
            return Probe::Failed;
        }
        QVD_printf(nullptr, firmwareFormat(t->firmwareText), t->firmwareText);
        hw.interfaceKind = QVD_INTERFACE_SERIAL;
        hw.serialSpeed = d.speed;
        QVD_setPrecisionCapabilities(&hw);
        return Probe::Found;
    }
    if (getenv("QV_DETECTORVX") && OrvexOpen(t)) {
        QVD_printf(nullptr, "\nOrvex detected on port %d\n", port);
        return Probe::Found;
    }
    serutilClosePort(port - 1);
    return Probe::NotFound;
}

// A TCP host of the port map. NotFound lets the search go on; Failed ends detection.
Probe probeTcp(Detection& d, const char* host, int port) {
    TrackerRecord* t = d.t;
    HardwareInfo& hw = t->hardware;
    QVD_printf(nullptr, "\nAttempting to establish connection to %s on port %d, please wait\n",
               host, port);
    int socket = ws32utilCreate();
    bool connected = false;
    if (socket) {
        char local[256] = "";
        ws32utilLocalAddressStr(socket, local, sizeof local);
        logFormat("Local Info: %s\n", local);
        connected = ws32utilClientConnect(socket, WS32UTIL_TCP, host, port) != 0;
        if (!connected) ws32utilRelease(socket);
    }
    printSocketMessages();
    if (!connected) return Probe::NotFound;
    textCopy(t->tcpHost, host);
    t->tcpPort = port;
    t->tcpSocket = socket;
    t->tcpConnected = 1;
    hw.port = port;
    if (precisionAnswers(t, kTcpProbeTimeout)) {
        readIdentity(t);
        QVD_printf(nullptr, "\n\n%s device detected\n", hw.modelText);
        if (itComUpdateStatusRecord(t, kStatusRecordTimeout)) {
            QVD_printf(nullptr, "Firmware Version: %s\n", t->firmwareText);
            hw.interfaceKind = QVD_INTERFACE_TCP_CLIENT;
            QVD_setPrecisionCapabilities(&hw);
            return Probe::Found;
        }
    }
    QVD_printf(nullptr, "\nDevice is not responding, closing connection.\n");
    ws32utilRelease(socket);
    t->tcpSocket = 0;
    t->tcpConnected = 0;
    return Probe::Failed;
}

// Serial ports 1-32 for code 0, else the one port the code names; the port map may put a
// device, a TCP host or a UDP port in a number's place. A UDP entry becomes the code.
Probe searchSerialPorts(Detection& d) {
    const int first = d.code == 0 ? 1 : d.code;
    const int last = d.code == 0 ? SERUTIL_PORT_COUNT : d.code;
    for (int n = first;; ++n) {   // counted so that a code of INT_MAX ends too
        TrackerRecord* t = d.t;
        t->hardware.port = n;
        t->hardware.model = QVD_MODEL_NONE;   // set only by an answering tracker
        int fileFound = 0, mapped = n, type = PORTMAP_TYPE_NONE, speed = 0, kind = 0;
        char device[PORTMAP_DEVICE_SIZE] = "";
        int found = serutilGetDevString(n, nullptr, &fileFound, device, &mapped, &type, &speed, &kind);
        if (fileFound && !portMapAnnounced.exchange(true))
            QVD_printf(nullptr, "\nFile %s is present and will be used.\n", PORTMAP_FILE_NAME);
        if (found)
            logFormat("%s: %s (PORT:%d TYPE:%d BAUD:%d)\n", PORTMAP_FILE_NAME, device, mapped, type,
                      speed);
        bool serial = fileFound ? found && type == PORTMAP_TYPE_SERIAL && kind != SERUTIL_KIND_BLUETOOTH
                                : true;
        if (serial) {
            int port = found ? mapped : n;
            if (found && speed >= 1) d.speed = speed;
            // A device entry keeps the number and is opened through the map, so the device it
            // names is the one probed; a "comN" entry names the default node of port N.
            Probe p = probeSerial(d, port, port == n ? 1 : 0);
            if (p != Probe::NotFound) return p;
        } else if (found && type == PORTMAP_TYPE_TCP) {
            if (trackerUsesHost(t, device, mapped)) continue;
            Probe p = probeTcp(d, device, mapped);
            if (p != Probe::NotFound) return p;
        } else if (found && type == PORTMAP_TYPE_UDP) {
            d.code = mapped;
            return Probe::NotFound;
        }
        if (n >= last) break;
    }
    return Probe::NotFound;
}

Probe searchSensorBus(Detection& d) {
    int h = d.code;
    bool tried = h == 0 || (h >= 1 && h <= SERUTIL_PORT_COUNT) || h == DETECT_PORT_SENSOR_BUS ||
                 h == DETECT_PORT_KEEP_EMPTY;
    if (tried) {
        int port = 0;
        if (h >= 1 && h <= SERUTIL_PORT_COUNT) {
            int mapped = h;
            port = serutilGetDevString(h, nullptr, nullptr, nullptr, &mapped, nullptr, nullptr, nullptr) &&
                           mapped == 0
                       ? 0
                       : h;
        }
        logFormat("\nLooking for SDP devices (%.2f)", iGetTime());
        if (ItrackxOpenDevice(d.t, port, d.notServer, 1, h == DETECT_PORT_KEEP_EMPTY ? 1 : 0,
                              &trackerProcess.engineDevicesOnly)) {
            QVD_printf(nullptr, "\n\n%s device detected\n", QVD_SystemName(d.t->hardware.model));
            logFormat("\nFinished SDP detection (%.2f)", iGetTime());
            return Probe::Found;
        }
    }
    logFormat("\nNo SDP Deviced found (%.2f)", iGetTime());
    return Probe::NotFound;
}

bool listenForBroadcast(TrackerRecord* t, int port) {
    if (udpPortInUse(t, port)) {
        QVD_printf(nullptr, "  Checking UDP port %d... IN USE\n", port);
        return false;
    }
    t->hardware.port = port;
    int socket = ws32utilCreate();
    if (!socket) {
        QVD_printf(nullptr, "  Checking UDP port %d... SOCKET CREATION ERROR\n", port);
        return false;
    }
    if (!ws32utilBroadcastClientInit(socket, port)) {
        QVD_printf(nullptr, "  Checking UDP port %d... SOCKET INIT ERROR\n", port);
        ws32utilRelease(socket);
        return false;
    }
    t->udpSocket = socket;
    double start = iGetTime();
    while (iGetTime() - start < kUdpListenTime) {
        // Only a packet that carried the source's model gives the record an identity; a model
        // of 0 gives none that any call would accept.
        if (wsockReceiveData(t) > 0 && t->hardware.family != QVD_FAMILY_NONE &&
            t->hardware.model != QVD_MODEL_NONE) {
            HardwareInfo& hw = t->hardware;
            QVD_printf(nullptr, "  Checking UDP port %d... FOUND\n", port);
            textCopy(hw.modelText, QVD_SystemName(hw.model));
            hw.port = port;
            hw.engineDevice = 0;
            hw.interfaceKind = QVD_INTERFACE_UDP_CLIENT;
            QVD_printf(nullptr, "\n\n%s device detected on port %d\n", hw.modelText, port);
            return true;
        }
        iDelay(0.001);
    }
    ws32utilRelease(socket);
    t->udpSocket = 0;
    return false;
}

Probe searchBroadcasts(Detection& d) {
    int first, last;
    if (d.code == 0) {
        first = DETECT_UDP_PORT_FIRST;
        last = DETECT_UDP_PORT_LAST;
    } else if (d.code > 1000) {
        first = last = d.code;
    } else {
        return Probe::NotFound;
    }
    QVD_printf(nullptr, "\nLooking for UDP Broadcasts\n");
    for (int port = first;; ++port) {   // counted so that a code of INT_MAX ends too
        if (listenForBroadcast(d.t, port)) return Probe::Found;
        QVD_printf(nullptr, "  Checking UDP port %d... NOT FOUND\n", port);
        if (port >= last) break;
    }
    return Probe::NotFound;
}

int recordedFileCount() {
    int count = 0;
    for (int i = 0; i < kRecordedFileSlots; ++i)
        if (getSensorFileName(i, nullptr, nullptr)) ++count;
    return count;
}

void printBanner(int openCount) {
    char date[64] = "";
    struct tm local;
    if (detectLocalTime(&local)) strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y\n", &local);
    QVD_printf(nullptr, "\n%s", date);
    QVD_printf(nullptr, "Looking for Quovant tracking device number %d. \nPlease wait ", openCount + 1);
}

// The tracker's settings and its stations' descriptions and settings, as the device has them.
int readSettings(Detection& d) {
    TrackerRecord* t = d.t;
    if (!QVD_getTrackerConfig(t, &t->tracker, d.verbose)) return 0;
    for (int n = 1; n <= QVD_MAX_STATIONS; ++n) {
        StationRecord& s = t->stations[n - 1];
        QVD_hwInfoStationDefaults(t, &s.hardware, n);
        QVD_defStationConfig(t, &s.settings, n);
        if (n > t->hardware.maxStations) continue;
        StationHardwareInfo hardware;
        QVD_getStationHardwareInfo(t, &hardware, n);
        QVD_defStationConfig(t, &s.settings, n);
        StationInfo settings;
        QVD_getStationConfig(t, &settings, n, d.verbose);
    }
    HardwareInfo& hw = t->hardware;
    if (hw.interfaceKind == QVD_INTERFACE_SERIAL) {
        SerialCommSettings line;
        memset(&line, 0, sizeof line);
        line.size = sizeof line;
        serutilGetCommState(hw.port - 1, &line);
        hw.lineSettings = static_cast<int32_t>(line.speed);
    }
    if (hw.family == QVD_FAMILY_ORVEX || hw.family == QVD_FAMILY_BROADCAST)
        t->stations[0].settings.state = 1;
    return iSerialDevice(t) ? iSerialConfigureDefaults(t) : 1;
}

int found(Detection& d, int portCode) {
    TrackerRecord* t = d.t;
    const HardwareInfo& hw = t->hardware;
    TrackerInfo& info = t->tracker;
    info.libraryVersion = strtof(QVD_getVersion(), nullptr);
    info.interfaceKind = hw.interfaceKind;
    info.port = hw.port;
    info.firmwareVersion = hw.firmwareVersion;
    info.family = hw.family;
    info.model = hw.model;
    if (portCode == DETECT_PORT_KEEP_EMPTY) return 1;
    return readSettings(d);
}

// Detection and the first configuration of a record that the open claimed; the handle or -1.
int openClaimed(void* parent, TrackerRecord* t, int portCode, int infoScreen, int verbose,
                int notServer) {
    QVD_clearDeviceInfo(t);
    QVD_preParse(t, nullptr);
    if (!QVD_openTracker(parent, t, portCode, infoScreen, verbose, notServer)) return -1;
    if (engineTracker(t)) {
        QVD_getTrackerConfig(t, &t->defaultTracker, 0);
        for (int n = 1; n <= t->hardware.maxStations && n <= QVD_MAX_STATIONS; ++n)
            QVD_getStationConfig(t, &t->defaultStations[n - 1], n, 0);
        QVD_configureFromFile(t, nullptr, 1, verbose);
        QVD_saveToFile(t, 1, 0);
    }
    QVD_configureFromFile(t, nullptr, 0, verbose);
    QVD_configureTracker(t, verbose);
    if (t->hardware.model == QVD_MODEL_TESSELON3 && t->stations[0].settings.compass == 0)
        QVD_resetHeading(t, 1);
    return t->handle;
}

}  // namespace

extern "C" {

void QVD_setPrecisionCapabilities(HardwareInfo* hardware) {
    HardwareInfo& hw = *hardware;
    float fw = hw.firmwareVersion;
    hw.family = QVD_FAMILY_PRECISION;
    hw.engineDevice = 0;
    hw.predictionAvailable = 1;
    hw.enhancementAvailable = 1;
    hw.compass = 1;
    hw.capability188 = 0;
    hw.capability228[0] = hw.capability228[1] = hw.capability228[2] = 0;
    hw.selfTestAvailable = fw >= 3.0f ? 1 : 0;
    hw.capability240 = fw >= 4.0f ? 1 : 0;
    for (const PrecisionModel& m : kPrecisionModels) {
        if (m.model != hw.model) continue;
        hw.maxStations = fw < 3.0f ? m.stationsBelow3 : m.stations;
        hw.maxImuNumber = m.maxImu;
        if (m.pseLimit >= 0) hw.pseLimit = m.pseLimit;
        if (m.ultrasonicSystem) hw.ultrasonicSystem = m.ultrasonicSystem;
        if (m.tipOffsets) hw.tipOffsets = 1;
        if (m.analogChannels) hw.analogChannels = m.analogChannels;
        if (m.buttons) hw.buttons = m.buttons;
        if (m.capability168) hw.capability168 = 1;
        if (m.capability244 != 0.0f) hw.capability244 = m.capability244;
    }
    if (hw.model == QVD_MODEL_QV400 && fw >= 3.0f) hw.capability196 = 1;
    if (hw.model == QVD_MODEL_QV700) {
        if (fw >= 3.0f) hw.ultTimeoutAvailable = 1;
        if (fw >= 4.0f) hw.capability204 = 1;
    }
}

void QVD_startLibrary(void) {
    // Once per process, however many threads make their first call at the same time: the
    // first one starts the library, the others wait until it has.
    enum { kNotStarted, kStarting, kStarted };
    if (gLibraryStart.load() == kStarted) return;
    int expected = kNotStarted;
    if (!gLibraryStart.compare_exchange_strong(expected, kStarting)) {
        while (gLibraryStart.load() != kStarted) {
            // the time base is being started: nothing to sleep with yet
        }
        return;
    }
    if (!trackerProcess.handshakeCleared) {
        QVD_State.unlocked = QVD_State.diagnosticsUnlocked = QVD_State.lockedOut = 0;
        trackerProcess.handshakeCleared = 1;
    }
    if (!trackerProcess.timeBaseStarted) {
        iInitTime(3);
        trackerProcess.timeBaseStarted = 1;
    }
    initTrackerTable();
    gLibraryStart.store(kStarted);
}

int QVD_openTracker(void*, TrackerRecord* t, int portCode, int, int verbose, int notServer) {
    t->rateWindowStart = iGetTime();
    t->keepLog = 0;
    t->selfTestText = trackerProcess.selfTestText;
    itComLogClear(t);
    t->continuousMode = 1;
    memset(t->stations, 0, sizeof t->stations);
    QVD_resetServiceState(t);
    t->open = 1;
    t->busy = 0;

    printBanner(trackerUseCount());

    Detection d{t, portCode, t->baudRate ? static_cast<int>(t->baudRate) : kDefaultSpeed, verbose,
                notServer};
    if (portCode == DETECT_PORT_ANY && trackerProcess.engineDevicesOnly)
        d.code = DETECT_PORT_SENSOR_BUS;
    else if (portCode == DETECT_PORT_EVERYTHING)
        d.code = 0;

    Probe p = Probe::NotFound;
    if (recordedFileCount() > 0) {
        // Recorded data files are the only kind tried when there are any.
        logFormat("Looking for data files");
        if (!ItrackxOpenDevice(t, d.code, notServer, 1, 0, nullptr)) p = Probe::Failed;
        else {
            QVD_printf(nullptr, "\n\n%s device detected\n", QVD_SystemName(t->hardware.model));
            p = Probe::Found;
        }
    } else {
        if (d.code == 0 && !t->ignoreUsb && HID_OpenDevice(t)) {
            QVD_printf(nullptr, "\n%s detected on USB port\n", t->hardware.modelText);
            p = Probe::Found;
        }
        if (p == Probe::NotFound) p = searchSerialPorts(d);
        if (p == Probe::NotFound) p = searchSensorBus(d);
        if (p == Probe::NotFound) p = searchBroadcasts(d);
        if (p == Probe::NotFound) {
            QVD_printf(nullptr, "\nQuovant tracker not present\n");
            logFormat("Finished (%.2f)", iGetTime());
        }
    }
    if (p == Probe::Found && found(d, portCode)) return 1;
    if (p == Probe::Found)
        QVD_closeTracker(t);   // found, but its settings could not be read: release it again
    else
        QVD_clearDeviceInfo(t);
    t->open = 0;
    return 0;
}

int QVD_OpenTracker(void* parent, int portCode, int infoScreen, int verbose) {
    QVD_startLibrary();
    (void)getenv("QV_NOSMEM");   // the tracker server is not used in this build
    int notServer = QVD_callerIsServier() ? 0 : 1;
    if (shmConnectionId && notServer) return -1;
    // A record is claimed by its mark: another thread's open passes it by, a data call on its
    // handle finds it busy, and nothing reads it while it is being filled.
    TrackerRecord* t = nullptr;
    int use = TRACKER_USE_BUSY;
    for (TrackerRecord& r : trackerTable) {
        use = trackerUseTake(r.handle);
        if (use == TRACKER_USE_BUSY) continue;
        if (r.hardware.family == QVD_FAMILY_NONE && !r.open) {
            t = &r;
            break;
        }
        trackerUseDrop(r.handle, use);
    }
    if (!t) return -1;
    trackerUseClaimed(t->handle);

    haltRaise();
    int handle = openClaimed(parent, t, portCode, infoScreen, verbose, notServer);
    haltLower();
    trackerUseDrop(t->handle, use);
    return handle;
}

int QVD_OpenAllTrackers(void* parent, int32_t* handles, int infoScreen, int verbose) {
    if (!handles) return 0;
    int count = 0;
    for (int i = 0; i < QVD_MAX_TRACKERS; ++i) {
        handles[i] = QVD_OpenTracker(parent, DETECT_PORT_ANY, infoScreen, verbose);
        if (handles[i] == -1) break;
        ++count;
    }
    return count;
}

}  // extern "C"
