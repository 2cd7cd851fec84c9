// Descriptor-shaped blocks into the set-up by class, with the devices played by the sensor-bus
// emulator in the same process: an IMU configuration with its item list, a receiver timing
// record with its item list and a listening window, a navigation configuration and a
// joystick block. The first byte chooses the block; the next bytes fill it, then an item count
// and 16-bit items, then two window doubles.
#include "base/serial.h"
#include "base/text.h"
#include "base/timebase.h"
#include "driver/device_setup.h"
#include "driver/devices.h"
#include "driver/error_text.h"
#include "driver/framing.h"
#include "sim/sensor_bus.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

// One row fills both ends: the emulator's device in LLVMFuzzerInitialize and the driver's table
// entry in resetDriver, so the two agree on address, type and firmware.
struct Played {
    int address, type, firmware;
};
// The position here is also the index in serDevices, and the cases at the end use those indexes
// directly: 0 the IMU, 1 the receiver device, 2 and 3 the navigation devices, 4 the mini tracker.
// Reordering the rows would send blocks to the wrong class.
constexpr Played kDevices[] = {{1, 1, 50}, {2, 4, 20}, {3, 22, 20}, {4, 23, 20}, {5, 12, 60}};
constexpr int kDeviceCount = sizeof kDevices / sizeof kDevices[0];

qvsim::SensorBus* gBus = nullptr;

// Takes bytes from the input, zeros past its end.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    // Short input still fills whole blocks: with one byte left, a two-byte item gets that byte
    // first and then a zero, and later calls give zeros only.
    void take(void* to, size_t n) {
        unsigned char* out = static_cast<unsigned char*>(to);
        for (size_t i = 0; i < n; ++i) out[i] = at < size ? data[at++] : 0;
    }
    int byte() {
        uint8_t b = 0;
        take(&b, 1);
        return b;
    }
};

// The emulator lives on between inputs, so everything a set-up may have changed in it is put back
// here; otherwise a result would depend on the inputs before.
void resetBus() {
    auto hold = gBus->lock();
    gBus->clearEvents();
    for (const Played& p : kDevices) {
        qvsim::BusDevice* d = gBus->device(0, p.address);
        d->speed = 115200;
        d->classCommands.clear();
        d->memory[SDP_MEM_CHANNEL_SELECT] = 0x47;
        d->memory[SDP_MEM_SAMPLE_COUNT] = 4;
        d->memory[14] = 8;
    }
}

// Fills the driver's table by hand, in place of a search for devices. It runs after resetBus,
// which has already put the emulated devices back to 115200, so both ends of the line meet at the
// same speed.
void resetDriver() {
    serResetLists();
    serClearErrors();
    serDeviceCount = kDeviceCount;
    SerPort& port = serPorts[0];
    if (port.speed != 115200) serSetPortSpeed(&port, 115200);
    for (int i = 0; i < kDeviceCount; ++i) {
        SerDevice& d = serDevices[i];
        memset(&d, 0, sizeof d);
        textFormat(d.name, "DEV1-%d", kDevices[i].address);
        d.type = kDevices[i].type;
        d.firmware = kDevices[i].firmware;
        d.port = &port;
        d.address = kDevices[i].address;
        d.quality = -1;
        // The slot pointers lead into the device itself and the memset above has nulled them, so
        // they are set anew for each input.
        d.pullSlot = &d.pull[0];
        d.pushSlot = &d.push[0];
        d.info.identity.address = d.address;
        d.info.identity.type = d.type;
    }
    // One device carries two receivers, so it gets two handles but only one entry in the device
    // list. Sub-index 1 has to be added first, because the receiver case finds its handle as
    // handles[receiver - 1].
    SerDeviceList& urs = serLists[SER_LIST_URS];
    for (int sub = 1; sub <= 2; ++sub) {
        SerHandle& h = urs.handles[urs.handleCount++];
        h.magic = SER_HANDLE_MAGIC;
        h.kind = SER_KIND_SURM;
        h.device = &serDevices[1];
        h.subIndex = sub;
    }
    urs.devices[urs.deviceCount++] = &serDevices[1];
}

}  // namespace

// The order is fixed: the emulator's terminal must exist before the map file can name it, and the
// map file and its directory variable must be in place before the port is opened.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QV_NOLOG", "1", 1);
    if (!freopen("/dev/null", "w", stdout)) return 0;
    gBus = new qvsim::SensorBus;
    for (const Played& p : kDevices) {
        qvsim::BusDevice d;
        d.address = p.address;
        d.type = p.type;
        d.firmware = p.firmware;
        gBus->addDevice(0, d);
    }
    const std::string slave = gBus->openPty(0);
    if (slave.empty()) abort();
    FILE* map = fopen("qvports.ini", "w");
    if (!map) abort();
    fprintf(map, "port1 = %s\n", slave.c_str());
    fclose(map);
    char here[1024];
    if (!getcwd(here, sizeof here)) abort();
    setenv("QVPORTS_INI_DIR", here, 1);
    iInitTime(0);
    if (!serutilOpenPort(0, 115200, 1)) abort();
    SerPort& port = serPorts[0];
    textFormat(port.name, "COM1");
    port.index = 0;
    port.open = 1;
    port.speed = 115200;
    // Ten bits on the line for each byte, a start and a stop bit around eight data bits: about 87
    // microseconds at 115200.
    port.secondsPerByte = 10.0 / 115200;
    serDriver.firstPort = 0;
    serDriver.lastPort = 0;
    serDriver.timerFlag = 1;
    serDriver.timeoutFactor = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resetBus();
    resetDriver();
    Input in{data, size};
    const int which = in.byte() % 4;
    const int count = in.byte() % 20;
    // The count is at most 19, so the 20 entries always hold the list.
    int items[20];
    // The list is taken only when a case calls this, since its place in the input comes after that
    // case's block and selection byte. The navigation and joystick cases use up the count byte but
    // read no items.
    auto takeItems = [&] {
        for (int i = 0; i < count; ++i) {
            uint16_t item = 0;
            in.take(&item, sizeof item);
            items[i] = item;
        }
    };
    switch (which) {
    case 0: {
        DeviceInfo config;
        in.take(&config, sizeof config);
        const bool mini = in.byte() & 1;
        takeItems();
        // An empty list is passed as a null pointer with a count of zero, not as a pointer to
        // unset items.
        serSetupImu(&serDevices[mini ? 4 : 0], &config, count ? items : nullptr, count);
        break;
    }
    case 1: {
        UrsTimingRecord timing;
        in.take(&timing, sizeof timing);
        const int receiver = 1 + (in.byte() & 1);
        takeItems();
        double window[2];
        in.take(window, sizeof window);
        serSetupReceiver(&serDevices[1], receiver, &timing, count ? items : nullptr, count);
        // The doubles are raw input bits, so NaN and infinities occur. The second call swaps them:
        // if the first gets 1 and 2, the receiver's own handle gets 2 and 1, and one of the two
        // orders is reversed whenever the values differ.
        serSetReceiveWindow(nullptr, window[0], window[1]);
        serSetReceiveWindow(&serLists[SER_LIST_URS].handles[receiver - 1], window[1], window[0]);
        break;
    }
    case 2: {
        NavBlock config;
        in.take(&config, sizeof config);
        serSetupNav(&serDevices[2 + (in.byte() & 1)], &config);
        break;
    }
    default: {
        JoyBlock joystick;
        in.take(&joystick, sizeof joystick);
        serSetupJoystick(&serDevices[in.byte() & 1 ? 3 : 0], &joystick, nullptr);
        break;
    }
    }
    return 0;
}
