/*
 * Checks both directions of the UDP station broadcast byte by byte. The Sender tests fill station
 * records, broadcast them to loopback through tracker handle 1 and compare what a local peer
 * receives with packets built by hand. The Client tests go the other way: they feed packets to the
 * datagram decoder, mostly without a socket, and look at the tracker record that results. Sender
 * works on the global tracker table and the shared socket handles, so it prepares them before each
 * test and closes its sockets afterwards, while Client owns a private record.
 */
#include "api/udp/udp_broadcast.h"

#include "api/records.h"
#include "driver/socket.h"
#include "support/loopback.h"
#include "support/qvtest.h"
#include "udp_packets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace udptest;

// ---- Sender --------------------------------------------------------------------------------

class Sender : public testing::Test {
protected:
    // The tests broadcast through handle 1, which is entry 0 of the table, so that entry gets its
    // family and model here; the model goes out in byte 4 of a station packet. The loopback
    // address is set before the first broadcast so that packets reach the listener on this
    // machine. Clearing data leaves the newData flags at zero, so a test sends only the stations
    // it switches on.
    void SetUp() override {
        initTrackerTable();
        tracker().hardware.family = QVD_FAMILY_PRECISION;
        tracker().hardware.model = QVD_MODEL_QV700;
        ASSERT_EQ(wsockSetBroadcastAddress("127.0.0.1"), 1);
        std::memset(data, 0, sizeof data);
    }
    void TearDown() override { wsockCloseSockets(&tracker()); }
    static TrackerRecord& tracker() { return trackerTable[0]; }
    int broadcast(uint16_t port, const CameraData* camera = nullptr) {
        return QVD_UdpDataBroadcast(1, port, data, camera);
    }
    // Every datagram that arrives within a short while.
    static std::vector<Bytes> received(qvtest::UdpPeer& peer, double firstWait = 1.0) {
        std::vector<Bytes> out;
        // The first wait is long and the later ones 0.1 s; the first empty result ends the loop.
        // This also empties the listener, so a later check sees only what was sent after it.
        for (std::string d = peer.receive(firstWait); !d.empty(); d = peer.receive(0.1))
            out.push_back(bytes(d));
        return out;
    }

    StationData data[QVD_MAX_STATIONS];
    qvtest::UdpPeer listener;
};

TEST_F(Sender, StationPacketsCarryEveryFieldInPlace) {
    StationData& d = data[4];   // station 5
    d.newData = 1;
    d.trackingStatus = 0xC3;
    d.buttons[0] = 1;
    d.buttons[3] = 7;   // any non-zero value is pressed
    d.buttons[7] = -1;
    // Only the low byte of an analog is sent: 0x0102 goes out as 0x02, -1 as 0xFF and 0x0180 as
    // 0x80.
    const int16_t analogs[8] = {0x0102, 0x7F, -1, 0, 0x1234, 200, 5, 0x0180};
    std::memcpy(d.analogs, analogs, sizeof analogs);
    d.euler[0] = 12.5f, d.euler[1] = -45.25f, d.euler[2] = 179.0f;
    d.position[0] = 1.5f, d.position[1] = -0.25f, d.position[2] = 3.0f;
    d.timeStamp = 1234.5678f;
    d.quaternion[0] = 9.0f;   // not sent
    data[6].newData = 0;

    ASSERT_EQ(broadcast(listener.port()), 1);
    std::vector<Bytes> got = received(listener);
    ASSERT_EQ(got.size(), 1u);

    Bytes want(44, 0);
    // Byte 5 is the station number counted from 1, so data[4] gives 5. Byte 7 holds one bit per
    // button, button 0 lowest: buttons 0, 3 and 7 give 1 + 8 + 128 = 0x89.
    want[0] = 0xFF, want[1] = 1, want[2] = 1;
    want[4] = QVD_MODEL_QV700, want[5] = 5, want[6] = 0xC3, want[7] = 0x89;
    const uint8_t lowBytes[8] = {0x02, 0x7F, 0xFF, 0x00, 0x34, 200, 5, 0x80};
    std::memcpy(&want[8], lowBytes, 8);
    // Seven floats fill offsets 16 to 43: three angles, three coordinates and the time stamp,
    // which ends the 44-byte packet.
    putLe(want, 16, {12.5f, -45.25f, 179.0f, 1.5f, -0.25f, 3.0f, 1234.5678f});
    // Taken last, because the sum depends on bytes set above.
    want[3] = sumFrom4(want);
    EXPECT_EQ(got[0], want);
}

// Packet n carries n modulo 255, so the cycle is 255 packets long. Each packet is read before the
// next is sent, which ties every sequence entry to one call and keeps datagrams from piling up in
// the listener.
TEST_F(Sender, SequenceRunsOneTo254ThenZeroAndNeverSends255) {
    data[0].newData = 1;
    std::vector<int> sequence;
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(broadcast(listener.port()), 1);
        std::string d = listener.receive(1.0);
        ASSERT_EQ(d.size(), 44u) << "packet " << i + 1;
        sequence.push_back(static_cast<uint8_t>(d[2]));
    }
    EXPECT_EQ(sequence[0], 1);
    EXPECT_EQ(sequence[253], 254);
    EXPECT_EQ(sequence[254], 0);   // the 255th packet
    EXPECT_EQ(sequence[255], 1);
    for (int s : sequence) EXPECT_NE(s, 255);
}

TEST_F(Sender, CameraPacketsFollowStationsThatAskForExtraData) {
    data[0].newData = 1;
    data[1].newData = 1;
    data[2].newData = 0;
    tracker().stations[0].settings.extraData = 1;
    tracker().stations[2].settings.extraData = 1;   // no new data: nothing at all
    CameraData camera[QVD_MAX_STATIONS] = {};
    for (int i = 0; i < QVD_MAX_STATIONS; ++i) {
        camera[i].auxWord21 = 99;   // words 0-4 and 14-21 are not sent
        // The low byte tells stations and words apart: station 1 has 0x01020300 to 0x01020304,
        // station 2 starts at 0x01020310. A mixed-up word, station or byte order would show in the
        // comparison.
        for (int k = 0; k < 5; ++k) camera[i].counters[k] = 0x01020300u + 16 * i + k;
        for (int k = 0; k < 4; ++k) camera[i].values[k] = 0.5f * k + i;
        camera[i].filter[0] = 77.0f;
    }

    ASSERT_EQ(broadcast(listener.port(), camera), 1);
    std::vector<Bytes> got = received(listener);
    // The order is station 1, its camera packet, station 2. Station 2 has a camera record but did
    // not ask for extra data; station 3 asked but has no new data.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0][1], 1);
    EXPECT_EQ(got[0][5], 1);
    EXPECT_EQ(got[2][1], 1);
    EXPECT_EQ(got[2][5], 2);
    EXPECT_EQ(got[2][2], 2) << "type-1 sequence counts both station packets";

    Bytes want(44, 0);
    // A camera packet has the station number in byte 4, where a station packet has the model. It
    // also runs a sequence of its own: it carries 1 although a station packet went out before it.
    // Five counters fill bytes 8 to 27 and four floats bytes 28 to 43.
    want[0] = 0xFF, want[1] = 2, want[2] = 1, want[4] = 1;
    for (int k = 0; k < 5; ++k) putLe(want, 8 + 4 * k, camera[0].counters[k]);
    for (int k = 0; k < 4; ++k) putLe(want, 28 + 4 * k, camera[0].values[k]);
    want[3] = sumFrom4(want);
    EXPECT_EQ(got[1], want);

    // Without camera records only station packets go out.
    ASSERT_EQ(broadcast(listener.port()), 1);
    got = received(listener);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][1], 1);
    EXPECT_EQ(got[1][1], 1);
}

// Having nothing to send is not a failure: the call still returns 1, so a caller cannot tell from
// the result whether a packet went out.
TEST_F(Sender, StationsWithoutNewDataSendNothing) {
    data[3].trackingStatus = 5;   // everything but the new-data flag
    data[3].euler[0] = 10.0f;
    EXPECT_EQ(broadcast(listener.port()), 1);
    EXPECT_TRUE(listener.receive(0.2).empty());
}

TEST_F(Sender, ANewPortMovesTheSocketTheSamePortKeepsIt) {
    data[0].newData = 1;
    ASSERT_EQ(broadcast(listener.port()), 1);
    int first = tracker().broadcast.socket;
    ASSERT_NE(first, 0);
    ASSERT_EQ(broadcast(listener.port()), 1);
    EXPECT_EQ(tracker().broadcast.socket, first);
    // Reading both packets here also empties the listener, which the silence check after the move
    // relies on.
    EXPECT_EQ(received(listener).size(), 2u);

    qvtest::UdpPeer other;
    ASSERT_EQ(broadcast(other.port()), 1);
    EXPECT_EQ(tracker().broadcast.port, other.port());
    std::vector<Bytes> got = received(other);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][2], 1) << "a moved sender starts its sequence again";
    EXPECT_TRUE(listener.receive(0.1).empty());
    // The old handle was given back: at most one handle is ever held.
    int held = 0;
    // Handles count from 1, so the loop includes WS32UTIL_HANDLES itself.
    for (int h = 1; h <= WS32UTIL_HANDLES; ++h) held += ws32utilGetHandle(h)->inUse;
    EXPECT_EQ(held, 1);
}

TEST_F(Sender, ASenderWithoutASocketTriesAgainOnTheNextCall) {
    data[0].newData = 1;
    std::vector<int> taken;
    // Takes handles until creation returns 0, which leaves none for the sender. The broadcast then
    // fails with initialised still 0, so the next call sets the sender up again instead of using a
    // socket it never got.
    for (int h; (h = ws32utilCreate()) != 0;) taken.push_back(h);
    EXPECT_EQ(broadcast(listener.port()), 0);
    EXPECT_EQ(tracker().broadcast.initialised, 0);

    ws32utilRelease(taken.back());
    EXPECT_EQ(broadcast(listener.port()), 1);
    EXPECT_EQ(received(listener).size(), 1u);
    for (int h : taken) ws32utilRelease(h);
}

TEST_F(Sender, RefusesUnknownHandlesAndMissingRecords) {
    data[0].newData = 1;
    EXPECT_EQ(QVD_UdpDataBroadcast(2, listener.port(), data, nullptr), 0);   // not open
    EXPECT_EQ(QVD_UdpDataBroadcast(0, listener.port(), data, nullptr), 0);
    EXPECT_EQ(QVD_UdpDataBroadcast(1, listener.port(), nullptr, nullptr), 0);
    EXPECT_EQ(QVD_UdpBroadcastData(1, listener.port(), nullptr, nullptr), 0);
    // Depends on the refused calls above: had one of them set up a sender before rejecting its
    // arguments, this call would have something to send through.
    EXPECT_EQ(wsockSendData(&tracker(), data, nullptr), 0) << "no sender set up yet";
    EXPECT_EQ(wsockSetBroadcastAddress("not an address"), 0);
    EXPECT_TRUE(listener.receive(0.1).empty());
}

// Basic records hold their orientation in the format that the station's settings name, while the
// packet carries Euler angles. Station 1 keeps the default and passes through unchanged; station 2
// must be converted first.
TEST_F(Sender, BasicRecordsGoOutAsTheirEulerAngles) {
    StationStateBasic basic[QVD_MAX_STATIONS] = {};
    basic[0].newData = 1;
    basic[0].orientation[0] = 30.0f, basic[0].orientation[1] = 20.0f, basic[0].orientation[2] = 10.0f;
    basic[0].position[2] = 2.0f;
    basic[0].timeStamp = 7.0f;
    // Station 2 holds a quaternion (AngleFormat 2), scalar first: yaw 30, pitch 10, roll -20.
    tracker().stations[1].settings.angleFormat = 2;
    basic[1].newData = 1;
    const float q[4] = {0.9437144f, -0.1893079f, 0.0381346f, 0.2685358f};
    std::memcpy(basic[1].orientation, q, sizeof q);

    ASSERT_EQ(QVD_UdpBroadcastData(1, listener.port(), basic, nullptr), 1);
    std::vector<Bytes> got = received(listener);
    ASSERT_EQ(got.size(), 2u);
    // Starts from the received packet and overwrites only the seven floats, so this comparison
    // covers bytes 16 to 43 and says nothing about the header.
    Bytes want = got[0];
    putLe(want, 16, {30.0f, 20.0f, 10.0f, 0.0f, 0.0f, 2.0f, 7.0f});
    EXPECT_EQ(got[0], want);
    const float angles[3] = {30.0f, 10.0f, -20.0f};
    for (int i = 0; i < 3; ++i) {
        float sent;
        // Copied rather than read through a float pointer, which would break the aliasing rules
        // for a byte buffer. The tolerance below leaves room for the rounded quaternion and the
        // trigonometry.
        std::memcpy(&sent, &got[1][16 + 4 * static_cast<size_t>(i)], 4);
        EXPECT_NEAR(sent, angles[i], 2e-3) << i;
    }
}

// ---- Client --------------------------------------------------------------------------------

class Client : public testing::Test {
protected:
    // A new record for each test starts with cleared counters and stations. Port and speed are
    // filled in because an accepted packet rewrites the hardware identity and must leave these two
    // alone.
    void SetUp() override {
        record = std::make_unique<TrackerRecord>();
        record->hardware.port = 5003;
        record->hardware.serialSpeed = 115200;
    }
    TrackerRecord& t() { return *record; }
    // Takes the station number as packets carry it, from 1, and does no range check.
    StationRecord& station(int n) { return record->stations[n - 1]; }
    int feed(const Bytes& datagram) {
        return wsockClientFrameDatagram(record.get(), datagram.data(),
                                        static_cast<int>(datagram.size()));
    }
    std::unique_ptr<TrackerRecord> record;
};

// Builds a type-4 packet of 148 bytes or a type-7 packet of 220, which has 18 more words (72
// bytes) at the end. Most bytes and floats hold a value derived from their position, so a field
// read from the wrong offset gives a wrong number.
Bytes motionPacket(uint8_t type, uint8_t station) {
    Bytes p = packet(type, type == 4 ? 148 : 220, station, 5);
    p[4] = QVD_MODEL_QV1400;
    p[6] = 0x11, p[7] = 0x22;
    for (int k = 8; k < 24; ++k) p[k] = static_cast<uint8_t>(k);   // 11 buttons, 12-19 analogs
    for (int f = 0; f < 26; ++f) putLe(p, 28 + 4 * f, 1.0f + f);   // floats 28-131
    // Must follow the loop, which had put 19.0 at this offset (float 18). The time stamp needs a
    // fraction so that the microseconds can be checked.
    putLe(p, 100, 3.75f);
    if (type == 7)
        for (int w = 0; w < 18; ++w) putLe(p, 148 + 4 * w, 100.0f + w);
    return sealed(p);
}

TEST_F(Client, StationPacketFillsTheStateAndTheIdentity) {
    EXPECT_EQ(feed(stationPacket(QVD_MODEL_QV700, 3)), 1);
    const StationRecord& s = station(3);
    EXPECT_EQ(s.state.newData, 1);
    EXPECT_EQ(s.state.trackingStatus, 0x42);
    EXPECT_EQ(s.aux.camera.status, 0x42);
    const int32_t buttons[8] = {1, 0, 1, 0, 0, 1, 0, 1};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(s.state.buttons[k], buttons[k]) << k;
        // The values run from 248 to 255, so they also show that analog bytes are widened without
        // a sign; a signed read would give -8 to -1.
        EXPECT_EQ(s.state.analogs[k], 248 + k) << k;
    }
    EXPECT_EQ(s.state.orientation[0], 10.0f);
    EXPECT_EQ(s.state.orientation[1], 20.0f);
    EXPECT_EQ(s.state.orientation[2], -30.0f);
    EXPECT_EQ(s.state.position[0], 0.5f);
    EXPECT_EQ(s.state.position[2], -2.5f);
    EXPECT_EQ(s.state.timeStamp, 100.25f);
    // The float time stamp is split in two: 100.25 becomes 100 whole seconds and 0.25 * 1000000 =
    // 250000 microseconds.
    EXPECT_EQ(s.state.timeSeconds, 100);
    EXPECT_EQ(s.state.timeMicroseconds, 250000);
    EXPECT_EQ(s.settings.state, 1);
    EXPECT_EQ(s.settings.timeStamped, 1);
    EXPECT_EQ(s.settings.getInputs, 1);   // model 3 has inputs
    EXPECT_EQ(s.settings.getAuxInputs, 0);
    EXPECT_EQ(t().hardware.interfaceKind, QVD_INTERFACE_UDP_CLIENT);
    EXPECT_EQ(t().hardware.port, 5003) << "port and speed survive the identity";
    EXPECT_EQ(t().hardware.serialSpeed, 115200);
    EXPECT_STREQ(t().hardware.modelText, QVD_SystemName(QVD_MODEL_QV700));
    EXPECT_EQ(t().recordCount, 1);
    EXPECT_EQ(t().goodRecordCount, 1);
    EXPECT_EQ(t().byteCount, 44);
    EXPECT_EQ(station(1).state.newData, 0);
}

TEST_F(Client, MotionPacketsFillTheirFields) {
    for (uint8_t type : {4, 7}) {
        SCOPED_TRACE(type);
        // A new record for each type, or values left by type 4 could satisfy the checks for type
        // 7.
        record = std::make_unique<TrackerRecord>();
        // 9 is a value that decoding a button bit does not give, so it shows whether the packet
        // wrote the buttons: type 4 replaces it and type 7 leaves it.
        for (int k = 0; k < 8; ++k) station(2).state.buttons[k] = 9;
        EXPECT_EQ(feed(motionPacket(type, 2)), 1);
        const StationStateExt& st = station(2).state;
        EXPECT_EQ(st.newData, 1);
        EXPECT_EQ(st.trackingStatus, 0x11);
        EXPECT_EQ(st.deviceStatus, 0x22);
        // Packet bytes 20 to 23, which hold their own offsets: 0x14 is 20.
        EXPECT_EQ(std::memcmp(st.auxInputs, "\x14\x15\x16\x17", 4), 0);
        const float* groups[] = {st.orientation, st.position, st.angularVelocity, st.velocity,
                                 st.accelNav, st.accelBody};
        for (int g = 0; g < 6; ++g)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(groups[g][k], 1.0f + 3 * g + k) << g;
        EXPECT_EQ(st.timeStamp, 3.75f);
        EXPECT_EQ(st.timeMicroseconds, 750000);
        for (int k = 0; k < 3; ++k) {
            // Float 20 of the packet, at offset 108, holds 21.0; the next group starts three
            // floats later with 24.0.
            EXPECT_EQ(st.rateSecondary[k], 21.0f + k);
            EXPECT_EQ(st.rateUser[k], 24.0f + k);
        }
        EXPECT_EQ(t().hardware.model, QVD_MODEL_QV1400);
        if (type == 4) {
            // byte 11 = 0x0B: buttons 0, 1, 3
            const int32_t buttons[8] = {1, 1, 0, 1, 0, 0, 0, 0};
            for (int k = 0; k < 8; ++k) EXPECT_EQ(st.buttons[k], buttons[k]);
            for (int k = 0; k < 8; ++k) EXPECT_EQ(st.analogs[k], 12 + k);
        } else {
            for (int k = 0; k < 8; ++k) EXPECT_EQ(st.buttons[k], 9) << "type 7 carries none";
            const StationAuxWords& aux = station(2).aux;
            EXPECT_EQ(aux.block[2], 0.0f);
            // The 18 trailing words are split over two places. Words 0 to 14 land in block[3] to
            // block[17], so block[3] is 100.0, and words 15 to 17 land in auxWords, starting with
            // 115.0. The entries on either side, block[2] and auxWord21, stay zero.
            for (int w = 3; w < 18; ++w) EXPECT_EQ(aux.block[w], 97.0f + w);
            for (int w = 0; w < 3; ++w) EXPECT_EQ(aux.camera.auxWords[w], 115.0f + w);
            EXPECT_EQ(aux.camera.auxWord21, 0);
        }
    }
}

TEST_F(Client, CameraAndFilterPacketsSetTheirSettingsWithoutNewData) {
    Bytes camera = packet(2, 44, 6, 4);
    // Nine words fill bytes 8 to 43: the first five become counters, the last four values.
    for (int w = 0; w < 9; ++w) putLe(camera, 8 + 4 * w, 0xA0B0C000u + w);
    EXPECT_EQ(feed(sealed(camera)), 1);
    const StationRecord& s = station(6);
    EXPECT_EQ(s.settings.extraData, 1);
    EXPECT_EQ(s.settings.getCameraData, 1);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(s.aux.camera.counters[k], 0xA0B0C000u + k);
    uint32_t values[4];
    // The values are floats, but the packet holds arbitrary bit patterns here, so they are
    // compared as raw words to show that the bits arrive unchanged.
    std::memcpy(values, s.aux.camera.values, sizeof values);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(values[k], 0xA0B0C005u + k);

    Bytes filter = packet(5, 36, 6, 4);
    // Six floats from offset 12 end exactly at byte 36, the length of this packet.
    putLe(filter, 12, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f});
    EXPECT_EQ(feed(sealed(filter)), 1);
    EXPECT_EQ(s.settings.filterData, 1);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(s.aux.camera.filter[k], 1.0f + k);

    EXPECT_EQ(s.state.newData, 0);
    EXPECT_EQ(t().hardware.model, 0) << "neither carries an identity";
    EXPECT_EQ(t().goodRecordCount, 2);
}

TEST_F(Client, Type3PacketsAreCheckedAndCountedOnly) {
    auto before = std::make_unique<TrackerRecord>(t());
    for (uint8_t sub : {1, 2, 3}) {
        // The length depends on the sub-type in byte 5: 60, 84 and 108 bytes for 1, 2 and 3. The
        // bytes after it are filled with non-zero values, so storing one of them would upset the
        // comparisons below.
        Bytes p = packet(3, sub == 1 ? 60 : sub == 2 ? 84 : 108, 0, 0);
        p[5] = sub;
        for (size_t i = 6; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i);
        EXPECT_EQ(feed(sealed(p)), 1) << int(sub);
    }
    EXPECT_EQ(t().goodRecordCount, 3);
    EXPECT_EQ(std::memcmp(t().stations, before->stations, sizeof t().stations), 0);
    EXPECT_EQ(std::memcmp(&t().hardware, &before->hardware, sizeof t().hardware), 0);
}

TEST_F(Client, BadPacketsChangeNothing) {
    Bytes badSum = stationPacket(QVD_MODEL_QV700, 1);
    badSum[3] ^= 1;
    Bytes badMotionSum = motionPacket(7, 1);
    // Byte 200 lies in the part that only type 7 has, so this shows that the sum covers the tail
    // as well. The change comes after sealing, or the sum would match again.
    badMotionSum[200] ^= 0x40;
    Bytes type3BadSub = packet(3, 60, 0, 0);
    type3BadSub[5] = 4;
    // Sealed with a correct sum, so that the type alone is the reason for refusal; the bad station
    // numbers and the bad sub-type are handled the same way.
    Bytes unknownType = sealed(packet(6, 44, 1, 5));
    Bytes shortPacket = stationPacket(QVD_MODEL_QV700, 1);
    shortPacket.resize(40);
    Bytes noStart = stationPacket(QVD_MODEL_QV700, 1);
    noStart.erase(noStart.begin());
    const struct {
        const char* name;
        Bytes datagram;
    } cases[] = {
        {"checksum", badSum},
        {"checksum of a type-7 packet", badMotionSum},
        {"station 0", stationPacket(QVD_MODEL_QV700, 0)},
        {"station 9", stationPacket(QVD_MODEL_QV700, 9)},
        {"station 255 of a camera packet", sealed(packet(2, 44, 255, 4))},
        {"station 0 of a filter packet", sealed(packet(5, 36, 0, 4))},
        {"unknown type", unknownType},
        {"type 3 of sub-type 4", sealed(type3BadSub)},
        {"datagram shorter than its packet", shortPacket},
        {"no start byte", noStart},
    };
    // The cases share one record, so goodRecordCount must still be 0 after the last one. The
    // snapshot is compared as raw memory, which also catches writes to fields that no other check
    // names.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = std::make_unique<TrackerRecord>(t());
        EXPECT_EQ(feed(c.datagram), 0);
        EXPECT_EQ(std::memcmp(t().stations, before->stations, sizeof t().stations), 0);
        EXPECT_EQ(std::memcmp(&t().hardware, &before->hardware, sizeof t().hardware), 0);
        EXPECT_EQ(t().goodRecordCount, 0);
    }
}

TEST_F(Client, PacketsShareADatagramButNeverSpanTwo) {
    Bytes two = stationPacket(QVD_MODEL_QV700, 1);
    Bytes second = stationPacket(QVD_MODEL_QV700, 2);
    two.insert(two.end(), second.begin(), second.end());
    EXPECT_EQ(feed(two), 2);

    // A packet cut short at the end of one datagram is not completed by the next one.
    Bytes third = stationPacket(QVD_MODEL_QV700, 3);
    // The first 20 bytes are dropped when their datagram ends. If they were kept, the remaining 24
    // would complete the 44-byte packet and the second call would return 1.
    EXPECT_EQ(feed(Bytes(third.begin(), third.begin() + 20)), 0);
    EXPECT_EQ(feed(Bytes(third.begin() + 20, third.end())), 0);
    EXPECT_EQ(station(3).state.newData, 0);
    // Junk before a packet inside one datagram is skipped.
    Bytes junk = {0x01, 0x02, 0xFF, 0x09};
    junk.insert(junk.end(), third.begin(), third.end());
    EXPECT_EQ(feed(junk), 1);
}

TEST_F(Client, ModelCodeGivesFamilyAndCapabilities) {
    struct Case {
        int sent, model, family, stations, imu, ultrasonic, pse, analogs, buttons, word168, tips;
        float word244;
        int getInputs;
    };
    // One record for the whole table: every packet rewrites the identity, nothing lingers.
    const Case cases[] = {
        {3, 3, 1, 8, 8, 1, 300, 2, 8, 1, 1, 5.0f, 1},
        {1, 1, 1, 4, 1, 0, 0, 0, 0, 0, 0, 0.0f, 0},
        {2, 2, 1, 4, 4, 1, 16, 0, 0, 0, 1, 5.0f, 0},
        {4, 3, 1, 8, 8, 1, 300, 2, 8, 1, 1, 5.0f, 1},
        {10, 10, 1, 8, 8, 2, 300, 0, 0, 0, 1, 0.0f, 0},
        {5, 5, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0.0f, 0},
        {6, 6, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0.0f, 0},
        {7, 7, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0.0f, 0},
        {13, 13, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0.0f, 0},
        {8, 8, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0.0f, 0},
        {9, 9, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0.0f, 0},
        {11, 11, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0.0f, 0},
        {14, 14, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0.0f, 0},
        {16, 16, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0.0f, 0},
        {17, 17, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0.0f, 0},
        {0, 0, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0.0f, 0},
        {12, 12, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0.0f, 0},
        {15, 15, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0.0f, 0},
        {18, 18, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0.0f, 0},
        {255, 255, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        // The first row turns on the most capabilities and the second is a plainer model, so a
        // field that is not reset shows at once. Code 4 is the one row whose stored model differs
        // from the code sent: it becomes 3.
        ASSERT_EQ(feed(stationPacket(static_cast<uint8_t>(c.sent), 1)), 1);
        const HardwareInfo& hw = t().hardware;
        EXPECT_EQ(hw.model, c.model);
        EXPECT_EQ(hw.family, c.family);
        EXPECT_EQ(hw.maxStations, c.stations);
        EXPECT_EQ(hw.maxImuNumber, c.imu);
        EXPECT_EQ(hw.ultrasonicSystem, c.ultrasonic);
        EXPECT_EQ(hw.pseLimit, c.pse);
        EXPECT_EQ(hw.analogChannels, c.analogs);
        EXPECT_EQ(hw.buttons, c.buttons);
        EXPECT_EQ(hw.capability168, c.word168);
        EXPECT_EQ(hw.tipOffsets, c.tips);
        EXPECT_EQ(hw.capability244, c.word244);
        EXPECT_EQ(hw.engineDevice, 0);
        EXPECT_EQ(hw.interfaceKind, QVD_INTERFACE_UDP_CLIENT);
        EXPECT_STREQ(hw.modelText, QVD_SystemName(c.model));
        EXPECT_EQ(station(1).settings.getInputs, c.getInputs);
    }
}

TEST_F(Client, ReadsDatagramsFromItsSocketAndCountsTheirBytes) {
    uint16_t port = qvtest::freePort();
    t().udpSocket = ws32utilCreate();
    ASSERT_EQ(ws32utilBroadcastClientInit(t().udpSocket, port), 1);
    qvtest::UdpPeer source;
    Bytes junk = {0x00, 0xFF, 0x63};
    source.sendTo(port, text(stationPacket(QVD_MODEL_QV200, 1)));
    source.sendTo(port, text(junk));
    source.sendTo(port, text(stationPacket(QVD_MODEL_QV200, 2)));
    int accepted = 0;
    for (int i = 0; i < 100 && accepted < 2; ++i) {
        // A datagram may not have arrived when a call is made, so the results are added up over at
        // most 100 tries, about one second of waiting.
        accepted += wsockReceiveData(record.get());
        if (accepted < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(accepted, 2);
    // Refused bytes count as well. The junk was sent between the two packets, so it has been read
    // by the time the second one is accepted.
    EXPECT_EQ(t().byteCount, 44 + 3 + 44);
    EXPECT_EQ(station(2).state.newData, 1);

    wsockCloseSockets(record.get());
    EXPECT_EQ(t().udpSocket, 0);
    EXPECT_EQ(wsockReceiveData(record.get()), 0) << "no socket: nothing read";
}

TEST_F(Client, StationSettingsStayLocalButTheAngleFormat) {
    StationInfo wanted{};
    wanted.angleFormat = 2;
    wanted.prediction = 50;
    station(4).settings.prediction = 7;
    EXPECT_EQ(wsockSetStationConfig(record.get(), &wanted, 4), 1);
    EXPECT_EQ(station(4).settings.angleFormat, 2);
    EXPECT_EQ(station(4).settings.prediction, 7);
    // Station 9 is beyond the eight stations, yet the call reports success.
    EXPECT_EQ(wsockSetStationConfig(record.get(), &wanted, 9), 1);
    StationInfo out{};
    EXPECT_EQ(wsockGetStationConfig(record.get(), &out, 4), 1);
}

}  // namespace
