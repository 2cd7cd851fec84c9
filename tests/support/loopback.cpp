/*
 * Wraps Winsock and POSIX sockets behind one set of helpers that hold a descriptor as intptr_t,
 * with -1 for none. openBound makes the sockets of the listener, the UDP peer and the port search,
 * while TcpPeer connects by itself or is given its descriptor by TcpListener::accept. Waits go
 * through pollOne, and the loops measure them against a steady-clock deadline. Failures to bind,
 * connect or send become test failures, not exceptions.
 */
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qvtest {
namespace {

#ifdef _WIN32
using Fd = SOCKET;
// Winsock raises no SIGPIPE, so send needs no flag against it.
constexpr int kNoSignal = 0;
void closeFd(intptr_t fd) { closesocket(static_cast<SOCKET>(fd)); }
int pollOne(intptr_t fd, short events, int ms) {
    WSAPOLLFD p{static_cast<SOCKET>(fd), events, 0};
    return WSAPoll(&p, 1, ms);
}
void setNonBlocking(intptr_t fd) {
    u_long on = 1;
    ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &on);
}
bool startSockets() {
    // The static's initializer runs once per process; later calls return the first outcome.
    static bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
#else
using Fd = int;
// Without this flag, sending on a connection the other side has closed would raise SIGPIPE and end
// the test process; with it, send just returns an error.
constexpr int kNoSignal = MSG_NOSIGNAL;
void closeFd(intptr_t fd) { ::close(static_cast<int>(fd)); }
int pollOne(intptr_t fd, short events, int ms) {
    pollfd p{static_cast<int>(fd), events, 0};
    return poll(&p, 1, ms);
}
void setNonBlocking(intptr_t fd) {
    int f = static_cast<int>(fd);
    // The current flags are read first so that O_NONBLOCK is added to them and the others stay.
    fcntl(f, F_SETFL, fcntl(f, F_GETFL, 0) | O_NONBLOCK);
}
bool startSockets() { return true; }
#endif

using Clock = std::chrono::steady_clock;

// Cut to whole milliseconds and never negative, because a negative timeout makes poll wait
// forever. With 0.9 ms left the result is 0, which the receive loops take as time up.
int msLeft(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds));
}

sockaddr_in makeAddress(const char* address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address, &sa.sin_addr);
    return sa;
}

// After a bind to port 0 the system has chosen the number, and getsockname is the way to learn it.
uint16_t boundPort(intptr_t fd) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    getsockname(static_cast<Fd>(fd), reinterpret_cast<sockaddr*>(&sa), &length);
    return ntohs(sa.sin_port);
}

// An ephemeral or given port on address, or -1 (and a test failure).
intptr_t openBound(int type, const char* address, uint16_t port) {
    if (!startSockets()) {
        ADD_FAILURE() << "sockets do not start";
        return -1;
    }
    Fd fd = socket(AF_INET, type, 0);
    sockaddr_in sa = makeAddress(address, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ADD_FAILURE() << "cannot bind " << address << ":" << port;
        closeFd(static_cast<intptr_t>(fd));
        return -1;
    }
    return static_cast<intptr_t>(fd);
}

}  // namespace

// The TCP socket gets a number from the system and holds it while a UDP bind to the same number is
// tried. A number busy on UDP is given up and another asked for. Both sockets are closed before
// the return, so the port is not reserved for the caller; 0 means none was found.
uint16_t freePort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        intptr_t tcp = openBound(SOCK_STREAM, "0.0.0.0", 0);
        if (tcp == -1) return 0;
        uint16_t port = boundPort(tcp);
        Fd udp = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa = makeAddress("0.0.0.0", port);
        bool free = bind(udp, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        closeFd(static_cast<intptr_t>(udp));
        closeFd(tcp);
        if (free) return port;
    }
    ADD_FAILURE() << "no free port";
    return 0;
}

TcpPeer::TcpPeer(uint16_t port, const char* host) {
    if (!startSockets()) return;
    Fd fd = socket(AF_INET, SOCK_STREAM, 0);
    // Non-blocking mode makes connect return at once, so the poll below can bound the wait. The
    // socket stays in this mode afterwards.
    setNonBlocking(static_cast<intptr_t>(fd));
    sockaddr_in sa = makeAddress(host, port);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // Starts as an error so that a timeout counts as a failure. A refused connection also ends the
    // poll, so only SO_ERROR equal to 0 shows that the connection stands.
    int error = -1;
    if (pollOne(static_cast<intptr_t>(fd), POLLOUT, 2000) == 1) {
        socklen_t length = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    }
    if (error != 0) {
        ADD_FAILURE() << "cannot connect to " << host << ":" << port;
        closeFd(static_cast<intptr_t>(fd));
        return;
    }
    fd_ = static_cast<intptr_t>(fd);
}

TcpPeer::~TcpPeer() { close(); }

// The source is left with -1, so each descriptor has one owner and is closed once.
TcpPeer::TcpPeer(TcpPeer&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

TcpPeer& TcpPeer::operator=(TcpPeer&& other) noexcept {
    // Without this check a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

uint16_t TcpPeer::localPort() const { return fd_ == -1 ? 0 : boundPort(fd_); }

void TcpPeer::send(const std::string& bytes) {
    size_t done = 0;
    auto end = after(2.0);
    while (done < bytes.size() && Clock::now() < end) {
        // The system may take only part of the bytes, so each pass goes on from done. When it
        // takes none, the loop waits up to 10 ms for room and tries again until two seconds have
        // passed.
        auto n = ::send(static_cast<Fd>(fd_), bytes.data() + done,
                        static_cast<int>(bytes.size() - done), kNoSignal);
        if (n > 0)
            done += static_cast<size_t>(n);
        else
            pollOne(fd_, POLLOUT, 10);
    }
    EXPECT_EQ(done, bytes.size()) << "TCP peer could not send";
}

std::string TcpPeer::receive(size_t count, double seconds) {
    std::string out;
    auto end = after(seconds);
    char buffer[8192];
    // Ends on count bytes, on the deadline, or when the connection closes or fails; what came
    // before is returned in each case. drain passes the largest size_t, so for it only the last
    // two apply.
    while (fd_ != -1 && out.size() < count) {
        int ms = msLeft(end);
        if (pollOne(fd_, POLLIN, ms) <= 0) {
            // The loop gives up only after a poll with a zero timeout, so bytes already waiting at
            // the deadline are still read.
            if (ms == 0) break;
            continue;
        }
        // Never reads past count, so the rest stays in the socket for the next call: with count 10
        // and 4 bytes held, at most 6 are read.
        size_t want = count - out.size() < sizeof buffer ? count - out.size() : sizeof buffer;
        auto n = recv(static_cast<Fd>(fd_), buffer, static_cast<int>(want), 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

std::string TcpPeer::receiveOnce(double seconds) {
    char buffer[65536];
    if (fd_ == -1 || pollOne(fd_, POLLIN, static_cast<int>(seconds * 1000)) <= 0) return {};
    auto n = recv(static_cast<Fd>(fd_), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// recv gives 0 for an orderly close and a negative value for a reset, and both count as closed. A
// peer that holds no connection returns false.
bool TcpPeer::closedByPeer(double seconds) {
    auto end = after(seconds);
    char buffer[4096];
    while (fd_ != -1) {
        int ms = msLeft(end);
        if (pollOne(fd_, POLLIN, ms) <= 0) {
            if (ms == 0) return false;
            continue;
        }
        if (recv(static_cast<Fd>(fd_), buffer, sizeof buffer, 0) <= 0) return true;
    }
    return false;
}

void TcpPeer::close() {
    if (fd_ != -1) closeFd(fd_);
    // Makes a second close, or the destructor after a close, do nothing.
    fd_ = -1;
}

TcpListener::TcpListener(int backlog, uint16_t port) {
    fd_ = openBound(SOCK_STREAM, "127.0.0.1", port);
    if (fd_ == -1) return;
    // From here the system queues connections, so a client can connect before accept is called.
    listen(static_cast<Fd>(fd_), backlog);
    port_ = boundPort(fd_);
}

TcpListener::~TcpListener() {
    if (fd_ != -1) closeFd(fd_);
}

TcpPeer TcpListener::accept(double seconds) {
    TcpPeer peer;
    if (fd_ != -1 && pollOne(fd_, POLLIN, static_cast<int>(seconds * 1000)) == 1) {
        Fd fd = ::accept(static_cast<Fd>(fd_), nullptr, nullptr);
        // Winsock's INVALID_SOCKET becomes -1 in this cast, so one test serves both systems.
        if (static_cast<intptr_t>(fd) != -1) peer.fd_ = static_cast<intptr_t>(fd);
    }
    return peer;
}

UdpPeer::UdpPeer(const char* address, uint16_t port) {
    fd_ = openBound(SOCK_DGRAM, address, port);
    if (fd_ != -1) port_ = boundPort(fd_);
}

UdpPeer::~UdpPeer() {
    if (fd_ != -1) closeFd(fd_);
}

void UdpPeer::sendTo(uint16_t port, const std::string& bytes, const char* address) {
    sockaddr_in sa = makeAddress(address, port);
    auto n = sendto(static_cast<Fd>(fd_), bytes.data(), static_cast<int>(bytes.size()), 0,
                    reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    EXPECT_EQ(n, static_cast<decltype(n)>(bytes.size())) << "UDP peer could not send";
}

// The buffer is larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut
// short. fromPort is left untouched on a timeout, which tells a timeout from an empty datagram.
std::string UdpPeer::receive(double seconds, uint16_t* fromPort) {
    char buffer[65536];
    if (fd_ == -1 || pollOne(fd_, POLLIN, static_cast<int>(seconds * 1000)) <= 0) return {};
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    auto n = recvfrom(static_cast<Fd>(fd_), buffer, sizeof buffer, 0,
                      reinterpret_cast<sockaddr*>(&sa), &length);
    if (fromPort) *fromPort = ntohs(sa.sin_port);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace qvtest
