// One sensor-bus exchange without the line: a 4-byte command frame built and its reply taken
// from a receive buffer that already holds it, through the library's framer and validator, in
// the plain form and the bus form with a checksum and in the bus form with a CRC-16. Beside
// them a minimal framer and validator written here builds the same frame with its checksum,
// copies the same reply bytes and checks their sum: the floor for the checksum forms.
#include "bench/fastest_runs.h"
#include "driver/dev_utils.h"
#include "driver/devices.h"
#include "driver/framing.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

namespace {

constexpr int kData = 4;

struct Exchange {
    SerPort port{};
    SerDevice device{};
    unsigned char command[4];
    unsigned char reply[SER_PORT_BUFFER];
    int replyLength = 0;

    Exchange(bool bus, bool crc) {
        port.secondsPerByte = 10.0 / 115200;
        device.port = &port;
        device.type = 2;
        device.address = 3;
        device.framing = bus ? 1 : 0;
        device.crc = crc ? 1 : 0;
        device.linkId = 0x1234;
        // NVRAM read (checksum); radio register operation (CRC-16 when the flag is set)
        const unsigned char read[4] = {SDP_CMD_READ_NVRAM, 0x10, 0x00, kData};
        const unsigned char radio[4] = {SDP_CMD_RADIO_REGISTER, 21, 0x01, 0x02};
        memcpy(command, crc ? radio : read, sizeof command);
        // The device's reply, as the framer expects it.
        int echo = 0x30 | command[0];
        unsigned char body[16];
        int n = 0;
        body[n++] = static_cast<unsigned char>(echo);
        for (int i = 0; i < kData; ++i) body[n++] = static_cast<unsigned char>(0x40 + i);
        if (crc) {
            addCRC(body, &n);
        } else {
            unsigned sum = 0;
            for (int i = 0; i < n; ++i) sum += body[i];
            body[n++] = static_cast<unsigned char>(0x100 - (sum & 0xFF));
        }
        if (bus) {
            reply[0] = 0;
            reply[1] = static_cast<unsigned char>(n + 4 - 2);
            reply[2] = 0x12;
            reply[3] = 0x34;
            replyLength = 4;
        }
        memcpy(reply + replyLength, body, static_cast<size_t>(n));
        replyLength += n;
    }
};

void libraryExchange(benchmark::State& state, bool bus, bool crc) {
    Exchange x(bus, crc);
    unsigned char data[kData];
    for (auto _ : state) {
        int frameLength = 0, echo = 0;
        serBuildFrame(&x.device, x.command, 4, &frameLength, x.port.tx, &echo);
        memcpy(x.port.rx, x.reply, static_cast<size_t>(x.replyLength));
        x.port.rxCount = x.replyLength;
        x.device.replyPending = 1;
        x.device.replyLength = kData;
        x.device.expectedEcho = echo;
        int result = serGetReply(&x.device, data);
        if (result != 1) state.SkipWithError("reply refused");
        benchmark::DoNotOptimize(data);
        benchmark::DoNotOptimize(x.port.tx);
    }
}

void minimalExchange(benchmark::State& state, bool bus) {
    Exchange x(bus, false);
    unsigned char frame[SER_PORT_BUFFER], rx[SER_PORT_BUFFER], data[kData];
    const int header = bus ? 5 : 1;
    for (auto _ : state) {
        int n = 0;
        if (bus) {
            frame[n++] = SDP_START_BUS;
            frame[n++] = 4 + 5;
        } else {
            frame[n++] = SDP_START_PLAIN;
        }
        frame[n++] = static_cast<unsigned char>(x.device.address << 4 | x.command[0]);
        memcpy(frame + n, x.command + 1, 3);
        n += 3;
        if (bus) {
            frame[n++] = 0x12;
            frame[n++] = 0x34;
        }
        unsigned sum = 0;
        for (int i = 0; i < n; ++i) sum += frame[i];
        frame[n++] = static_cast<unsigned char>(0x100 - (sum & 0xFF));
        memcpy(rx, x.reply, static_cast<size_t>(x.replyLength));
        sum = 0;
        for (int i = header - 1; i < x.replyLength; ++i) sum += rx[i];
        if ((sum & 0xFF) != 0) state.SkipWithError("reply refused");
        memcpy(data, rx + header, kData);
        benchmark::DoNotOptimize(data);
        benchmark::DoNotOptimize(frame);
    }
}

void PlainChecksumLibrary(benchmark::State& s) { libraryExchange(s, false, false); }
void PlainChecksumMinimal(benchmark::State& s) { minimalExchange(s, false); }
void BusChecksumLibrary(benchmark::State& s) { libraryExchange(s, true, false); }
void BusChecksumMinimal(benchmark::State& s) { minimalExchange(s, true); }
void BusCrc16Library(benchmark::State& s) { libraryExchange(s, true, true); }

using qvbench::measured;

BENCHMARK(PlainChecksumLibrary)->Apply(measured);
BENCHMARK(PlainChecksumMinimal)->Apply(measured);
BENCHMARK(BusChecksumLibrary)->Apply(measured);
BENCHMARK(BusChecksumMinimal)->Apply(measured);
BENCHMARK(BusCrc16Library)->Apply(measured);

}  // namespace

int main(int argc, char** argv) {
    qvbench::RatioReporter reporter;
    qvbench::runInterleaved(argc, argv, reporter);
    auto ratio = [&](const char* library, const char* minimal) {
        double floor = reporter.times[minimal];
        return floor > 0 ? reporter.times[library] / floor : 0.0;
    };
    printf("plain form, checksum:  %.2f x the minimal framer (target at most 2)\n",
           ratio("PlainChecksumLibrary", "PlainChecksumMinimal"));
    printf("bus form, checksum:    %.2f x the minimal framer (target at most 2)\n",
           ratio("BusChecksumLibrary", "BusChecksumMinimal"));
    printf("bus form, CRC-16:      %.2f x the minimal checksum framer\n",
           ratio("BusCrc16Library", "BusChecksumMinimal"));
    return 0;
}
