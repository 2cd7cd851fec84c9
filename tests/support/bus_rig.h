// A sensor bus for driver tests: the emulator of sim/ plays the devices behind one or more bus
// ports, each a pseudo-terminal that a port map in the test's folder names; the driver's port
// records are open on them as the port scan leaves them, the driver-wide state is set (range,
// timer flag, time-out factor, embedded flag, trigger-enabled ports), the modem lines go
// through the modem-line layer (with every RTS and DTR change passed to the emulator), and the
// devices are found by the probe. The time base runs. Linux only.
#pragma once
#include "base/timebase.h"
#include "driver/devices.h"
#include "sim/sensor_bus.h"
#include "support/modem_lines.h"
#include "support/pty.h"

#include <memory>
#include <vector>

namespace qvtest {

struct BusPortSpec {
    bool bluetooth = false;       // mapped with ":bluetooth" (port kind 2)
    bool triggerEnabled = false;
};

class BusRig {
public:
    explicit BusRig(int ports = 1);
    BusRig(std::vector<BusPortSpec> ports);
    ~BusRig();
    BusRig(const BusRig&) = delete;
    BusRig& operator=(const BusRig&) = delete;

    qvsim::SensorBus& bus() { return bus_; }
    ModemLines& lines() { return lines_; }
    // Port index i is port number i + 1 of the map and bus port i of the emulator.
    SerPort* port(int index) { return &serPorts[index]; }
    PtyPair& pty(int index) { return *ptys_[static_cast<size_t>(index)]; }
    // The library's descriptor of a port (for the modem-line layer).
    static int descriptor(int index);

    // Adds a device to the emulator and probes it, plain or (bus framing) as a radio-group device
    // of framing 1024 with its link id. Its faults apply after the probe; the probe's frames and
    // line changes are cleared from the logs. The record, or NULL when the probe failed.
    SerDevice* addDevice(int portIndex, const qvsim::BusDevice& device);

    // The payloads (the bytes after the address byte, without link id and check byte) of the
    // good frames a device took with a command, oldest first.
    std::vector<std::vector<uint8_t>> payloads(int port, int address, int command);
    // Good frames to a device (any command), waiting up to a second for n of them to be logged.
    int framesAfterWait(int port, int address, int n);

private:
    void open(const std::vector<BusPortSpec>& ports);

    ModemLines lines_;
    qvsim::SensorBus bus_;
    TimeSourceHooks realTime_{};   // the time base's own, for the probe whatever clock a test installs
    std::vector<std::unique_ptr<PtyPair>> ptys_;
};

}  // namespace qvtest
