// A precision-series tracker record of the library's table (handle 1) joined to the emulator
// of sim/ over a pseudo-terminal (through a port map in the test's folder) or over loopback
// TCP, set up as detection leaves it: family, model, interface, port, modes and output lists
// taken from the emulator's profile. The time base runs.
#pragma once
#include "api/tracker_table.h"
#include "sim/precision_tracker.h"

#include <functional>

namespace qvtest {

enum class LineKind { Pty, Tcp };

class PrecisionLine {
public:
    explicit PrecisionLine(LineKind kind, const qvsim::TrackerProfile& profile = {});
    ~PrecisionLine();
    PrecisionLine(const PrecisionLine&) = delete;
    PrecisionLine& operator=(const PrecisionLine&) = delete;

    TrackerRecord* record() { return record_; }
    int handle() const { return 1; }
    qvsim::PrecisionTracker& emulator() { return emulator_; }
    bool ready() const { return ready_; }

    // Frames the line until done() holds or seconds pass; true when it held.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 2.0);
    // Frames the line for the given time.
    void pumpFor(double seconds);

private:
    void open(const qvsim::TrackerProfile& profile);

    qvsim::PrecisionTracker emulator_;
    TrackerRecord* record_ = nullptr;
    LineKind kind_;
    bool ready_ = false;
};

}  // namespace qvtest
