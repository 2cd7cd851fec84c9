// A COM port of a wine prefix on a pseudo-terminal, for the Windows build's serial tests: makes
// a pair with openpty, links the slave as <dosdevices>/<comN>, and plays the far side as a test
// under wine tells it over a loopback control connection, one command per line:
//   send <hex>           writes the bytes to the line            -> "ok"
//   recv <count> <ms>    what arrived within ms, up to count     -> "data <hex>"
//   settings             the line settings as the far side sees  -> "settings <speed> <bits>
//                        them                                       <parity> <stop> <raw>"
//   precision            the precision-series emulator of sim/   -> "ok"
//                        (firmware 4.3, a QV-400, with its whole
//                        command set) plays the line from now on
//   line <name> <0|1> <t> a modem line the host set at library time t (a pseudo-terminal
//                        carries none), kept for whoever plays the far side -> "ok"
//   lines                the modem-line changes so far            -> "lines <name>=<0|1>@<t> ..."
//   quit                 (or the connection closing) puts the old link back and ends.
// Usage: qvsim-comport <dosdevices folder> <comN> <control port>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "sim/hex_text.h"
#include "sim/precision_commands.h"
#include "sim/precision_tracker.h"

namespace {

using hextext::fromHex;
using hextext::toHex;

struct SpeedCode {
    speed_t code;
    unsigned baud;
};

constexpr SpeedCode kSpeeds[] = {{B1200, 1200},     {B2400, 2400},     {B4800, 4800},
                                 {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
                                 {B57600, 57600},   {B115200, 115200}, {B230400, 230400},
                                 {B460800, 460800}, {B921600, 921600}};

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

std::string receive(int fd, size_t count, int ms) {
    std::string out;
    double end = now() + ms / 1000.0;
    char buffer[4096];
    while (out.size() < count) {
        int left = static_cast<int>((end - now()) * 1000.0);
        if (left < 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        size_t want = count - out.size() < sizeof buffer ? count - out.size() : sizeof buffer;
        ssize_t n = read(fd, buffer, want);
        if (n > 0) out.append(buffer, static_cast<size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    return out;
}

std::string settings(int fd) {
    termios tio;
    if (tcgetattr(fd, &tio) != 0) return "settings failed";
    unsigned baud = 0;
    for (const SpeedCode& s : kSpeeds)
        if (s.code == cfgetospeed(&tio)) baud = s.baud;
    int bits = (tio.c_cflag & CSIZE) == CS8 ? 8 : (tio.c_cflag & CSIZE) == CS7 ? 7 : (tio.c_cflag & CSIZE) == CS6 ? 6 : 5;
    int parity = (tio.c_cflag & PARENB) ? ((tio.c_cflag & PARODD) ? 1 : 2) : 0;
    int stop = (tio.c_cflag & CSTOPB) ? 2 : 1;
    bool raw = !(tio.c_lflag & (ICANON | ECHO | ISIG)) && !(tio.c_oflag & OPOST) &&
               !(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR));
    char text[128];
    snprintf(text, sizeof text, "settings %u %d %d %d %d", baud, bits, parity, stop, raw ? 1 : 0);
    return text;
}

// Reads one line from the control connection; false when it closed.
bool readLine(int fd, std::string& pending, std::string& line) {
    for (;;) {
        size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        char buffer[8192];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s <dosdevices folder> <comN> <control port>\n", argv[0]);
        return 2;
    }
    int master = -1, slave = -1;
    char slavePath[PATH_MAX];
    if (openpty(&master, &slave, slavePath, nullptr, nullptr) != 0) return 1;
    termios tio;
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    std::string link = std::string(argv[1]) + "/" + argv[2];
    char old[PATH_MAX];
    ssize_t oldLength = readlink(link.c_str(), old, sizeof old - 1);
    if (oldLength >= 0) old[oldLength] = '\0';
    unlink(link.c_str());
    if (symlink(slavePath, link.c_str()) != 0) return 1;

    int control = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(atoi(argv[3])));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (connect(control, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        status = 1;
    } else {
        writeAll(control, std::string("ready ") + slavePath + "\n");
        std::string pending, line;
        qvsim::PrecisionTracker emulator;
        std::unique_ptr<qvsim::PrecisionCommands> commands;
        std::string modemLines;
        while (readLine(control, pending, line)) {
            std::string reply;
            if (line.rfind("send ", 0) == 0) {
                reply = writeAll(master, fromHex(line.substr(5))) ? "ok" : "failed";
            } else if (line.rfind("recv ", 0) == 0) {
                size_t count = 0;
                int ms = 0;
                sscanf(line.c_str() + 5, "%zu %d", &count, &ms);
                reply = "data " + toHex(receive(master, count, ms));
            } else if (line == "settings") {
                reply = settings(master);
            } else if (line == "precision") {
                qvsim::CommandProfile profile;
                qvsim::precisionProfile(4.3f, 2, &emulator.profile(), &profile);
                commands = std::make_unique<qvsim::PrecisionCommands>(emulator, profile);
                reply = emulator.attachFd(master) ? "ok" : "failed";
            } else if (line.rfind("line ", 0) == 0) {
                char name[8] = "";
                int on = 0;
                double t = 0.0;
                bool ok = sscanf(line.c_str() + 5, "%7s %d %lf", name, &on, &t) == 3;
                if (ok) {
                    char change[64];
                    snprintf(change, sizeof change, " %s=%d@%.4f", name, on ? 1 : 0, t);
                    modemLines += change;
                }
                reply = ok ? "ok" : "failed";
            } else if (line == "lines") {
                reply = "lines" + modemLines;
            } else if (line == "quit") {
                break;
            } else {
                reply = "unknown";
            }
            reply.push_back('\n');
            if (!writeAll(control, reply)) break;
        }
        emulator.stop();
    }
    unlink(link.c_str());
    if (oldLength >= 0) symlink(old, link.c_str());
    writeAll(control, "bye\n");
    close(control);
    close(slave);
    close(master);
    return status;
}
