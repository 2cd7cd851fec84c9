// Linux serial backend: device nodes opened non-blocking without becoming the controlling
// terminal, raw 8N1 through termios, the UART driver's low-latency flag, and the modem lines,
// all through the table of system calls.
#include "base/serial_posix.h"

#include "base/log.h"
#include "base/portmap.h"
#include "base/serial_backend.h"
#include "base/text.h"
#include "base/timebase.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct SpeedCode {
    unsigned int baud;
    speed_t code;
};

// Searched in both directions: by baud when a speed is set, by code when it is reported. A new
// speed needs only a new row.
constexpr SpeedCode kSpeeds[] = {{1200, B1200},   {9600, B9600},     {19200, B19200},
                                 {38400, B38400}, {115200, B115200}, {230400, B230400}};

// open, fcntl and ioctl take variable arguments, so these wrappers give them the fixed signatures
// that a table of function pointers needs.
int openDevice(const char* path, int flags) { return open(path, flags); }
int control(int descriptor, int command, int argument) { return fcntl(descriptor, command, argument); }
int getModemBits(int descriptor, int* bits) { return ioctl(descriptor, TIOCMGET, bits); }
int setModemBits(int descriptor, const int* bits) { return ioctl(descriptor, TIOCMSET, bits); }
int getSerialInfo(int descriptor, serial_struct* info) { return ioctl(descriptor, TIOCGSERIAL, info); }
int setSerialInfo(int descriptor, const serial_struct* info) {
    return ioctl(descriptor, TIOCSSERIAL, info);
}

// The table is consulted at every call, so a replaced entry takes effect from the next call on.
SerialSystemCalls& sys() { return serialSystemCalls; }

// Replaces the flag words outright instead of editing them, so nothing survives from earlier users
// of the device. On Linux c_cflag also holds the speed, so the speed has to be set after this.
void rawSettings(termios* tio) {
    tio->c_iflag = IGNBRK | IGNPAR;
    tio->c_oflag = 0;
    tio->c_lflag = 0;
    // Eight data bits, with parity, a second stop bit and hardware flow control left off. CLOCAL
    // ignores the carrier line; HUPCL drops the modem lines at the last close.
    tio->c_cflag = CS8 | CREAD | CLOCAL | HUPCL;
    // With both VMIN and VTIME at 0 a read returns at once with whatever is there, even nothing.
    tio->c_cc[VMIN] = 0;
    tio->c_cc[VTIME] = 0;
    tio->c_cc[VERASE] = 0;
    tio->c_cc[VKILL] = 0;
    tio->c_cc[VEOL] = 0;
    tio->c_cc[VEOL2] = 0;
}

// Reads all the modem bits, changes one and writes them back, so the other lines keep their state.
// With RTS (0x004) and DTR (0x002) on, switching RTS off turns 0x006 into 0x002.
int setModemLine(int index, int on, int bit, const char* caller, const char* line) {
    SerialPortSlot* slot = serialOpenSlot(index, caller, 0);
    if (!slot) return 0;
    int bits = 0;
    if (sys().getModemBits(slot->descriptor, &bits) != 0)
        return serialFail("Error Getting %s State on Port %d", line, index + 1);
    bits = on ? (bits | bit) : (bits & ~bit);
    if (sys().setModemBits(slot->descriptor, &bits) != 0)
        return serialFail("Error Setting %s State on Port %d", line, index + 1);
    return 1;
}

// On failure state is left as the caller had it.
int getModemLine(int index, int* state, int bit, const char* caller, const char* line) {
    SerialPortSlot* slot = serialOpenSlot(index, caller, 0);
    if (!slot) return 0;
    int bits = 0;
    if (sys().getModemBits(slot->descriptor, &bits) != 0)
        return serialFail("Error Getting %s State on Port %d", line, index + 1);
    if (state) *state = (bits & bit) ? 1 : 0;
    return 1;
}

}  // namespace

extern "C" {

// The entries are matched to the table's members by position, so their order must follow the
// struct's declaration.
const SerialSystemCalls serialPosixCalls = {
    openDevice, close,        read,          write,         control,        tcgetattr,
    tcsetattr,  cfsetispeed,  cfsetospeed,   tcflush,       getModemBits,   setModemBits,
    getSerialInfo, setSerialInfo, select};

// The working copy that the backend calls through; it starts out equal to the constant table
// above.
SerialSystemCalls serialSystemCalls = serialPosixCalls;

int serialDeviceName(int index, const char* device, int mappedPort, char* path, int size) {
    if (device) return portmapDeviceNode(device, mappedPort, path, size);
    // Device numbers start at 0 like the index, so port 1 opens /dev/ttyS0.
    return textFormat(path, static_cast<size_t>(size), "/dev/ttyS%d", index);
}

// A closed port keeps the kind it was opened with.
int serialDeviceSlotKind(const SerialPortSlot* slot, int tableInitialised) {
    // A failed open leaves a negative descriptor, so such a slot is not decided here and the port
    // map is asked again.
    return tableInitialised && slot->descriptor == 0 ? slot->kind : -1;
}

// getComPortType gives 0 for every port on Linux, so only the port map can mark a port as
// Bluetooth.
int serialDeviceSystemKind(int port) { return getComPortType(port); }

int serialDeviceInUse(int index) { return serialFail("Port %d already in use", index + 1); }

int serialDeviceOpen(SerialPortSlot* slot) {
    // O_NONBLOCK keeps the open from waiting for a carrier and later keeps reads from blocking.
    int descriptor = sys().openDevice(slot->path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (descriptor == 0) {   // a port never sits on descriptor 0, which counts as closed
        // F_DUPFD with 1 yields the lowest free descriptor from 1 up. If it fails, moved is -1 and
        // the open counts as failed.
        int moved = sys().control(0, F_DUPFD, 1);
        sys().closeDevice(0);
        descriptor = moved;
    }
    return descriptor;
}

int serialDeviceOpenFailed(const SerialPortSlot* slot) { return serialFail("Failed to open %s", slot->path); }

// The port stays open when its speed cannot be set.
int serialDeviceSetup(SerialPortSlot* slot, int speed) {
    logFormat("Opened %s", slot->path);
    // serutilSetSpeed finds the port through serialOpenSlot, so the core must already have stored
    // the descriptor. On failure the text recorded here replaces the more exact one, which is
    // still in the log.
    if (!serutilSetSpeed(slot->index, static_cast<unsigned int>(speed)))
        serialFail("Failed to set speed for port %s", slot->path);
    return 1;
}

// The caller resets the slot's descriptor; here only the device is closed.
void serialDeviceClose(SerialPortSlot* slot) { sys().closeDevice(slot->descriptor); }

int serialDeviceCloseClosed(int index) {
    serialOpenSlot(index, "serutilClosePort", 0);   // records why, where it has a reason to
    return 0;
}

int serialDeviceRead(SerialPortSlot* slot, unsigned char* buffer, int size) {
    ssize_t n = sys().readBytes(slot->descriptor, buffer, static_cast<size_t>(size));
    // Nothing waiting may show up as 0 or as an error such as EAGAIN; the core's refill treats
    // both as no bytes.
    return n > 0 ? static_cast<int>(n) : (n == 0 ? 0 : -1);
}

// Reads are not capped, so the whole size is asked for at once.
int serialDeviceReadSize(int size) { return size; }

int serialDeviceQueued(SerialPortSlot*) { return 0; }   // a read took what the system held

// A single byte is one attempt on the non-blocking descriptor; a buffer is written whole,
// blocking. The wait argument changes nothing here.
int serialDeviceSend(SerialPortSlot* slot, const void* data, unsigned int length, int single, int) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    int descriptor = slot->descriptor;
    bool blocking = !single;
    // Cleared so that the tests below do not see a value left by an earlier call.
    errno = 0;
    int flags = blocking ? sys().control(descriptor, F_GETFL, 0) : -1;
    // Clearing the status flags drops O_NONBLOCK, so writes wait for room instead of failing when
    // the output queue is full.
    if (blocking) sys().control(descriptor, F_SETFL, 0);
    unsigned int done = 0;
    int failure = 0;
    while (done < length) {
        // A write may take only part: if 60 of 100 bytes go out, the next round sends 40 from
        // offset 60.
        ssize_t n = sys().writeBytes(descriptor, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<unsigned int>(n);
            if (!blocking && done < length) failure = EAGAIN;
        } else if (n < 0 && errno == EINTR) {
            // A signal interrupted the write before any byte was taken, so the same bytes are
            // tried again.
            continue;
        } else {
            // A write that takes nothing without an error becomes EIO, which ends the loop instead
            // of letting it spin.
            failure = n < 0 ? errno : EIO;
        }
        if (failure || !blocking) break;
    }
    // Reading relies on the non-blocking mode, so the saved flags are put back after failed writes
    // too.
    if (flags >= 0) sys().control(descriptor, F_SETFL, flags);
    if (!failure) return 1;
    if (single) return serialFail("Error writing to port %d", slot->index + 1);
    return serialFail("Error writing to port %d: %s", slot->index + 1, strerror(failure));
}

// Empties only the system's input queue; serutilRxFlush has already reset the read-ahead buffer.
int serialDeviceFlushInput(SerialPortSlot* slot) {
    if (sys().flush(slot->descriptor, TCIFLUSH) == 0) return 1;
    return serialFail("Error Flushing Port %d", slot->index + 1);
}

int serialDeviceAwait(SerialPortSlot* slot) {
    int descriptor = slot->descriptor;
    // An fd_set has room only for descriptors below FD_SETSIZE; FD_SET on a larger one would write
    // outside it.
    if (descriptor < 0 || descriptor >= FD_SETSIZE) return 0;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(descriptor, &readable);
    timeval timeout = {0, 10000};
    // A timeout also gives 1, so success does not mean that input came. Bytes already in the
    // read-ahead buffer do not end the wait early.
    return sys().waitReadable(descriptor + 1, &readable, nullptr, nullptr, &timeout) >= 0 ? 1 : 0;
}

void serialDevicePause(unsigned int milliseconds) { Sleep(milliseconds); }

// Changes are gathered in tio and reach the line only through setAttributes, so an unsupported
// speed leaves the previous line settings in force and RTS untouched.
int serutilSetSpeed(int index, unsigned int speed) {
    SerialPortSlot* slot = serialOpenSlot(index, "serutilSetSpeed", 0);
    if (!slot) return 0;
    int descriptor = slot->descriptor;
    termios tio;
    if (sys().getAttributes(descriptor, &tio) != 0)
        return serialFail("Error Configuring Port %d", index + 1);
    rawSettings(&tio);
    // Low latency where the driver has it; ports without it work all the same.
    serial_struct info;
    memset(&info, 0, sizeof info);
    if (sys().getSerialInfo(descriptor, &info) == 0) {
        // The other driver flags are kept as read. The result of the write is ignored, since low
        // latency is optional.
        info.flags |= ASYNC_LOW_LATENCY;
        sys().setSerialInfo(descriptor, &info);
    }
    const SpeedCode* code = nullptr;
    for (const SpeedCode& s : kSpeeds)
        if (s.baud == speed) code = &s;
    if (!code)
        return serialFail("Invalid Baud Rate (%d) on port %d", static_cast<int>(speed), index + 1);
    if (sys().setOutputSpeed(&tio, code->code) != 0 || sys().setInputSpeed(&tio, code->code) != 0)
        return serialFail("Error Setting Baud Rate on Port %d", index + 1);
    // TCSAFLUSH lets pending output finish and discards input the system has not yet handed over,
    // so bytes received at the old speed are not read at the new one.
    if (sys().setAttributes(descriptor, TCSAFLUSH, &tio) != 0)
        return serialFail("Error Configuring Port %d", index + 1);
    // The result is ignored: a device without modem lines still counts as configured, though the
    // failure is recorded.
    serutilSetRTSState(index, 1);
    return 1;
}

int serutilSetRTSState(int index, int on) {
    return setModemLine(index, on, TIOCM_RTS, "serutilSetRTSState", "RTS");
}

int serutilSetDTRState(int index, int on) {
    return setModemLine(index, on, TIOCM_DTR, "serutilSetDTRState", "DTR");
}

int serutilGetCTSState(int index, int* state) {
    return getModemLine(index, state, TIOCM_CTS, "serutilGetCTSState", "CTS");
}

int serutilGetDSRState(int index, int* state) {
    return getModemLine(index, state, TIOCM_DSR, "serutilGetDSRState", "DSR");
}

int serutilGetDCDState(int index, int* state) {
    return getModemLine(index, state, TIOCM_CAR, "serutilGetDCDState", "DCD");
}

// Only the speed is read from the device; the other values are the fixed 8N1 that rawSettings
// applies. A closed port still gives 1, with speed 0.
int serutilGetCommState(int index, SerialCommSettings* settings) {
    if (index < 0 || index >= SERUTIL_PORT_COUNT || !settings) return 0;
    memset(settings, 0, sizeof *settings);
    settings->size = sizeof *settings;
    settings->index = static_cast<uint32_t>(index);
    settings->dataBits = 8;
    settings->stopBits = 1;
    SerialPortSlot* slot = serialOpenSlot(index, nullptr, 0);
    termios tio;
    if (slot && sys().getAttributes(slot->descriptor, &tio) == 0) {
        speed_t code = cfgetospeed(&tio);
        // B9600 is reported as 9600; a code that is not in the table leaves speed at 0.
        for (const SpeedCode& s : kSpeeds)
            if (s.code == code) settings->speed = s.baud;
    }
    return 1;
}

}  // extern "C"
