// XMODEM receiver and the sender's answer handling: the peer's bytes are the input after its
// first byte, which picks the side and the sizes. They reach the library through a named pipe
// opened as serial port 1; what the library sends is dropped, and library time moves only in
// its waits, so every time-out passes at once.
#include "base/serial.h"
#include "base/serial_posix.h"
#include "base/timebase.h"
#include "driver/xmodem.h"

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <vector>

namespace {

double gNow = 1.0;
double now() { return gNow; }
void step(double) { gNow += 0.05; }   // coarse steps keep each run short
ssize_t dropWrite(int, const void*, size_t length) { return static_cast<ssize_t>(length); }

int gWriter = -1;   // the fuzzer's end of the pipe

bool setUp() {
    char dir[] = "/tmp/xmodem_fuzz_XXXXXX";
    if (!mkdtemp(dir)) return false;
    char fifo[256], map[256];
    snprintf(fifo, sizeof fifo, "%s/line", dir);
    snprintf(map, sizeof map, "%s/qvports.ini", dir);
    if (mkfifo(fifo, 0600) != 0) return false;
    gWriter = open(fifo, O_RDWR | O_NONBLOCK);
    FILE* f = fopen(map, "w");
    if (gWriter < 0 || !f) return false;
    fprintf(f, "port1 = %s\n", fifo);
    fclose(f);
    setenv("QVPORTS_INI_DIR", dir, 1);
    setenv("QV_NOLOG", "1", 1);
    timeSourceHooks.currentTime = now;
    timeSourceHooks.rawTime = now;
    timeSourceHooks.delay = step;
    serialSystemCalls.writeBytes = dropWrite;
    return true;
}

void drainPipe() {
    char buf[4096];
    while (read(gWriter, buf, sizeof buf) > 0) {
    }
}

bool isCode(int r, std::initializer_list<int> codes) {
    for (int c : codes)
        if (r == c) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    if (!ready) abort();
    if (size < 1 || size > 60000) return 0;   // the pipe holds 64 KiB
    const uint8_t selector = data[0];
    if (serutilOpenPort(0, 115200, 1) != 1) abort();
    if (size > 1 && write(gWriter, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) abort();

    if (selector & 1) {
        // Sender: an image of 1 to 4700 bytes.
        int length = 1 + (selector >> 1) * 37;
        std::vector<unsigned char> image(static_cast<size_t>(length), 0x5A);
        int r = xmodemTransmit(0, image.data(), length);
        bool code = isCode(r, {XMODEM_CANCELLED, XMODEM_NO_RESPONSE, XMODEM_TRANSMIT_ERROR, XMODEM_NO_EOT_ACK});
        if (!code && (r <= 0 || r % 1024 != 0 || r > (length / 1024 + 1) * 1024)) abort();
    } else {
        // Receiver: an exact heap buffer, so that a write past it is caught; sometimes none.
        int bufferSize = (selector >> 1) * 29 - 100;
        int expected = (selector >> 4) - 2;
        size_t room = bufferSize > 0 ? static_cast<size_t>(bufferSize) : 0;
        unsigned char* buffer = room ? new unsigned char[room] : nullptr;
        int r = xmodemReceive(0, buffer, bufferSize, expected);
        delete[] buffer;
        bool code = isCode(r, {XMODEM_CANCELLED, XMODEM_NO_RESPONSE, XMODEM_REPEATED});
        if (!code && (r < 0 || static_cast<size_t>(r) > room)) abort();
    }
    int progress = xmodemGetProgress();
    if (progress < 0 || progress > 100) abort();
    serutilClosePort(0);
    drainPipe();
    return 0;
}
