/*
 * Gives serial tests a line without hardware: a constructor opens a pseudo-terminal or FIFO,
 * mapToPort writes its path to the port map, and the test then exchanges bytes with whatever opens
 * that path. The pseudo-terminal waits run against deadlines on the monotonic clock, so a stalled
 * peer ends in a short result or a test failure, not a hang.
 */
#include "support/pty.h"

#include "support/portmap_file.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace qvtest {

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

PtyPair::PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        ADD_FAILURE() << "cannot open a pseudo-terminal";
        return;
    }
    slave_ = ptsname(master_);
    keepSlave_ = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    if (keepSlave_ >= 0 && tcgetattr(keepSlave_, &tio) == 0) {
        // Raw mode stops the terminal from echoing, translating line ends or holding bytes back
        // until a newline.
        cfmakeraw(&tio);
        tcsetattr(keepSlave_, TCSANOW, &tio);
    }
}

PtyPair::~PtyPair() {
    if (keepSlave_ >= 0) close(keepSlave_);
    if (master_ >= 0) close(master_);
}

void PtyPair::send(const std::string& bytes) {
    size_t done = 0;
    double end = monotonicSeconds() + 2.0;
    while (done < bytes.size() && monotonicSeconds() < end) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else {
            pollfd p{master_, POLLOUT, 0};
            poll(&p, 1, 10);
        }
    }
    EXPECT_EQ(done, bytes.size()) << "pseudo-terminal write stalled";
}

std::string PtyPair::receive(size_t count, double seconds) {
    std::string out;
    double end = monotonicSeconds() + seconds;
    char buf[4096];
    while (out.size() < count) {
        double left = end - monotonicSeconds();
        if (left <= 0) break;
        pollfd p{master_, POLLIN, 0};
        // The added 1 rounds up: with 0.4 ms left the cast gives 0, and poll would return at once
        // and spin until the deadline.
        if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// No input reaches the largest size_t, so this reads for the full time.
std::string PtyPair::drain(double seconds) { return receive(static_cast<size_t>(-1), seconds); }

void PtyPair::mapToPort(int port, const std::string& suffix, const std::string& extraLines) {
    // extraLines must end in its own newline, or its last line runs into the port entry.
    writePortMap(extraLines + "port" + std::to_string(port) + " = " + slave_ + suffix + "\n");
}

bool PtyPair::waitArrived(size_t count, double seconds) const {
    double end = monotonicSeconds() + seconds;
    for (;;) {
        if (unread() >= count) return true;
        if (monotonicSeconds() > end) return false;
        usleep(200);
    }
}

size_t PtyPair::unread() const {
    int waiting = 0;
    // FIONREAD on the kept slave descriptor counts the same input queue that the library reads,
    // without taking bytes out.
    return ioctl(keepSlave_, FIONREAD, &waiting) == 0 && waiting > 0 ? static_cast<size_t>(waiting) : 0;
}

termios PtyPair::lineSettings() const {
    termios tio{};
    // On Linux the master reports the slave's settings.
    EXPECT_EQ(tcgetattr(master_, &tio), 0) << "cannot read the line settings";
    return tio;
}

Fifo::Fifo() {
    path_ = (workDir() / "line.fifo").string();
    if (mkfifo(path_.c_str(), 0600) != 0) {
        ADD_FAILURE() << "cannot make a FIFO";
        return;
    }
    // Read-write, so that neither side's open waits for the other.
    writer_ = open(path_.c_str(), O_RDWR | O_NONBLOCK);
    if (writer_ < 0) ADD_FAILURE() << "cannot open the FIFO";
}

Fifo::~Fifo() {
    if (writer_ >= 0) close(writer_);
}

void Fifo::mapToPort(int port) { writePortMap("port" + std::to_string(port) + " = " + path_ + "\n"); }

void Fifo::send(const std::string& bytes) {
    // One non-blocking write without a retry, so the bytes must fit the pipe's free space.
    ssize_t n = write(writer_, bytes.data(), bytes.size());
    EXPECT_EQ(n, static_cast<ssize_t>(bytes.size())) << "FIFO write short";
}

}  // namespace qvtest
