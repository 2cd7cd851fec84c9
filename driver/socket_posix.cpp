// Socket utility on BSD sockets: thin forms of the calls the portable core makes. Waits use
// poll, which has no limit on descriptor numbers; sends never raise SIGPIPE.
#include "driver/socket.h"

#include "base/text.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <math.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// toSystem and fromSystem copy the whole record as raw bytes, so size, port and address must line
// up exactly. The family is left out here because both functions write it by name after the copy.
static_assert(sizeof(Ws32utilAddress) == sizeof(sockaddr_in));
static_assert(offsetof(Ws32utilAddress, port) == offsetof(sockaddr_in, sin_port));
static_assert(offsetof(Ws32utilAddress, address) == offsetof(sockaddr_in, sin_addr));

// The port needs no byte swap: both records hold it high byte first.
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

// 1 ready, 0 timed out, -1 failed.
int waitFor(int fd, short events, double seconds) {
    pollfd p{fd, events, 0};
    // Rounding up keeps a short wait from turning into no wait: 0.0004 s gives 1 ms, where
    // truncation would give 0. Zero or negative seconds make poll return at once.
    int ms = seconds > 0.0 ? static_cast<int>(ceil(seconds * 1000.0)) : 0;
    int r;
    int interrupted = 0;
    // A signal can end poll early, so it is restarted, with ten calls at most; a tenth
    // interruption counts as a time-out, not a failure.
    do r = poll(&p, 1, ms);
    while (r < 0 && errno == EINTR && ++interrupted < 10);
    if (r < 0) return errno == EINTR ? 0 : -1;
    // poll also returns a positive count for an error or hang-up on the socket, so ready means
    // only that the next call will not block, not that it will succeed.
    return r > 0 ? 1 : 0;
}

// The caller must have checked that sa is an IPv4 address. A null text is skipped, which lets
// callers ask for only one of two results.
bool dottedText(const sockaddr* sa, char* text, int size) {
    if (!text || size < 1) return false;
    char buffer[INET_ADDRSTRLEN];
    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(sa);
    if (!inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer)) return false;
    textCopy(text, static_cast<size_t>(size), buffer);
    return true;
}

// Returns the number of addresses stored, at most max, or -1 for a null host or a failed look-up.
// The list exists only after success, so the early return has nothing to free.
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

}  // namespace

extern "C" {

int ws32utilStartup(int) { return 1; }

const char* ws32utilErrorText(void) { return "Unknown error"; }

// Reads errno, so it must be called straight after the failed call, before anything else can
// overwrite it.
int ws32utilOsLastError(void) {
    switch (errno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
    case EALREADY:
    case EINTR:
        return WS32UTIL_OS_WOULD_BLOCK;
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case EPIPE:
        return WS32UTIL_OS_LOST;
    default:
        return WS32UTIL_OS_FAILED;
    }
}

Ws32utilSocket ws32utilOsOpen(int protocol) {
    return socket(AF_INET, protocol == WS32UTIL_TCP ? SOCK_STREAM : SOCK_DGRAM, 0);
}

int ws32utilOsClose(Ws32utilSocket socket) { return close(socket) == 0; }

int ws32utilOsSetOption(Ws32utilSocket socket, int broadcast) {
    int on = 1;
    return setsockopt(socket, SOL_SOCKET, broadcast ? SO_BROADCAST : SO_REUSEADDR, &on, sizeof on) == 0;
}

int ws32utilOsBind(Ws32utilSocket socket, const Ws32utilAddress* address) {
    sockaddr_in sa = toSystem(*address);
    return bind(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

int ws32utilOsBoundPort(Ws32utilSocket socket) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
    // The result is in host order, unlike the bytes in Ws32utilAddress: port bytes 0x1F, 0x90 come
    // back as 8080.
    return ntohs(sa.sin_port);
}

int ws32utilOsListen(Ws32utilSocket socket, int backlog) { return listen(socket, backlog) == 0; }

int ws32utilOsSetup(Ws32utilSocket socket, int stream) {
    int on = 1;
    if (ioctl(socket, FIONBIO, &on) != 0) {
        ws32utilError(nullptr, "ioctlsocket failed (%s)", ws32utilErrorText());
        return 0;
    }
    int flags = fcntl(socket, F_GETFL, 0);
    // The ioctl above has already made the socket non-blocking, so a failure here is only printed
    // and set-up goes on.
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) perror("Socket Setup");
    // Commands and their replies are small: without this they wait for the peer's delayed
    // acknowledgement.
    if (stream && setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        ws32utilError(nullptr, "setsockopt failed (TCP_NODELAY) (%s)", ws32utilErrorText());
        return 0;
    }
    return 1;
}

int ws32utilOsConnect(Ws32utilSocket socket, const Ws32utilAddress* address) {
    sockaddr_in sa = toSystem(*address);
    if (connect(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 1;
    // An interrupted connect carries on in the background, so it is waited for like one in
    // progress instead of being started again.
    return errno == EINPROGRESS || errno == EINTR ? 0 : -1;
}

int ws32utilOsWaitConnected(Ws32utilSocket socket, double seconds) {
    int ready = waitFor(socket, POLLOUT, seconds);
    if (ready <= 0) return ready;
    // A refused connect makes the socket writable too; only SO_ERROR tells the two outcomes apart.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
    if (error == 0) return 1;
    // getsockopt itself succeeded, so the connect's own error is put into errno for
    // ws32utilOsLastError to classify.
    errno = error;
    return -1;
}

int ws32utilOsWaitWritable(Ws32utilSocket socket, double seconds) {
    return waitFor(socket, POLLOUT, seconds);
}

Ws32utilSocket ws32utilOsAccept(Ws32utilSocket socket, Ws32utilAddress* peer) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    int fd = accept(socket, reinterpret_cast<sockaddr*>(&sa), &length);
    // On failure peer stays untouched. On Linux the new descriptor does not inherit non-blocking
    // mode, so it needs its own ws32utilOsSetup.
    if (fd >= 0 && peer) *peer = fromSystem(sa);
    return fd;
}

int ws32utilOsSend(Ws32utilSocket socket, const void* data, int length, const Ws32utilAddress* to) {
    // A negative length becomes 0; cast directly, -1 would turn into the largest size_t.
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    // With MSG_NOSIGNAL a closed peer gives -1 and EPIPE, which ws32utilOsLastError reports as
    // WS32UTIL_OS_LOST, instead of a signal that ends the process.
    if (!to) return static_cast<int>(send(socket, data, n, MSG_NOSIGNAL));
    sockaddr_in sa = toSystem(*to);
    return static_cast<int>(
        sendto(socket, data, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

int ws32utilOsReceive(Ws32utilSocket socket, void* buffer, int size, Ws32utilAddress* from) {
    size_t n = size > 0 ? static_cast<size_t>(size) : 0;
    // On a stream, 0 for a non-zero size means the peer closed its side; errno is not set then.
    if (!from) return static_cast<int>(recv(socket, buffer, n, 0));
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    ssize_t got = recvfrom(socket, buffer, n, 0, reinterpret_cast<sockaddr*>(&sa), &length);
    if (got >= 0) *from = fromSystem(sa);
    return static_cast<int>(got);
}

int ws32utilOsResolve(const char* host, int numericOnly, Ws32utilAddress* address) {
    // With room for one address the look-up gives 1, 0 or -1, and the comparison turns both 0 and
    // -1 into 0.
    return lookUp(host, numericOnly ? AI_NUMERICHOST : 0, address, 1) == 1;
}

int ws32utilOsResolveAll(const char* host, Ws32utilAddress* addresses, int max) {
    return lookUp(host, 0, addresses, max);
}

int ws32utilOsHostName(char* name, int size) {
    if (!name || size < 1 || gethostname(name, static_cast<size_t>(size)) != 0) return 0;
    // gethostname may leave a name that was cut short without its terminator.
    name[size - 1] = '\0';
    return 1;
}

int ws32utilOsInterfaceAddress(const char* name, char* address, int addressSize, char* mask,
                               int maskSize) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_name || strcmp(ifa->ifa_name, name) != 0) continue;
        // An interface is listed once per address, so entries of the same name with another family
        // are passed over until an IPv4 one turns up.
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
        dottedText(ifa->ifa_addr, address, addressSize);
        if (ifa->ifa_netmask) dottedText(ifa->ifa_netmask, mask, maskSize);
        break;
    }
    freeifaddrs(list);
    return 1;
}

}  // extern "C"
