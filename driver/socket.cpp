// Socket utility, portable core: handle table, channel selection, buffering, message rings and
// the error reports. The system calls sit behind the ws32utilOs functions of the platform file.
#include "driver/socket.h"

#include "base/log.h"
#include "base/text.h"
#include "base/timebase.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr int kInfoChannel = 1;
constexpr int kListenBacklog = 5;
// A send whose socket reports room again and again without taking a byte has stalled.
constexpr int kSendStallLimit = 100;
constexpr uint8_t kAnyAddress[4] = {0, 0, 0, 0};
constexpr uint8_t kBroadcastAddress[4] = {255, 255, 255, 255};

// Shared by all handles. The ring here receives each logged message, also those that go to a
// handle's own ring, and reading one ring does not consume from the other.
struct SocketModule {
    int initialised;   // set by the first create or release-all, never cleared
    Ws32utilRing ring;
    char lastError[WS32UTIL_ERROR_SIZE];
    Ws32utilHandle handles[WS32UTIL_HANDLES];
};

SocketModule gSockets;

// Handle numbers run from 1, with 0 left to mean failure. The number is stored on each lookup, so
// the zero-initialised table needs no set-up, and the result says nothing about whether the handle
// is taken.
Ws32utilHandle* record(int h) {
    if (h < 1 || h > WS32UTIL_HANDLES) return nullptr;
    Ws32utilHandle* hd = &gSockets.handles[h - 1];
    hd->number = h;
    return hd;
}

// Taken handle, whether or not the module is initialised.
Ws32utilHandle* takenHandle(int h) {
    Ws32utilHandle* hd = record(h);
    return hd && hd->inUse ? hd : nullptr;
}

Ws32utilHandle* validHandle(int h) { return gSockets.initialised ? takenHandle(h) : nullptr; }

bool startModule() {
    if (!ws32utilStartup(0)) return false;
    gSockets.initialised = 1;
    return true;
}

void advance(int32_t& index) { index = (index + 1) % WS32UTIL_RING_SLOTS; }

// Stores a text in the write slot; a full ring loses its oldest unread text.
void ringPush(Ws32utilRing& ring, const char* text) {
    textCopy(ring.text[ring.writeIndex], text);
    advance(ring.writeIndex);
    // Equal indexes mean an empty ring, so when the writer catches up with the reader the reader
    // moves on by one. A ring therefore holds at most WS32UTIL_RING_SLOTS - 1 unread texts.
    if (ring.writeIndex == ring.readIndex) advance(ring.readIndex);
}

// The returned pointer leads into the ring itself. The text stays until later pushes come round to
// its slot, so a caller that keeps it longer must copy it.
const char* ringPop(Ws32utilRing& ring) {
    if (ring.readIndex == ring.writeIndex) return nullptr;
    const char* text = ring.text[ring.readIndex];
    advance(ring.readIndex);
    return text;
}

// Forgets the sockets without closing them. A handle that may still hold some has to go through
// closeSockets first, or they would stay open with no record of them.
void resetChannel(Ws32utilChannel& ch) {
    ch.socket = WS32UTIL_NO_SOCKET;
    ch.listenSocket = WS32UTIL_NO_SOCKET;
    memset(&ch.addressA, 0, sizeof ch.addressA);
    memset(&ch.addressB, 0, sizeof ch.addressB);
    ch.connectTime = 0.0;
    ch.addressLength = static_cast<int32_t>(sizeof(Ws32utilAddress));
    ch.open = ch.connected = 0;
    ch.readIndex = ch.count = 0;
    ch.sendCount = 0;
}

// Everything but the number, the in-use mark, the local host name and the message ring.
void resetHandle(Ws32utilHandle& hd) {
    hd.protocol = -1;
    hd.received = 0;
    hd.role = WS32UTIL_ROLE_NONE;
    hd.port = 0;
    hd.peerName[0] = '\0';
    resetChannel(hd.data);
    resetChannel(hd.info);
}

// Closes every socket the handle holds, each once: a client's and a UDP server's channels
// share one socket between several fields.
void closeSockets(Ws32utilHandle& hd) {
    Ws32utilSocket* fields[] = {&hd.data.socket, &hd.data.listenSocket, &hd.info.socket,
                                &hd.info.listenSocket};
    for (Ws32utilSocket* field : fields) {
        // The value is copied and wiped from all four fields before the close, so a shared socket
        // is not closed a second time, when the system might already have given its number to
        // another socket.
        Ws32utilSocket s = *field;
        if (s == WS32UTIL_NO_SOCKET) continue;
        for (Ws32utilSocket* other : fields)
            if (*other == s) *other = WS32UTIL_NO_SOCKET;
        ws32utilCloseSocket(s);
    }
}

void setPort(Ws32utilAddress& a, int port) {
    // Stored high byte first, as network order requires: port 8080 becomes 0x1F and 0x90. portOf
    // puts the two bytes together again.
    a.port[0] = static_cast<uint8_t>(port >> 8);
    a.port[1] = static_cast<uint8_t>(port);
}

Ws32utilAddress makeAddress(const uint8_t ip[4], int port) {
    Ws32utilAddress a{};
    a.family = 2;
    setPort(a, port);
    memcpy(a.address, ip, 4);
    return a;
}

int portOf(const Ws32utilAddress& a) { return a.port[0] << 8 | a.port[1]; }

struct DottedText {
    char text[16];
};

DottedText dotted(const Ws32utilAddress& a) {
    DottedText d;
    textFormat(d.text, "%u.%u.%u.%u", a.address[0], a.address[1], a.address[2], a.address[3]);
    return d;
}

// First steps of every set-up call: a valid handle (taken is enough for a client connect),
// whose old sockets are closed before it is reset.
Ws32utilHandle* beginSetup(Ws32utilHandle* hd, int protocol, int port) {
    if (!hd) return nullptr;
    closeSockets(*hd);
    resetHandle(*hd);
    // The port is checked after the old sockets are closed, so an invalid port still ends whatever
    // the handle was doing.
    if (port < 0 || port > 65535) {
        ws32utilError(hd, "Invalid port %d", port);
        return nullptr;
    }
    hd->protocol = protocol;
    hd->port = static_cast<uint16_t>(port);
    return hd;
}

Ws32utilSocket openSocket(Ws32utilHandle* hd) {
    Ws32utilSocket s = ws32utilOsOpen(hd->protocol);
    if (s == WS32UTIL_NO_SOCKET) ws32utilError(hd, "Error opening socket (%s)", ws32utilErrorText());
    return s;
}

// Reports a failed set-up step with the system's detail and closes the socket.
int failSetup(Ws32utilHandle* hd, Ws32utilSocket s, const char* format) {
    // The system's error text is fetched first, because logging and closing make system calls of
    // their own that may replace the error.
    const char* detail = ws32utilErrorText();
    ws32utilError(hd, format, detail);
    ws32utilCloseSocket(s);
    return 0;
}

// Takes over the socket on failure: it is closed here, so callers just return 0 and must not use
// it again.
int setupSocket(Ws32utilSocket s, bool stream) {
    if (ws32utilOsSetup(s, stream)) return 1;
    ws32utilCloseSocket(s);
    return 0;
}

// The socket becomes the data channel's, open and (for clients and broadcasts) connected.
void attachDataSocket(Ws32utilHandle* hd, Ws32utilSocket s, int role, bool connected) {
    hd->role = role;
    // Both fields hold the same socket. For a TCP server it is the listener until a client is
    // accepted, and then only the socket field changes.
    hd->data.socket = hd->data.listenSocket = s;
    hd->data.open = 1;
    hd->data.connected = connected ? 1 : 0;
}

int openBroadcastSender(Ws32utilHandle* hd, const Ws32utilAddress& destination) {
    Ws32utilSocket s = openSocket(hd);
    if (s == WS32UTIL_NO_SOCKET) return 0;
    if (!ws32utilOsSetOption(s, 1)) return failSetup(hd, s, "Error setting socket options (%s)");
    // The local port is 0, so the system picks one. The destination goes into addressA, where
    // ws32utilBroadcastSendData takes it from, and the role and the connected mark are set without
    // any peer having answered.
    Ws32utilAddress local = makeAddress(kAnyAddress, 0);
    if (!ws32utilOsBind(s, &local)) return failSetup(hd, s, "Error binding socket (%s)");
    if (!setupSocket(s, false)) return 0;
    hd->data.addressA = destination;
    hd->data.addressB = local;
    attachDataSocket(hd, s, WS32UTIL_ROLE_SERVER, true);
    return 1;
}

enum class SendResult { Sent, Failed, TimedOut, Lost };

// Sends every byte, waiting a bounded time whenever the socket has no room.
SendResult sendAll(Ws32utilSocket s, const unsigned char* data, int length,
                   const Ws32utilAddress* to, const char** detail) {
    // The stall count covers waits that report room while the next send still takes nothing. Any
    // progress resets it, and the 101st such wait in a row ends the send as timed out. A wait that
    // finds no room within its limit ends it at once.
    int done = 0, stalls = 0;
    while (done < length) {
        int n = ws32utilOsSend(s, data + done, length - done, to);
        if (n > 0) {
            done += n;
            stalls = 0;
            continue;
        }
        int why = n < 0 ? ws32utilOsLastError() : WS32UTIL_OS_WOULD_BLOCK;
        if (why != WS32UTIL_OS_WOULD_BLOCK) {
            *detail = ws32utilErrorText();
            return why == WS32UTIL_OS_LOST ? SendResult::Lost : SendResult::Failed;
        }
        int ready = ws32utilOsWaitWritable(s, WS32UTIL_SEND_TIMEOUT);
        if (ready < 0) {
            *detail = ws32utilErrorText();
            return SendResult::Failed;
        }
        if (ready == 0 || ++stalls > kSendStallLimit) return SendResult::TimedOut;
    }
    return SendResult::Sent;
}

// A TCP peer went away. A server drops both connections and listens again (1); a client
// closes its handle (0).
int connectionLost(Ws32utilHandle* hd, bool reading) {
    if (hd->role == WS32UTIL_ROLE_SERVER) {
        if (reading)
            ws32utilLog(hd, "Client closed connection, time %.4f", iGetTime());
        else
            ws32utilLog(hd, "Client closed connection");
        // The arguments are passed by value, so they survive the reset that the set-up performs on
        // this same handle. Both channels close, and a new client can connect on the same port.
        ws32utilServerInit(hd->number, hd->protocol, hd->port);
        return 1;
    }
    ws32utilClose(hd);
    ws32utilLog(hd, "Server closed connection");
    return 0;
}

int finishSend(Ws32utilHandle* hd, SendResult result, const char* detail) {
    switch (result) {
    case SendResult::Sent:
        return 1;
    case SendResult::Lost:
        // Only TCP has a connection to lose. For UDP the same system error falls through and is
        // reported as a failed send, with the handle left open.
        if (hd->protocol == WS32UTIL_TCP) {
            connectionLost(hd, false);
            return 0;   // the bytes did not go out, whatever the server does next
        }
        [[fallthrough]];
    case SendResult::Failed:
        ws32utilError(hd, "send() failed (%s)", detail);
        return 0;
    case SendResult::TimedOut:
        ws32utilError(hd, "send() timed out");
        return 0;
    }
    return 0;
}

int sendDirect(Ws32utilHandle* hd, Ws32utilChannel& ch, const unsigned char* data, int length,
               const Ws32utilAddress* to) {
    const char* detail = "";
    return finishSend(hd, sendAll(ch.socket, data, length, to, &detail), detail);
}

int flushChannel(Ws32utilHandle* hd, Ws32utilChannel& ch) {
    int n = ch.sendCount;
    // The count is cleared before the send, so bytes of a failed flush are dropped. Part of them
    // may already have gone out, and keeping them would send that part twice.
    ch.sendCount = 0;
    return sendDirect(hd, ch, ch.sendBuffer, n, nullptr);
}

int sendOnChannel(Ws32utilHandle* hd, Ws32utilChannel& ch, const void* data, int length, bool flush) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // A UDP server bypasses the send buffer, so each call goes out at once and the flush argument
    // has no effect.
    if (hd->role == WS32UTIL_ROLE_SERVER && hd->protocol == WS32UTIL_UDP) {
        // A UDP server answers whoever sent last; before anyone did there is nobody to answer.
        if (!hd->received || length == 0) return 1;
        return sendDirect(hd, ch, bytes, length, &ch.addressA);
    }
    // The comparison is strict, so the buffer holds at most WS32UTIL_BUFFER_SIZE - 1 bytes. A
    // length of 0 with flush set sends what earlier calls left there.
    if (ch.sendCount + length < WS32UTIL_BUFFER_SIZE) {
        if (length > 0) memcpy(ch.sendBuffer + ch.sendCount, bytes, static_cast<size_t>(length));
        ch.sendCount += length;
        return flush && ch.sendCount > 0 ? flushChannel(hd, ch) : 1;
    }
    // Too much for the buffer: what it holds goes first, then the new bytes directly.
    if (ch.sendCount > 0 && !flushChannel(hd, ch)) return 0;
    return sendDirect(hd, ch, bytes, length, nullptr);
}

void deliver(Ws32utilChannel& ch, unsigned char* byte, int* got) {
    *byte = ch.receiveBuffer[ch.readIndex++];
    *got = 1;
}

// Refills the empty receive buffer with one receive: 1, also when nothing came, or what a
// connection found lost returns.
int refillChannel(Ws32utilHandle* hd, Ws32utilChannel& ch) {
    ch.readIndex = ch.count = 0;
    bool stream = hd->protocol == WS32UTIL_TCP;
    // For datagrams the sender's address is stored in the channel, and this is the address that
    // sendOnChannel answers when the handle is a UDP server. A stream has a fixed peer and passes
    // null.
    int n = ws32utilOsReceive(ch.socket, ch.receiveBuffer, WS32UTIL_BUFFER_SIZE,
                              stream ? nullptr : &ch.addressA);
    if (n > 0) {
        ch.count = n;
        if (!hd->received && hd->role == WS32UTIL_ROLE_SERVER && !stream)
            ws32utilLog(hd, "Accepted connection from %s, port %d, time %.4f",
                        dotted(hd->data.addressA).text, portOf(hd->data.addressA), iGetTime());
        hd->received = 1;
        return 1;
    }
    if (n < 0) {
        int why = ws32utilOsLastError();
        if (why == WS32UTIL_OS_WOULD_BLOCK) return 1;
        // Errors other than a lost stream are reported but return 1, so the caller sees a read
        // without a byte and the handle stays open.
        if (!(stream && why == WS32UTIL_OS_LOST)) {
            const char* detail = ws32utilErrorText();
            ws32utilError(hd, "recv() failed at %.4f (%s)", iGetTime(), detail);
            return 1;
        }
    } else if (!stream) {
        return 1;   // an empty datagram
    }
    return connectionLost(hd, true);
}

int readChannel(Ws32utilHandle* hd, Ws32utilChannel& ch, unsigned char* byte, int* got) {
    if (ch.readIndex >= ch.count) {
        int result = refillChannel(hd, ch);
        // The buffer is still empty after the refill, so its result goes back with no byte: 1 when
        // nothing came or when a server listens again, 0 when a client has lost its server.
        if (ch.readIndex >= ch.count) return result;
    }
    deliver(ch, byte, got);
    return 1;
}

// The channel of handle h that may be read, or null with the result of a call on it.
Ws32utilChannel* readableChannel(int h, bool info, Ws32utilHandle** hd, int* result) {
    *hd = validHandle(h);
    *result = 0;
    if (!*hd) return nullptr;
    Ws32utilChannel& ch = info ? (*hd)->info : (*hd)->data;
    *result = -1;
    // With a valid handle, -1 tells a channel that is not open and connected apart from a bad
    // handle, which gives 0.
    return ch.open && ch.connected ? &ch : nullptr;
}

int inChar(int h, bool info, unsigned char* byte, int* got) {
    if (got) *got = 0;
    Ws32utilHandle* hd;
    int result;
    Ws32utilChannel* ch = readableChannel(h, info, &hd, &result);
    // These checks come before the channel result is used, so a missing pointer gives 0 even when
    // the channel is not connected.
    if (!hd || !byte || !got) return 0;
    if (!ch) return result;
    return readChannel(hd, *ch, byte, got);
}

int sendData(int h, bool info, const void* data, int length, bool flush) {
    Ws32utilHandle* hd = validHandle(h);
    if (!hd || length < 0 || (!data && length > 0)) return 0;
    Ws32utilChannel& ch = info ? hd->info : hd->data;
    if (!ch.open || !ch.connected) return 0;
    return sendOnChannel(hd, ch, data, length, flush);
}

void writeTwice(const char* text) {
    size_t n = strlen(text);
    // The newline is added only when the text lacks one. Errors already end in one, plain log
    // messages mostly do not.
    const char* end = n > 0 && text[n - 1] == '\n' ? "" : "\n";
    for (int i = 0; i < 2; ++i) printf("%s%s", text, end);
}

}  // namespace

extern "C" {

int ws32utilCreate(void) {
    if (!startModule()) {
        ws32utilError(nullptr, "Unable to create socket");
        return 0;
    }
    // The lowest free handle is taken, and 0 means that none is left. The reset closes nothing,
    // which relies on ws32utilRelease having closed the sockets before it gave the handle back.
    for (int h = 1; h <= WS32UTIL_HANDLES; ++h) {
        Ws32utilHandle* hd = record(h);
        if (hd->inUse) continue;
        hd->inUse = 1;
        resetHandle(*hd);
        // A new owner does not read the messages its handle's last owner left unread.
        hd->messages.readIndex = hd->messages.writeIndex;
        return h;
    }
    return 0;
}

int ws32utilCloseHandle(int h) {
    Ws32utilHandle* hd = takenHandle(h);
    return hd ? ws32utilClose(hd) : 0;
}

int ws32utilClose(Ws32utilHandle* handle) {
    if (!handle) return 0;
    // The handle stays taken and keeps its protocol, port and unread messages, so its owner can
    // still read why it closed or set it up again.
    closeSockets(*handle);
    handle->role = WS32UTIL_ROLE_NONE;
    handle->received = 0;
    handle->data.open = handle->data.connected = 0;
    handle->info.open = handle->info.connected = 0;
    return 1;
}

int ws32utilRelease(int h) {
    // The close has to come before the in-use mark is cleared, because ws32utilCloseHandle ignores
    // a handle that is not taken.
    ws32utilCloseHandle(h);
    Ws32utilHandle* hd = record(h);
    if (!hd) return 0;
    hd->inUse = 0;
    return 1;
}

int ws32utilReleaseAll(void) {
    for (int h = 1; h <= WS32UTIL_HANDLES; ++h) ws32utilRelease(h);
    // Also starts the module, so calling this first makes the handle functions usable just as a
    // first create does.
    return startModule() ? 1 : 0;
}

int ws32utilCloseAll(void) {
    if (!gSockets.initialised) return 0;
    for (int h = 1; h <= WS32UTIL_HANDLES; ++h) ws32utilCloseHandle(h);
    return 1;
}

// Gives the record of any number in range, taken or not. Callers that need a live handle have to
// check inUse themselves.
Ws32utilHandle* ws32utilGetHandle(int h) { return record(h); }

int ws32utilIsServer(int h) {
    Ws32utilHandle* hd = validHandle(h);
    // True only with a connected data channel: a TCP server that is still waiting for its client
    // gives 0, while a broadcast sender counts as soon as it is set up.
    return hd && hd->role == WS32UTIL_ROLE_SERVER && hd->data.connected;
}

int ws32utilIsClient(int h) {
    Ws32utilHandle* hd = validHandle(h);
    return hd && hd->role == WS32UTIL_ROLE_CLIENT && hd->data.connected;
}

int ws32utilIsConnected(int h) {
    Ws32utilHandle* hd = validHandle(h);
    return hd ? hd->data.connected : 0;
}

// Opens, binds and, for TCP, listens, but accepts nobody: the data channel stays unconnected until
// ws32utilServerListen succeeds. Any type other than WS32UTIL_TCP means UDP. The socket enters the
// handle after the last step that can fail, so a failed set-up leaves none behind.
int ws32utilServerInit(int h, int type, int port) {
    bool stream = type == WS32UTIL_TCP;
    Ws32utilHandle* hd = beginSetup(validHandle(h), stream ? WS32UTIL_TCP : WS32UTIL_UDP, port);
    if (!hd) return 0;
    Ws32utilSocket s = openSocket(hd);
    if (s == WS32UTIL_NO_SOCKET) return 0;
    if (!ws32utilOsSetOption(s, 0)) return failSetup(hd, s, "Error setting socket options (%s)");
    Ws32utilAddress any = makeAddress(kAnyAddress, port);
    if (!ws32utilOsBind(s, &any)) return failSetup(hd, s, "Error binding socket (%s)");
    // Port 0 lets the system choose; the server keeps that port when it listens again after
    // its client left, so that it can still be reached.
    if (port == 0) hd->port = static_cast<uint16_t>(ws32utilOsBoundPort(s));
    if (stream && !ws32utilOsListen(s, kListenBacklog))
        return failSetup(hd, s, "Error listening to socket (%s)");
    if (!setupSocket(s, stream)) return 0;
    attachDataSocket(hd, s, WS32UTIL_ROLE_SERVER, false);
    ws32utilLog(hd, "Listening on port %d, protocol %s", port, stream ? "TCP" : "UDP");
    return 1;
}

int ws32utilServerListen(int h) {
    Ws32utilHandle* hd = validHandle(h);
    if (!hd || hd->role != WS32UTIL_ROLE_SERVER || !hd->data.open) return 0;
    double now = iGetTime();
    // A second client that arrives within WS32UTIL_INFO_WINDOW of the data connection becomes the
    // information channel. Later, or when that channel is already taken, a new client replaces the
    // data connection.
    int which = hd->data.connected && !hd->info.connected &&
                now - hd->data.connectTime < WS32UTIL_INFO_WINDOW ? kInfoChannel : 0;
    Ws32utilChannel& ch = which == kInfoChannel ? hd->info : hd->data;
    // The information channel has no listening socket of its own: it is reached through the
    // data channel's, which stays open while a client is connected.
    Ws32utilSocket listener =
        ch.listenSocket != WS32UTIL_NO_SOCKET ? ch.listenSocket : hd->data.listenSocket;
    if (listener == WS32UTIL_NO_SOCKET) return 0;
    // UDP has nothing to accept, so the channel simply shares the bound socket and counts as
    // connected before any datagram has come.
    if (hd->protocol == WS32UTIL_UDP) {
        ch.socket = listener;
        ch.open = ch.connected = 1;
        ch.connectTime = now;
        return 1;
    }
    Ws32utilAddress peer{};
    Ws32utilSocket s = ws32utilOsAccept(listener, &peer);
    // With no client waiting the call returns before it touches the current connections, so it can
    // be polled while they are in use.
    if (s == WS32UTIL_NO_SOCKET) return 0;
    // The replaced connection is closed, but not when its socket is also the listener, whose loss
    // would keep further clients out.
    if (ch.connected && ch.socket != WS32UTIL_NO_SOCKET && ch.socket != listener)
        ws32utilCloseSocket(ch.socket);
    ch.socket = WS32UTIL_NO_SOCKET;
    ch.connected = 0;
    // A new data client also ends the old information connection, which frees that channel for the
    // new client's second connection.
    if (which != kInfoChannel && hd->info.connected) {
        ws32utilCloseSocket(hd->info.socket);
        hd->info.socket = WS32UTIL_NO_SOCKET;
        hd->info.connected = 0;
    }
    if (!setupSocket(s, true)) return 0;
    // A new peer starts with empty buffers: nothing of the old connection reaches it.
    ch.readIndex = ch.count = ch.sendCount = 0;
    ch.socket = s;
    ch.addressA = peer;
    ch.open = ch.connected = 1;
    ch.connectTime = now;
    ws32utilLog(hd, "Accepted %s connection from %s, port %d, time %.4f",
                which == kInfoChannel ? "info" : "data", dotted(peer).text, portOf(peer), now);
    return 1;
}

int ws32utilClientConnect(int h, int type, const char* host, int port) {
    // Types 1 and 3 both mean TCP here, unlike in ws32utilServerInit, which compares with
    // WS32UTIL_TCP alone.
    bool stream = type == 1 || type == 3;
    Ws32utilHandle* hd = beginSetup(takenHandle(h), stream ? WS32UTIL_TCP : WS32UTIL_UDP, port);
    if (!hd) return 0;
    const char* hostText = host ? host : "";
    ws32utilLog(hd, "Connecting to %s ... ", hostText);
    textCopy(hd->peerName, hostText);   // the connection itself uses the whole text
    Ws32utilAddress server{};
    if (!host || !*host || !ws32utilOsResolve(host, 0, &server)) {
        ws32utilError(hd, "gethostbyname() failed (%s)", ws32utilErrorText());
        ws32utilError(hd, "Cannot resolve address [%s]", hostText);
        return 0;
    }
    // The port is filled in after the lookup, which supplies the host's address.
    setPort(server, port);
    hd->data.addressB = hd->info.addressB = server;
    Ws32utilSocket s = openSocket(hd);
    if (s == WS32UTIL_NO_SOCKET || !setupSocket(s, stream)) return 0;
    int connected = ws32utilOsConnect(s, &server);
    // A result of 0 means that the connection is still being made, so it is waited for up to
    // WS32UTIL_CONNECT_TIMEOUT. A negative result from either call reaches the common failure
    // below.
    if (connected == 0) {
        connected = ws32utilOsWaitConnected(s, WS32UTIL_CONNECT_TIMEOUT);
        if (connected == 0) {
            ws32utilError(hd, "Connection timed out");
            ws32utilCloseSocket(s);
            return 0;
        }
    }
    if (connected < 0) return failSetup(hd, s, "Error connecting to server (%s)");
    attachDataSocket(hd, s, WS32UTIL_ROLE_CLIENT, true);
    ws32utilLog(hd, "Established connection");
    // A UDP server learns its client's address from the first datagram; a failure to send it
    // is reported, the client stands.
    if (!stream) sendOnChannel(hd, hd->data, "S", 1, true);
    return 1;
}

int ws32utilBroadcastServerInit(int h, int port) {
    Ws32utilHandle* hd = beginSetup(validHandle(h), WS32UTIL_UDP, port);
    return hd ? openBroadcastSender(hd, makeAddress(kBroadcastAddress, port)) : 0;
}

int ws32utilBroadcastToIpServerInit(int h, int port, const char* address) {
    // A missing address or one shorter than two characters selects the general broadcast address
    // instead.
    if (!address || strlen(address) < 2) return ws32utilBroadcastServerInit(h, port);
    Ws32utilHandle* hd = beginSetup(validHandle(h), WS32UTIL_UDP, port);
    if (!hd) return 0;
    Ws32utilAddress destination{};
    if (!ws32utilOsResolve(address, 1, &destination)) {
        ws32utilError(hd, "Cannot resolve address [%s]", address);
        return 0;
    }
    setPort(destination, port);
    return openBroadcastSender(hd, destination);
}

int ws32utilBroadcastClientInit(int h, int port) {
    Ws32utilHandle* hd = beginSetup(validHandle(h), WS32UTIL_UDP, port);
    if (!hd) return 0;
    Ws32utilSocket s = openSocket(hd);
    if (s == WS32UTIL_NO_SOCKET) return 0;
    // The listening address sits in addressA, while addressB later holds the sender that
    // ws32utilBroadcastReadByte has settled on.
    hd->data.addressA = makeAddress(kAnyAddress, port);
    // Several receivers on one machine may share the port.
    if (!ws32utilOsSetOption(s, 0)) return failSetup(hd, s, "Error setting socket options (%s)");
    if (!ws32utilOsBind(s, &hd->data.addressA)) return failSetup(hd, s, "Error binding socket (%s)");
    if (!setupSocket(s, false)) return 0;
    attachDataSocket(hd, s, WS32UTIL_ROLE_CLIENT, true);
    return 1;
}

int ws32utilBroadcastSendData(int h, const void* data, int length) {
    Ws32utilHandle* hd = validHandle(h);
    if (!hd || !hd->data.open || length < 0 || (!data && length > 0)) return 0;
    // One attempt without buffering or waiting. A socket without room counts as success, so the
    // result 1 does not prove that the datagram left.
    if (ws32utilOsSend(hd->data.socket, data, length, &hd->data.addressA) >= 0) return 1;
    if (ws32utilOsLastError() == WS32UTIL_OS_WOULD_BLOCK) return 1;   // a datagram may be lost
    ws32utilError(hd, "send() failed (%s)", ws32utilErrorText());
    return 0;
}

int ws32utilBroadcastReadByte(int h, unsigned char* byte, int* got) {
    if (got) *got = 0;
    Ws32utilHandle* hd = validHandle(h);
    if (!hd || !byte || !got) return 0;
    Ws32utilChannel& ch = hd->data;
    if (!ch.open) return 1;
    if (ch.readIndex < ch.count) {
        deliver(ch, byte, got);
        return 1;
    }
    ch.readIndex = ch.count = 0;
    Ws32utilAddress from{};
    int n = ws32utilOsReceive(ch.socket, ch.receiveBuffer, WS32UTIL_BUFFER_SIZE, &from);
    if (n < 0 && ws32utilOsLastError() != WS32UTIL_OS_WOULD_BLOCK)
        ws32utilError(hd, "recvfrom() failed (%s)", ws32utilErrorText());
    // Nothing received, an empty datagram and a reported error all return 1 with *got at 0, so
    // callers must look at *got and not at the result alone.
    if (n <= 0) return 1;
    if (!hd->received) {
        // The first sender heard is the only one listened to from now on.
        ch.addressB = from;
        ws32utilLog(hd, "Receiving data from %s, port %d", dotted(from).text, portOf(from));
        hd->received = 1;
    }
    // Only the IP address is compared, so the chosen sender may change its port. A datagram from
    // another host is dropped by leaving the count at 0.
    if (memcmp(from.address, ch.addressB.address, sizeof from.address) != 0) return 1;
    ch.count = n;
    deliver(ch, byte, got);
    return 1;
}

int ws32utilInChar(int h, unsigned char* byte, int* got) { return inChar(h, false, byte, got); }

int ws32utilInCharOutOfBand(int h, unsigned char* byte, int* got) {
    return inChar(h, true, byte, got);
}

int ws32utilTakeBuffered(int h, int limit, const unsigned char** bytes, int* count, int* more) {
    if (count) *count = 0;
    if (more) *more = 0;
    Ws32utilHandle* hd;
    int result;
    Ws32utilChannel* ch = readableChannel(h, false, &hd, &result);
    if (!hd || !bytes || !count || !more) return 0;
    if (!ch) return result;
    *bytes = ch->receiveBuffer;
    // A limit of 0 or less takes nothing and does not touch the socket, so it only tests whether
    // the channel can be read.
    if (limit <= 0) return 1;
    if (ch->readIndex >= ch->count) {
        result = refillChannel(hd, *ch);
        // a receive that fills less than the buffer has taken all the system held
        *more = ch->count == WS32UTIL_BUFFER_SIZE;
        if (ch->readIndex >= ch->count) return result;
    } else {
        *more = 1;   // held from an earlier receive: the peer may have sent more by now
    }
    // Hands out a pointer into the receive buffer instead of a copy, valid until the next receive
    // on this channel. With 10 bytes held and a limit of 4, the caller gets 4 with *more set, and
    // the next call starts at the fifth byte.
    int piece = ch->count - ch->readIndex;
    if (piece > limit) {
        piece = limit;
        *more = 1;
    }
    *bytes = ch->receiveBuffer + ch->readIndex;
    *count = piece;
    ch->readIndex += piece;
    return 1;
}

int ws32utilSendData(int h, const void* data, int length, int flush) {
    // Without flush the bytes may stay in the buffer, and no timer here sends them. A later call
    // has to flush or overfill it.
    return sendData(h, false, data, length, flush != 0);
}

int ws32utilSendDataOutOfBand(int h, const void* data, int length) {
    // The out-of-band path is the handle's information channel, not TCP urgent data, and it
    // flushes on each call.
    return sendData(h, true, data, length, true);
}

int ws32utilLocalAddressStr(int h, char* text, int size) {
    Ws32utilHandle* hd = validHandle(h);
    if (!hd || !text || size < 1) return 0;
    if (!ws32utilOsHostName(hd->localHostName, sizeof hd->localHostName)) return 0;
    textFormat(text, static_cast<size_t>(size), "(%s)", hd->localHostName);
    Ws32utilAddress addresses[16];
    int n = ws32utilOsResolveAll(hd->localHostName, addresses, 16);
    if (n < 0) return 0;
    // Addresses are added only while at least 100 bytes are unused: with a size of 256 the loop
    // stops once the text is longer than 156. A size below 100 gives the host name alone.
    for (int i = 0; i < n && static_cast<int>(strlen(text)) <= size - 100; ++i) {
        textAppend(text, static_cast<size_t>(size), ", ");
        textAppend(text, static_cast<size_t>(size), dotted(addresses[i]).text);
    }
    return 1;
}

int ws32utilLocalAddress(int h) {
    char text[WS32UTIL_MESSAGE_SIZE];
    if (!ws32utilLocalAddressStr(h, text, sizeof text)) return 0;
    ws32utilLog(takenHandle(h), "Local Info: %s", text);
    return 1;
}

int ws32utilLocalIP(int, char* text) {
    if (!gSockets.initialised || !text) return 0;
    // The handle number is ignored and the address is that of eth0. The caller's buffer must have
    // room for 64 bytes, since its size is not passed in.
    return ws32utilOsInterfaceAddress("eth0", text, 64, nullptr, 0);
}

int ws32utilGetSubnetMask(int, char* text, int size) {
    if (!gSockets.initialised || !text || size < 1) return 0;
    return ws32utilOsInterfaceAddress("eth0", nullptr, 0, text, size);
}

const char* ws32utilGetMsg(void) { return gSockets.initialised ? ringPop(gSockets.ring) : nullptr; }

const char* ws32utilGetWsockMsg(int h) {
    Ws32utilHandle* hd = takenHandle(h);
    return hd ? ringPop(hd->messages) : nullptr;
}

// Points at the one shared buffer, which the next error on any handle overwrites. It is empty
// until the first error.
const char* ws32utilGetLastErrorMsg(void) { return gSockets.lastError; }

void ws32utilLog(Ws32utilHandle* handle, const char* format, ...) {
    char text[WS32UTIL_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    textFormatV(text, sizeof text, format, args);
    va_end(args);
    // The text goes to the handle's own ring when there is one and to the module's ring in any
    // case, so a message logged without a handle can be read only through ws32utilGetMsg.
    if (handle) ringPush(handle->messages, text);
    _LOG_TO_FILE(text);
    writeTwice(text);
    ringPush(gSockets.ring, text);
}

void ws32utilError(Ws32utilHandle* handle, const char* format, ...) {
    char text[WS32UTIL_ERROR_SIZE];
    va_list args;
    va_start(args, format);
    textFormatV(text, sizeof text, format, args);
    va_end(args);
    size_t n = strlen(text);
    if (n > 1 && text[n - 1] != '\n') textAppend(text, "\n");
    textCopy(gSockets.lastError, text);
    // The finished text is passed as an argument to "%s", because a percent sign in it, from a
    // host name for instance, would otherwise be read as a format.
    ws32utilLog(handle, "%s", text);
    printf("WSOCK_ERR: %s", text);
}

int ws32utilCloseSocket(Ws32utilSocket socket) {
    if (ws32utilOsClose(socket)) return 1;
    // Reported without a handle, so the failure reaches the module's ring but not the owner's. It
    // also replaces the last error, including one that a failed set-up step has just stored.
    ws32utilError(nullptr, "ws32utilCloseSocket() failed (%s)", ws32utilErrorText());
    return 0;
}

}  // extern "C"
