// Loopback peers for socket tests: a TCP connection and a listener, and a UDP socket bound to
// 127.0.0.x. They play the remote end with the system's sockets, never the library's; every
// wait is bounded. Nothing here leaves the machine.
#pragma once
#include <stdint.h>

#include <string>

namespace qvtest {

// A port on which neither TCP nor UDP was bound a moment ago.
uint16_t freePort();

class TcpPeer {
public:
    TcpPeer() = default;
    // Connects to host:port, failing the test when that does not work within two seconds.
    explicit TcpPeer(uint16_t port, const char* host = "127.0.0.1");
    ~TcpPeer();
    TcpPeer(TcpPeer&& other) noexcept;
    TcpPeer& operator=(TcpPeer&& other) noexcept;
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    bool connected() const { return fd_ != -1; }
    // The system's socket, for a test that hands the connection to a program of its own.
    intptr_t nativeHandle() const { return fd_; }
    uint16_t localPort() const;
    void send(const std::string& bytes);
    // What arrived until count bytes did or seconds passed.
    std::string receive(size_t count, double seconds = 1.0);
    // Whatever arrived within seconds.
    std::string drain(double seconds = 0.05) { return receive(static_cast<size_t>(-1), seconds); }
    // The bytes of a single read once any arrived (empty after seconds).
    std::string receiveOnce(double seconds = 1.0);
    // True when the other side closed (or reset) the connection within seconds; bytes that
    // arrive before are dropped.
    bool closedByPeer(double seconds = 1.0);
    void close();

private:
    friend class TcpListener;
    intptr_t fd_ = -1;
};

// A listening socket on 127.0.0.1 (an ephemeral port unless one is given).
class TcpListener {
public:
    explicit TcpListener(int backlog = 5, uint16_t port = 0);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    uint16_t port() const { return port_; }
    // The next connection, or an unconnected peer after seconds.
    TcpPeer accept(double seconds = 1.0);

private:
    intptr_t fd_ = -1;
    uint16_t port_ = 0;
};

// A datagram socket bound to address:port (an ephemeral port unless one is given).
class UdpPeer {
public:
    explicit UdpPeer(const char* address = "127.0.0.1", uint16_t port = 0);
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    uint16_t port() const { return port_; }
    void sendTo(uint16_t port, const std::string& bytes, const char* address = "127.0.0.1");
    // The next datagram within seconds (empty when none came), with its sender's port.
    std::string receive(double seconds = 1.0, uint16_t* fromPort = nullptr);

private:
    intptr_t fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace qvtest
