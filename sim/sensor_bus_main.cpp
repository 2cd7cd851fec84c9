// qvsim-sdp: plays sensor-bus devices on new pseudo-terminals, one per bus port (each slave
// path is printed on a line "port N: PATH"), until interrupted or --seconds pass. Each
// --device PORT:ADDRESS:TYPE[:bus][:crc][:link=ID][:fw=VERSION][:nvram=CODE] adds a device.
#include "sim/sensor_bus.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

namespace {

// Written by the signal handler and read by the wait loop. The type makes the write safe inside a
// handler, and volatile makes the loop read it again on each pass.
volatile sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

void usage() {
    fprintf(stderr,
            "usage: qvsim-sdp --device PORT:ADDRESS:TYPE[:bus][:crc][:link=ID][:fw=V][:nvram=CODE]\n"
            "                 [--device ...] [--seconds S]\n");
}

// The first three fields go by position, the options after them by name in any order. Base 0 lets
// numbers be hexadecimal: "1:3:0x12:bus" gives port 1, address 3, type 18 with bus framing. An
// unknown option fails the whole text.
bool parseDevice(const char* text, int& port, qvsim::BusDevice& d) {
    std::stringstream in(text);
    std::string item;
    int field = 0;
    while (std::getline(in, item, ':')) {
        char* end = nullptr;
        if (field < 3) {
            long v = strtol(item.c_str(), &end, 0);
            if (!end || *end) return false;
            if (field == 0) port = static_cast<int>(v);
            else if (field == 1) d.address = static_cast<int>(v);
            else d.type = static_cast<int>(v);
        } else if (item == "bus") {
            d.busFraming = true;
        } else if (item == "crc") {
            d.crc = true;
        } else if (item.rfind("link=", 0) == 0) {
            d.linkId = static_cast<uint16_t>(strtol(item.c_str() + 5, nullptr, 0));
        } else if (item.rfind("fw=", 0) == 0) {
            d.firmware = atoi(item.c_str() + 3);
        } else if (item.rfind("nvram=", 0) == 0) {
            d.memory[3] = static_cast<uint8_t>(atoi(item.c_str() + 6));
        } else {
            return false;
        }
        ++field;
    }
    // The address must fit in four bits, because a reply's echo byte carries it in its upper half
    // (address << 4).
    return field >= 3 && port >= 1 && port <= 32 && d.address >= 0 && d.address <= 15;
}

}  // namespace

int main(int argc, char** argv) {
    qvsim::SensorBus bus;
    std::map<int, std::string> paths;
    double seconds = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--device") && v) {
            int port = 0;
            qvsim::BusDevice d;
            if (!parseDevice(v, port, d)) {
                usage();
                return 2;
            }
            // The map doubles as the record of open ports, so a second device on the same port
            // joins the pseudo-terminal that is already there.
            if (!paths.count(port)) {
                std::string path = bus.openPty(port);
                if (path.empty()) {
                    fprintf(stderr, "cannot open a pseudo-terminal\n");
                    return 1;
                }
                paths[port] = path;
            }
            bus.addDevice(port, d);
            ++i;
        } else if (!strcmp(a, "--seconds") && v) {
            seconds = atof(v);
            ++i;
        } else {
            usage();
            return 2;
        }
    }
    if (paths.empty()) {
        usage();
        return 2;
    }
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    for (const auto& entry : paths) printf("port %d: %s\n", entry.first, entry.second.c_str());
    // Standard output is fully buffered when it is a pipe. Without the flush, a program that
    // starts this one and reads the paths would wait until the end.
    fflush(stdout);
    double waited = 0;
    // Zero or negative seconds means no time limit. The time is counted in sleeps of 10 ms, so
    // --seconds 1 makes about 100 passes, and a signal is noticed within one of them.
    while (!gStop && (seconds <= 0 || waited < seconds)) {
        usleep(10000);
        waited += 0.01;
    }
    bus.stop();
    return 0;
}
