#include "support/bus_rig.h"

#include "base/serial.h"
#include "base/serial_backend.h"
#include "base/text.h"
#include "base/timebase.h"
#include "support/portmap_file.h"

#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>

namespace qvtest {

namespace {

struct TypeTag {
    int type;
    const char* tag;
};
constexpr TypeTag kTags[] = {{1, "IMU"},  {2, "URM"},   {4, "SURM"}, {9, "HUB"},  {12, "CVX"},
                             {14, "RFRX"}, {15, "HUB"},  {16, "RFTX"}, {18, "CAM"}, {19, "PSEC"},
                             {20, "TDEL"}, {21, "DIO"},  {22, "NAV"},  {23, "TQ4"}};

const char* tagOf(int type) {
    for (const TypeTag& t : kTags)
        if (t.type == type) return t.tag;
    return "UNK";
}

}  // namespace

BusRig::BusRig(int ports) { open(std::vector<BusPortSpec>(static_cast<size_t>(ports))); }

BusRig::BusRig(std::vector<BusPortSpec> ports) { open(ports); }

void BusRig::open(const std::vector<BusPortSpec>& ports) {
    iInitTime(0);
    std::string map;
    for (size_t i = 0; i < ports.size(); ++i) {
        ptys_.push_back(std::make_unique<PtyPair>());
        map += "port" + std::to_string(i + 1) + " = " + ptys_.back()->slavePath() +
               (ports[i].bluetooth ? ":bluetooth" : "") + "\n";
        bus_.attachFd(static_cast<int>(i), ptys_.back()->masterFd());
    }
    writePortMap(map);
    lines_.setListener([this](int fd, int bits) {
        for (int i = 0; i < static_cast<int>(ptys_.size()); ++i)
            if (descriptor(i) == fd) bus_.lineChanged(i, bits);
    });

    serDriver.firstPort = 0;
    serDriver.lastPort = static_cast<int>(ports.size()) - 1;
    serDriver.timerFlag = 1;
    serDriver.timeoutFactor = 1;
    serDriver.embedded = 0;
    for (size_t i = 0; i < ports.size(); ++i) {
        int index = static_cast<int>(i);
        ASSERT_EQ(serutilOpenPort(index, SER_DEFAULT_SPEED, 1), 1) << serutilErrorMsg;
        SerPort& p = serPorts[i];
        memset(&p, 0, sizeof p);
        textFormat(p.name, "COM%d", index + 1);
        p.index = index;
        p.kind = serutilGetType(index, 1);
        p.open = 1;
        p.status = 1;
        p.triggerEnabled = ports[i].triggerEnabled ? 1 : 0;
        p.speed = SER_DEFAULT_SPEED;
        p.secondsPerByte = 10.0 / SER_DEFAULT_SPEED;
    }
}

BusRig::~BusRig() {
    for (size_t i = 0; i < ptys_.size(); ++i) {
        serutilClosePort(static_cast<int>(i));
        serPorts[i].open = 0;
    }
    lines_.setListener(nullptr);
    bus_.stop();
}

int BusRig::descriptor(int index) {
    SerialPortSlot* slot = serialOpenSlot(index, nullptr, 0);
    return slot ? slot->descriptor : -1;
}

SerDevice* BusRig::addDevice(int portIndex, const qvsim::BusDevice& device) {
    bus_.addDevice(portIndex, device);
    if (serDeviceCount >= SER_MAX_DEVICES) return nullptr;
    SerDevice& d = serDevices[serDeviceCount++];
    memset(&d, 0, sizeof d);
    textFormat(d.name, "%s%d-%d", tagOf(device.type), portIndex - serDriver.firstPort + 1, device.address);
    d.type = device.type;
    d.firmware = device.firmware;
    d.nvramSize = device.memory[3] * 64;
    d.port = &serPorts[portIndex];
    d.address = device.address;
    d.framing = device.busFraming ? 1 : 0;
    d.linkId = device.linkId;
    d.crc = device.crc ? 1 : 0;
    d.quality = -1;
    d.pullSlot = &d.pull[0];
    d.pushSlot = &d.push[0];
    return &d;
}

std::vector<std::vector<uint8_t>> BusRig::payloads(int port, int address, int command) {
    std::vector<std::vector<uint8_t>> out;
    for (const qvsim::BusEvent& e : bus_.events()) {
        if (e.kind != qvsim::BusEvent::Frame || !e.problem.empty() || e.port != port ||
            e.address != address || e.command != command)
            continue;
        size_t at = e.bytes[0] == 0xB4 ? 3 : 2;
        size_t end = e.bytes.size() - 1 - (e.linkId >= 0 ? 2 : 0);
        out.emplace_back(e.bytes.begin() + static_cast<long>(at), e.bytes.begin() + static_cast<long>(end));
    }
    return out;
}

int BusRig::framesAfterWait(int port, int address, int n) {
    double end = monotonicSeconds() + 1.0;
    while (bus_.framesTo(port, address) < n && monotonicSeconds() < end) usleep(1000);
    return bus_.framesTo(port, address);
}

}  // namespace qvtest
