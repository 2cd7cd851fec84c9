// Library time that moves on by a fixed step at every reading, and delays that only move it: a
// device's time-outs pass without real waiting while the line itself stays real. Installed
// through the time base's hooks for the life of the object; the hooks it found come back after.
#pragma once
#include "base/timebase.h"

namespace qvtest {

class SteppingClock {
public:
    explicit SteppingClock(double step = 0.0005) : saved_(timeSourceHooks) {
        now_ = iGetTime();
        step_ = step;
        timeSourceHooks.currentTime = read;
        timeSourceHooks.rawTime = read;
        timeSourceHooks.delay = wait;
    }
    ~SteppingClock() { timeSourceHooks = saved_; }
    SteppingClock(const SteppingClock&) = delete;
    SteppingClock& operator=(const SteppingClock&) = delete;

private:
    static double read() { return now_ += step_; }
    static void wait(double seconds) {
        if (seconds > 0) now_ += seconds;
    }
    static inline double now_ = 0.0;
    static inline double step_ = 0.0005;
    TimeSourceHooks saved_;
};

}  // namespace qvtest
