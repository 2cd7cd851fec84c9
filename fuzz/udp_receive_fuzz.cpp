// A UDP broadcast client's receive loop: the input is a run of datagrams (each a length byte
// and that many bytes) sent over loopback to the client's port, then read by the socket
// utility's byte source and framed packet by packet into the tracker's record.
#include "api/udp/udp_broadcast.h"
#include "driver/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gClient;          // the library's socket handle, listening
int gSender = -1;     // a plain socket of the fuzzer
sockaddr_in gTo;

uint16_t freeUdpPort() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QV_NOLOG", "1", 1);
    if (!freopen("/dev/null", "w", stdout)) return 0;
    initTrackerTable();
    const uint16_t port = freeUdpPort();
    gClient = ws32utilCreate();
    if (!port || !ws32utilBroadcastClientInit(gClient, port)) abort();
    gSender = socket(AF_INET, SOCK_DGRAM, 0);
    gTo.sin_family = AF_INET;
    gTo.sin_port = htons(port);
    gTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TrackerRecord* t = &trackerTable[0];
    QVD_clearDeviceInfo(t);
    t->open = 1;
    t->hardware.port = 5001;
    t->udpSocket = gClient;
    // A loaded machine can end the previous read at its time limit with datagrams still
    // queued: take them away first, so that what is counted below is this input's alone.
    for (int got = 1; got;) {
        unsigned char byte;
        got = 0;
        ws32utilBroadcastReadByte(gClient, &byte, &got);
    }
    int datagrams = 0;
    for (size_t at = 0; at < size && datagrams < 64; ++datagrams) {
        size_t n = data[at++];
        if (n > size - at) n = size - at;
        // An empty datagram ends a read, leaving the ones behind it to the next service call
        // (and so to the next input): none is sent.
        if (n) sendto(gSender, data + at, n, 0, reinterpret_cast<const sockaddr*>(&gTo), sizeof gTo);
        at += n;
    }
    const auto before = t->byteCount;
    int accepted = wsockReceiveData(t);
    // Every packet taken is at least one byte read in this call.
    if (accepted < 0 || accepted > static_cast<long long>(t->byteCount - before)) abort();
    if (t->frameLength < 0 || t->frameLength > BROADCAST_LARGEST_PACKET) abort();
    t->udpSocket = 0;   // the handle stays the client's for the next input
    return 0;
}
