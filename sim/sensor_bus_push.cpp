// Streaming devices of the sensor-bus emulator: IMUs and mini trackers send sample replies
// (echo command 6, or 13 for mini trackers), navigation chips and fourth-generation IMUs their
// packets (echo command 5), transmitters their status (echo command 12), either at their own
// period or in cycles after each rising edge of the trigger line.
#include "sim/sensor_bus.h"

#include <sys/ioctl.h>
#include <time.h>

namespace qvsim {

namespace {

double monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool takeFault(int& counter) {
    if (counter == 0) return false;
    if (counter > 0) --counter;
    return true;
}

void put16(std::vector<uint8_t>& data, unsigned value) {
    data.push_back(static_cast<uint8_t>(value & 0xFF));
    data.push_back(static_cast<uint8_t>(value >> 8 & 0xFF));
}

// A navigation packet: a lead byte, the status word (sequence byte; type-4 kinds name the
// magnetometer component 1-3 in bits 8-9), the sub-sample offset, then the words of the kind.
std::vector<uint8_t> navPacket(const BusDevice& d, int counter) {
    const int packetType = d.memory[16];
    const uint32_t config = static_cast<uint32_t>(d.memory[32] | d.memory[33] << 8 | d.memory[34] << 16 |
                                                  static_cast<uint32_t>(d.memory[35]) << 24);
    int words = 8;                      // type 3: status, offset, two triads
    bool components = false;
    if (packetType == 4 || (packetType == 100 && config != 0x70000183u)) {
        components = true;
        words = packetType == 100 && config == 31 ? 9 : 11;
    } else if (packetType == 100) {
        words = 13;
    }
    std::vector<uint8_t> data{0x5A};
    const unsigned component = components ? static_cast<unsigned>(counter % 3 + 1) : 0;
    put16(data, component << 8 | static_cast<unsigned>(counter & 0xFF));
    put16(data, 100);                   // microseconds into the period
    for (int w = 3; w <= words; ++w) put16(data, static_cast<unsigned>(w * 100 + (counter & 0x0F)));
    if (packetType == 100 && config == 543) {   // joystick buttons and two axes, one spare byte
        data.push_back(static_cast<uint8_t>(counter & 1));
        data.push_back(100);
        data.push_back(200);
        data.push_back(0);
    }
    return data;
}

}  // namespace

int SensorBus::startPush(BusDevice& d, int) {
    BusPush& s = d.push;
    if (s.mode != 2 && s.mode != 3) return 0;
    if (!s.quiet) {
        s.running = true;
        s.cycleLeft = 0;
        const bool nav = d.type == 22 || d.type == 23;
        if (nav && d.memory[15] > 0) s.period = d.memory[15] / 1000.0;
        s.next = monotonic() + s.period;
    }
    // Navigation devices start without a reply: their samples carry the start's echo.
    return d.type == 22 || d.type == 23 ? 2 : 1;
}

// A no-operation frame or a read period of 0 (memory 5) ends the device's streaming.
void SensorBus::pushFrame(BusDevice& d, int command, const uint8_t* payload, int payloadLength) {
    if (command == 0 || (command == 2 && payloadLength >= 2 && payload[0] == 5 && payload[1] == 0))
        d.push.running = false;
}

void SensorBus::triggerPushes(int port, int bits, double now) {
    auto hold = lock();
    Line* l = line(port);
    const bool rts = (bits & TIOCM_RTS) != 0;
    for (BusDevice& d : l->devices) {
        BusPush& s = d.push;
        if (s.running && s.mode == 3 && rts && !s.rts) {
            s.cycleLeft = s.samplesPerCycle;
            s.next = now + s.slot;
        }
        s.rts = rts;
    }
}

void SensorBus::emitPushes(double now) {
    for (Line& l : lines_) {
        for (BusDevice& d : l.devices) {
            BusPush& s = d.push;
            while (s.running && s.next <= now && (s.mode == 2 || s.cycleLeft > 0)) {
                const double due = s.next;
                s.next += s.period;
                if (s.mode == 3) --s.cycleLeft;
                const int counter = s.counter++;
                if (d.faults.stall || takeFault(s.dropped)) continue;
                int echo = d.address << 4;
                std::vector<uint8_t> data;
                if (d.type == 22 || d.type == 23) {
                    echo |= 5;
                    data = navPacket(d, counter);
                } else if (d.type == 16) {
                    echo |= 12;
                    for (int i = 0; i < 8; ++i) data.push_back(static_cast<uint8_t>(counter + i));
                } else {
                    echo |= d.type == 12 ? 13 : 6;
                    put16(data, static_cast<unsigned>(counter));
                    for (int i = 2; i < s.dataLength; ++i) data.push_back(static_cast<uint8_t>(i));
                    data.resize(static_cast<size_t>(s.dataLength));
                }
                std::vector<uint8_t> reply = replyBytes(d, echo, false, data);
                const double at = due + (takeFault(s.late) ? s.lateBy : 0.0);
                // A duplicate follows its twin in the same write, as a device sends it back to back.
                if (takeFault(s.duplicated)) {
                    const std::vector<uint8_t> twin = reply;
                    reply.insert(reply.end(), twin.begin(), twin.end());
                }
                pending_.push_back({at, l.port, reply});
            }
        }
    }
}

}  // namespace qvsim
