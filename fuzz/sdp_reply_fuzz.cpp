// Sensor-bus replies in: the first two bytes choose the reply's circumstances (bit 0 bus
// framing, bit 1 CRC flag, bit 2 push mode, bit 3 a short reply requested, bits 4-7 the
// command; then the reply length r), the rest arrive through the serial layer as the device's
// bytes, a few at a time, with no device behind them. serGetReply is called until it gives
// something other than 98; in push mode the queued replies are taken one after the other.
#include "driver/devices.h"
#include "driver/error_text.h"
#include "driver/framing.h"
#include "tests/support/fake_serial_line.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {

bool gReady;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (!gReady) gReady = qvfuzz::openFakeLine();
    if (!gReady) return 0;
    qvfuzz::feed(data + 2, size - 2);

    SerPort& port = qvfuzz::fakePort();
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
        device.sendTime = qvfuzz::gLine.now;
        device.timeout = 0.02;
        port.transactionOpen = 1;
        int result = SDP_PENDING;
        for (int poll = 0; poll < 100000 && result == SDP_PENDING; ++poll)
            result = serGetReply(&device, destination);
        if (result == SDP_PENDING) __builtin_trap();   // a reply wait that never ends
        if (port.rxCount < 0 || port.rxCount > SER_PORT_BUFFER) __builtin_trap();
        if (!port.push || qvfuzz::gLine.at >= qvfuzz::gLine.size) break;
    }
    serutilRxFlush(0);   // nothing carries over into the next input
    return 0;
}
