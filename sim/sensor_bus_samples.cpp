// The sample replies of IMUs (types 1 and 12): starts (commands 5 and 11), sample reads (6 and
// 13), the receiver start and read of a mini tracker (15 and 14), and the sample that a
// bus-framing IMU sends by itself when the trigger rises after a start.
#include "sim/sensor_bus.h"

#include <stdio.h>

namespace qvsim {

namespace {

// Recognises the commands that start and read an IMU or a mini tracker, and builds the data they
// return. playSamples answers commands as they arrive, while answerTrigger serves a raised trigger
// by queueing a framed reply in pending_. Both take their data from sampleData and share the
// device's started flag, which a start command sets and a sample read or a trigger reply clears.
// Each call of sampleData moves the device's counter on, so it must run once per reply.
// radioCacheText stands apart and lays out a 32-byte record as hex text.
constexpr int kSelectTime = 0x40;

bool imuType(int type) { return type == 1 || type == 12; }

// The items a channel-select byte names, in reply order.
std::vector<int> selectedItems(int select) {
    struct Bit { int bit; int first; int last; };
    static const Bit kBits[] = {{0x01, 529, 530}, {0x02, 531, 531}, {0x04, 532, 534},
                                {0x08, 535, 536}, {0x10, 537, 537}, {0x20, 538, 538},
                                {kSelectTime, 542, 542}};
    std::vector<int> items;
    for (const Bit& b : kBits)
        if (select & b.bit)
            for (int item = b.first; item <= b.last; ++item) items.push_back(item);
    return items;
}

void putWord(std::vector<uint8_t>& data, unsigned value) {
    data.push_back(static_cast<uint8_t>(value));
    data.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

std::vector<uint8_t> SensorBus::sampleData(BusDevice& d) {
    // A device's own item list wins over the select byte. A select byte of 0x41 gives items 529,
    // 530 and 542: three words, six bytes.
    std::vector<int> items = d.sampleItems.empty() ? selectedItems(d.memory[9]) : d.sampleItems;
    int count = d.memory[6];
    std::vector<uint8_t> data;
    for (int item : items) {
        if (item == 542) {
            putWord(data, d.counter);
        } else if (item >= 529 && item <= 541) {
            unsigned value = d.sample[static_cast<size_t>(item - 529)];
            // With count 4 a stored 100 goes out as 400. putWord keeps the low 16 bits, so a
            // larger product wraps; items 539 to 541 are not scaled.
            if (item <= 538 && count >= 1 && count <= 15) value *= static_cast<unsigned>(count);
            putWord(data, value);
        }
    }
    // Moves on even when item 542 was not among the items, and wraps at 16 bits.
    d.counter = static_cast<uint16_t>(d.counter + d.counterStep);
    return data;
}

int SensorBus::playSamples(BusDevice& d, int command, const uint8_t* p, int n,
                           std::vector<uint8_t>& data) {
    if (imuType(d.type) && (command == 5 || command == 11) && n == 0) {
        d.started = true;
        return 1;
    }
    if (imuType(d.type) && (command == 6 || command == 13)) {
        data = sampleData(d);
        // After a read the trigger sends nothing until the next start command.
        d.started = false;
        return 1;
    }
    if (d.type == 12 && command == 14) {
        data = d.receiverReply;
        return 1;
    }
    if (d.type == 12 && command == 15 && n >= 3) {   // the receiver start of a mini tracker
        d.classCommands.emplace_back(p, p + n);
        return 1;
    }
    // Zero means that no case matched; data is then untouched.
    return 0;
}

void SensorBus::answerTrigger(Line& l, double t) {
    for (BusDevice& d : l.devices) {
        if (!d.busFraming || !imuType(d.type) || !d.started || d.faults.stall) continue;
        d.started = false;
        // The address fills the high nibble and the read command the low one: address 2 gives 45
        // for type 12 and 38 for type 1.
        const int echo = d.address * 16 + (d.type == 12 ? 13 : 6);
        std::vector<uint8_t> reply = replyBytes(d, echo, false, sampleData(d));
        pending_.push_back({t + d.faults.delay, l.port, std::move(reply)});
    }
}

std::string radioCacheText(uint16_t linkId, int type, int firmware, int nvramSize, int info) {
    uint8_t bytes[32] = {};
    bytes[0] = static_cast<uint8_t>(linkId);
    bytes[1] = static_cast<uint8_t>(linkId >> 8);
    bytes[2] = static_cast<uint8_t>(type);
    bytes[3] = static_cast<uint8_t>(firmware);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(nvramSize) >> (8 * i));
    bytes[8] = static_cast<uint8_t>(info);
    std::string text;
    for (int i = 0; i < 32; ++i) {
        // Two digits, a blank and the ending zero fill the four bytes exactly.
        char hex[4];
        snprintf(hex, sizeof hex, "%02x ", bytes[i]);
        text += hex;
        if (i % 8 == 7) text += "\n";
    }
    return text;
}

}  // namespace qvsim
