/*
 * Runs the precision-series emulator on a line of its own and joins the library to it in one of
 * two ways. open() goes through a port map and the library's detection, while attach() writes
 * record 1 of the tracker table by hand from the emulator's profile and opens the line itself. The
 * emulator works on its own thread, so profiles are touched under its lock once the line is open,
 * and the command log is read by waiting for it to stand still. Attached trackers are pumped by
 * the test through pumpUntil().
 */
#include "support/emulated_tracker.h"

#include "api/detect.h"
#include "api/precision/record_framing.h"
#include "base/serial.h"
#include "base/text.h"
#include "base/timebase.h"
#include "driver/socket.h"
#include "qvtrak.h"
#include "support/portmap_file.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string.h>

namespace qvtest {

ProfileTweak recordRate(double perSecond) {
    return [perSecond](qvsim::TrackerProfile& p, qvsim::CommandProfile&) { p.recordRate = perSecond; };
}

EmulatedTracker::EmulatedTracker(float firmware, int model, const ProfileTweak& tweak,
                                 LineKind line) {
    qvsim::CommandProfile commands;
    qvsim::precisionProfile(firmware, model, &emulator_.profile(), &commands);
    commands_ = std::make_unique<qvsim::PrecisionCommands>(emulator_, commands);
    // The tweak needs no lock here because the line is not open yet, so it has to stay ahead of
    // openLine().
    if (tweak) tweak(emulator_.profile(), commands_->profile());
    openLine(line);
}

// No command set is made here, so commands_ stays null and commands(), tweak() and read() must not
// be used on such a tracker; line() and silence() still work.
EmulatedTracker::EmulatedTracker(const qvsim::TrackerProfile& profile, LineKind line)
    : emulator_(profile) {
    openLine(line);
}

void EmulatedTracker::openLine(LineKind line) {
    line_ = line;
    if (line == LineKind::Tcp) {
        tcpPort_ = emulator_.listenTcp(0);
        EXPECT_NE(tcpPort_, 0);
    } else {
        path_ = emulator_.openPty();
        EXPECT_FALSE(path_.empty());
    }
}

EmulatedTracker::~EmulatedTracker() {
    emulator_.stop();
    // Only what attach() opened is closed here; a tracker reached through open() just loses its
    // emulator.
    if (!attached_) return;
    if (line_ == LineKind::Pty) {
        serutilClosePort(0);
    } else if (record_->tcpSocket) {
        ws32utilRelease(record_->tcpSocket);
        record_->tcpSocket = 0;
        record_->tcpConnected = 0;
    }
    QVD_clearDeviceInfo(record_);
}

void EmulatedTracker::tweak(const ProfileTweak& f) {
    auto guard = emulator_.lock();
    f(emulator_.profile(), commands_->profile());
}

void EmulatedTracker::silence() {
    auto guard = emulator_.lock();
    emulator_.profile().silent = true;
}

std::string EmulatedTracker::mapEntry() const {
    return tcpPort_ ? "127.0.0.1:" + std::to_string(tcpPort_) : path_;
}

int EmulatedTracker::open(int port) {
    writePortMap({{port, mapEntry()}});
    handle_ = QVD_OpenTracker(nullptr, port, 0, 0);
    // Handles count from 1, so handle 1 is trackerTable[0]. A failed open leaves record_ as it
    // was, null on a fresh tracker.
    if (handle_ >= 1) record_ = &trackerTable[handle_ - 1];
    sent();
    return handle_;
}

bool EmulatedTracker::attach(RecordMode mode) {
    iInitTime(3);
    initTrackerTable();
    record_ = &trackerTable[0];
    handle_ = 1;
    TrackerRecord& t = *record_;
    QVD_clearDeviceInfo(&t);
    // The handle is carried over the wipe. The record is cleared again after the memset so that
    // whatever QVD_clearDeviceInfo writes is not zeroed away.
    const int32_t handle = t.handle;
    memset(&t, 0, sizeof t);
    t.handle = handle;
    QVD_clearDeviceInfo(&t);

    qvsim::TrackerProfile profile;
    {
        auto guard = emulator_.lock();
        // Copied under the lock so that the record can be filled at leisure while the emulator
        // streams.
        profile = emulator_.profile();
    }
    HardwareInfo& hw = t.hardware;
    hw.model = profile.modelCode;
    hw.firmwareVersion = profile.firmwareVersion;
    // Works from the hardware record alone, so model and firmware version must be in it
    // beforehand.
    QVD_setPrecisionCapabilities(&hw);
    hw.port = 1;
    hw.interfaceKind = line_ == LineKind::Tcp ? QVD_INTERFACE_TCP_CLIENT : QVD_INTERFACE_SERIAL;
    t.open = 1;
    t.selfTestText = trackerProcess.selfTestText;
    t.binaryMode = profile.binary;
    t.centimetreUnits = profile.centimetres;
    t.microsecondStamps = profile.microsecondStamps;
    t.continuousMode = mode == RecordMode::Continuous || profile.continuous ? 1 : 0;
    for (int n = 1; n <= QVD_MAX_STATIONS; ++n) {
        StationRecord& s = t.stations[n - 1];
        QVD_hwInfoStationDefaults(&t, &s.hardware, n);
        QVD_defStationConfig(&t, &s.settings, n);
        // the lists the tracker streams, as detection learns them
        std::fill(std::begin(s.outputList), std::end(s.outputList), -1);
        const std::vector<int>& list = profile.stations[static_cast<size_t>(n - 1)].outputList;
        // Unused entries stay -1, and the copy is cut at the array's size: a list of 2, 4 is
        // stored as 2, 4, -1, -1 and so on.
        std::copy_n(list.begin(), std::min<size_t>(list.size(), STATION_OUTPUT_LIST_SIZE),
                    s.outputList);
    }

    if (line_ == LineKind::Pty) {
        writePortMap({{1, path_}});
        // Index 0 is the port the map calls 1.
        if (serutilOpenPort(0, 115200, 1) != 1) {
            ADD_FAILURE() << serutilGetLastErrorMsg();
            return false;
        }
    } else {
        int h = ws32utilCreate();
        if (ws32utilClientConnect(h, 1, "127.0.0.1", tcpPort_) != 1) {
            ADD_FAILURE() << ws32utilGetLastErrorMsg();
            return false;
        }
        t.tcpSocket = h;
        t.tcpConnected = 1;
        t.tcpPort = tcpPort_;
        textCopy(t.tcpHost, "127.0.0.1");
        // the emulator takes the connection in its own time
        if (!eventually([&] { return emulator_.connected(); }, 2.0)) {
            ADD_FAILURE() << "the emulator took no connection";
            return false;
        }
    }
    // Set last, so that the destructor closes and clears only a line that came up fully.
    attached_ = true;
    return true;
}

bool EmulatedTracker::pumpUntil(const std::function<bool()>& done, double seconds) {
    double end = monotonicSeconds() + seconds;
    for (;;) {
        // Input is framed and the condition tested before the deadline is, so even zero seconds
        // gives one full pass, and data arriving on the last pass still counts.
        itComFrameInput(record_);
        if (done()) return true;
        if (monotonicSeconds() > end) return false;
        iDelay(0.0005);
    }
}

void EmulatedTracker::pumpFor(double seconds) {
    pumpUntil([] { return false; }, seconds);
}

bool EmulatedTracker::receivedCommand(const std::string& command) {
    const std::vector<std::string> log = emulator_.commands();
    return std::find(log.begin(), log.end(), command) != log.end();
}

std::vector<std::string> EmulatedTracker::settled() {
    // The emulator reads the line on a thread of its own: wait until its log has stood still
    // for a while, longer while it is empty.
    std::vector<std::string> last = emulator_.commands();
    // Polls every 10 ms and stops after 4 unchanged polls, or 10 while the log is empty: a last
    // command seen at the third poll ends the wait at the seventh. A log that keeps growing is cut
    // off after 200 polls, about 2 s.
    for (int quiet = 0, waited = 0; waited < 200; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> now = emulator_.commands();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
        if (quiet >= (last.empty() ? 10 : 4)) break;
    }
    return last;
}

std::vector<std::string> EmulatedTracker::settledAtLeast(size_t count) {
    std::vector<std::string> log = settled();
    // Gives up after 100 more rounds and returns the short log, so the caller still has to check
    // its size.
    for (int i = 0; i < 100 && log.size() < count; ++i) log = settled();
    return log;
}

std::vector<std::string> EmulatedTracker::sent() {
    std::vector<std::string> log = settled();
    emulator_.clearCommands();
    return log;
}

}  // namespace qvtest
