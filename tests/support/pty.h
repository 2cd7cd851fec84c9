// A pseudo-terminal pair for serial-line tests: the library opens the slave path as its
// port, the test plays the device on the master. mapToPort writes a port map of the test's
// own that names the slave path for a port number. A FIFO stands in where a test needs more
// bytes waiting than a pseudo-terminal hands over in one read.
#pragma once
#include <string>

#include <termios.h>

namespace qvtest {

// Seconds on the monotonic clock, for the fixtures' own waits (library time may not be running).
double monotonicSeconds();

class PtyPair {
public:
    PtyPair();                    // opens a raw, non-blocking master; fails the test on error
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return slave_; }
    int masterFd() const { return master_; }

    // Writes all bytes to the master (the device side).
    void send(const std::string& bytes);
    // Reads what the library wrote until `count` bytes arrived or `seconds` passed.
    std::string receive(size_t count, double seconds = 1.0);
    // Reads whatever the library wrote within `seconds`.
    std::string drain(double seconds = 0.05);

    // Writes "port<port> = <slave path><suffix>" (after `extraLines`) as the test's port map.
    void mapToPort(int port, const std::string& suffix = "", const std::string& extraLines = "");
    // Waits until the slave side holds `count` unread bytes; false when `seconds` passed.
    bool waitArrived(size_t count, double seconds = 2.0) const;
    // The bytes the slave side holds unread now.
    size_t unread() const;
    // The line settings as the far side sees them.
    termios lineSettings() const;

private:
    int master_ = -1;
    int keepSlave_ = -1;          // keeps the line up between the library's opens
    std::string slave_;
};

// A named pipe in the test's working folder, held open for writing by the test.
class Fifo {
public:
    Fifo();
    ~Fifo();
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    const std::string& path() const { return path_; }
    void mapToPort(int port);
    void send(const std::string& bytes);   // all of it, or the test fails

private:
    int writer_ = -1;
    std::string path_;
};

}  // namespace qvtest
