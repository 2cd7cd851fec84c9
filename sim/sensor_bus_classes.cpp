// Class commands of the station devices, and the dispatch of every family's class commands:
// - receivers (types 2 and 4) log their start (command 15: window start, length, channel, on
//   the bus form a sequence number and extra bytes) and answer the read (command 6) with their
//   reply bytes, one of them the last start's sequence number when asked;
// - cameras (type 18) answer camera operations (command 15, 16-bit parameters) with a zero
//   reply of their map's length: ten bytes below firmware 102, else twelve; build number at
//   memory 6, imager type at 7;
// - PSEC devices (type 19) take their 4-byte state by command 15, logged, and answer it unless
//   their control register (memory 4) has bit 0x02 (acknowledgements off);
// - navigation chips (types 22 and 23) switch their speed to 921600 / code when their baud
//   code (memory 14) is written; their registers 14-19 and 32-35 are plain memory.
#include "sim/sensor_bus_classes.h"

namespace qvsim {

namespace {

constexpr int kReceiver = 2;
constexpr int kDualReceiver = 4;
constexpr int kCamera = 18;
constexpr int kPsec = 19;
constexpr int kNavChip = 22;
constexpr int kNavImu = 23;
constexpr int kStartBytes = 3;           // plain form: window start, length, channel
constexpr int kPsecStateBytes = 4;
constexpr int kPsecAcksOff = 0x02;
constexpr int kCameraOldWords = 5;
constexpr int kNavBaudCode = 14;
constexpr int kNavBaseSpeed = 921600;

bool isReceiver(int type) { return type == kReceiver || type == kDualReceiver; }
bool isNav(int type) { return type == kNavChip || type == kNavImu; }

int cameraReplyLength(const BusDevice& d) { return d.firmware < 102 ? 10 : 12; }

// Plain-form camera operation: five words below firmware 102, else as many words as the
// first word's high byte + 1 (input: the frame from its start byte).
int cameraPayload(const BusDevice& d, const std::vector<uint8_t>& input) {
    if (d.firmware <= 101) return 2 * kCameraOldWords;
    if (input.size() < 4) return -2;
    return 2 * (input[3] + 1);
}

}  // namespace

int classPlainPayload(int command, const BusDevice* d, const std::vector<uint8_t>& input) {
    if (!d) return -1;
    if (isHub(d->type)) return hubPayload(command, d->type);
    if (command != 15) return -1;
    if (isReceiver(d->type)) return kStartBytes;
    if (d->type == kPsec) return kPsecStateBytes;
    if (d->type == kCamera) return cameraPayload(*d, input);
    return -1;
}

int classExecute(BusDevice& d, int command, const uint8_t* p, int n, std::vector<uint8_t>& data) {
    if (isHub(d.type)) return hubExecute(d, command, p, n, data);
    if (isNav(d.type) && command == 2 && n >= 2 && p[0] == kNavBaudCode) {
        d.memory[kNavBaudCode] = p[1];
        if (p[1] == 1 || p[1] == 2 || p[1] == 4 || p[1] == 8) d.speed = kNavBaseSpeed / p[1];
        return 1;
    }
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
    if (d.type == kCamera) {
        d.classCommands.emplace_back(p, p + n);
        data.assign(static_cast<size_t>(cameraReplyLength(d)), 0);
        return 1;
    }
    return -1;
}

}  // namespace qvsim
