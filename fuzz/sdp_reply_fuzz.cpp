// Sensor-bus replies in: the first two bytes choose the reply's circumstances (bit 0 bus
// framing, bit 1 CRC flag, bit 2 push mode, bit 3 a short reply requested, bits 4-7 the
// command; then the reply length r), the rest arrive through the serial layer as the device's
// bytes, a few at a time, with no device behind them. serGetReply is called until it gives
// something other than 98; in push mode the queued replies are taken one after the other.
#include "base/serial.h"
#include "base/serial_posix.h"
#include "base/timebase.h"
#include "driver/devices.h"
#include "driver/error_text.h"
#include "driver/framing.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {

constexpr int kFakeDescriptor = 1000;
const uint8_t* gData;
size_t gSize, gAt;
double gNow;

int fakeOpen(const char*, int) { return kFakeDescriptor; }
int fakeClose(int) { return 0; }
ssize_t fakeRead(int, void* buffer, size_t size) {
    size_t left = gSize - gAt;
    size_t n = left < size ? left : size;
    if (n > 7) n = 1 + gData[gAt] % 7;   // a few bytes per read, as a line hands them over
    memcpy(buffer, gData + gAt, n);
    gAt += n;
    return static_cast<ssize_t>(n);
}
ssize_t fakeWrite(int, const void*, size_t length) { return static_cast<ssize_t>(length); }
int fakeControl(int, int, int) { return 0; }
int fakeGetAttributes(int, termios* settings) {
    memset(settings, 0, sizeof *settings);
    return 0;
}
int fakeSetAttributes(int, int, const termios*) { return 0; }
int fakeSpeed(termios*, speed_t) { return 0; }
int fakeFlush(int, int) { return 0; }
int fakeGetModemBits(int, int* bits) {
    *bits = 0;
    return 0;
}
int fakeSetModemBits(int, const int*) { return 0; }
int fakeGetSerialInfo(int, serial_struct*) { return errno = ENOTTY, -1; }
int fakeSetSerialInfo(int, const serial_struct*) { return errno = ENOTTY, -1; }
int fakeSelect(int, fd_set*, fd_set*, fd_set*, timeval*) { return 1; }

// Every reading of the clock moves it on by a millisecond, so that silence ends in a time-out.
double steppingTime() { return gNow += 0.001; }
void steppingDelay(double seconds) { gNow += seconds; }

bool gReady;

void setUp() {
    serialSystemCalls = {fakeOpen,          fakeClose,        fakeRead,        fakeWrite,
                         fakeControl,       fakeGetAttributes, fakeSetAttributes, fakeSpeed,
                         fakeSpeed,         fakeFlush,        fakeGetModemBits, fakeSetModemBits,
                         fakeGetSerialInfo, fakeSetSerialInfo, fakeSelect};
    timeSourceHooks.currentTime = steppingTime;
    timeSourceHooks.rawTime = steppingTime;
    timeSourceHooks.delay = steppingDelay;
    gReady = serutilOpenPort(0, SER_DEFAULT_SPEED, 0) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (!gReady) setUp();
    if (!gReady) return 0;
    gData = data + 2;
    gSize = size - 2;
    gAt = 0;

    SerPort& port = serPorts[0];
    memset(&port, 0, sizeof port);
    memcpy(port.name, "COM1", 5);
    port.open = 1;
    port.speed = SER_DEFAULT_SPEED;
    port.secondsPerByte = 10.0 / SER_DEFAULT_SPEED;
    port.push = (data[0] & 4) ? 1 : 0;
    static SerDevice device;
    memset(&device, 0, sizeof device);
    memcpy(device.name, "IMU1-3", 7);
    device.type = 1;
    device.address = 3;
    device.port = &port;
    device.framing = (data[0] & 1) ? 1 : 0;
    device.crc = (data[0] & 2) ? 1 : 0;
    device.linkId = 0x1234;
    serSetDebugLog(SER_DEBUG_VALIDATION | SER_DEBUG_TIMEOUTS);

    int r = data[1] % (SDP_MAX_REPLY + 1);
    unsigned char destination[SDP_MAX_REPLY];
    for (int reply = 0; reply < 64; ++reply) {
        serClearErrors();
        device.replyPending = 1;
        device.replyLength = r;
        device.expectedEcho = 0x30 | (data[0] >> 4);
        device.shortReply = (data[0] & 8) ? 1 : 0;
        device.sendTime = gNow;
        device.timeout = 0.02;
        port.transactionOpen = 1;
        int result = SDP_PENDING;
        for (int poll = 0; poll < 100000 && result == SDP_PENDING; ++poll)
            result = serGetReply(&device, destination);
        if (result == SDP_PENDING) __builtin_trap();   // a reply wait that never ends
        if (port.rxCount < 0 || port.rxCount > SER_PORT_BUFFER) __builtin_trap();
        if (!port.push || gAt >= gSize) break;
    }
    serutilRxFlush(0);   // nothing carries over into the next input
    return 0;
}
