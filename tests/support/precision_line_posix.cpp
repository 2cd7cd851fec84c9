/*
 * Joins the first record of the tracker table to an emulator and frames its input for tests. open
 * starts the time base, resets the record, fills it from the profile and then connects, setting
 * ready_ only when every assertion held. After that the pump methods do the framing on the
 * caller's thread.
 */
#include "support/precision_line.h"

#include "support/portmap_file.h"

#include "api/precision/record_framing.h"
#include "base/serial.h"
#include "base/text.h"
#include "base/timebase.h"
#include "driver/socket.h"
#include "support/pty.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <string.h>

namespace qvtest {

PrecisionLine::PrecisionLine(LineKind kind, const qvsim::TrackerProfile& profile)
    : emulator_(profile), kind_(kind) {
    // The ASSERT macros return from the function they stand in and need it to be void, so this
    // work cannot sit in the constructor.
    open(profile);
}

void PrecisionLine::open(const qvsim::TrackerProfile& profile) {
    const LineKind kind = kind_;
    iInitTime(3);
    initTrackerTable();
    record_ = &trackerTable[0];
    TrackerRecord& t = *record_;
    // as detection leaves a record: cleared whole but for its handle
    QVD_clearDeviceInfo(&t);
    // Carried over the memset, which would otherwise zero it.
    const int32_t handle = t.handle;
    memset(&t, 0, sizeof t);
    t.handle = handle;
    QVD_clearDeviceInfo(&t);
    t.open = 1;
    t.hardware.family = QVD_FAMILY_PRECISION;
    t.hardware.model = profile.modelCode;
    t.hardware.maxStations = profile.stationCount;
    t.hardware.maxImuNumber = 4;
    t.hardware.firmwareVersion = profile.firmwareVersion;
    t.binaryMode = profile.binary;
    t.centimetreUnits = profile.centimetres;
    t.continuousMode = profile.continuous;
    t.microsecondStamps = profile.microsecondStamps;
    for (int s = 0; s < QVD_MAX_STATIONS; ++s) {
        int32_t* list = t.stations[s].outputList;
        // Fills the list with -1 first, so codes 2 and 4 give 2, 4, -1 and so on; codes beyond the
        // list's size are dropped.
        for (int i = 0; i < STATION_OUTPUT_LIST_SIZE; ++i) list[i] = -1;
        const auto& codes = profile.stations[static_cast<size_t>(s)].outputList;
        for (size_t i = 0; i < codes.size() && i < STATION_OUTPUT_LIST_SIZE; ++i)
            list[i] = codes[i];
        t.stations[s].settings.stationId = s + 1;
        t.stations[s].settings.angleFormat = 1;
    }

    if (kind == LineKind::Pty) {
        std::string slave = emulator_.openPty();
        ASSERT_FALSE(slave.empty());
        // Must come before the port is opened, as the map ties port 1 to the pseudo-terminal.
        // serutilOpenPort counts from 0, the map and the record from 1.
        writePortMap("port1 = " + slave + "\n");
        ASSERT_EQ(serutilOpenPort(0, 115200, 1), 1) << serutilGetLastErrorMsg();
        t.hardware.interfaceKind = QVD_INTERFACE_SERIAL;
        t.hardware.port = 1;
    } else {
        int port = emulator_.listenTcp(0);
        ASSERT_NE(port, 0);
        int h = ws32utilCreate();
        ASSERT_EQ(ws32utilClientConnect(h, 1, "127.0.0.1", port), 1) << ws32utilGetLastErrorMsg();
        t.hardware.interfaceKind = QVD_INTERFACE_TCP_CLIENT;
        t.tcpSocket = h;
        t.tcpConnected = 1;
        t.tcpPort = port;
        textCopy(t.tcpHost, "127.0.0.1");
        // the emulator takes the connection in its own time
        double end = monotonicSeconds() + 2.0;
        while (!emulator_.connected() && monotonicSeconds() < end) iDelay(0.001);
        ASSERT_TRUE(emulator_.connected());
    }
    ready_ = true;
}

PrecisionLine::~PrecisionLine() {
    // The emulator stops first, while the line is still open.
    emulator_.stop();
    if (kind_ == LineKind::Pty) {
        serutilClosePort(0);
    } else if (record_ && record_->tcpSocket) {
        ws32utilCloseHandle(record_->tcpSocket);
    }
    if (record_) QVD_clearDeviceInfo(record_);
}

bool PrecisionLine::pumpUntil(const std::function<bool()>& done, double seconds) {
    double end = monotonicSeconds() + seconds;
    for (;;) {
        // Framing comes before the test of done and the deadline after it, so input is handled at
        // least once even with zero seconds, and a success on the last pass still counts.
        itComFrameInput(record_);
        if (done()) return true;
        if (monotonicSeconds() > end) return false;
        iDelay(0.0005);
    }
}

void PrecisionLine::pumpFor(double seconds) {
    // The condition never holds, so the full time is used and the result means nothing.
    pumpUntil([] { return false; }, seconds);
}

}  // namespace qvtest
