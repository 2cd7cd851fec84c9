// Devices that stream sample replies without being asked, and the host's ways of stopping them.
#include "sim/sensor_bus.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace qvsim {

namespace {

constexpr int kEchoSample = 6;           // the echo command nibble of a pushed sample
constexpr int kDividerAddress = 11;
constexpr int kStopSpeed = 230400;       // a divider write stops a stream only at this speed
constexpr double kStopPulse = 0.02;      // an RTS pulse this long ends a synchronous stream

double clockNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void end(BusStream& s, int by) {
    s.active = false;
    s.stoppedBy = by;
    s.next = 0.0;
}

}  // namespace

std::vector<uint8_t> SensorBus::sampleReply(const BusDevice& d, int dataLength) {
    std::vector<uint8_t> data(static_cast<size_t>(dataLength > 0 ? dataLength : 0));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
    return replyBytes(d, (d.address & 0x0F) << 4 | kEchoSample, false, data);
}

bool SensorBus::startStream(int port, int address, BusStream::Mode mode, double period, int ignore) {
    auto hold = lock();
    BusDevice* d = device(port, address);
    if (!d) return false;
    BusStream& s = d->stream;
    s.active = true;
    s.mode = mode;
    s.period = period > 0.0005 ? period : 0.0005;
    s.ignore = ignore;
    s.stoppedBy = 0;
    s.next = mode == BusStream::Async ? clockNow() + s.period : 0.0;
    s.triggerRaised = -1.0;
    return true;
}

bool SensorBus::stopStream(int port, int address) {
    auto hold = lock();
    BusDevice* d = device(port, address);
    if (!d) return false;
    end(d->stream, 0);
    return true;
}

void SensorBus::streamReplies(Line& l, double t) {
    if (l.fd < 0) return;
    for (BusDevice& d : l.devices) {
        BusStream& s = d.stream;
        if (!s.active || s.next <= 0.0 || t < s.next) continue;
        const std::vector<uint8_t> bytes = s.reply.empty() ? sampleReply(d, 12) : s.reply;
        // A host that does not read loses what its buffer cannot take, as on a real line.
        ssize_t n = write(l.fd, bytes.data(), bytes.size());
        (void)n;
        ++s.sent;
        if (s.mode == BusStream::Sync) {
            s.next = 0.0;   // until the next trigger
            continue;
        }
        s.next += s.period;
        if (s.next < t) s.next = t + s.period;   // the worker fell behind: no burst
    }
}

void SensorBus::streamFrame(BusDevice& d, int command, const uint8_t* payload, int n, int speed) {
    BusStream& s = d.stream;
    if (!s.active) return;
    int stop = 0;
    if (command == 0) stop = BusStream::Nop;
    else if (command == 2 && n >= 1 && payload[0] == kDividerAddress && speed == kStopSpeed)
        stop = BusStream::Divider;
    if (stop && !(s.ignore & stop)) end(s, stop);
}

void SensorBus::streamLine(Line& l, int bits, double t) {
    const bool raised = (bits & TIOCM_RTS) != 0;
    for (BusDevice& d : l.devices) {
        BusStream& s = d.stream;
        if (!s.active || s.mode != BusStream::Sync) continue;
        if (raised) {
            if (s.triggerRaised < 0) {
                s.triggerRaised = t;
                s.next = t + s.period;   // its slot after the trigger
            }
            continue;
        }
        if (s.triggerRaised < 0) continue;
        const double width = t - s.triggerRaised;
        s.triggerRaised = -1.0;
        if (width >= kStopPulse && !(s.ignore & BusStream::Pulse)) end(s, BusStream::Pulse);
    }
}

}  // namespace qvsim
