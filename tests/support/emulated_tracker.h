// The emulated precision-series tracker of the tests: the emulator of sim/ on a pseudo-terminal
// or a loopback TCP port of its own, with the whole command set of a model and firmware or with
// the built-in commands alone. The library reaches it through detection (open(), or a port map
// of the test's own naming mapEntry()), or attach() joins it to record 1 of the tracker table
// as detection leaves a precision-series tracker, with detection's own capabilities.
#pragma once
#include "api/tracker_table.h"
#include "sim/precision_commands.h"
#include "sim/precision_tracker.h"
#include "support/portmap_file.h"
#include "support/qvtest.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

enum class LineKind { Pty, Tcp };

// Changes the emulator's profiles before its line opens, or under its lock.
using ProfileTweak = std::function<void(qvsim::TrackerProfile&, qvsim::CommandProfile&)>;
// A tweak that sets the emulator's record rate per station.
ProfileTweak recordRate(double perSecond);

// How attach() sets the record's continuous mode: as the emulator streams, or continuous
// whatever it does (the library's own state while it configures a tracker it stopped).
enum class RecordMode { AsStreamed, Continuous };

class EmulatedTracker {
public:
    // A tracker of this firmware and model with its whole command set.
    explicit EmulatedTracker(float firmware = 4.3f, int model = 3, const ProfileTweak& tweak = {},
                             LineKind line = LineKind::Pty);
    // A tracker that streams as the profile says and answers the built-in commands alone.
    explicit EmulatedTracker(const qvsim::TrackerProfile& profile, LineKind line = LineKind::Pty);
    ~EmulatedTracker();
    EmulatedTracker(const EmulatedTracker&) = delete;
    EmulatedTracker& operator=(const EmulatedTracker&) = delete;

    qvsim::PrecisionTracker& emulator() { return emulator_; }
    qvsim::TrackerProfile& line() { return emulator_.profile(); }
    // The command set's profile; only for a tracker made with one.
    qvsim::CommandProfile& commands() { return commands_->profile(); }
    std::unique_lock<std::recursive_mutex> lock() { return emulator_.lock(); }
    // Runs f on the profiles under the emulator's lock.
    void tweak(const ProfileTweak& f);
    template <typename T>
    T read(const std::function<T(qvsim::TrackerProfile&, qvsim::CommandProfile&)>& f) {
        auto guard = emulator_.lock();
        return f(emulator_.profile(), commands_->profile());
    }
    void silence();                       // replies are dropped from now on
    void unplug() { emulator_.stop(); }   // the far side of the line goes away

    // The port-map device text that names this tracker.
    std::string mapEntry() const;
    // Names the tracker as this port in the port map and opens it through detection; what
    // detection sent is forgotten. The handle, or -1.
    int open(int port = 1);
    int handle() const { return handle_; }
    // The record of open() or attach().
    TrackerRecord* record() { return record_; }
    StationRecord& station(int n) { return record_->stations[n - 1]; }

    // Record 1 as detection leaves it, on port 1 or the TCP connection; false when the line
    // could not be opened.
    bool attach(RecordMode mode = RecordMode::AsStreamed);
    // Frames the attached record's line until done() holds or seconds pass; true when it held.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 2.0);
    void pumpFor(double seconds);

    // The commands the emulator received: all so far; all once the line has been quiet for a
    // moment (commands without a reply may still be on their way); the same once at least
    // count arrived; and the quiet log, which is then forgotten.
    std::vector<std::string> received() { return emulator_.commands(); }
    bool receivedCommand(const std::string& command);
    std::vector<std::string> settled();
    std::vector<std::string> settledAtLeast(size_t count);
    std::vector<std::string> sent();
    void clearCommands() { emulator_.clearCommands(); }

private:
    void openLine(LineKind line);

    qvsim::PrecisionTracker emulator_;
    std::unique_ptr<qvsim::PrecisionCommands> commands_;
    LineKind line_ = LineKind::Pty;
    std::string path_;
    int tcpPort_ = 0;
    int handle_ = -1;
    TrackerRecord* record_ = nullptr;
    bool attached_ = false;
};

// Calls the predicate until it holds or seconds pass.
template <typename Predicate>
bool eventually(Predicate predicate, double seconds = 3.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return predicate();
}

}  // namespace qvtest
