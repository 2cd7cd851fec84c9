// A COM port of the wine prefix on a pseudo-terminal, for the Windows serial tests: starts the
// native bridge program of the linux build (sim/comport_bridge_main.cpp), which links
// dosdevices/comN to the slave and plays the far side as this fixture tells it over a loopback
// connection. The link is taken away again when the fixture goes.
#pragma once
#include "support/loopback.h"
#include "support/modem_lines_win32.h"

#include <string>

namespace qvtest {

// The line settings as the far side of the line sees them.
struct ComLineSettings {
    unsigned speed = 0;
    int dataBits = 0, parity = -1, stopBits = 0;
    bool raw = false;
};

class ComLine {
public:
    // Why no bridge can run here (its program was not built), or empty.
    static std::string unavailable();

    explicit ComLine(int comNumber);   // fails the test when the bridge does not come up
    ~ComLine();
    ComLine(const ComLine&) = delete;
    ComLine& operator=(const ComLine&) = delete;

    bool ready() const { return ready_; }
    void send(const std::string& bytes);
    // What the library wrote, until count bytes came or seconds passed.
    std::string receive(size_t count, double seconds = 1.0);
    ComLineSettings settings();
    // Hands the line to the precision-series emulator of sim/ for the rest of the fixture's life.
    void playPrecisionTracker();
    // Hands every modem-line change of the layer to the far side, which keeps them.
    void forwardModemLines(ModemLines& lines);
    // The changes the far side was handed: "RTS=0@12.3456 DTR=1@12.3460 ...".
    std::string modemLinesSeen();

private:
    std::string command(const std::string& line, double seconds = 5.0);

    TcpListener listener_;
    TcpPeer control_;
    std::string pending_;
    bool ready_ = false;
};

// Bytes the serial layer reads from port index, until count came or seconds passed.
std::string readPort(int index, size_t count, double seconds = 5.0);

}  // namespace qvtest
