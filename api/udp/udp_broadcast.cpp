/*
 * Sends a tracker's stations as 44-byte UDP packets and, at the other end, turns received bytes
 * back into station records. Sending runs from QVD_UdpBroadcastData through QVD_UdpDataBroadcast,
 * which sets up the socket on first use, to wsockSendData. Receiving runs from wsockReceiveData or
 * wsockClientFrameDatagram through frameByte, which collects one packet in the tracker's frame, to
 * wsockClientDecodeData. The frame and its length live in the tracker record between calls, so the
 * length must be reset where a new datagram begins. Only gDestination is shared by the whole
 * process.
 */
#include "api/udp/udp_broadcast.h"

#include "api/close.h"
#include "api/names.h"
#include "api/records.h"
#include "api/rings.h"
#include "base/text.h"
#include "base/timebase.h"
#include "driver/socket.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

// The struct goes onto the wire as it lies in memory, and the fill functions write to it by byte
// number, so padding would shift the fields the receiver reads.
static_assert(sizeof(BroadcastPacket) == BROADCAST_PACKET_SIZE, "a packet is 44 bytes");
static_assert(offsetof(BroadcastPacket, checksum) == 3 && offsetof(BroadcastPacket, payload) == 4,
              "header of four bytes, then the payload");

namespace {

// The sender's destination; empty for the limited broadcast.
char gDestination[16];

// Packet types the client reads, with their length and the place of their station byte. A
// type-3 packet is 12 bytes of header first, whose sub-type (byte 5) gives its whole length.
struct PacketKind {
    uint8_t type;
    uint8_t stationByte;    // 0: the packet names no station
    uint16_t length;
};
// The 12 for type 3 is only a first goal; expectedLength replaces it once the header is in.
constexpr PacketKind kKinds[] = {
    {1, 5, 44}, {2, 4, 44}, {3, 0, 12}, {4, 5, 148}, {5, 4, 36}, {7, 5, 220},
};
constexpr uint16_t kType3Lengths[] = {60, 84, 108};   // sub-types 1, 2, 3
constexpr int kType3Header = 12;

// Null for a type not in the table, which makes expectedLength return 0 and the framer drop the
// frame.
const PacketKind* kindOf(uint8_t type) {
    for (const PacketKind& k : kKinds)
        if (k.type == type) return &k;
    return nullptr;
}

// The length a frame of n bytes (n >= 2) must reach; 0 when the frame cannot be a packet.
int expectedLength(const uint8_t* frame, int n) {
    const PacketKind* kind = kindOf(frame[1]);
    if (!kind) return 0;
    // A type-3 frame still short of its header aims for 12 bytes, because byte 5 may not have
    // arrived yet. At 12 bytes the goal changes: sub-type 2 raises it to 84, and an unknown
    // sub-type gives 0.
    if (kind->type != 3 || n < kType3Header) return kind->length;
    uint8_t subType = frame[5];
    return subType >= 1 && subType <= 3 ? kType3Lengths[subType - 1] : 0;
}

// Adds the bytes from index from up to, but not including, to and keeps the low eight bits: 200 +
// 100 = 300 gives 44.
uint8_t byteSum(const uint8_t* bytes, int from, int to) {
    unsigned sum = 0;
    for (int i = from; i < to; ++i) sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

// Builds the word by shifts, so the result depends neither on the host's byte order nor on the
// alignment of p. The casts come first because shifting a promoted int by 24 could reach its sign
// bit.
uint32_t getWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

float getFloat(const uint8_t* p) {
    uint32_t word = getWord(p);
    float value;
    // Copying the bits is the defined way to view a word as a float; a pointer cast would break
    // the aliasing rules.
    memcpy(&value, &word, sizeof value);
    return value;
}

void getFloats(float* out, const uint8_t* p, int count) {
    for (int i = 0; i < count; ++i) out[i] = getFloat(p + 4 * i);
}

// Lowest byte first, the reverse of getWord: 0x11223344 is stored as 44 33 22 11.
void putWord(uint8_t* p, uint32_t word) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(word >> (8 * i));
}

void putFloats(uint8_t* p, const float* values, int count) {
    for (int i = 0; i < count; ++i) {
        uint32_t word;
        memcpy(&word, &values[i], sizeof word);
        putWord(p + 4 * i, word);
    }
}

// Sequence numbers run 1 ... 254, then 0: 255 is never sent.
void advanceSequence(BroadcastPacket& packet) {
    // Station and camera packets each hold their own sequence number, so the two types count
    // independently.
    packet.sequence = packet.sequence >= 254 ? 0 : static_cast<uint8_t>(packet.sequence + 1);
}

// Expects the payload to be filled already. The sum covers bytes 4 to 43 only, so the new sequence
// number does not enter it, and the decoder adds up the same range.
void sendPacket(int socket, BroadcastPacket& packet) {
    advanceSequence(packet);
    packet.checksum = byteSum(packet.payload, 0, sizeof packet.payload);
    ws32utilBroadcastSendData(socket, &packet, sizeof packet);
}

// Rewrites the payload and leaves the header as startPacket set it. The offsets must agree with
// decodeStation; the time stamp at byte 40 ends exactly at the packet's 44 bytes.
void fillStationPacket(BroadcastPacket& packet, int model, int station, const StationData& d) {
    uint8_t* p = reinterpret_cast<uint8_t*>(&packet);   // p[i] is byte i of the packet
    memset(packet.payload, 0, sizeof packet.payload);
    p[4] = static_cast<uint8_t>(model);
    p[5] = static_cast<uint8_t>(station);
    p[6] = d.trackingStatus;
    // Button k becomes bit k: buttons 0 and 3 pressed give 1 + 8 = 9.
    uint8_t buttons = 0;
    for (int k = 0; k < 8; ++k)
        if (d.buttons[k]) buttons = static_cast<uint8_t>(buttons | 1u << k);
    p[7] = buttons;
    for (int k = 0; k < 8; ++k) p[8 + k] = static_cast<uint8_t>(d.analogs[k]);
    putFloats(p + 16, d.euler, 3);
    putFloats(p + 28, d.position, 3);
    putFloats(p + 40, &d.timeStamp, 1);
}

// Camera words 5-13 are the counters and values at bytes 20-55 of the record.
void fillCameraPacket(BroadcastPacket& packet, int station, const CameraData& camera) {
    uint8_t* p = reinterpret_cast<uint8_t*>(&packet);
    memset(packet.payload, 0, sizeof packet.payload);
    p[4] = static_cast<uint8_t>(station);
    uint8_t words[36];
    // The 36 bytes span several members of the record, so they are copied as raw bytes and then
    // written word by word in little-endian order. They fill the packet from byte 8 to its end.
    memcpy(words, reinterpret_cast<const uint8_t*>(&camera) + offsetof(CameraData, counters),
           sizeof words);
    for (int w = 0; w < 9; ++w) {
        uint32_t word;
        memcpy(&word, words + 4 * w, sizeof word);
        putWord(p + 8 + 4 * w, word);
    }
}

// Sets the sequence to 0, so the first packet sent carries 1. Start byte and type then last for
// the sender's life, since later steps change only sequence, checksum and payload.
void startPacket(BroadcastPacket& packet, uint8_t type) {
    memset(&packet, 0, sizeof packet);
    packet.start = BROADCAST_START;
    packet.type = type;
}

// Clearing initialised makes the next QVD_UdpDataBroadcast build the sender anew. A second call
// finds socket 0 and releases nothing.
void releaseSender(BroadcastSender& s) {
    if (s.socket) ws32utilRelease(s.socket);
    s.socket = 0;
    s.initialised = 0;
}

// A time stamp as whole seconds and microseconds; one that does not fit 32 bits gives 0 and 0.
void splitTime(StationStateExt& state, float stamp) {
    state.timeStamp = stamp;
    state.timeSeconds = 0;
    state.timeMicroseconds = 0;
    // Written as a negated range so that NaN, which fails both comparisons, also returns here. The
    // limits lie inside the int32_t range, so the conversion below cannot overflow.
    if (!(stamp > -2.0e9f && stamp < 2.0e9f)) return;
    // Rounding down keeps the microseconds from going negative: -1.25 becomes -2 seconds and
    // 750000 microseconds.
    double whole = floor(static_cast<double>(stamp));
    state.timeSeconds = static_cast<int32_t>(whole);
    state.timeMicroseconds = static_cast<int32_t>((static_cast<double>(stamp) - whole) * 1000000.0);
}

// Undoes the packing of fillStationPacket: 9 sets elements 0 and 3 to 1 and the other six to 0.
void setButtons(StationStateExt& state, uint8_t bits) {
    for (int k = 0; k < 8; ++k) state.buttons[k] = (bits >> k) & 1;
}

// Auxiliary words 0-39 lie end to end in the station's auxiliary block and camera record.
void setAuxWord(StationAuxWords& aux, int word, float value) {
    memcpy(reinterpret_cast<uint8_t*>(&aux) + 4 * word, &value, sizeof value);
}

// The fields types 4 and 7 share: status bytes, auxiliary inputs and the floats at 28-131.
void decodeMotion(StationRecord& s, const uint8_t* p) {
    StationStateExt& state = s.state;
    state.trackingStatus = p[6];
    s.aux.camera.status = p[6];
    state.deviceStatus = p[7];
    memcpy(state.auxInputs, p + 20, 4);
    getFloats(state.orientation, p + 28, 3);
    getFloats(state.position, p + 40, 3);
    getFloats(state.angularVelocity, p + 52, 3);
    getFloats(state.velocity, p + 64, 3);
    getFloats(state.accelNav, p + 76, 3);
    getFloats(state.accelBody, p + 88, 3);
    // Bytes 104 to 107, between the time stamp and the next group, are not read.
    splitTime(state, getFloat(p + 100));
    getFloats(state.rateSecondary, p + 108, 3);
    getFloats(state.rateUser, p + 120, 3);
}

// Reads a type-1 packet at the offsets fillStationPacket uses. Position is at byte 28 here but at
// 40 in decodeMotion, so the two cannot share code.
void decodeStation(StationRecord& s, const uint8_t* p) {
    StationStateExt& state = s.state;
    state.trackingStatus = p[6];
    s.aux.camera.status = p[6];
    getFloats(state.orientation, p + 16, 3);
    getFloats(state.position, p + 28, 3);
    splitTime(state, getFloat(p + 40));
    for (int k = 0; k < 8; ++k) state.analogs[k] = p[8 + k];
    setButtons(state, p[7]);
}

// What a source's model code makes of the receiving tracker. maxStations and maxImu 0 keep the
// defaults (1).
struct SourceModel {
    uint8_t model;
    uint8_t family;
    uint8_t maxStations = 0, maxImu = 0, ultrasonic = 0;
    uint16_t pseLimit = 0;
    uint8_t analogs = 0, buttons = 0, capability168 = 0, tipOffsets = 0;
    float capability244 = 0.0f;
    uint8_t getInputs = 0;  // the station's GetInputs
};
// Values follow the member order of SourceModel. Model 3, for example, gives family 1, 8 stations,
// 8 IMUs, a limit of 300, 2 analogs and 8 buttons; an entry such as {5, 2} sets the family alone.
constexpr SourceModel kSourceModels[] = {
    {1, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0.0f, 0},
    {2, 1, 4, 4, 1, 16, 0, 0, 0, 1, 5.0f, 0},
    {3, 1, 8, 8, 1, 300, 2, 8, 1, 1, 5.0f, 1},
    {5, 2}, {6, 2}, {7, 2}, {13, 2},
    {8, 1}, {9, 1}, {11, 1}, {14, 1}, {16, 1}, {17, 1},
    {10, 1, 8, 8, 2, 300, 0, 0, 0, 1, 0.0f, 0},
};
constexpr SourceModel kUnservedModel = {0, QVD_FAMILY_BROADCAST};

const SourceModel& sourceModel(int model) {
    for (const SourceModel& m : kSourceModels)
        if (m.model == model) return m;
    return kUnservedModel;
}

// One byte of a datagram into the tracker's receive frame; 1 when it completed a packet that
// was accepted.
int frameByte(TrackerRecord* t, uint8_t byte) {
    uint8_t* frame = reinterpret_cast<uint8_t*>(t->frame);
    int& n = t->frameLength;
    // No frame is open, or the length has reached the largest packet: bytes are skipped until a
    // start byte opens a frame. The upper bound also keeps the write below within a packet's
    // length.
    if (n <= 0 || n >= BROADCAST_LARGEST_PACKET) {
        n = 0;
        if (byte == BROADCAST_START) frame[n++] = byte;
        return 0;
    }
    frame[n++] = byte;
    // Asked again after each byte, because the goal for a type-3 packet grows once its header is
    // complete.
    int want = expectedLength(frame, n);
    if (want == 0) {
        n = 0;
        return 0;
    }
    if (n < want) return 0;
    // n refers to t->frameLength, which the decoder reads, so it may be cleared only after this
    // call.
    int accepted = wsockClientDecodeData(t);
    n = 0;
    if (accepted) {
        ++t->recordCount;
        ++t->goodRecordCount;
    }
    return accepted;
}

}  // namespace

extern "C" {

int wsockSetBroadcastAddress(const char* address) {
    if (!address || strlen(address) < 2) {
        gDestination[0] = '\0';
        return 1;
    }
    Ws32utilAddress parsed{};
    // The lookup serves only to check the text; the text itself is stored, and
    // ws32utilBroadcastToIpServerInit gets it later.
    if (!ws32utilOsResolve(address, 1, &parsed)) return 0;
    return textCopy(gDestination, address);
}

int QVD_UdpDataBroadcast(int handle, int port, const StationData* data, const CameraData* camera) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    if (!validTracker(handle) || !data) return 0;
    // Handles count from 1, so handle 1 is entry 0; validTracker has to come first.
    TrackerRecord* t = &trackerTable[handle - 1];
    BroadcastSender& s = t->broadcast;
    // A different port closes the old socket, and the set-up below then starts both packet
    // sequences afresh.
    if (s.socket && s.port != port) releaseSender(s);
    if (!s.initialised) {
        s.initialised = 1;
        startPacket(s.stationPacket, 1);
        startPacket(s.cameraPacket, 2);
        s.socket = ws32utilCreate();
        if (!s.socket) {
            s.initialised = 0;   // the next call tries again
            return 0;
        }
        s.port = port;
        // On failure the sender is released, so the next call starts again from a new socket.
        if (!ws32utilBroadcastToIpServerInit(s.socket, port, gDestination)) {
            releaseSender(s);
            return 0;
        }
    }
    if (!s.socket) return 0;
    return wsockSendData(t, data, camera);
}

// Converts the basic records to full ones and hands them on. data must hold QVD_MAX_STATIONS
// entries, because each is converted whether or not it is new; the angle format is looked up per
// station.
int QVD_UdpBroadcastData(int handle, int port, const StationStateBasic* data,
                         const CameraData* camera) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    if (!validTracker(handle) || !data) return 0;
    const TrackerRecord& t = trackerTable[handle - 1];
    StationData full[QVD_MAX_STATIONS];
    for (int i = 0; i < QVD_MAX_STATIONS; ++i)
        QVD_copyDataFromBasic(&data[i], &full[i], t.stations[i].settings.angleFormat == 2);
    return QVD_UdpDataBroadcast(handle, port, full, camera);
}

// Walks all QVD_MAX_STATIONS entries of data, and camera when given uses the same index, so both
// arrays need that length. Stations are numbered from 1 on the wire. The result is 1 even when no
// station had new data.
int wsockSendData(TrackerRecord* t, const StationData* data, const CameraData* camera) {
    if (!t || !data) return 0;
    BroadcastSender& s = t->broadcast;
    if (!ws32utilIsServer(s.socket)) return 0;
    for (int i = 0; i < QVD_MAX_STATIONS; ++i) {
        if (!data[i].newData) continue;
        fillStationPacket(s.stationPacket, t->hardware.model, i + 1, data[i]);
        sendPacket(s.socket, s.stationPacket);
        if (t->stations[i].settings.extraData && camera) {
            fillCameraPacket(s.cameraPacket, i + 1, camera[i]);
            sendPacket(s.socket, s.cameraPacket);
        }
    }
    return 1;
}

int wsockReceiveData(TrackerRecord* t) {
    if (!t || !ws32utilIsClient(t->udpSocket)) return 0;
    const Ws32utilHandle* handle = ws32utilGetHandle(t->udpSocket);
    double start = iGetTime();
    int accepted = 0;
    for (;;) {
        // The utility hands out a datagram's bytes one by one and reads the next datagram
        // once they are all taken.
        bool datagramStarts = handle->data.readIndex >= handle->data.count;
        unsigned char byte = 0;
        int got = 0;
        ws32utilBroadcastReadByte(t->udpSocket, &byte, &got);
        if (!got) break;
        ++t->byteCount;
        // datagramStarts had to be worked out before the read, since the read moves the index it
        // looks at.
        if (datagramStarts) t->frameLength = 0;   // no packet runs on into the next datagram
        accepted += frameByte(t, byte);
        // Tested after a byte has been handled, so each call makes progress even under a steady
        // stream. A stop in mid-datagram loses nothing: frameLength stays, and the next call goes
        // on with the remaining bytes.
        if (iGetTime() - start >= BROADCAST_READ_SECONDS) break;
    }
    return accepted;
}

// One datagram may hold several packets back to back, so the result can exceed 1. A partial packet
// at the end is not counted.
int wsockClientFrameDatagram(TrackerRecord* t, const uint8_t* bytes, int length) {
    if (!t || !bytes) return 0;
    t->frameLength = 0;
    int accepted = 0;
    for (int i = 0; i < length; ++i) {
        ++t->byteCount;
        accepted += frameByte(t, bytes[i]);
    }
    return accepted;
}

int wsockClientDecodeData(TrackerRecord* t) {
    if (!t) return 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(t->frame);
    int n = t->frameLength;
    // The length test comes first because the checks after it read the four header bytes.
    if (n < 4 || n > BROADCAST_LARGEST_PACKET || p[0] != BROADCAST_START) return 0;
    const PacketKind* kind = kindOf(p[1]);
    if (!kind || expectedLength(p, n) != n) return 0;
    if (byteSum(p, 4, n) != p[3]) return 0;
    if (!kind->stationByte) return 1;   // type 3: checked and counted only
    int station = p[kind->stationByte];
    if (station < 1 || station > QVD_MAX_STATIONS) return 0;
    StationRecord& s = t->stations[station - 1];
    switch (kind->type) {
    case 1:
        decodeStation(s, p);
        break;
    case 4:
        decodeMotion(s, p);
        setButtons(s.state, p[11]);
        for (int k = 0; k < 8; ++k) s.state.analogs[k] = p[12 + k];
        break;
    case 7:
        decodeMotion(s, p);
        // Words 3 to 20 are 18 floats from byte 148, ending exactly at the packet's 220 bytes.
        for (int w = 3; w <= 20; ++w) setAuxWord(s.aux, w, getFloat(p + 148 + 4 * (w - 3)));
        break;
    case 2: {
        s.settings.extraData = 1;
        s.settings.getCameraData = 1;
        uint8_t* words = reinterpret_cast<uint8_t*>(&s.aux.camera) + offsetof(CameraData, counters);
        for (int w = 0; w < 9; ++w) {
            uint32_t word = getWord(p + 8 + 4 * w);
            memcpy(words + 4 * w, &word, sizeof word);
        }
        // Returns before the identity step, because byte 4 of types 2 and 5 is the station number
        // and not a model code.
        return 1;
    }
    case 5:
        getFloats(s.aux.camera.filter, p + 12, 6);
        s.settings.filterData = 1;
        return 1;
    }
    // Types 1, 4 and 7 get here; they carry the model in byte 4. The record is completed and
    // marked new before stationRecordArrived is told of it.
    wsockClientDecodeTrackerInfo(t, &s, p[4]);
    stationRecordArrived(t, station);
    return 1;
}

void wsockClientDecodeTrackerInfo(TrackerRecord* t, StationRecord* station, int model) {
    if (!t || !station) return;
    station->state.newData = 1;
    StationInfo& settings = station->settings;
    settings.state = 1;
    settings.timeStamped = 1;
    settings.getInputs = 0;
    settings.getAuxInputs = 0;

    HardwareInfo& hw = t->hardware;
    // Starts from defaults on each motion packet, so the identity always follows the latest source
    // and nothing of an earlier model remains in the fields set here.
    QVD_hwInfoDefaults(&hw, 1);
    // Replaced before the name and the table are looked up, so both use the new code.
    if (model == QVD_MODEL_ORVEX) model = QVD_MODEL_QV700;
    hw.model = model;
    hw.engineDevice = 0;
    hw.interfaceKind = QVD_INTERFACE_UDP_CLIENT;
    textCopy(hw.modelText, QVD_SystemName(model));
    const SourceModel& m = sourceModel(model);
    hw.family = m.family;
    if (m.maxStations) hw.maxStations = m.maxStations;
    if (m.maxImu) hw.maxImuNumber = m.maxImu;
    // From here zeros are written too, unlike the two limits above, where 0 keeps the default.
    hw.ultrasonicSystem = m.ultrasonic;
    hw.pseLimit = m.pseLimit;
    hw.analogChannels = m.analogs;
    hw.buttons = m.buttons;
    hw.capability168 = m.capability168;
    hw.tipOffsets = m.tipOffsets;
    hw.capability244 = m.capability244;
    if (m.getInputs) settings.getInputs = 1;
}

int wsockGetStationConfig(TrackerRecord*, StationInfo*, int) { return 1; }

// A null pointer or a station out of range changes nothing, and the result is still 1.
int wsockSetStationConfig(TrackerRecord* t, const StationInfo* settings, int station) {
    if (t && settings && station >= 1 && station <= QVD_MAX_STATIONS)
        t->stations[station - 1].settings.angleFormat = settings->angleFormat;
    return 1;
}

// Handles are set to 0 after release, so a repeated call does nothing more.
void wsockCloseSockets(TrackerRecord* t) {
    if (!t) return;
    if (t->udpSocket) ws32utilRelease(t->udpSocket);
    t->udpSocket = 0;
    releaseSender(t->broadcast);
}

}  // extern "C"
