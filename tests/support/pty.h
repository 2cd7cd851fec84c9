// A pseudo-terminal pair for serial-line tests: the library opens the slave path as its
// port, the test plays the device on the master.
#pragma once
#include <string>

namespace qvtest {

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

private:
    int master_ = -1;
    int keepSlave_ = -1;          // keeps the line up between the library's opens
    std::string slave_;
};

}  // namespace qvtest
