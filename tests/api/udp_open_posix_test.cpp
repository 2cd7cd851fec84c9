// Opening another library's UDP broadcast as a tracker: detection by port code, the data calls,
// closing, and one process broadcasting an emulated tracker to a second one.
#include "support/emulated_tracker.h"
#include "udp_packets.h"

#include "api/udp/udp_broadcast.h"
#include "driver/socket.h"
#include "qvtrak.h"
#include "support/loopback.h"
#include "support/private_network.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace udptest;
using qvtest::eventually;
using testing::HasSubstr;
using testing::Not;

namespace {

// Sends its packets over and over to 127.0.0.1:port from a thread of its own, every 2 ms.
class BroadcastSource {
public:
    // The thread starts in the constructor body, after every member is built, so it cannot see a
    // half-made object. It keeps using this object, and only running_ changes afterwards, which is
    // why that one is atomic. The list must not be empty, since the index is taken modulo its
    // size.
    BroadcastSource(uint16_t port, std::vector<Bytes> packets) : port_(port), packets_(std::move(packets)) {
        worker_ = std::thread([this] {
            for (size_t i = 0; running_; ++i) {
                peer_.sendTo(port_, text(packets_[i % packets_.size()]));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~BroadcastSource() {
        // The flag must be cleared before the join or the thread would never end, and without the
        // join the destructor of a running std::thread would end the program. After this nothing
        // more is sent.
        running_ = false;
        worker_.join();
    }

private:
    qvtest::UdpPeer peer_;
    uint16_t port_;
    std::vector<Bytes> packets_;
    std::atomic<bool> running_{true};
    std::thread worker_;
};

// Counts over the whole process, receivers and senders alike, so a test can tell whether a closed
// or failed open gave its sockets back.
int handlesInUse() {
    int n = 0;
    for (int h = 1; h <= WS32UTIL_HANDLES; ++h) n += ws32utilGetHandle(h)->inUse;
    return n;
}

// Fits a polling loop: a failed call and a call without new data for station 1 both give false,
// and out is written only on success.
bool newStation1(int handle, StationData* out) {
    StationData data[QVD_MAX_STATIONS];
    if (QVD_GetTrackingData(handle, data) != 1 || !data[0].newData) return false;
    *out = data[0];
    return true;
}

}  // namespace

TEST(UdpOpen, PortCodeAboveThousandOpensTheSourceOfThatPort) {
    // Served families are read (the QV-700 and, like it, an Orvex source); family 3 is found
    // but never read.
    const struct {
        uint8_t model;
        int family;
        bool read;
    } cases[] = {{QVD_MODEL_QV700, 1, true}, {QVD_MODEL_ORVEX2, 2, true}, {QVD_MODEL_PATHMITE, 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.model));
        uint16_t port = qvtest::freePort();
        BroadcastSource source(port, {stationPacket(c.model, 1, 45.0f, -5.0f, 2.5f)});
        testing::internal::CaptureStdout();
        int handle = QVD_OpenTracker(nullptr, port, 0, 0);
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(handle, 1);
        EXPECT_THAT(out, HasSubstr("\nLooking for UDP Broadcasts\n"));
        // The search prints its progress, so the captured text shows which ports were tried and
        // with what result.
        EXPECT_THAT(out, HasSubstr("  Checking UDP port " + std::to_string(port) + "... FOUND\n"));
        EXPECT_THAT(out, HasSubstr(std::string("\n\n") + QVD_SystemName(c.model) +
                                   " device detected on port " + std::to_string(port) + "\n"));
        HardwareInfo hw;
        ASSERT_EQ(QVD_GetSystemHardwareInfo(handle, &hw), 1);
        EXPECT_EQ(hw.family, c.family);
        EXPECT_EQ(hw.model, c.model);
        EXPECT_EQ(hw.interfaceKind, QVD_INTERFACE_UDP_CLIENT);
        EXPECT_EQ(hw.port, port);

        StationData d{};
        if (c.read) {
            ASSERT_TRUE(eventually([&] { return newStation1(handle, &d); }));
            EXPECT_EQ(d.euler[0], 45.0f);
            EXPECT_EQ(d.euler[1], -5.0f);
            EXPECT_EQ(d.euler[2], 2.5f);
            EXPECT_EQ(d.position[2], -2.5f);
            EXPECT_EQ(d.timeStamp, 100.25f);
            EXPECT_EQ(d.trackingStatus, 0x42);
        } else {
            // The source sends every 2 ms, so several packets have gone out by the end of this
            // pause. The first data call takes the record that the open itself decoded; after
            // that, no new data may appear although the source is still sending.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            StationData data[QVD_MAX_STATIONS];
            ASSERT_EQ(QVD_GetTrackingData(handle, data), 1);   // the open's packet only
            EXPECT_FALSE(eventually([&] { return newStation1(handle, &d); }, 0.1));
        }
        // Station settings stay in the record, but for the angle format, whatever the family.
        StationInfo settings;
        // The settings are read first and written back with two fields changed. The angle format
        // is kept and the prediction is not, although the call returns 1.
        ASSERT_EQ(QVD_GetStationConfig(handle, &settings, 1, 0), 1);
        settings.angleFormat = 2;
        settings.prediction = 77;
        EXPECT_EQ(QVD_SetStationConfig(handle, &settings, 1, 0), 1);
        ASSERT_EQ(QVD_GetStationConfig(handle, &settings, 1, 0), 1);
        EXPECT_EQ(settings.angleFormat, 2);
        EXPECT_NE(settings.prediction, 77);

        // Only a family-1 source counts as a kind that had something to close; every source
        // gives its socket back.
        EXPECT_EQ(QVD_CloseTracker(handle), c.family == 1 ? 1 : 0);
        // Also matters to the next case, which expects its open to return handle 1 again.
        EXPECT_EQ(handlesInUse(), 0);
    }
}

// The packet itself is valid and decodes as a station packet; it is the model number 0 that makes
// the search reject the source after hearing it.
TEST(UdpOpen, ASourceOfModelZeroIsNotATracker) {
    uint16_t port = qvtest::freePort();
    BroadcastSource source(port, {stationPacket(0, 1)});
    testing::internal::CaptureStdout();
    EXPECT_EQ(QVD_OpenTracker(nullptr, port, 0, 0), -1);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("  Checking UDP port " + std::to_string(port) + "... NOT FOUND\n"));
    // Starts at a wrong value, so the check passes only if the call really writes the count.
    uint16_t open = 9;
    QVD_NumOpenTrackers(&open);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(handlesInUse(), 0);
}

TEST(UdpOpen, PortCodeZeroListensOnPorts5001To5005InTurn) {
    // Port 5004 is one that every search of all kinds listens on: keep this source away from
    // the tests running beside this one.
    if (!qvtest::enterPrivateLoopback()) GTEST_SKIP() << "no network namespace";
    qvtest::writePortMap("");   // no serial port is probed
    qvtest::writeFile(qvtest::workDir() / "qvtrak1.ini", "[SYSTEM]\nIgnoreUSB = 1\n");
    BroadcastSource source(5004, {stationPacket(QVD_MODEL_QV400, 2)});
    testing::internal::CaptureStdout();
    int handle = QVD_OpenTracker(nullptr, 0, 0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(handle, 1);
    EXPECT_THAT(out, HasSubstr("  Checking UDP port 5001... NOT FOUND\n"
                               "  Checking UDP port 5002... NOT FOUND\n"
                               "  Checking UDP port 5003... NOT FOUND\n"));
    EXPECT_THAT(out, HasSubstr("  Checking UDP port 5004... FOUND\n"));
    EXPECT_THAT(out, Not(HasSubstr("UDP port 5005")));   // the sender's own port may read 5005x
    StationData data[QVD_MAX_STATIONS];
    EXPECT_TRUE(eventually([&] {
        // 10.0 is the yaw that stationPacket uses when none is given. Station 2 sits at index 1.
        return QVD_GetTrackingData(handle, data) == 1 && data[1].newData && data[1].euler[0] == 10.0f;
    }));
    EXPECT_EQ(QVD_CloseTracker(handle), 1);
}

TEST(UdpOpen, APortAnotherTrackerListensOnIsInUse) {
    uint16_t port = qvtest::freePort();
    BroadcastSource source(port, {stationPacket(QVD_MODEL_QV700, 1)});
    ASSERT_EQ(QVD_OpenTracker(nullptr, port, 0, 0), 1);
    testing::internal::CaptureStdout();
    // The source is still sending, so the port is refused because the first tracker holds it and
    // not for lack of data. The single handle counted at the end belongs to that first tracker:
    // the failed attempt keeps none.
    EXPECT_EQ(QVD_OpenTracker(nullptr, port, 0, 0), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("  Checking UDP port " + std::to_string(port) + "... IN USE\n"));
    EXPECT_THAT(out, HasSubstr("\nQuovant tracker not present\n"));
    EXPECT_EQ(handlesInUse(), 1);
}

TEST(UdpOpen, ASourceWithoutStationPacketsIsNotATracker) {
    uint16_t port = qvtest::freePort();
    Bytes camera = sealed(packet(2, 44, 1, 4));
    Bytes badSum = stationPacket(QVD_MODEL_QV700, 1);
    badSum[3] ^= 0xFF;
    // None of the three can identify a tracker: the camera packet is valid but carries no model,
    // the second has a wrong checksum, and the third has a correct one but names station 9. They
    // go out in turn, so a search that listens for more than a few milliseconds meets them all.
    BroadcastSource source(port, {camera, badSum, stationPacket(QVD_MODEL_QV700, 9)});
    testing::internal::CaptureStdout();
    EXPECT_EQ(QVD_OpenTracker(nullptr, port, 0, 0), -1);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("  Checking UDP port " + std::to_string(port) + "... NOT FOUND\n"));
    EXPECT_EQ(handlesInUse(), 0);
}

TEST(UdpOpen, DecodedPacketsFillTheRingBuffer) {
    uint16_t port = qvtest::freePort();
    int handle;
    {
        // The inner block ends the source as soon as the tracker is open. Were it still sending,
        // its packets would mix with the three yaws below and fill the ring.
        BroadcastSource source(port, {stationPacket(QVD_MODEL_QV700, 1)});
        handle = QVD_OpenTracker(nullptr, port, 0, 0);
        ASSERT_EQ(handle, 1);
    }
    StationData data[QVD_MAX_STATIONS];
    // Must come before the ring starts, so that packets still waiting in the socket are not
    // counted among its records.
    ASSERT_EQ(QVD_GetTrackingData(handle, data), 1);   // drain what came before the ring
    ASSERT_EQ(QVD_RingBufferSetup(handle, 1, nullptr, 8), 1);
    ASSERT_EQ(QVD_RingBufferStart(handle, 1), 1);
    qvtest::UdpPeer peer;
    for (float yaw : {1.0f, 2.0f, 3.0f}) peer.sendTo(port, text(stationPacket(QVD_MODEL_QV700, 1, yaw)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<float> yaws;
    // Each call hands out one record, oldest first, so three packets give three calls with data
    // and a fourth without, noted as -1. A ring of 8 holds all three, so none is lost before it is
    // read.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(QVD_GetTrackingData(handle, data), 1);
        yaws.push_back(data[0].newData ? data[0].euler[0] : -1.0f);
    }
    EXPECT_EQ(yaws, (std::vector<float>{1.0f, 2.0f, 3.0f, -1.0f}));
    EXPECT_EQ(QVD_CloseTracker(handle), 1);
}

TEST(UdpOpen, FortyOpenAndCloseCyclesLeaveNoSocketHandle) {
    // Each cycle's tracker also broadcasts, so it holds a sender besides its receiver.
    const uint8_t models[] = {QVD_MODEL_QV700, QVD_MODEL_ORVEX2, QVD_MODEL_PATHMITE};
    uint16_t port = qvtest::freePort();
    qvtest::UdpPeer listener;
    ASSERT_EQ(wsockSetBroadcastAddress("127.0.0.1"), 1);
    for (int cycle = 0; cycle < 40; ++cycle) {
        SCOPED_TRACE(cycle);
        // Created anew in each cycle and gone at its end, after the tracker is closed. The open
        // needs live packets to find the port.
        BroadcastSource source(port, {stationPacket(models[cycle % 3], 1)});
        int handle = QVD_OpenTracker(nullptr, port, 0, 0);
        ASSERT_EQ(handle, 1);
        StationData data[QVD_MAX_STATIONS] = {};
        data[0].newData = 1;
        // The first broadcast sets up the sender, which raises the count from one handle to two.
        // It works for all three models, even the one whose own source is found but not read.
        // Closing must release both, or the table would fill up over the 40 cycles.
        ASSERT_EQ(QVD_UdpDataBroadcast(handle, listener.port(), data, nullptr), 1);
        EXPECT_EQ(handlesInUse(), 2);
        EXPECT_EQ(QVD_CloseTracker(handle), cycle % 3 == 0 ? 1 : 0);
        EXPECT_EQ(handlesInUse(), 0);
    }
    EXPECT_EQ(listener.receive(1.0).size(), 44u);
}

// The child opens an emulated serial tracker and broadcasts its data; the parent opens that
// broadcast as a tracker of its own. The pipe carries no data: the parent closes its end to tell
// the child to stop.
TEST(UdpEndToEnd, ASecondProcessReadsTheOrientationOfABroadcastTracker) {
    const float pose[3] = {-60.0f, 12.5f, 33.0f};
    uint16_t port = qvtest::freePort();
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The broadcasting process: an emulated QV-700 on a serial line, its data sent on.
        close(stop[1]);
        // The child has closed its copy of the write end, since an open copy would keep the pipe
        // from ever reporting its end. Reads must not block, because the child polls the pipe
        // between broadcasts.
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        qvtest::EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
        {
            auto lock = tracker.emulator().lock();
            std::copy(pose, pose + 3, tracker.emulator().profile().stations[0].euler);
        }
        qvtest::writePortMap({{1, tracker.mapEntry()}});
        int handle = QVD_OpenTracker(nullptr, 1, 0, 0);
        if (handle != 1 || wsockSetBroadcastAddress("127.0.0.1") != 1) _exit(2);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char byte;
        // While the parent keeps the pipe open, the read fails with -1 and the loop goes on; once
        // it is closed, the read returns 0 and the loop ends. The 20-second limit ends the child
        // even if that never happens.
        while (read(stop[0], &byte, 1) < 0 && std::chrono::steady_clock::now() < end) {
            StationData data[QVD_MAX_STATIONS];
            if (QVD_GetTrackingData(handle, data) != 1 ||
                QVD_UdpDataBroadcast(handle, port, data, nullptr) != 1)
                _exit(3);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        QVD_CloseTracker(handle);
        // Leaves without the exit handlers and stream buffers inherited from the parent, which
        // would otherwise run or be written twice. Code 2 means that the setup failed, 3 that
        // reading or broadcasting did.
        _exit(0);
    }
    close(stop[0]);
    int handle = -1;
    // The child needs time to open its tracker and start sending, so early searches may find
    // nothing and are repeated.
    for (int attempt = 0; attempt < 50 && handle < 0; ++attempt) handle = QVD_OpenTracker(nullptr, port, 0, 0);
    EXPECT_EQ(handle, 1);
    StationData d{};
    // Only notes the result, because an assertion that returned here would leave the child
    // unstopped and not waited for. The yaw limit skips records that do not show the pose yet; the
    // expected yaw is -60.
    bool read = handle == 1 && eventually([&] { return newStation1(handle, &d) && d.euler[0] < -50.0f; }, 5.0);
    close(stop[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(read);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(d.euler[k], pose[k], 0.01f) << k;
    HardwareInfo hw;
    ASSERT_EQ(QVD_GetSystemHardwareInfo(handle, &hw), 1);
    // Model and family reach this process only through the broadcast, so they show that the
    // packets carry the identity of the child's tracker.
    EXPECT_EQ(hw.model, QVD_MODEL_QV700);
    EXPECT_EQ(hw.family, QVD_FAMILY_PRECISION);
    EXPECT_EQ(QVD_CloseTracker(handle), 1);
}
