// Socket utility on Windows Sockets 2.2: start-up, the error texts of the system's socket error
// codes, and thin forms of the calls the portable core makes. Stream sockets linger off and
// send without delay. There is no "eth0" here: the interface query fails.
#include "driver/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stddef.h>
#include <string.h>

namespace {

// Maps portable socket calls onto Winsock and turns its answers into small results: 1 or 0 for
// most calls, counts for transfers, and -1 where failure must differ from "not yet". Start-up has
// to succeed before the other calls can work. A socket is opened, set up as non-blocking, then
// connected or bound; a connect still under way is finished by the wait for it. Details of a
// failure stay in the thread's Winsock error, which the two error functions read, so they must be
// asked before another socket call.
static_assert(sizeof(Ws32utilAddress) == sizeof(sockaddr_in));
// These checks guard the plain memory copies in toSystem and fromSystem: a moved field would stop
// the build instead of sending to a wrong address.
static_assert(offsetof(Ws32utilAddress, port) == offsetof(sockaddr_in, sin_port));
static_assert(offsetof(Ws32utilAddress, address) == offsetof(sockaddr_in, sin_addr));
// Lets socket and accept results be returned unchanged, with failure already in the portable form.
static_assert(WS32UTIL_NO_SOCKET == INVALID_SOCKET);

struct ErrorText {
    int code;
    const char* text;
};

// Searched from the top by ws32utilErrorText; the order has no effect as long as each code appears
// once.
constexpr ErrorText kErrorTexts[] = {
    {10004, "The ( blocking ) call was interrupted"},
    {10009, "Bad file number"},
    {10013, "Requested broadcast address, but the appropriate flag was not set"},
    {10014, "Bad address"},
    {10022, "The Winsock version specified by the application is not supported"},
    {10024, "Too many open files"},
    {10035, "Socket marked as non-blocking"},
    {10036, "Blocking call in progress"},
    {10037, "The asynchronous routine being canceled has already completed"},
    {10038, "The descriptor is not a socket"},
    {10039, "A destination address is required"},
    {10040, "The socket is of UDP type, and the datagram to large"},
    {10041, "Protocol is of wrong type for this socket"},
    {10042, "Protocol option not supported for this socket type"},
    {10043, "Protocol is not supported"},
    {10044, "Socket type not supported by this address family"},
    {10045, "Option not supported"},
    {10047, "Addresses in the specified family can't be used with this socket"},
    {10048, "The specified address is already in use"},
    {10049, "The specified address is not available from the local computer"},
    {10050, "Network subsystem is down"},
    {10051, "The network can't be reached from this host at this time"},
    {10052, "Connection has been dropped"},
    {10053, "Connection was aborted due to timeout or other failure"},
    {10054, "Connection was reset by the remote side"},
    {10055, "Buffer space is insufficient or unavailable"},
    {10056, "The socket is already connected"},
    {10057, "The socket is not connected ( TCP only )"},
    {10058, "The socket has been shut down; it is not possible to send"},
    {10060, "Command timed out"},
    {10061, "The attempt to connect was rejected"},
    {10065, "Host is unreachable"},
    {10091, "Network subsystem not ready"},
    {10092, "The version of Winsock support requested is not available"},
    {10093, "Could not locate usable winsock implementation"},
    {11001, "Host not found"},
    {11002, "Host not found"},
    {11003, "Non-recoverable errors"},
    {11004, "Valid name, no data record of requested type"},
};

// Keeps WSAStartup and WSACleanup in balance: a repeated start or stop does nothing more.
int gStarted;   // Windows Sockets runs

// Port and address are copied as they are, so they must already be in network byte order. The
// family is forced, so callers need not fill it in.
sockaddr_in toSystem(const Ws32utilAddress& a) {
    sockaddr_in s;
    memcpy(&s, &a, sizeof s);
    s.sin_family = AF_INET;
    return s;
}

Ws32utilAddress fromSystem(const sockaddr_in& s) {
    Ws32utilAddress a;
    memcpy(&a, &s, sizeof a);
    a.family = AF_INET;
    return a;
}

timeval interval(double seconds) {
    // Written as a negated test so that NaN, like a negative time, becomes 0 and the select only
    // polls.
    if (!(seconds > 0.0)) seconds = 0.0;
    // 1.25 seconds becomes 1250000 and then 1 s and 250000 us. A long has 32 bits on Windows, so
    // the time must stay below about 2147 seconds.
    long us = static_cast<long>(seconds * 1000000.0);
    return timeval{us / 1000000, us % 1000000};
}

// Returns how many addresses were stored, at most max, or -1 when the host is null or the lookup
// fails. The system's list is freed here, as the addresses were copied out of it.
int lookUp(const char* host, int flags, Ws32utilAddress* addresses, int max) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;   // one entry per address
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    if (!host || getaddrinfo(host, nullptr, &hints, &list) != 0) return -1;
    int n = 0;
    for (addrinfo* ai = list; ai && n < max; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
        addresses[n++] = fromSystem(*reinterpret_cast<const sockaddr_in*>(ai->ai_addr));
    }
    freeaddrinfo(list);
    return n;
}

bool setOption(SOCKET s, int level, int name, const void* value, int size, const char* what) {
    if (setsockopt(s, level, name, static_cast<const char*>(value), size) == 0) return true;
    // The error text is fetched while the arguments are built, before ws32utilError runs and could
    // change the code.
    ws32utilError(nullptr, "setsockopt failed (%s) (%s)", what, ws32utilErrorText());
    return false;
}

}  // namespace

extern "C" {

// Mode 0 starts Winsock and any other mode shuts it down; shutting down returns 1 even if it was
// not running.
int ws32utilStartup(int mode) {
    if (mode != 0) {
        if (gStarted) WSACleanup();
        gStarted = 0;
        return 1;
    }
    if (gStarted) return 1;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    // WSAStartup can succeed with an older version than the one asked for. That start still
    // counts, so it is undone before the failure is returned.
    if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
        WSACleanup();
        return 0;
    }
    ws32utilLog(nullptr, "Windows Sockets %d.%d", 2, 2);
    gStarted = 1;
    return 1;
}

const char* ws32utilErrorText(void) {
    int code = WSAGetLastError();
    for (const ErrorText& e : kErrorTexts)
        if (e.code == code) return e.text;
    return "Unknown error";
}

// Sorts the last error by what the caller can do: try again later, treat the connection as gone,
// or give up. A socket that is not connected counts as lost.
int ws32utilOsLastError(void) {
    switch (WSAGetLastError()) {
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS:
    case WSAEALREADY:
    case WSAEINTR:
        return WS32UTIL_OS_WOULD_BLOCK;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENOTCONN:
        return WS32UTIL_OS_LOST;
    default:
        return WS32UTIL_OS_FAILED;
    }
}

// Any protocol other than WS32UTIL_TCP opens a datagram socket.
Ws32utilSocket ws32utilOsOpen(int protocol) {
    bool stream = protocol == WS32UTIL_TCP;
    return socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, stream ? IPPROTO_TCP : IPPROTO_UDP);
}

int ws32utilOsClose(Ws32utilSocket socket) { return closesocket(socket) == 0; }

// Switches on one option per call: SO_BROADCAST when broadcast is not zero, else SO_REUSEADDR.
// Address reuse has an effect only if set before the bind.
int ws32utilOsSetOption(Ws32utilSocket socket, int broadcast) {
    BOOL on = TRUE;
    return setsockopt(socket, SOL_SOCKET, broadcast ? SO_BROADCAST : SO_REUSEADDR,
                      reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

int ws32utilOsBind(Ws32utilSocket socket, const Ws32utilAddress* address) {
    sockaddr_in sa = toSystem(*address);
    return bind(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

// Tells which port the system picked after a bind to port 0. The result is in host order, unlike
// the port in a Ws32utilAddress: bytes 0x1F 0x90 give 8080. On failure it is 0.
int ws32utilOsBoundPort(Ws32utilSocket socket) {
    sockaddr_in sa{};
    int length = sizeof sa;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
    return ntohs(sa.sin_port);
}

int ws32utilOsListen(Ws32utilSocket socket, int backlog) { return listen(socket, backlog) == 0; }

int ws32utilOsSetup(Ws32utilSocket socket, int stream) {
    u_long on = 1;
    // Non-blocking mode is what makes a connect return at once and a receive without data fail
    // with WSAEWOULDBLOCK instead of stalling the caller.
    if (ioctlsocket(socket, FIONBIO, &on) != 0) {
        ws32utilError(nullptr, "ioctlsocket failed (%s)", ws32utilErrorText());
        return 0;
    }
    if (!stream) return 1;
    // With linger off, closesocket returns at once and the system still tries to deliver queued
    // data; linger on with time 0 would reset the connection and drop it.
    linger off{0, 0};
    // Turns off the gathering of small writes, so short messages are not held back until earlier
    // ones are acknowledged.
    BOOL noDelay = TRUE;
    return setOption(socket, SOL_SOCKET, SO_LINGER, &off, sizeof off, "SO_LINGER") &&
           setOption(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay, "TCP_NODELAY");
}

// Returns 1 when connected, 0 while the attempt is under way, and -1 when it failed. After a 0,
// ws32utilOsWaitConnected tells the outcome.
int ws32utilOsConnect(Ws32utilSocket socket, const Ws32utilAddress* address) {
    sockaddr_in sa = toSystem(*address);
    if (connect(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 1;
    int code = WSAGetLastError();
    return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS ? 0 : -1;
}

int ws32utilOsWaitConnected(Ws32utilSocket socket, double seconds) {
    // A refused connect shows in the exception set, not the write set.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval tv = interval(seconds);
    // Winsock ignores the first argument. On return the sets hold only the sockets that are ready,
    // so the test of failed below is meaningful only after this call.
    int r = select(0, nullptr, &writable, &failed, &tv);
    // Passes on 0 for a time-out and -1 for a failed select.
    if (r <= 0) return r;
    int error = 0;
    int length = sizeof error;
    getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    if (error == 0 && !FD_ISSET(socket, &failed)) return 1;
    // SO_ERROR comes back as an option value, so it is stored as the last error for the error
    // functions to find. A socket in the exception set without a code is reported as refused.
    WSASetLastError(error ? error : WSAECONNREFUSED);
    return -1;
}

int ws32utilOsWaitWritable(Ws32utilSocket socket, double seconds) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(socket, &writable);
    timeval tv = interval(seconds);
    int r = select(0, nullptr, &writable, nullptr, &tv);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// The peer may be null; it is written only when a connection was accepted.
Ws32utilSocket ws32utilOsAccept(Ws32utilSocket socket, Ws32utilAddress* peer) {
    sockaddr_in sa{};
    int length = sizeof sa;
    SOCKET s = accept(socket, reinterpret_cast<sockaddr*>(&sa), &length);
    if (s != INVALID_SOCKET && peer) *peer = fromSystem(sa);
    return s;
}

// Without an address the socket must be connected. The result is the number of bytes taken, which
// on a non-blocking stream can be less than length, or -1.
int ws32utilOsSend(Ws32utilSocket socket, const void* data, int length, const Ws32utilAddress* to) {
    const char* bytes = static_cast<const char*>(data);
    if (!to) return send(socket, bytes, length, 0);
    sockaddr_in sa = toSystem(*to);
    return sendto(socket, bytes, length, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

int ws32utilOsReceive(Ws32utilSocket socket, void* buffer, int size, Ws32utilAddress* from) {
    char* bytes = static_cast<char*>(buffer);
    if (!from) return recv(socket, bytes, size, 0);
    sockaddr_in sa{};
    int length = sizeof sa;
    int got = recvfrom(socket, bytes, size, 0, reinterpret_cast<sockaddr*>(&sa), &length);
    // An empty datagram gives 0 and still has a sender, so only a negative result leaves from
    // untouched.
    if (got >= 0) *from = fromSystem(sa);
    return got;
}

int ws32utilOsResolve(const char* host, int numericOnly, Ws32utilAddress* address) {
    return lookUp(host, numericOnly ? AI_NUMERICHOST : 0, address, 1) == 1;
}

// Unlike ws32utilOsResolve, this keeps a failed lookup, -1, apart from one that gave no IPv4
// address, 0.
int ws32utilOsResolveAll(const char* host, Ws32utilAddress* addresses, int max) {
    return lookUp(host, 0, addresses, max);
}

int ws32utilOsHostName(char* name, int size) {
    if (!name || size < 1 || gethostname(name, size) != 0) return 0;
    // Guarantees a terminator whatever the length of the name; size is at least 1 here, so the
    // index is valid.
    name[size - 1] = '\0';
    return 1;
}

// Neither buffer is written, so a caller must not read them after the 0.
int ws32utilOsInterfaceAddress(const char*, char*, int, char*, int) { return 0; }

}  // extern "C"
