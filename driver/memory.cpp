#include "driver/memory.h"

#include "driver/error_text.h"
#include "driver/framing.h"

namespace {

constexpr int kMemorySize = 256;
constexpr double kByteTimeout = 0.05;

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

// Not built yet: each fails without touching a device.
int serGetNvram(SerDevice*, int, int, unsigned char*) { return 0; }
int serSetNvram(SerDevice*, int, int, const unsigned char*) { return 0; }
int serUnlock(SerDevice*) { return 0; }
int serCalBlock(SerDevice*, int, int, unsigned char*, int) { return 0; }
int serCameraOp(SerDevice*, int, const uint16_t*, int64_t*, double) { return 0; }
int serSetBaudDivider(SerDevice*, int) { return 0; }
int serResetDevices(void) { return 0; }
void _closeFull(void) {}
void serClose(void) {}

}  // extern "C"
