// Emulated precision-series trackers for the open, service and close tests: each plays on a
// pseudo-terminal of its own (or on a loopback TCP port) with the whole command set, and the
// port map in the test's folder points the library's port numbers at them.
#pragma once
#include "sim/precision_commands.h"
#include "sim/precision_tracker.h"
#include "support/portmap_file.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

class EmulatedTracker {
public:
    explicit EmulatedTracker(float firmware = 4.3f, int model = 3, bool tcp = false) {
        qvsim::CommandProfile commands;
        qvsim::precisionProfile(firmware, model, &emulator_.profile(), &commands);
        emulator_.profile().recordRate = 60.0;
        commands_ = std::make_unique<qvsim::PrecisionCommands>(emulator_, commands);
        if (tcp) {
            tcpPort_ = emulator_.listenTcp(0);
            EXPECT_NE(tcpPort_, 0);
        } else {
            path_ = emulator_.openPty();
            EXPECT_FALSE(path_.empty());
        }
    }
    qvsim::PrecisionTracker& emulator() { return emulator_; }
    qvsim::CommandProfile& commands() { return commands_->profile(); }
    // The port-map device text that names this tracker.
    std::string mapEntry() const {
        return tcpPort_ ? "127.0.0.1:" + std::to_string(tcpPort_) : path_;
    }
    std::vector<std::string> received() { return emulator_.commands(); }
    bool receivedCommand(const std::string& command) {
        for (const std::string& c : emulator_.commands())
            if (c == command) return true;
        return false;
    }

private:
    qvsim::PrecisionTracker emulator_;
    std::unique_ptr<qvsim::PrecisionCommands> commands_;
    std::string path_;
    int tcpPort_ = 0;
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
