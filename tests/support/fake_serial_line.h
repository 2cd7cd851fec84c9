// A serial line without a device, for fuzz targets and benchmarks: the serial layer's system
// calls are replaced so that port 0 opens on a descriptor of its own, every read hands over the
// next few bytes of the given input (as a line hands them over, a few at a time, or all that is
// left when whole is set), writes vanish;
// the time base steps a millisecond at every reading, so that silence ends in a time-out.
#pragma once
#include "base/serial.h"
#include "base/serial_posix.h"
#include "base/timebase.h"
#include "driver/devices.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace qvfuzz {

struct FakeLine {
    const uint8_t* data = nullptr;
    size_t size = 0, at = 0;
    double now = 0.0;
    bool whole = false;   // a read hands over all it asked for that is left, not a few bytes
};
inline FakeLine gLine;

constexpr int kFakeDescriptor = 1000;

inline int fakeOpen(const char*, int) { return kFakeDescriptor; }
inline int fakeClose(int) { return 0; }
inline ssize_t fakeRead(int, void* buffer, size_t size) {
    size_t left = gLine.size - gLine.at;
    size_t n = left < size ? left : size;
    if (n > 7 && !gLine.whole) n = 1 + gLine.data[gLine.at] % 7;
    memcpy(buffer, gLine.data + gLine.at, n);
    gLine.at += n;
    return static_cast<ssize_t>(n);
}
inline ssize_t fakeWrite(int, const void*, size_t length) { return static_cast<ssize_t>(length); }
inline int fakeControl(int, int, int) { return 0; }
inline int fakeGetAttributes(int, termios* settings) {
    memset(settings, 0, sizeof *settings);
    return 0;
}
inline int fakeSetAttributes(int, int, const termios*) { return 0; }
inline int fakeSpeed(termios*, speed_t) { return 0; }
inline int fakeFlush(int, int) { return 0; }
inline int fakeGetModemBits(int, int* bits) {
    *bits = 0;
    return 0;
}
inline int fakeSetModemBits(int, const int*) { return 0; }
inline int fakeGetSerialInfo(int, serial_struct*) { return errno = ENOTTY, -1; }
inline int fakeSetSerialInfo(int, const serial_struct*) { return errno = ENOTTY, -1; }
inline int fakeSelect(int, fd_set*, fd_set*, fd_set*, timeval*) { return 1; }

inline double steppingTime() { return gLine.now += 0.001; }
inline void steppingDelay(double seconds) { gLine.now += seconds; }

// Installs the fake calls and opens port 0 on them; true when it opened.
inline bool openFakeLine() {
    serialSystemCalls = {fakeOpen,          fakeClose,         fakeRead,          fakeWrite,
                         fakeControl,       fakeGetAttributes, fakeSetAttributes, fakeSpeed,
                         fakeSpeed,         fakeFlush,         fakeGetModemBits,  fakeSetModemBits,
                         fakeGetSerialInfo, fakeSetSerialInfo, fakeSelect};
    timeSourceHooks.currentTime = steppingTime;
    timeSourceHooks.rawTime = steppingTime;
    timeSourceHooks.delay = steppingDelay;
    return serutilOpenPort(0, 115200, 0) == 1;
}

// The bytes the next reads hand over.
inline void feed(const uint8_t* data, size_t size) {
    gLine.data = data;
    gLine.size = size;
    gLine.at = 0;
}

// The driver's record of port 0 as an open port at the default speed, all else cleared.
inline SerPort& fakePort() {
    SerPort& port = serPorts[0];
    memset(&port, 0, sizeof port);
    memcpy(port.name, "COM1", 5);
    port.open = 1;
    port.speed = SER_DEFAULT_SPEED;
    port.secondsPerByte = 10.0 / SER_DEFAULT_SPEED;
    return port;
}

}  // namespace qvfuzz
