/*
 * Builds a serial bus of emulated devices for the tests: each port is a pseudo-terminal whose
 * master end the bus emulator plays and whose slave end the serial layer opens through a port map.
 * Opening fills the driver's port records directly, so a test starts with open ports, and
 * addDevice then probes a device into the driver. The emulator answers on its own thread, so its
 * devices are changed under its lock and its log is polled. Line changes made on a descriptor are
 * passed back to the emulator by port number.
 */
#include "support/bus_rig.h"

#include "base/serial.h"
#include "base/serial_backend.h"
#include "base/text.h"
#include "base/timebase.h"
#include "driver/probe.h"
#include "support/portmap_file.h"

#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>

namespace qvtest {


BusRig::BusRig(int ports) { open(std::vector<BusPortSpec>(static_cast<size_t>(ports))); }

BusRig::BusRig(std::vector<BusPortSpec> ports) { open(ports); }

// Both constructors delegate here because ASSERT_EQ returns from its function, which a constructor
// cannot do. A port that fails to open ends the loop and leaves the later ports unopened.
void BusRig::open(const std::vector<BusPortSpec>& ports) {
    iInitTime(0);
    // Kept for addDevice, which treats these hooks as real time: a test installs its own clock
    // only after the rig is built.
    realTime_ = timeSourceHooks;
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
        // Ten bit times per byte, start and stop bit included: 9600 baud would give 1.04 ms.
        p.secondsPerByte = 10.0 / SER_DEFAULT_SPEED;
    }
}

BusRig::~BusRig() {
    for (size_t i = 0; i < ptys_.size(); ++i) {
        serutilClosePort(static_cast<int>(i));
        serPorts[i].open = 0;
    }
    // The listener captures this rig, so it goes before the members it reads are destroyed.
    lines_.setListener(nullptr);
    bus_.stop();
}

int BusRig::descriptor(int index) {
    SerialPortSlot* slot = serialOpenSlot(index, nullptr, 0);
    return slot ? slot->descriptor : -1;
}

SerDevice* BusRig::addDevice(int portIndex, const qvsim::BusDevice& device) {
    // The device answers the probe; the faults of the test apply from then on.
    qvsim::BusDevice healthy = device;
    healthy.faults = qvsim::BusFaults{};
    bus_.addDevice(portIndex, healthy);
    int framing = device.busFraming ? 1024 : 0;
    int ok = 0;
    // The probe runs on real time: a test's stepping clock would let its replies time out
    // before the emulator's thread has answered.
    const TimeSourceHooks testHooks = timeSourceHooks;
    timeSourceHooks = realTime_;
    SerDevice* d = serProbeDevice(portIndex, device.address, framing, device.linkId, &ok, nullptr);
    timeSourceHooks = testHooks;
    {
        auto hold = bus_.lock();
        if (qvsim::BusDevice* played = bus_.device(portIndex, device.address)) played->faults = device.faults;
    }
    // The probe's own traffic is dropped even when it failed, so a test's log starts empty.
    bus_.clearEvents();
    lines_.clearChanges();
    if (!d) return nullptr;
    d->crc = device.crc ? 1 : 0;
    return d;
}

std::vector<std::vector<uint8_t>> BusRig::payloads(int port, int address, int command) {
    std::vector<std::vector<uint8_t>> out;
    for (const qvsim::BusEvent& e : bus_.events()) {
        if (e.kind != qvsim::BusEvent::Frame || !e.problem.empty() || e.port != port ||
            e.address != address || e.command != command)
            continue;
        size_t at = e.bytes[0] == 0xB4 ? 3 : 2;
        // The last byte is no payload, nor are the two before it when a link id is present. Ten
        // bytes starting with 0xB4 give bytes 3 to 8 without a link id, 3 to 6 with one.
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
