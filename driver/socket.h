// Socket utility: sixteen numbered IPv4 socket handles over TCP and UDP, each with a data and an
// information channel, byte-at-a-time receives from a 5120-byte buffer, buffered sends, and a
// ring of recent messages; TCP and UDP servers and clients, the broadcast sender and receiver,
// and local-address queries. No threads: every accept, read and send is made inside the
// caller's call and never waits longer than its time-out. Owns the 16 handles, the global
// message ring and the last-error text.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WS32UTIL_HANDLES 16
#define WS32UTIL_BUFFER_SIZE 5120
#define WS32UTIL_RING_SLOTS 10
#define WS32UTIL_MESSAGE_SIZE 500      // a message holds at most 499 characters
#define WS32UTIL_ERROR_SIZE 512
#define WS32UTIL_PEER_NAME_SIZE 20
#define WS32UTIL_HOST_NAME_SIZE 100

#define WS32UTIL_TCP 1
#define WS32UTIL_UDP 2
#define WS32UTIL_ROLE_NONE 0
#define WS32UTIL_ROLE_SERVER 1         // TCP/UDP server or broadcast sender
#define WS32UTIL_ROLE_CLIENT 2         // connected client or broadcast receiver

// Seconds a client connect, and a send that the peer does not take, may wait.
#define WS32UTIL_CONNECT_TIMEOUT 3.0
#define WS32UTIL_SEND_TIMEOUT 1.0
// A connection accepted this soon after the data connection becomes the information channel.
#define WS32UTIL_INFO_WINDOW 30.0

// A descriptor on Linux, a system socket handle on Windows; -1 (all bits set) is none.
#ifdef _WIN32
typedef uintptr_t Ws32utilSocket;
#else
typedef int Ws32utilSocket;
#endif
#define WS32UTIL_NO_SOCKET ((Ws32utilSocket)-1)

// An IPv4 socket address, laid out as the system's 16-byte record.
typedef struct Ws32utilAddress {
    uint16_t family;       // 2 for IPv4, host byte order
    uint8_t port[2];       // high byte first
    uint8_t address[4];    // in dotted order
    uint8_t zero[8];
} Ws32utilAddress;

typedef struct Ws32utilRing {
    char text[WS32UTIL_RING_SLOTS][WS32UTIL_MESSAGE_SIZE];
    int32_t writeIndex;
    int32_t readIndex;     // equal to the write index: empty
} Ws32utilRing;

typedef struct Ws32utilChannel {
    Ws32utilSocket socket;         // used for sending and receiving
    Ws32utilSocket listenSocket;   // made by the set-up call (a client's connected socket)
    Ws32utilAddress addressA;      // accepted peer / last sender; broadcast: destination or bound address
    Ws32utilAddress addressB;      // client: the server; broadcast: bound address or locked sender
    double connectTime;            // library time of the accept
    int32_t addressLength;
    int32_t open;
    int32_t connected;
    int32_t readIndex;
    int32_t count;
    unsigned char receiveBuffer[WS32UTIL_BUFFER_SIZE];
    int32_t sendCount;
    unsigned char sendBuffer[WS32UTIL_BUFFER_SIZE];
} Ws32utilChannel;

typedef struct Ws32utilHandle {
    int32_t number;                // 1-16
    int32_t inUse;
    int32_t protocol;              // WS32UTIL_TCP, WS32UTIL_UDP, -1 before set-up
    int32_t received;              // first data since set-up arrived
    int32_t role;                  // WS32UTIL_ROLE_...
    uint16_t port;                 // as given at set-up
    char peerName[WS32UTIL_PEER_NAME_SIZE];
    char localHostName[WS32UTIL_HOST_NAME_SIZE];
    Ws32utilChannel data;
    Ws32utilChannel info;
    Ws32utilRing messages;
} Ws32utilHandle;

// Handles. Results are 1 for success and 0 for failure unless said otherwise.
int ws32utilCreate(void);                       // the lowest free number, 0 when all are taken
int ws32utilCloseHandle(int h);
int ws32utilClose(Ws32utilHandle* handle);
int ws32utilRelease(int h);
int ws32utilReleaseAll(void);
int ws32utilCloseAll(void);
// The record of handle 1-16 (taken or not), null for other numbers.
Ws32utilHandle* ws32utilGetHandle(int h);

int ws32utilIsServer(int h);
int ws32utilIsClient(int h);
int ws32utilIsConnected(int h);

// type 1 is TCP, anything else UDP.
int ws32utilServerInit(int h, int type, int port);
int ws32utilServerListen(int h);
// type 1 or 3 is TCP, anything else UDP.
int ws32utilClientConnect(int h, int type, const char* host, int port);

int ws32utilBroadcastServerInit(int h, int port);
int ws32utilBroadcastToIpServerInit(int h, int port, const char* address);
int ws32utilBroadcastClientInit(int h, int port);
int ws32utilBroadcastSendData(int h, const void* data, int length);
int ws32utilBroadcastReadByte(int h, unsigned char* byte, int* got);

// 0 for an invalid handle, -1 for a channel that is not open and connected, else 1 with got 1
// when a byte was delivered. A TCP client whose server went away returns 0 once.
int ws32utilInChar(int h, unsigned char* byte, int* got);
int ws32utilInCharOutOfBand(int h, unsigned char* byte, int* got);
// Takes up to limit of the bytes the data channel's receive buffer holds, in one piece: *bytes
// points at them inside the handle and stays valid until the channel is next read. An empty
// buffer is first refilled by one receive. *more is 0 when nothing more is waiting as far as
// this call could tell: the receive came short of the buffer, or nothing came. Results as
// ws32utilInChar.
int ws32utilTakeBuffered(int h, int limit, const unsigned char** bytes, int* count, int* more);
int ws32utilSendData(int h, const void* data, int length, int flush);
int ws32utilSendDataOutOfBand(int h, const void* data, int length);

int ws32utilLocalAddressStr(int h, char* text, int size);
int ws32utilLocalAddress(int h);
int ws32utilLocalIP(int ignored, char* text);   // text holds at least 64 bytes
int ws32utilGetSubnetMask(int ignored, char* text, int size);

const char* ws32utilGetMsg(void);
const char* ws32utilGetWsockMsg(int h);
const char* ws32utilGetLastErrorMsg(void);
void ws32utilLog(Ws32utilHandle* handle, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void ws32utilError(Ws32utilHandle* handle, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
int ws32utilCloseSocket(Ws32utilSocket socket);

// Platform layer (socket_posix.cpp, win32/socket_win32.cpp). Addresses are IPv4 only.
enum Ws32utilOsResult {
    WS32UTIL_OS_DONE = 0,
    WS32UTIL_OS_WOULD_BLOCK,   // try again later; also a connect still in progress
    WS32UTIL_OS_LOST,          // the peer reset or dropped the connection
    WS32UTIL_OS_FAILED,
};
int ws32utilStartup(int mode);                  // 1 when the system's sockets run
const char* ws32utilErrorText(void);            // detail of the last failed socket call
int ws32utilOsLastError(void);                  // that failure as a Ws32utilOsResult
Ws32utilSocket ws32utilOsOpen(int protocol);
int ws32utilOsClose(Ws32utilSocket socket);
int ws32utilOsSetOption(Ws32utilSocket socket, int broadcast);   // SO_BROADCAST or SO_REUSEADDR
int ws32utilOsBind(Ws32utilSocket socket, const Ws32utilAddress* address);
// The local port a bound socket holds; 0 when it cannot be read.
int ws32utilOsBoundPort(Ws32utilSocket socket);
int ws32utilOsListen(Ws32utilSocket socket, int backlog);
// Makes a socket non-blocking (and sets the stream options the platform wants); reports its
// own failures.
int ws32utilOsSetup(Ws32utilSocket socket, int stream);
// 1 connected, 0 still in progress (the wait is still to come), -1 failed.
int ws32utilOsConnect(Ws32utilSocket socket, const Ws32utilAddress* address);
// Waits for a connect in progress: 1 connected, 0 timed out, -1 refused or failed.
int ws32utilOsWaitConnected(Ws32utilSocket socket, double seconds);
// 1 ready, 0 timed out, -1 failed.
int ws32utilOsWaitWritable(Ws32utilSocket socket, double seconds);
Ws32utilSocket ws32utilOsAccept(Ws32utilSocket socket, Ws32utilAddress* peer);
// Bytes moved or -1; to or from may be null (a connected socket).
int ws32utilOsSend(Ws32utilSocket socket, const void* data, int length, const Ws32utilAddress* to);
int ws32utilOsReceive(Ws32utilSocket socket, void* buffer, int size, Ws32utilAddress* from);
// Name look-up: the first IPv4 address of host (numeric forms only when numericOnly is set).
int ws32utilOsResolve(const char* host, int numericOnly, Ws32utilAddress* address);
// Up to max IPv4 addresses of host; -1 when the look-up fails.
int ws32utilOsResolveAll(const char* host, Ws32utilAddress* addresses, int max);
int ws32utilOsHostName(char* name, int size);
// The first IPv4 address and network mask of the interface called name, in dotted form (either
// text may be null). 1 also when there is no such interface (texts untouched), 0 when the
// interfaces cannot be listed.
int ws32utilOsInterfaceAddress(const char* name, char* address, int addressSize, char* mask,
                               int maskSize);

#ifdef __cplusplus
}
#endif
