// Class commands of the station devices, and the dispatch of every family's class commands:
// - receivers (types 2 and 4) log their start (command 15: window start, length, channel, on
//   the bus form a sequence number and extra bytes) and answer the read (command 6) with their
//   reply bytes, one of them the last start's sequence number when asked;
// - cameras (type 18, their operations in sensor_bus_memory.cpp) keep their build number at
//   memory 6 and imager type at 7;
// - PSEC devices (type 19) take their 4-byte state by command 15, logged, and answer it unless
//   their control register (memory 4) has bit 0x02 (acknowledgements off);
// - navigation chips (types 22 and 23) keep their registers 14-19 and 32-35 as plain memory
//   (the baud code's speed change and the unlock are in sensor_bus_memory.cpp).
#include "sim/sensor_bus_classes.h"

namespace qvsim {

namespace {

constexpr int kReceiver = 2;
constexpr int kDualReceiver = 4;
constexpr int kPsec = 19;
constexpr int kStartBytes = 3;           // plain form: window start, length, channel
constexpr int kPsecStateBytes = 4;
constexpr int kPsecAcksOff = 0x02;

bool isReceiver(int type) { return type == kReceiver || type == kDualReceiver; }

}  // namespace

int classPlainPayload(int command, const BusDevice* d, const std::vector<uint8_t>&) {
    if (!d) return -1;
    if (isHub(d->type)) return hubPayload(command, d->type);
    if (command != 15) return -1;
    if (isReceiver(d->type)) return kStartBytes;
    if (d->type == kPsec) return kPsecStateBytes;
    return -1;
}

int classExecute(BusDevice& d, int command, const uint8_t* p, int n, std::vector<uint8_t>& data) {
    if (isHub(d.type)) return hubExecute(d, command, p, n, data);
    if (command == 6 && isReceiver(d.type)) {
        data = d.receiverReply;
        if (d.sequenceAt >= 0 && static_cast<size_t>(d.sequenceAt) < data.size() &&
            !d.classCommands.empty() && d.classCommands.back().size() > kStartBytes)
            data[static_cast<size_t>(d.sequenceAt)] = d.classCommands.back()[kStartBytes];
        return 1;
    }
    if (command != 15 || n == 0) return -1;   // n 0: the wake-up
    if (isReceiver(d.type)) {
        d.classCommands.emplace_back(p, p + n);
        return 1;
    }
    if (d.type == kPsec) {
        d.classCommands.emplace_back(p, p + n);
        return (d.memory[4] & kPsecAcksOff) ? 2 : 1;
    }
    return -1;
}

}  // namespace qvsim
