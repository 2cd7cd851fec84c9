// One IMU sample reply of 14 items taken and converted: by the push path (the reply found in
// the port's receive buffer among the stream, split by its echo, validated into its device's
// push slot, copied through the sample map and converted: the asynchronous read of one
// device), and by the pull path (the pending reply validated by serGetReply, copied and
// converted). The reply comes in through the serial layer as one read of the line hands it
// over; the line has no device behind it, so that neither path waits for bytes.
#include "bench/fastest_runs.h"
#include "driver/devices.h"
#include "driver/framing.h"
#include "driver/pull.h"
#include "driver/push.h"
#include "driver/reply_maps.h"
#include "tests/support/fake_serial_line.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

namespace {

constexpr int kItems[] = {529, 530, 531, 532, 533, 534, 535, 536, 537, 538, 539, 540, 541, 542};
constexpr int kItemCount = 14;

struct Bench {
    SerDevice* device = nullptr;
    unsigned char reply[64];
    int replyLength = 0;
    int dataLength = 0;

    explicit Bench(int mode) {
        static bool opened = qvfuzz::openFakeLine();
        (void)opened;
        qvfuzz::feed(nullptr, 0);
        qvfuzz::gLine.whole = true;
        serDeviceCount = 0;
        serResetLists();
        SerPort& port = qvfuzz::fakePort();
        serDriver.firstPort = serDriver.lastPort = 0;
        serDriver.timerFlag = 1;
        SerDevice& d = serDevices[serDeviceCount++];
        memset(&d, 0, sizeof d);
        memcpy(d.name, "IMU1-3", 7);
        d.type = 1;
        d.address = 3;
        d.port = &port;
        d.outputMode = mode;
        d.quality = 100;
        d.pushSlot = &d.push[0];
        d.pullSlot = &d.pull[0];
        serMapBuild(&d, &d.maps.sample, SER_MAP_DATA, kItems, kItemCount, 0);
        d.sample.itemCount = kItemCount;
        for (int i = 0; i < kItemCount; ++i) d.sample.items[i] = static_cast<uint16_t>(kItems[i]);
        d.sample.channelSelect = 0x7F;
        d.sample.flags = 0x3FF;
        d.sample.tickPeriod = 1e-5;
        d.sample.outputPeriod = 1.0 / 180;
        d.sample.scale = 0.01;
        SerDeviceList& imus = serLists[SER_LIST_IMU];
        imus.devices[imus.deviceCount++] = &d;
        d.list = &imus;
        device = &d;
        // The reply: echo address x 16 + 6, the items, the checksum.
        dataLength = d.maps.sample.length;
        reply[0] = 0x36;
        for (int i = 0; i < dataLength; ++i) reply[1 + i] = static_cast<unsigned char>(i * 7);
        unsigned sum = 0;
        for (int i = 0; i <= dataLength; ++i) sum += reply[i];
        reply[1 + dataLength] = static_cast<unsigned char>(0x100 - (sum & 0xFF));
        replyLength = dataLength + 2;
    }
    // The counter advances from sample to sample, as a device's does.
    void nextSample(int n) {
        unsigned char* counter = reply + 1 + dataLength - 2;
        counter[0] = static_cast<unsigned char>(n);
        counter[1] = static_cast<unsigned char>(n >> 8);
        unsigned sum = 0;
        for (int i = 0; i <= dataLength; ++i) sum += reply[i];
        reply[1 + dataLength] = static_cast<unsigned char>(0x100 - (sum & 0xFF));
        qvfuzz::feed(reply, static_cast<size_t>(replyLength));
    }
    void arm() {
        device->replyPending = 1;
        device->expectedEcho = 0x36;
        device->replyLength = dataLength;
        device->sendTime = qvfuzz::gLine.now;
        device->timeout = 1.0;
        device->port->transactionOpen = 1;
    }
};

void PushPath(benchmark::State& state) {
    Bench b(SER_MODE_ASYNC_PUSH);
    b.device->port->push = 1;
    b.device->tolerant = 1;
    b.arm();
    ImuDataRecord record;
    ImuDataRecord* records[1] = {&record};
    int n = 0;
    for (auto _ : state) {
        b.nextSample(++n);
        b.device->push[0].state = SER_SLOT_IDLE;
        if (serReadAsyncPushImu(b.device, records) != 1) state.SkipWithError("not read");
        benchmark::DoNotOptimize(record);
    }
}

void PullPath(benchmark::State& state) {
    Bench b(SER_MODE_PULL);
    ImuDataRecord record;
    unsigned char data[64];
    int n = 0;
    for (auto _ : state) {
        b.nextSample(++n);
        b.arm();
        if (serGetReply(b.device, data) != 1 ||
            serMapCopy(b.device, &b.device->maps.sample, data, b.dataLength) != 1 ||
            serConvertImuSample(b.device, &record) != 1)
            state.SkipWithError("not read");
        benchmark::DoNotOptimize(record);
    }
}

using qvbench::measured;

BENCHMARK(PushPath)->Apply(measured);
BENCHMARK(PullPath)->Apply(measured);

}  // namespace

int main(int argc, char** argv) {
    qvbench::RatioReporter reporter;
    qvbench::runInterleaved(argc, argv, reporter);
    double pull = reporter.times["PullPath"];
    printf("push path: %.2f x the pull path (target at most 1.5)\n", pull > 0 ? reporter.times["PushPath"] / pull : 0.0);
    return 0;
}
