// A precision-series tracker over TCP: the input is what the peer writes on the connection,
// read through the socket utility's byte source and framed and decoded into the tracker's
// record. Bit 0 of the first byte closes the peer after it wrote, so that the end of the
// connection is read too. The connection is a local socket pair, made afresh for each input.
#include "api/precision/record_framing.h"
#include "driver/socket.h"

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QV_NOLOG", "1", 1);
    if (!freopen("/dev/null", "w", stdout)) return 0;
    initTrackerTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    int h = ws32utilCreate();
    Ws32utilHandle* hd = ws32utilGetHandle(h);
    if (!h || !hd) {
        close(pair[0]);
        close(pair[1]);
        return 0;
    }
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    // the handle as a connected TCP client leaves it
    hd->protocol = WS32UTIL_TCP;
    hd->role = WS32UTIL_ROLE_CLIENT;
    hd->data.socket = pair[0];
    hd->data.open = hd->data.connected = 1;

    TrackerRecord* t = &trackerTable[0];
    QVD_clearDeviceInfo(t);
    t->open = 1;
    t->hardware.family = QVD_FAMILY_PRECISION;
    t->hardware.model = QVD_MODEL_QV700;
    t->hardware.interfaceKind = QVD_INTERFACE_TCP_CLIENT;
    t->hardware.maxStations = QVD_MAX_STATIONS;
    t->binaryMode = data[0] & 2;
    t->continuousMode = 1;
    for (StationRecord& s : t->stations) {
        for (int i = 0; i < STATION_OUTPUT_LIST_SIZE; ++i) s.outputList[i] = -1;
        s.outputList[0] = 2;
        s.outputList[1] = 4;
        s.outputList[2] = 1;
    }
    t->tcpSocket = h;
    t->tcpConnected = 1;

    size_t written = 0;
    while (written < size - 1) {
        ssize_t n = write(pair[1], data + 1 + written, size - 1 - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    if (data[0] & 1) close(pair[1]);
    itComFrameInput(t);
    itComFrameInput(t);   // after the peer left, or with nothing new
    if (t->frameLength < 0 || t->frameLength > ITCOM_FRAME_MAX) abort();

    ws32utilRelease(h);   // closes pair[0] with the handle
    if (!(data[0] & 1)) close(pair[1]);
    t->tcpSocket = 0;
    t->tcpConnected = 0;
    return 0;
}
