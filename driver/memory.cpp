#include "driver/memory.h"

#include "base/serial.h"
#include "base/timebase.h"
#include "driver/error_text.h"
#include "driver/framing.h"
#include "driver/guard_values.h"
#include "driver/output_modes.h"
#include "driver/push.h"
#include "driver/recovery.h"
#include "driver/xmodem.h"

#include <math.h>
#include <string.h>

namespace {

constexpr int kMemorySize = 256;
constexpr double kByteTimeout = 0.05;

constexpr int kNvramChunk = 4;
constexpr int kNvramRow = 8;                  // a chunk never crosses a row of 8 NVRAM bytes
constexpr int kBusAttempts = 30;
constexpr int kPlainAttempts = 3;
constexpr double kBusGap = 0.002;
constexpr double kCameraTerminateTimeout = 3.0;
constexpr double kNavTerminateTimeout = 1.0;
constexpr unsigned char kCameraTerminate = 14;

constexpr int kUnlockLength = 16;
constexpr unsigned char kUnlocked = 0x40;     // status register bit of an unlocked type-23 device
constexpr double kUnlockGap = 0.001;
constexpr int kCalAreaSize = 1536;
constexpr int kCalPage = 6;
constexpr int kCalCommandLength = 13;
constexpr int kCalReplyLength = 8;
constexpr unsigned char kCalRead = 4;
constexpr unsigned char kCalWrite = 0;
constexpr unsigned char kCalSave = 1;

// Built-in guard values; "hardware.cfg" may name others (section "SDP").
constexpr const char* kUnlockKey = "sdpUnlockSequence";
constexpr const char* kAccessKey = "sdpCalAccessCode";
constexpr unsigned char kDefaultUnlock[kUnlockLength] = {0x51, 0x56, 0x54, 0x52, 0x4B, 0x2D, 0x55, 0x4E,
                                                         0x4C, 0x4F, 0x43, 0x4B, 0x2D, 0x32, 0x33, 0x00};
constexpr unsigned char kDefaultAccess[4] = {0xCA, 0x1B, 0x70, 0x4C};

constexpr int kOldCameraWords = 5;            // firmware 101 or below: always five words
constexpr int kMaxCameraWords = (SDP_MAX_COMMAND - 1) / 2;
constexpr int kCameraRestore = 59;
constexpr int kCameraSetItem = 56;
constexpr int kCameraSave = 58;
constexpr int kCameraBootLoader = 80;
constexpr double kConfigTimeout = 3.0;
constexpr double kBootTimeout = 1.0;
constexpr int kHighSpeed = 230400;

constexpr int kDividerBase = 921600;
constexpr int kRadioFraming = 1024;
constexpr int kBaudCode115200 = 8;

// Records the message and returns result: the one place this module reports a failure.
template <typename... Args>
int fail(int result, const char* format, Args... args) {
    serRecordError(format, args...);
    return result;
}

int failText(int result, const char* text) {
    serRecordError("%s", text);
    return result;
}

bool busFraming(const SerDevice& d) { return d.framing != 0; }
bool isCamera(const SerDevice& d) { return d.type == SER_KIND_CAMERA; }
bool isNavigation(const SerDevice& d) { return d.type == SER_KIND_NAV || d.type == SER_KIND_TQ4; }
bool isRadioGroupReceiver(const SerDevice& d) {
    int t = d.radio.type;
    return d.type == SER_KIND_RFRX && (t == 0x80 || t == 0x90 || t == 0xA0);
}

// Flags of the transport, restored when the scope ends.
struct TransportScope {
    SerTransport saved = serTransport;
    ~TransportScope() { serTransport = saved; }
};

unsigned char low(int v) { return static_cast<unsigned char>(v & 0xFF); }
unsigned char high(int v) { return static_cast<unsigned char>((v >> 8) & 0xFF); }

int writeEnableBit(const SerDevice& d) {
    if (d.type == SER_KIND_IMU || d.type == 12) return 0x10;
    if (isCamera(d)) return 0x02;
    return 0;
}

int writeNvramChunk(SerDevice& d, int address, int length, const unsigned char* data, int bit) {
    TransportScope scope;
    int attempts = busFraming(d) ? kBusAttempts : kPlainAttempts;
    unsigned char command[4 + kNvramChunk] = {SDP_CMD_WRITE_NVRAM, low(address), high(address),
                                              static_cast<unsigned char>(length)};
    memcpy(command + 4, data, static_cast<size_t>(length));
    int result = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (bit) {
            // The enable goes with the caller's retries and reporting.
            serTransport = scope.saved;
            const unsigned char enable[3] = {SDP_CMD_WRITE_MEMORY, SDP_MEM_CONTROL,
                                             static_cast<unsigned char>(d.control | bit)};
            result = serTransact(&d, enable, 3, nullptr, 0, kByteTimeout);
            if (result != 1) return fail(result, "Failed to enable %s for NVRAM write", d.name);
            d.control |= bit;
        }
        serTransport.retries = 0;
        serTransport.report = attempt == attempts - 1 ? 1 : 0;
        result = serTransact(&d, command, 4 + length, nullptr, 0, kByteTimeout);
        if (busFraming(d)) iDelay(kBusGap);
        if (result == 1) return 1;
    }
    return fail(result, "Failed to set NVRAM block at %d for %s", address, d.name);
}

int terminateNvram(SerDevice& d) {
    int result = 1;
    if (isCamera(d)) {
        result = serTransact(&d, &kCameraTerminate, 1, nullptr, 0, kCameraTerminateTimeout);
    } else if (isNavigation(d)) {
        const unsigned char command[5] = {SDP_CMD_WRITE_NVRAM, 0xFF, 0xFF, 1, 0};
        result = serTransact(&d, command, 5, nullptr, 0, kNavTerminateTimeout);
    }
    if (result != 1) return fail(result, "Failed to terminate NVRAM block for %s", d.name);
    return 1;
}

bool nvramRangeOk(const SerDevice& d, int address, int count) {
    return address >= 0 && static_cast<long long>(address) + count <= d.nvramSize;
}

int calCommand(SerDevice& d, int page, const unsigned char* data, unsigned char operation,
               unsigned char* reply) {
    unsigned char command[kCalCommandLength] = {SDP_CMD_CAL_BLOCK};
    serGuardValue(kAccessKey, kDefaultAccess, 4, command + 1);
    command[5] = static_cast<unsigned char>(page);
    if (data) memcpy(command + 6, data, kCalPage);
    command[12] = operation;
    int result = serTransact(&d, command, kCalCommandLength, reply, kCalReplyLength, kByteTimeout);
    memset(command, 0, sizeof command);
    return result;
}

bool readMemoryByte(SerDevice& d, int address, unsigned char* value) {
    return serGetMem(&d, address, 1, value) == 1;
}

// Writes value to the register at address unless it holds it already. 1, or the failure.
int writeWhenDifferent(SerDevice& d, int address, unsigned char value, const char* message) {
    unsigned char current = 0;
    if (readMemoryByte(d, address, &current) && current == value) return 1;
    int result = serSetMem(&d, address, 1, &value);
    if (result != 1) return fail(result, message, d.name);
    return 1;
}

// The divider register value for speed, or -1 when the radio tick or the speed gives none
// that fits the register byte.
int dividerFor(const SerDevice& d, int speed) {
    bool radio = (d.type == SER_KIND_RFRX && d.radio.type == 0x80) || d.framing == kRadioFraming;
    if (speed <= 0) return -1;
    double divider;
    if (radio) {
        double tick = d.radio.tick;
        if (!(tick > 0.0) || !isfinite(tick)) return -1;
        divider = 2.0 / (speed * tick) - 1.0;
    } else {
        divider = static_cast<double>(kDividerBase / speed);
    }
    if (!isfinite(divider) || divider < 0.0 || divider >= 256.0) return -1;
    return static_cast<int>(divider);
}

}  // namespace

extern "C" {

int serGetMem(SerDevice* device, int address, int count, unsigned char* buffer) {
    if (!device || !buffer) return failText(0, "Null device handle");
    if (address >= kMemorySize) return failText(0, "Memory address too large");
    if (count <= 0) return failText(0, "Illegal memory block size");
    for (int i = 0; i < count; ++i) {
        const unsigned char command[2] = {SDP_CMD_READ_MEMORY, static_cast<unsigned char>(address + i)};
        int result = serTransact(device, command, 2, buffer + i, 1, kByteTimeout);
        if (result != 1)
            return fail(result, "Failed to get memory block at %d for %s", address + i, device->name);
    }
    return 1;
}

int serSetMem(SerDevice* device, int address, int count, const unsigned char* data) {
    if (!device || !data) return failText(0, "Null device handle");
    if (busFraming(*device) && device->quality == 0) return 1;   // in recovery: left alone
    // The whole block must lie in the register memory: a write running past 255 would land
    // on address 0, the device's type register.
    if (address < 0 || address >= kMemorySize || (count > 0 && count > kMemorySize - address))
        return failText(0, "Memory address too large");
    if (count <= 0) return failText(0, "Illegal memory block size");
    for (int i = 0; i < count; ++i) {
        const unsigned char command[3] = {SDP_CMD_WRITE_MEMORY, static_cast<unsigned char>(address + i),
                                          data[i]};
        int result = serTransact(device, command, 3, nullptr, 0, kByteTimeout);
        if (result != 1)
            return fail(result, "Failed to set memory location at %d for %s", address + i, device->name);
    }
    return 1;
}

int serGetNvram(SerDevice* device, int address, int count, unsigned char* buffer) {
    if (!device || !buffer) return failText(0, "Null device handle");
    if (count <= 0) return failText(0, "Illegal NVRAM block size");
    if (!nvramRangeOk(*device, address, count)) {
        if (serTransport.report) serRecordError("NVRAM block out of range for %s", device->name);
        return 0;
    }
    for (int done = 0; done < count; done += kNvramChunk) {
        int length = count - done < kNvramChunk ? count - done : kNvramChunk;
        int at = address + done;
        const unsigned char command[4] = {SDP_CMD_READ_NVRAM, low(at), high(at), static_cast<unsigned char>(length)};
        int result = serTransact(device, command, 4, buffer + done, length, kByteTimeout);
        if (busFraming(*device)) iDelay(kBusGap);
        if (result != 1) {
            if (serTransport.report) serRecordError("Failed to get NVRAM block at %d for %s", at, device->name);
            return result;
        }
    }
    return 1;
}

int serSetNvram(SerDevice* device, int address, int count, const unsigned char* data) {
    if (!device || !data) return failText(0, "Null device handle");
    if (count <= 0) return failText(0, "Illegal NVRAM block size");
    if (!nvramRangeOk(*device, address, count)) return fail(0, "NVRAM block out of range for %s", device->name);
    int bit = writeEnableBit(*device);
    for (int done = 0; done < count;) {
        int at = address + done;
        int length = count - done;
        if (length > kNvramChunk) length = kNvramChunk;
        if (length > kNvramRow - at % kNvramRow) length = kNvramRow - at % kNvramRow;
        int result = writeNvramChunk(*device, at, length, data + done, bit);
        if (result != 1) return result;
        done += length;
    }
    return terminateNvram(*device);
}

int serUnlock(SerDevice* device) {
    if (!device) return failText(0, "Null device handle");
    if (device->type != SER_KIND_TQ4) return fail(0, "Unlocking not supported for %s", device->name);
    unsigned char status = 0;
    int result = serGetMem(device, SDP_MEM_STATUS, 1, &status);
    if (result != 1) return fail(result, "Error getting status register for %s", device->name);
    if (status & kUnlocked) return 1;
    unsigned char sequence[kUnlockLength];
    serGuardValue(kUnlockKey, kDefaultUnlock, kUnlockLength, sequence);
    for (int i = 0; i < kUnlockLength && result == 1; ++i) {
        const unsigned char command[3] = {SDP_CMD_WRITE_MEMORY, static_cast<unsigned char>(SDP_MEM_UNLOCK + i),
                                          sequence[i]};
        result = serSendCommand(device, command, 3, -1, kByteTimeout);
        iDelay(kUnlockGap);
    }
    memset(sequence, 0, sizeof sequence);
    if (result != 1) return fail(result, "Error unlocking %s", device->name);
    result = serGetMem(device, SDP_MEM_STATUS, 1, &status);
    if (result != 1) return fail(result, "Error verifying unlock for %s", device->name);
    if (status & kUnlocked) return 1;
    return fail(0, "Failed to unlock %s", device->name);
}

int serCalBlock(SerDevice* device, int address, int count, unsigned char* buffer, int write) {
    if (!device || !buffer) return failText(0, "Null device handle");
    if (count <= 0) return fail(0, "Illegal cal block size for %s", device->name);
    if (address < 0 || static_cast<long long>(address) + count > kCalAreaSize) {
        if (serTransport.report) serRecordError("Cal block out of range for %s", device->name);
        return 0;
    }
    int result = serUnlock(device);
    if (result != 1) return fail(result, "Error unlocking %s", device->name);
    int page = address / kCalPage;
    int offset = address % kCalPage;
    for (int done = 0; done < count; ++page, offset = 0) {
        int n = kCalPage - offset < count - done ? kCalPage - offset : count - done;
        unsigned char reply[kCalReplyLength] = {};
        unsigned char data[kCalPage] = {};
        if (!write || n < kCalPage) {
            result = calCommand(*device, page, nullptr, kCalRead, reply);
            if (result != 1) {
                if (write) return fail(result, "Failed to read cal block at %d for %s", done, device->name);
                if (serTransport.report)
                    serRecordError("Failed to %cet cal block at %d for %s", 'g', done, device->name);
                return result;
            }
            memcpy(data, reply + 2, kCalPage);
        }
        if (!write) {
            memcpy(buffer + done, data + offset, static_cast<size_t>(n));
        } else {
            memcpy(data + offset, buffer + done, static_cast<size_t>(n));
            result = calCommand(*device, page, data, kCalWrite, reply);
            if (result != 1) {
                if (serTransport.report)
                    serRecordError("Failed to %cet cal block at %d for %s", 's', done, device->name);
                return result;
            }
        }
        done += n;
    }
    if (write) {
        unsigned char reply[kCalReplyLength];
        result = calCommand(*device, 0, nullptr, kCalSave, reply);
        if (result != 1) return fail(result, "Failed to save cal block for %s", device->name);
    }
    return 1;
}

int serCameraOp(SerDevice* device, int count, const uint16_t* parameters, int64_t* result,
                double timeout) {
    if (!device || !device->port || !parameters) return failText(0, "Null device handle");
    bool current = device->firmware > 101;
    // Firmware 101 and below takes exactly five words; newer firmware is told the count.
    if (count < 1 || count > (current ? kMaxCameraWords : kOldCameraWords))
        return fail(0, "Illegal parameter count for %s", device->name);
    if (!(timeout >= 0.0) || !isfinite(timeout)) return fail(0, "Illegal time-out for %s", device->name);
    const SerReplyMap& map = device->maps.camera;
    if (map.count <= 0 || map.length <= 0 || map.length > SDP_MAX_REPLY) {
        serRecordError("No data reply map for %s", device->name);
        return fail(0, "Failed to copy camera op reply data for %s", device->name);
    }
    if (device->port->push) serStopPush(device->port, 0);

    int words = !current && count < kOldCameraWords ? kOldCameraWords : count;
    unsigned char command[1 + 2 * kMaxCameraWords] = {SDP_CMD_CLASS};
    for (int i = 0; i < count; ++i) {
        command[1 + 2 * i] = low(parameters[i]);
        command[2 + 2 * i] = high(parameters[i]);
    }
    if (current) command[2] = static_cast<unsigned char>(count - 1);
    int sent = serSendCommand(device, command, 1 + 2 * words, map.length, timeout);
    if (sent != 1) return fail(sent, "Failed to send command to %s", device->name);
    unsigned char reply[SDP_MAX_REPLY];
    int got;
    while ((got = serGetReply(device, reply)) == SDP_PENDING) iDelay(0.0005);
    if (got != 1) {
        if (serTransport.report) serRecordError("Failed to get camera op reply from %s", device->name);
        return fail(got, "Error waiting for reply from %s", device->name);
    }
    if (!serMapCopy(device, &map, reply, map.length))
        return fail(0, "Failed to copy camera op reply data for %s", device->name);
    const SerReplyValues& v = device->maps.values;
    if (result) {
        result[0] = v.camera[SER_CAM_STATUS];
        result[1] = v.camera[SER_CAM_VALUE1];
        result[2] = v.camera[SER_CAM_VALUE2];
    }
    if (current && v.camera[SER_CAM_ERROR] != 0)
        return fail(0, "Camera operation failed for %s (error %d)", device->name,
                    static_cast<int>(v.camera[SER_CAM_ERROR]));
    return 1;
}

int serCameraConfig(SerDevice* device, const SerCamConfigItem* items, int count, int restore, int save,
                    int factory) {
    if (!device || (count > 0 && !items)) return failText(0, "Null device handle");
    int64_t words[3];
    const uint16_t flag = factory ? 1 : 0;
    int result;
    if (restore) {
        const uint16_t op[2] = {kCameraRestore, flag};
        result = serCameraOp(device, 2, op, words, kConfigTimeout);
        if (result != 1) return fail(result, "Failed to restore config for %s", device->name);
    } else {
        int build = -1;
        for (int i = 0; i < count; ++i) {
            const SerCamConfigItem& item = items[i];
            if (device->firmware < item.minFirmware) continue;
            if (device->firmware == item.minFirmware && item.minBuild > 0) {
                if (build < 0) {
                    unsigned char b = 0;
                    result = serGetMem(device, SDP_MEM_SAMPLE_COUNT, 1, &b);
                    if (result != 1) return fail(result, "Failed to get build number for %s", device->name);
                    build = b;
                }
                if (build < item.minBuild) continue;
            }
            const uint16_t op[3] = {kCameraSetItem, static_cast<uint16_t>(item.identifier),
                                    static_cast<uint16_t>(item.value)};
            result = serCameraOp(device, 3, op, words, kByteTimeout);
            if (result != 1) return fail(result, "Failed to set config for %s", device->name);
        }
    }
    if (save) {
        const uint16_t op[2] = {kCameraSave, flag};
        result = serCameraOp(device, 2, op, words, kConfigTimeout);
        if (result != 1) return fail(result, "Failed to save config for %s", device->name);
    }
    return 1;
}

int serFirmwareTransfer(SerDevice* device, const unsigned char* image, int size, int flags) {
    if (!device || !device->port) return failText(0, "Null device handle");
    if (!image || size < 1) return fail(0, "Transfer to %s failed (%s)", device->name, "transmit error");
    int64_t words[3];
    const uint16_t op[2] = {kCameraBootLoader, static_cast<uint16_t>(flags)};
    if (serCameraOp(device, 2, op, words, kBootTimeout) != 1)
        return fail(0, "Failed to initiate transfer to %s", device->name);
    bool highSpeed = flags & 1;
    if (highSpeed && serSetPortSpeed(device->port, kHighSpeed) != 1)
        return fail(0, "Unable to set port to high speed for %s", device->name);

    serSetTransferRunning(1);
    int sent = xmodemTransmit(device->port->index, image, size);
    serSetTransferRunning(0);
    if (sent <= 0) {
        const char* why = sent == XMODEM_CANCELLED       ? "canceled"
                          : sent == XMODEM_NO_RESPONSE    ? "no response"
                          : sent == XMODEM_TRANSMIT_ERROR ? "transmit error"
                                                          : "unknown error";
        serRecordError("Transfer to %s failed (%s)", device->name, why);
    }
    if (highSpeed && serSetPortSpeed(device->port, SER_DEFAULT_SPEED) != 1)
        return fail(0, "Failed to restore port speed for %s", device->name);
    if (sent <= 0) return 0;
    const unsigned char ping = SDP_CMD_NOP;
    int result = serTransact(device, &ping, 1, nullptr, 0, kByteTimeout);
    if (result != 1) return fail(result, "No response from %s after transfer", device->name);
    return 1;
}

int serSetBaudDivider(SerDevice* device, int speed) {
    if (!device || !device->port) return failText(0, "Null device handle");
    SerPort& port = *device->port;
    int divider = dividerFor(*device, speed);
    if (divider < 0) return fail(0, "Failed to set baud divider for %s", device->name);
    int old = port.speed > 0 ? port.speed : SER_DEFAULT_SPEED;
    if (serSetPortSpeed(&port, speed) != 1 || serSetPortSpeed(&port, old) != 1) {
        serSetPortSpeed(&port, old);
        return 1;                               // the port cannot take it: left as it is
    }
    const unsigned char value = static_cast<unsigned char>(divider);
    if (serSetMem(device, SDP_MEM_BAUD_DIVIDER, 1, &value) != 1)
        return fail(0, "Failed to set baud divider for %s", device->name);
    if (serSetPortSpeed(&port, speed) != 1) return fail(0, "Failed to set speed for %s", device->name);
    port.rates.speedChanged = 1;
    return 1;
}

int serResetDevices(void) {
    int result = 1;
    serStopPush(nullptr, 0);
    for (int i = 0; i < serDeviceCount && i < SER_MAX_DEVICES; ++i) {
        SerDevice& d = serDevices[i];
        if (!d.port || !d.port->open) continue;
        bool radioLinked = isRadioGroupReceiver(d) || d.framing == kRadioFraming || (d.framing & 0x1800);
        if (radioLinked && d.list == &serLists[SER_LIST_IMU] && d.outputMode > SER_MODE_PULL) {
            int changed = 0;
            if (serSetOutputMode(&d, SER_MODE_PULL, &changed, 0.0) != 1) {
                serRecordError("Failed to set pull mode for %s", d.name);
                result = 0;
            }
        }
        if (isRadioGroupReceiver(d)) {
            int divider = kBaudCode115200;
            if (d.radio.type == 0x80)
                divider = d.radio.tick > 0.0 ? dividerFor(d, SER_DEFAULT_SPEED) : -1;
            if (divider >= 0 &&
                writeWhenDifferent(d, SDP_MEM_BAUD_DIVIDER, static_cast<unsigned char>(divider),
                                   "Failed to set baud divider for %s") != 1)
                result = 0;
            if (serSetPortSpeed(d.port, SER_DEFAULT_SPEED) != 1) {
                serRecordError("Failed to restore speed for %s", d.name);
                result = 0;
            }
        } else if (isNavigation(d) || isCamera(d)) {
            int address = isCamera(d) ? SDP_MEM_BEACONS : SDP_MEM_HUB_VOLUME;
            if (writeWhenDifferent(d, address, kBaudCode115200, "Failed to set baud rate for %s") != 1)
                result = 0;
            if (d.port->speed != SER_DEFAULT_SPEED && serSetPortSpeed(d.port, SER_DEFAULT_SPEED) != 1) {
                serRecordError("Failed to restore speed for %s", d.name);
                result = 0;
            }
        }
    }
    serDeviceCount = 0;
    serResetLists();
    serDriver.dioDevice = nullptr;
    return result;
}

void _closeFull(void) {
    serResetDevices();
    bool closed = false;
    for (int i = 0; i < SER_PORT_COUNT; ++i) {
        SerPort& p = serPorts[i];
        if (p.worker) {
            threadStop(p.worker);
            p.worker = nullptr;
        }
        if (!p.open) continue;
        serSetPortPower(i, 0);
        serutilClosePort(p.index);
        p.open = 0;
        closed = true;
    }
    if (closed) serDriver.close.lastCloseTime = iGetTime();
    serForgetGuardValues();
}

void serClose(void) {
    _closeFull();
    serCloseDebugLog();
}

}  // extern "C"
