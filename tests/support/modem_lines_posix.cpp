/*
 * Stands in for the modem-line calls by pointing two entries of serialSystemCalls at functions
 * that forward to the active ModemLines object. A write stores RTS and DTR per descriptor, logs
 * the change and calls the listener; a read merges those bits with the inputs that all descriptors
 * share. One mutex guards this state.
 */
#include "support/modem_lines.h"

#include "base/serial_posix.h"
#include "support/pty.h"

#include <errno.h>
#include <sys/ioctl.h>

namespace qvtest {

namespace {
ModemLines* gActive;
constexpr int kOutputBits = TIOCM_RTS | TIOCM_DTR;
constexpr int kInputBits = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG;
}  // namespace

// Static functions carry no object, so they find it through gActive; as a friend, the struct can
// reach the private get and set.
struct ModemLinesAccess {
    static int get(int descriptor, int* bits) {
        return gActive ? gActive->get(descriptor, bits) : (errno = ENOTTY, -1);
    }
    static int set(int descriptor, const int* bits) {
        return gActive ? gActive->set(descriptor, bits) : (errno = ENOTTY, -1);
    }
};

ModemLines::ModemLines() {
    // Set before the entries are replaced, so a call through them finds the object; the destructor
    // restores the entries before clearing it.
    gActive = this;
    serialSystemCalls.getModemBits = ModemLinesAccess::get;
    serialSystemCalls.setModemBits = ModemLinesAccess::set;
}

ModemLines::~ModemLines() {
    serialSystemCalls.getModemBits = serialPosixCalls.getModemBits;
    serialSystemCalls.setModemBits = serialPosixCalls.setModemBits;
    gActive = nullptr;
}

void ModemLines::setInputs(int bits) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Other bits are dropped, so a test cannot fake RTS or DTR here.
    inputs_ = bits & kInputBits;
}

int ModemLines::outputs(int descriptor) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto& entry : outputs_)
        if (entry.first == descriptor) return entry.second;
    return 0;
}

std::vector<ModemLines::Change> ModemLines::changes() {
    std::lock_guard<std::mutex> hold(mutex_);
    return changes_;
}

void ModemLines::clearChanges() {
    std::lock_guard<std::mutex> hold(mutex_);
    changes_.clear();
}

void ModemLines::failReads(bool fail) {
    std::lock_guard<std::mutex> hold(mutex_);
    failReads_ = fail;
}

void ModemLines::failWrites(bool fail) {
    std::lock_guard<std::mutex> hold(mutex_);
    failWrites_ = fail;
}

void ModemLines::setListener(Listener listener) {
    std::lock_guard<std::mutex> hold(mutex_);
    listener_ = std::move(listener);
}

int ModemLines::get(int descriptor, int* bits) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (failReads_) return errno = EIO, -1;
    int out = 0;
    for (auto& entry : outputs_)
        if (entry.first == descriptor) out = entry.second;
    *bits = out | inputs_;
    return 0;
}

int ModemLines::set(int descriptor, const int* bits) {
    Listener listener;
    // The value replaces the old state whole: writing TIOCM_RTS alone also turns DTR off.
    int now = *bits & kOutputBits;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (failWrites_) return errno = EIO, -1;
        bool known = false;
        for (auto& entry : outputs_) {
            if (entry.first != descriptor) continue;
            entry.second = now;
            known = true;
        }
        if (!known) outputs_.emplace_back(descriptor, now);
        changes_.push_back({monotonicSeconds(), descriptor, now});
        // Copied under the lock but called after its release, so the listener may call setInputs
        // or outputs; they take the same mutex and would deadlock otherwise.
        listener = listener_;
    }
    if (listener) listener(descriptor, now);
    return 0;
}

}  // namespace qvtest
