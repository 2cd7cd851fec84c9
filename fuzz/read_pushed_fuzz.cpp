// Pushed replies in: a push port with four streaming devices (an IMU at address 2, a
// navigation chip at 5, a mini tracker at 4 with IMU and receiver data, a second IMU at 7 in
// recovery), the first byte choosing the bus form (bit 0) and which slots start out delivered
// (bits 1-4), the rest arriving through the serial layer as the line's bytes: mixed echoes,
// partial and unknown replies. serReadPushed is called until the input is used up and the
// slots have settled; every call must end, and the buffer and slots stay within their bounds.
#include "driver/devices.h"
#include "driver/error_text.h"
#include "driver/framing.h"
#include "driver/push.h"
#include "tests/support/fake_serial_line.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {

bool gReady;

struct Member {
    int address, type, echo, length;
};
constexpr Member kMembers[] = {{2, 1, 0x26, 4}, {5, 22, 0x55, 17}, {4, 12, 0x4D, 2}, {7, 1, 0x70, 0}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (!gReady) gReady = qvfuzz::openFakeLine();
    if (!gReady) return 0;
    qvfuzz::feed(data + 1, size - 1);

    SerPort& port = qvfuzz::fakePort();
    port.push = 1;
    port.transactionOpen = 1;
    serDeviceCount = 0;
    for (const Member& m : kMembers) {
        SerDevice& d = serDevices[serDeviceCount++];
        memset(&d, 0, sizeof d);
        memcpy(d.name, "DEV", 4);
        d.type = m.type;
        d.address = m.address;
        d.port = &port;
        d.framing = data[0] & 1;
        d.outputMode = SER_MODE_ASYNC_PUSH;
        d.tolerant = 1;
        d.replyPending = 1;
        d.expectedEcho = m.echo;
        d.replyLength = m.length;
        d.stream.replyLength = m.length;
        d.stream.receiverReplyLength = 3;
        d.sendTime = qvfuzz::gLine.now;
        d.timeout = 0.05;
        d.pushSlot = &d.push[0];
        const int bit = 2 << (serDeviceCount - 1);
        d.push[0].state = (data[0] & bit) ? SER_SLOT_DELIVERED : SER_SLOT_IDLE;
        d.push[0].time = qvfuzz::gLine.now;
    }
    serDevices[3].push[0].state = SER_SLOT_RECOVERY_SENT;
    serSetDebugLog(SER_DEBUG_VALIDATION | SER_DEBUG_TIMEOUTS);

    for (int call = 0; call < 4096; ++call) {
        serClearErrors();
        const size_t before = qvfuzz::gLine.at;
        const int result = serReadPushed(&port);
        if (result != 0 && result != 1 && result != SDP_PENDING) __builtin_trap();
        if (port.rxCount < 0 || port.rxCount > SER_PORT_BUFFER) __builtin_trap();
        for (int i = 0; i < serDeviceCount; ++i) {
            const SerDevice& d = serDevices[i];
            if (d.pushSlot != &d.push[0] && d.pushSlot != &d.push[1]) __builtin_trap();
            if (d.push[0].state < 0 || d.push[0].state > SER_SLOT_RECOVERY_PENDING) __builtin_trap();
        }
        // Delivered samples are taken, as a read would, so that the stream goes on.
        for (int i = 0; i < serDeviceCount; ++i)
            for (SerSlot& slot : serDevices[i].push)
                if (slot.state == SER_SLOT_DELIVERED && (call & 3) == 0) slot.state = SER_SLOT_IDLE;
        if (result != SDP_PENDING && qvfuzz::gLine.at >= qvfuzz::gLine.size) break;
        if (qvfuzz::gLine.at == before && result == 1) qvfuzz::steppingDelay(0.01);
    }
    serutilRxFlush(0);
    return 0;
}
