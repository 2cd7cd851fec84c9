// Beacon hubs of the sensor bus. Type 9 selects beacons by a 3-byte mask and reports its
// beacon status at memory 8-10; type 15 takes beacon index bytes, four per command, and
// reports its beacon count at memory 8. Both keep their LED mode at 4, chirp pattern at 11-12,
// timer at 13 and volume at 14 (plain memory), log every command-15 payload and answer
// command 14 with their three query bytes.
#include "sim/sensor_bus_classes.h"

namespace qvsim {

namespace {

constexpr int kMaskHub = 9;
constexpr int kIndexHub = 15;
constexpr int kMaskBytes = 3;
constexpr int kIndexBytes = 4;

}  // namespace

bool isHub(int type) { return type == kMaskHub || type == kIndexHub; }

int hubPayload(int command, int type) {
    if (command == 15) return type == kIndexHub ? kIndexBytes : kMaskBytes;
    if (command == 14) return 0;
    return -1;
}

int hubExecute(BusDevice& d, int command, const uint8_t* p, int n, std::vector<uint8_t>& data) {
    if (command == 2 && d.type == kIndexHub) {   // memory 11-12 holds the chirp pattern here
        if (n < 2) return 0;
        d.memory[p[0]] = p[1];
        return 1;
    }
    if (command == 14) {
        data.assign(d.queryReply.begin(), d.queryReply.end());
        return 1;
    }
    if (command != 15 || n == 0) return -1;   // n 0: the wake-up
    d.classCommands.emplace_back(p, p + n);
    return 1;
}

}  // namespace qvsim
