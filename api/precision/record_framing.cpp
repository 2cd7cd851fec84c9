#include "api/precision/record_framing.h"

#include "api/precision/command_layer.h"
#include "api/service.h"
#include "api/record_log.h"
#include "api/rings.h"
#include "base/log.h"
#include "base/serial.h"
#include "base/text.h"
#include "base/timebase.h"
#include "base/utils.h"
#include "driver/socket.h"

#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// ---- Item table -------------------------------------------------------------------------

// Where an item's value goes.
enum class Item : uint8_t {
    None,            // stepped over by its size
    End,             // CR LF: ends the item list
    Position,        // three floats, centimetres or inches
    StateFloats,     // floats into the state at the offset
    PackedPosition,  // three packed values x 3 / 32768, metres
    PackedEuler,     // three packed values x 180 / 32768, degrees
    Stamp,           // time stamp
    Buttons,         // bit k sets button k
    Analogs,         // analog inputs 0 and 1
    StateByte,       // one byte into the state at the offset
    Status,          // tracking status: the state and the camera block
    CameraCounter,   // 32-bit counter into the camera block at the offset
    CameraFloats,    // floats into the camera block at the offset
};

struct ItemFormat {
    uint8_t code, binarySize, asciiSize;
    Item kind;
    uint8_t count;     // values (floats, counters)
    uint16_t offset;   // in StationStateExt or CameraData
};

constexpr uint16_t state(size_t offset) { return static_cast<uint16_t>(offset); }
#define ST(field) state(offsetof(StationStateExt, field))
#define CAM(offset) static_cast<uint16_t>(offset)

// The tracker sends binary items little-endian: IEEE single floats, 32-bit unsigned integers or
// single bytes. CR LF may appear inside them.
constexpr ItemFormat kItems[] = {
    {0, 1, 1, Item::None, 0, 0},
    {1, 2, 2, Item::End, 0, 0},
    {2, 12, 21, Item::Position, 3, ST(position)},
    {38, 12, 21, Item::Position, 3, ST(position)},
    {4, 12, 21, Item::StateFloats, 3, ST(orientation)},
    {39, 12, 21, Item::StateFloats, 3, ST(orientation)},
    {11, 16, 28, Item::StateFloats, 4, ST(orientation)},
    {18, 6, 6, Item::PackedPosition, 3, ST(position)},
    {19, 6, 6, Item::PackedEuler, 3, ST(orientation)},
    {21, 4, 14, Item::Stamp, 1, 0},
    {22, 1, 5, Item::Buttons, 1, 0},
    {23, 2, 8, Item::Analogs, 2, 0},
    {24, 4, 14, Item::None, 0, 0},
    {29, 12, 21, Item::StateFloats, 3, ST(rateUser)},
    {31, 12, 21, Item::StateFloats, 3, ST(angularVelocity)},
    {32, 12, 27, Item::StateFloats, 3, ST(accelNav)},
    {33, 12, 27, Item::StateFloats, 3, ST(accelBody)},
    {34, 12, 27, Item::StateFloats, 3, ST(velocity)},
    {40, 1, 4, Item::Status, 1, 0},
    {41, 4, 10, Item::CameraCounter, 1, CAM(20)},
    {42, 4, 10, Item::CameraCounter, 1, CAM(36)},
    {43, 4, 8, Item::CameraCounter, 1, CAM(24)},
    {44, 4, 8, Item::CameraCounter, 1, CAM(28)},
    {45, 4, 8, Item::CameraCounter, 1, CAM(32)},
    {46, 4, 7, Item::CameraFloats, 1, CAM(40)},
    {47, 4, 7, Item::CameraFloats, 1, CAM(44)},
    {48, 4, 7, Item::CameraFloats, 1, CAM(48)},
    {49, 4, 7, Item::CameraFloats, 1, CAM(52)},
    {52, 12, 21, Item::CameraFloats, 3, CAM(68)},
    {54, 12, 21, Item::CameraFloats, 3, CAM(56)},
    {68, 1, 4, Item::StateByte, 1, ST(auxInputs)},
    {69, 1, 4, Item::StateByte, 1, ST(auxInputs) + 1},
    {70, 1, 4, Item::StateByte, 1, ST(auxInputs) + 2},
    {71, 1, 4, Item::StateByte, 1, ST(auxInputs) + 3},
    {75, 1, 4, Item::StateByte, 1, ST(deviceStatus)},
    {76, 1, 4, Item::StateByte, 1, ST(residualScore)},
    {5, 12, 21, Item::None, 0, 0},
    {6, 12, 21, Item::None, 0, 0},
    {7, 12, 21, Item::None, 0, 0},
    {30, 12, 21, Item::None, 0, 0},
    {16, 2, 2, Item::None, 0, 0},
    {20, 8, 8, Item::None, 0, 0},
};
#undef ST
#undef CAM

static_assert(offsetof(CameraData, counters) == 20 && offsetof(CameraData, values) == 40 &&
                  offsetof(CameraData, filter) == 56,
              "camera block offsets of the item table");

// The codes an output-list reply may name; any other code ends the list.
constexpr uint8_t kAcceptedCodes[] = {0,  1,  2,  4,  5,  6,  7,  11, 18, 19, 20, 21, 22, 23,
                                      24, 29, 30, 31, 32, 33, 34, 38, 39, 40, 41, 42, 43, 44,
                                      45, 46, 47, 48, 49, 52, 54, 68, 69, 70, 71, 75, 76};

constexpr int kCodeLimit = 128;

struct ItemIndex {
    int8_t item[kCodeLimit];   // index into kItems, -1 for codes that count 0 bytes
    bool accepted[kCodeLimit];
    uint8_t size[2][kCodeLimit];   // ASCII and binary sizes, 0 for codes without an item
};

constexpr ItemIndex makeIndex() {
    ItemIndex index{};
    for (int c = 0; c < kCodeLimit; ++c) {
        index.item[c] = -1;
        index.accepted[c] = false;
    }
    for (int c = 0; c < kCodeLimit; ++c) index.size[0][c] = index.size[1][c] = 0;
    for (size_t i = 0; i < sizeof kItems / sizeof kItems[0]; ++i) {
        index.item[kItems[i].code] = static_cast<int8_t>(i);
        index.size[0][kItems[i].code] = kItems[i].asciiSize;
        index.size[1][kItems[i].code] = kItems[i].binarySize;
    }
    for (uint8_t c : kAcceptedCodes) index.accepted[c] = true;
    return index;
}
constexpr ItemIndex kIndex = makeIndex();

const ItemFormat* findItem(int code) {
    if (code < 0 || code >= kCodeLimit || kIndex.item[code] < 0) return nullptr;
    return &kItems[kIndex.item[code]];
}

int itemSize(int code, bool binary) {
    return code >= 0 && code < kCodeLimit ? kIndex.size[binary][code] : 0;
}

// ---- Bounded reading ----------------------------------------------------------------------

// A number read from a text into a type wide enough, then narrowed to its field.
int32_t toInt32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

template <typename T>
T narrow(long long v) {
    return static_cast<T>(v);   // modular, as a C narrowing
}

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

float leFloat(const unsigned char* p) {
    uint32_t bits = le32(p);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// A field of an ASCII record: its numbers are scanned inside its bytes (at most 31 of them), as
// the C library reads them in the C locale, without a copy and without asking the locale.
struct Field {
    static constexpr int kWidestField = 31;
    const char* p;
    const char* end;
    Field(const char* from, int width)
        : p(from), end(from + (width < kWidestField ? (width > 0 ? width : 0) : kWidestField)) {}
    bool real(double* v) { return advance(textScanReal(p, end, v)); }
    bool integer(long long* v) { return advance(textScanInteger(p, end, v)); }
    bool advance(const char* stop) {
        if (stop == p) return false;
        p = stop;
        return true;
    }
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Station index 0-7 of a station character, -1 for a character of any other station.
int stationIndex(char c) {
    int n = char2num(c);
    return n >= 1 && n <= QVD_MAX_STATIONS ? n - 1 : -1;
}

// ---- Data records ---------------------------------------------------------------------------

void putFloats(void* base, uint16_t offset, const float* v, int n) {
    memcpy(static_cast<char*>(base) + offset, v, sizeof(float) * static_cast<size_t>(n));
}

// Reads count floats, binary or ASCII; in ASCII a value that does not read ends the item, as a
// scan would, leaving the rest as they were.
int readFloats(const unsigned char* at, bool binary, int width, float* v, int count) {
    if (binary) {
        for (int i = 0; i < count; ++i) v[i] = leFloat(at + 4 * i);
        return count;
    }
    Field f(reinterpret_cast<const char*>(at), width);
    return textScanFloats(f.p, f.end, v, count);
}

// The four buttons words that four bits of the buttons byte set, one row per nibble: the
// eight words go out in two stores.
struct ButtonNibbles {
    int32_t words[16][4];
};
constexpr ButtonNibbles makeButtonNibbles() {
    ButtonNibbles n{};
    for (int v = 0; v < 16; ++v)
        for (int k = 0; k < 4; ++k) n.words[v][k] = (v >> k) & 1;
    return n;
}
constexpr ButtonNibbles kButtonNibbles = makeButtonNibbles();
static_assert(sizeof(StationStateExt::buttons) == 2 * sizeof kButtonNibbles.words[0],
              "eight buttons words");

void readItem(TrackerRecord* t, StationRecord& s, const ItemFormat& item,
              const unsigned char* at, bool binary) {
    StationStateExt& st = s.state;
    const int width = item.asciiSize;
    switch (item.kind) {
    case Item::None:
    case Item::End:
        return;
    case Item::Position: {
        float v[3];
        int n = readFloats(at, binary, width, v, 3);
        const double scale = t->centimetreUnits ? 0.01 : 0.0254;
        for (int i = 0; i < n; ++i) v[i] = static_cast<float>(v[i] * scale);
        putFloats(&st, item.offset, v, n);
        return;
    }
    case Item::StateFloats: {
        float v[4];
        int n = readFloats(at, binary, width, v, item.count);
        putFloats(&st, item.offset, v, n);
        return;
    }
    case Item::PackedPosition:
    case Item::PackedEuler: {
        const double scale = item.kind == Item::PackedPosition ? 3.0 : 180.0;
        float v[3];
        for (int i = 0; i < 3; ++i) {
            unsigned b0 = at[2 * i] & 0x7fu, b1 = at[2 * i + 1] & 0x7fu;
            int16_t raw = static_cast<int16_t>(static_cast<uint16_t>((b1 << 9) | (b0 << 2)));
            v[i] = static_cast<float>(raw * scale / 32768.0);
        }
        putFloats(&st, item.offset, v, 3);
        return;
    }
    case Item::Stamp: {
        double stamp;
        if (binary) {
            stamp = leFloat(at);
        } else {
            Field f(reinterpret_cast<const char*>(at), width);
            if (!f.real(&stamp)) return;
        }
        const double divisor = t->microsecondStamps ? 1000000.0 : 1000.0;
        const double micro = t->microsecondStamps ? stamp : stamp * 1000.0;
        double whole = floor(stamp / divisor);
        st.timeSeconds = toInt32(whole);
        st.timeMicroseconds = toInt32(micro - whole * 1000000.0);
        st.timeStamp = static_cast<float>(stamp / divisor);
        return;
    }
    case Item::Buttons: {
        long long v = at[0];
        if (!binary) {
            Field f(reinterpret_cast<const char*>(at), width);
            if (!f.integer(&v)) return;
        }
        uint8_t bits = narrow<uint8_t>(v);
        memcpy(&st.buttons[0], kButtonNibbles.words[bits & 15], sizeof kButtonNibbles.words[0]);
        memcpy(&st.buttons[4], kButtonNibbles.words[bits >> 4], sizeof kButtonNibbles.words[0]);
        return;
    }
    case Item::Analogs: {
        if (binary) {
            st.analogs[0] = at[0];
            st.analogs[1] = at[1];
            return;
        }
        Field f(reinterpret_cast<const char*>(at), width);
        long long v;
        for (int i = 0; i < 2 && f.integer(&v); ++i) st.analogs[i] = narrow<int16_t>(v);
        return;
    }
    case Item::StateByte:
    case Item::Status: {
        long long v = at[0];
        if (!binary) {
            Field f(reinterpret_cast<const char*>(at), width);
            if (!f.integer(&v)) return;
        }
        uint8_t b = narrow<uint8_t>(v);
        if (item.kind == Item::Status) {
            st.trackingStatus = b;
            s.aux.camera.status = b;
        } else {
            reinterpret_cast<uint8_t*>(&st)[item.offset] = b;
        }
        return;
    }
    case Item::CameraCounter: {
        long long v = le32(at);
        if (!binary) {
            Field f(reinterpret_cast<const char*>(at), width);
            if (!f.integer(&v)) return;
        }
        uint32_t c = narrow<uint32_t>(v);
        memcpy(reinterpret_cast<char*>(&s.aux.camera) + item.offset, &c, sizeof c);
        return;
    }
    case Item::CameraFloats: {
        float v[3];
        int n = readFloats(at, binary, width, v, item.count);
        putFloats(&s.aux.camera, item.offset, v, n);
        return;
    }
    }
}

// Every data record counts into the rate window and the records since the last poll, whether
// or not it decodes.
void countDataRecord(TrackerRecord* t) {
    ++t->recordCount;
    ++t->recordsSincePoll;
}

// size: the expected length of a data record of the frame's station (0 for no station).
void decodeData(TrackerRecord* t, const char* frame, int length, int size) {
    countDataRecord(t);
    int idx = stationIndex(frame[1]);
    if (idx < 0 || length != size) return;

    StationRecord& s = t->stations[idx];
    ++t->goodRecordCount;
    float kept[3];
    memcpy(kept, s.state.position, sizeof kept);

    const bool binary = itComModeBinary(t) != 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(frame);
    int pos = 3;
    for (int i = 0; i < STATION_OUTPUT_LIST_SIZE; ++i) {
        int code = s.outputList[i];
        if (code == -1 || length - pos < 2) break;
        const ItemFormat* item = findItem(code);
        int size = item ? (binary ? item->binarySize : item->asciiSize) : 0;
        if (item && pos + size <= length) readItem(t, s, *item, bytes + pos, binary);
        pos += size;
        if (pos > length - 1) pos = length - 1;
        if (code == 1) break;
    }

    if (static_cast<unsigned>(s.state.trackingStatus) <
        static_cast<unsigned>(static_cast<uint16_t>(t->positionLock)))
        memcpy(s.state.position, kept, sizeof kept);
    stationRecordArrived(t, idx + 1);
}

// ---- Reply records ----------------------------------------------------------------------------

// A reply copied with its NUL, so that scans stay inside it.
struct ReplyText {
    char text[ITCOM_REPLY_MAX + 1];
    ReplyText(const char* frame, int length) {
        int n = length < ITCOM_REPLY_MAX ? length : ITCOM_REPLY_MAX;
        memcpy(text, frame, static_cast<size_t>(n));
        text[n] = '\0';
    }
};

// Splits text at commas into at most max fields (each cut at its end or the line end).
struct Fields {
    static constexpr int kMax = 24;
    const char* start[kMax];
    int length[kMax];
    int count = 0;
    explicit Fields(const char* text) {
        const char* p = text;
        while (count < kMax) {
            size_t n = strcspn(p, ",\r\n");
            start[count] = p;
            length[count] = static_cast<int>(n);
            ++count;
            if (p[n] != ',') break;
            p += n + 1;
        }
    }
    // The field as an integer or a float; false when it does not read as one.
    bool integer(int i, long long* v) const {
        if (i >= count) return false;
        Field f(start[i], length[i]);
        return f.integer(v);
    }
    bool real(int i, double* v) const {
        if (i >= count) return false;
        Field f(start[i], length[i]);
        return f.real(v);
    }
    void text(int i, char* to, size_t size) const {
        size_t n = i < count ? static_cast<size_t>(length[i]) : 0;
        if (n > size - 1) n = size - 1;
        if (n) memcpy(to, start[i], n);
        to[n] = '\0';
    }
    // Consecutive integer fields from first on, at most max, into v.
    int integers(int first, long long* v, int max) const {
        int n = 0;
        while (n < max && integer(first + n, &v[n])) ++n;
        return n;
    }
};

long long scanInteger(const char* text, bool* ok) {
    long long v = 0;
    *ok = textScanInteger(text, text + strlen(text), &v) != text;
    return v;
}

// Numbers of a reply text, read in turn as a C-locale scan of "%lf", "%lld" and a literal
// character reads them: each number after any white space, a literal character exactly.
struct ReplyScan {
    const char* p;
    const char* end;
    explicit ReplyScan(const char* text) : p(text), end(text + strlen(text)) {}
    bool real(double* v) { return advance(textScanReal(p, end, v)); }
    bool integer(long long* v) { return advance(textScanInteger(p, end, v)); }
    bool literal(char c) {
        if (p == end || *p != c) return false;
        ++p;
        return true;
    }
    bool advance(const char* stop) {
        if (stop == p) return false;
        p = stop;
        return true;
    }
};

void setFlag(TrackerRecord* t, int flag) { t->replyFlags[flag] = 1; }

int decodeTipOffsets(TrackerRecord* t, const char* frame, int length) {
    int idx = stationIndex(frame[1]);
    if (idx < 0) return 0;
    setFlag(t, REPLY_TIP_OFFSET + idx);
    ReplyText r(frame, length);
    double v[3];
    ReplyScan scan(r.text + 3);
    if (!scan.real(&v[0]) || !scan.real(&v[1]) || !scan.real(&v[2])) return 0;
    for (int i = 0; i < 3; ++i) t->stations[idx].settings.tipOffset[i] = static_cast<float>(v[i] / 100.0);
    return 1;
}

int decodeStationStates(TrackerRecord* t, const char* frame, int length) {
    int first = char2num(frame[1]);
    if (first < 1 || first > QVD_MAX_STATIONS) return 0;
    setFlag(t, REPLY_STATION_STATES);
    for (int k = 3; k < length && frame[k] != '\r'; ++k) {
        int station = first + (k - 3);
        if (station > QVD_MAX_STATIONS) break;
        t->stations[station - 1].settings.state = frame[k] > '0' ? 1 : 0;
    }
    int active = 0;
    for (const StationRecord& s : t->stations) active += s.settings.state ? 1 : 0;
    t->activeStations = active;
    return 1;
}

int decodeSelfTest(TrackerRecord* t, const char* frame, int length) {
    setFlag(t, REPLY_SELF_TEST);
    int n = length - 3;
    if (n >= 2 && frame[length - 2] == '\r' && frame[length - 1] == '\n') n -= 2;
    if (n < 0) n = 0;
    char* to = t->selfTestText ? t->selfTestText : trackerProcess.selfTestText;
    if (n > SELF_TEST_TEXT_SIZE - 1) n = SELF_TEST_TEXT_SIZE - 1;
    memcpy(to, frame + 3, static_cast<size_t>(n));
    to[n] = '\0';
    return 1;
}

// '3' replies, by the text after the station character; longer names come before their
// prefixes.
using ReplyDecoder = int (*)(TrackerRecord* t, const char* text, int station);

int replySystemInfo(TrackerRecord* t, const char* text, int) {
    setFlag(t, REPLY_SYSTEM_INFO);
    if (!text[12]) return 0;
    Fields f(text + 13);   // after one separator
    long long model, ultrasonic, words[18];
    double firmware;
    if (!f.integer(0, &model) || !f.integer(1, &ultrasonic)) return 0;
    int n = f.integers(5, words, 18);
    if (n < 17) return 0;
    HardwareInfo& hw = t->hardware;
    hw.model = narrow<int32_t>(model);
    hw.ultrasonicSystem = narrow<int32_t>(ultrasonic);
    f.text(4, hw.modelText, sizeof hw.modelText);
    for (int i = 0; i < 17; ++i) {
        int32_t w = narrow<int32_t>(words[i]);
        memcpy(reinterpret_cast<char*>(&hw) + offsetof(HardwareInfo, tipOffsets) + 4 * i, &w, 4);
    }
    hw.systemInfo = n >= 18 ? narrow<int32_t>(words[17]) : 1;
    if (f.real(3, &firmware)) hw.firmwareVersion = static_cast<float>(firmware);
    hw.valid = 1;
    return 1;
}

int replyStationInfo(TrackerRecord* t, const char* text, int) {
    int idx = stationIndex(text[13]);
    if (idx < 0) return 0;
    setFlag(t, REPLY_STATION_INFO);
    if (text[14] != ',') return 0;
    Fields f(text + 15);
    double firmware = 0;
    long long id = 0, v[9];
    int n = f.integers(4, v, 9);
    if (n < 8) return 0;
    StationHardwareInfo& h = t->stations[idx].hardware;
    f.text(0, h.idText1, sizeof h.idText1);
    if (f.real(1, &firmware)) h.firmwareVersion = static_cast<float>(firmware);
    if (f.integer(2, &id)) h.idNumber = narrow<int32_t>(id);
    f.text(3, h.idText2, sizeof h.idText2);
    h.port = narrow<int32_t>(v[0]);
    h.tipOffsets = narrow<int32_t>(v[1]);
    h.capability = narrow<int32_t>(v[2]);
    h.word68 = narrow<int32_t>(v[3]);
    uint32_t bits = narrow<uint32_t>(v[4]);
    h.analogChannels = ((bits >> 8) & 1) + ((bits >> 9) & 1);
    int buttons = 0;
    for (int b = 0; b < 6; ++b) buttons += (bits >> b) & 1;
    h.buttons = buttons;
    h.auxInputs = narrow<int32_t>(v[5]);
    h.auxOutputBytes = narrow<int32_t>(v[6]);
    h.compass = narrow<int32_t>(v[7]);
    h.mode = n >= 9 ? narrow<int32_t>(v[8]) : 6;
    h.valid = 1;
    return 1;
}

int replyAuxInfo(TrackerRecord* t, const char* text, int station) {
    if (station < 0) return 0;
    setFlag(t, REPLY_AUX_INFO);
    long long a, b;
    ReplyScan scan(text + 4);
    if (!scan.integer(&a) || !scan.literal(',') || !scan.integer(&b)) return 0;
    StationHardwareInfo& h = t->stations[station].hardware;
    h.auxInputs = narrow<int32_t>(a);
    h.auxOutputBytes = narrow<int32_t>(b);
    return 1;
}

int replyConfigLock(TrackerRecord* t, const char* text, int) {
    setFlag(t, REPLY_CONFIG_LOCK);
    bool ok;
    long long n = scanInteger(text + 5, &ok);
    if (!ok || n < 0 || n > 2) return 0;
    t->configLockMode = static_cast<uint8_t>(n);
    return 1;
}

int replySyncPhase(TrackerRecord* t, const char* text, int) {
    setFlag(t, REPLY_SYNC_PHASE);
    bool ok;
    long long n = scanInteger(text + 4, &ok);
    if (!ok || n < 0 || n > 100) return 0;
    t->tracker.syncPhase = static_cast<int32_t>(n);
    return 1;
}

int replySyncState(TrackerRecord* t, const char* text, int) {
    setFlag(t, REPLY_SYNC_STATE);
    long long state;
    double rate;
    ReplyScan scan(text + 3);
    if (!scan.integer(&state) || !scan.real(&rate)) return 0;
    t->tracker.syncState = narrow<uint16_t>(state);
    t->tracker.syncRate = static_cast<float>(rate);
    return 1;
}

int replyImuNumber(TrackerRecord* t, const char* text, int station) {
    if (station < 0) return 0;
    setFlag(t, REPLY_IMU_NUMBER + station);
    StationInfo& s = t->stations[station].settings;
    s.imuNumber = -1;
    bool ok;
    long long n = scanInteger(text + 3, &ok);
    if (!ok || n < -1 || n > t->hardware.maxImuNumber) return 0;
    s.imuNumber = static_cast<int32_t>(n);
    return 1;
}

int replySensitivity(TrackerRecord* t, const char* text, int station) {
    if (station < 0) return 0;
    setFlag(t, REPLY_SENSITIVITY);
    bool ok;
    long long n = scanInteger(text + 3, &ok);
    if (!ok) return 0;
    t->stations[station].settings.sensitivity = narrow<int32_t>(n);
    return 1;
}

int replyUltTimeout(TrackerRecord* t, const char* text, int) {
    setFlag(t, REPLY_ULT_TIMEOUT);
    bool ok;
    long long n = scanInteger(text + 3, &ok);
    if (!ok || n <= 10 || n > 200) return 0;
    t->tracker.ultTimeout = static_cast<int32_t>(n);
    return 1;
}

int replyWireless(TrackerRecord* t, const char* text, int) {
    int station = t->wirelessQueryStation;
    if (station < 1 || station > QVD_MAX_STATIONS) return 0;
    long long v[6];
    ReplyScan scan(text + 5);
    int n = 0;
    while (n < 6 && (n == 0 || scan.literal(',')) && scan.integer(&v[n])) ++n;
    PortWirelessInfo& w = t->wireless[station - 1];
    memset(&w, 0, sizeof w);
    w.valid = 1;
    w.channel = -1;
    if (n >= 5) {
        w.channel = narrow<int32_t>(v[0]);
        for (int i = 0; i < 4; ++i) w.linkSlots[i] = narrow<int32_t>(v[i + 1]);
        w.linkPresent = 1;
    }
    if (n >= 6) w.word32 = narrow<int32_t>(v[5]);
    t->wirelessReplyFlags[station - 1] = 1;
    return 1;
}

int replyPrediction(TrackerRecord* t, const char* text, int station) {
    if (station < 0) return 0;
    setFlag(t, REPLY_PREDICTION);
    bool ok;
    long long n = scanInteger(text + 3, &ok);
    if (!ok) return 0;
    t->stations[station].settings.prediction = n < 201 ? narrow<int32_t>(n) : 0;
    return 1;
}

// From this firmware on the sensor status reports the compass mode in two bits.
constexpr float kCompassModeFirmware = 3.016f;

int replySensorStatus(TrackerRecord* t, const char* text, int station) {
    if (station < 0) return 0;
    setFlag(t, REPLY_SENSOR_STATUS);
    int h2 = hexDigit(text[4]), h3 = hexDigit(text[5]);
    StationInfo& s = t->stations[station].settings;
    const float firmware = t->hardware.firmwareVersion;
    s.enhancement = (h2 & 2) ? 2 : 0;
    if (firmware >= kCompassModeFirmware)
        s.compass = (h3 & 2) | ((h3 >> 2) & 1);
    else
        s.compass = (h3 & 2) ? 2 : 0;
    if (firmware >= 3.0f) s.enhancement = h2 < 3 ? h2 : 3;
    return 1;
}

int replySystemStatus(TrackerRecord* t, const char* text, int) {
    setFlag(t, REPLY_SYSTEM_STATUS);
    int h1 = hexDigit(text[4]), h2 = hexDigit(text[5]);
    t->systemDigit = static_cast<uint8_t>(char2num(text[3]));
    t->statusFlags[0] = static_cast<uint8_t>(h1 & 1);
    t->statusFlags[1] = static_cast<uint8_t>((h2 >> 1) & 1);
    t->microsecondStamps = (h2 >> 2) & 1;
    t->statusFlags[2] = static_cast<uint8_t>((h2 >> 3) & 1);
    return 1;
}

struct ReplyFormat {
    const char* name;
    ReplyDecoder decode;
};

constexpr ReplyFormat kReplies[] = {
    {"InfoSystem", replySystemInfo}, {"InfoStation", replyStationInfo},
    {"AC", replyAuxInfo},            {"CLM", replyConfigLock},
    {"GP", replySyncPhase},          {"G", replySyncState},
    {"I", replyImuNumber},           {"Q", replySensitivity},
    {"U", replyUltTimeout},          {"WGI", replyWireless},
    {"p", replyPrediction},          {"s", replySensorStatus},
    {"S", replySystemStatus},
};

// ---- Framing --------------------------------------------------------------------------------

// What the tracker's line holds, up to limit, in one piece: from its TCP connection when one
// stands, else from its serial port.
int takeFromLine(TrackerRecord* t, int limit, const unsigned char** bytes, int* count, int* more) {
    if (t->tcpConnected && t->tcpSocket)
        return ws32utilTakeBuffered(t->tcpSocket, limit, bytes, count, more);
    return serutilTakeBuffered(t->hardware.port - 1, limit, bytes, count, more);
}

bool startByte(unsigned char c) { return c == '0' || (c >= '2' && c <= '5'); }

bool stationByte(unsigned char c) {
    return c == ' ' || (c >= '1' && c <= '9') || (c >= 'A' && c <= 'C') || (c >= 'a' && c <= 'c');
}

// The most bytes a frame of this type may hold.
int frameCap(char type) { return type == '2' || type == '3' ? ITCOM_REPLY_MAX : ITCOM_FRAME_MAX; }

int expectedLength(const TrackerRecord* t, char station) {
    int idx = stationIndex(station);
    return idx < 0 ? 0 : itComOutputRecordSize(t, idx);
}

// An ultrasonic history ('5' st 'r') holds binary fields in which CR LF may appear; its length
// follows from its entry count and the receiver count of each entry, plus the 6-byte trailer.
// -1 while the bytes that give it have not all arrived.
int ursRecordEnd(const char* frame, int length) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(frame);
    if (length < 4) return -1;
    int pos = 4;
    for (int e = 0; e < b[3]; ++e) {
        if (pos + 4 >= length) return -1;
        pos += 9 + 11 * b[pos + 4];
        if (pos > ITCOM_FRAME_MAX) break;
    }
    return pos + 6;
}

bool ursHistoryFrame(const TrackerRecord* t) {
    return t->frame[0] == '5' && t->frameLength >= 3 && t->frame[2] == 'r';
}

// What the framer keeps while it goes through the bytes of one call: the length the open data
// record must reach, the data-record lengths of the stations as far as they were needed (every
// record that is not a data record may change them, and they are worked out again after it),
// and whether a frame began among these bytes (the library time is read once, for the frame
// they leave open, and not for every record).
struct Framing {
    int expected = 0;
    bool begun = false;
    int sizes[QVD_MAX_STATIONS];
    Framing() { forget(); }
    void forget() {
        for (int& size : sizes) size = -1;
    }
    // station: the station character of a data record, '1' to '8'.
    int recordSize(const TrackerRecord* t, char station) {
        int& size = sizes[station - '1'];
        if (size < 0) size = expectedLength(t, station);
        return size;
    }
};

// A complete frame decoded; f is the framer's state where the framer completed it.
void completeFrame(TrackerRecord* t, int length, Framing* f = nullptr) {
    t->frame[length] = '\0';
    t->frameLength = 0;
    itComLogAdd(t, t->frame, length);
    if (t->frame[0] == '0' && f) {
        decodeData(t, t->frame, length, f->expected);
        return;
    }
    itComDecodeRecord(t, t->frame, length);
    if (f) f->forget();
}

// Replays nested inside a replay at most this deep; past it a frame is simply dropped.
constexpr int kReplayDepth = 3;

void frameByte(TrackerRecord* t, unsigned char c, Framing& f, int depth);

// Drops the open frame. A data record that ran past its length, or a reply past its cap, may
// hold whole records after a line end inside it (a record that lost a byte, or a frame begun by
// bytes that only looked like a record start, swallows what follows); framing restarts after
// the first CR LF inside it, so that the records after it are not lost with the broken one.
// Without a line end inside, the byte that overflowed goes with the frame.
void dropFrame(TrackerRecord* t, unsigned char c, Framing& f, int depth) {
    const int length = t->frameLength;
    t->frameLength = 0;
    if (depth >= kReplayDepth) return;
    int from = -1;
    for (int i = 2; i + 1 < length; ++i) {
        if (t->frame[i] == '\r' && t->frame[i + 1] == '\n') {
            from = i + 2;
            break;
        }
    }
    if (from < 0) return;
    // A data record that a line end cut short is still a record received.
    if (t->frame[0] == '0') countDataRecord(t);
    unsigned char tail[TRACKER_FRAME_SIZE];
    int n = length - from;
    memcpy(tail, t->frame + from, static_cast<size_t>(n));
    tail[n++] = c;
    for (int i = 0; i < n; ++i) frameByte(t, tail[i], f, depth + 1);
}

void frameByte(TrackerRecord* t, unsigned char c, Framing& f, int depth) {
    int length = t->frameLength;
    if (length <= 0) {
        if (!startByte(c)) return;
        t->frame[0] = static_cast<char>(c);
        t->frame[1] = '\0';
        t->frameLength = 1;
        f.begun = true;
        return;
    }
    if (length == 1) {
        // A data record names its station with a digit 1-8: a '0' before anything else is a
        // digit of some number, not a record start.
        const bool data = t->frame[0] == '0';
        if (data ? (c < '1' || c > '8') : !stationByte(c)) {
            // not a record after all; the byte may begin the next one
            t->frameLength = 0;
            if (startByte(c)) frameByte(t, c, f, depth);
            return;
        }
        t->frame[1] = static_cast<char>(c);
        t->frame[2] = '\0';
        t->frameLength = 2;
        f.expected = data ? f.recordSize(t, t->frame[1]) : 0;
        return;
    }
    const char type = t->frame[0];
    if (length >= frameCap(type) || (c != '\n' && type == '0' && length >= f.expected)) {
        dropFrame(t, c, f, depth);
        return;
    }
    t->frame[length] = static_cast<char>(c);
    t->frame[length + 1] = '\0';
    t->frameLength = ++length;
    if (ursHistoryFrame(t)) {
        const int end = ursRecordEnd(t->frame, length);
        if (end < 0 || length < end) {
            if (end <= ITCOM_FRAME_MAX) return;
        } else if (c == '\n' && t->frame[length - 2] == '\r') {
            completeFrame(t, length, &f);
            return;
        }
        // too long for a frame, or its end is not a line end
        t->frameLength = length - 1;
        dropFrame(t, c, f, depth);
        return;
    }
    if (c == '\n' && t->frame[length - 2] == '\r' && (type != '0' || length >= f.expected))
        completeFrame(t, length, &f);
}

}  // namespace

extern "C" {

int itComModeBinary(const TrackerRecord* t) { return t && t->binaryMode ? 1 : 0; }

int itComModePolled(const TrackerRecord* t) { return t && !t->continuousMode ? 1 : 0; }

int itComOutputRecordSize(const TrackerRecord* t, int stationIndex) {
    if (!t || stationIndex < 0 || stationIndex >= QVD_MAX_STATIONS) return 0;
    const bool binary = itComModeBinary(t) != 0;
    const int32_t* list = t->stations[stationIndex].outputList;
    int size = 3;   // type, station and status characters
    for (int i = 0; i < STATION_OUTPUT_LIST_SIZE && list[i] != -1; ++i) {
        size += itemSize(list[i], binary);
        if (list[i] == 1) break;   // the line end: later items are not sent
    }
    return size;
}

int _inChar(TrackerRecord* t, unsigned char* byte, int* got) {
    *got = 0;
    if (t->tcpConnected && t->tcpSocket) return ws32utilInChar(t->tcpSocket, byte, got);
    return serutilReadByte(t->hardware.port - 1, byte, got);
}

void itComFrameBytes(TrackerRecord* t, const unsigned char* bytes, int length) {
    if (!t || !bytes || length <= 0) return;
    Framing f;
    f.expected = t->frameLength >= 2 && t->frame[0] == '0' ? expectedLength(t, t->frame[1]) : 0;
    for (int i = 0; i < length;) {
        // A whole data record at hand, as long as its station's list says and ending in CR LF,
        // is taken in one piece: byte by byte it would go the same way, each byte stored until
        // the line feed at its expected length completes it.
        if (t->frameLength <= 0 && bytes[i] == '0' && length - i >= 4 && bytes[i + 1] >= '1' &&
            bytes[i + 1] <= '8') {
            const int size = f.recordSize(t, static_cast<char>(bytes[i + 1]));
            if (size >= 4 && size <= ITCOM_FRAME_MAX && size <= length - i &&
                bytes[i + size - 2] == '\r' && bytes[i + size - 1] == '\n') {
                memcpy(t->frame, bytes + i, static_cast<size_t>(size));
                f.begun = true;
                f.expected = size;
                completeFrame(t, size, &f);
                i += size;
                continue;
            }
        }
        // Inside a frame, the bytes before the next line feed that stay within the frame's
        // bound are stored in one piece; every other byte goes through the state machine.
        const int held = t->frameLength;
        // An ultrasonic history ends at its computed length, not at a line feed.
        const bool history = t->frame[0] == '5' && (held < 3 || t->frame[2] == 'r');
        if (held >= 2 && !history) {
            const char type = t->frame[0];
            int room = (type == '0' ? (f.expected < ITCOM_FRAME_MAX ? f.expected : ITCOM_FRAME_MAX)
                                    : frameCap(type)) - held;
            if (room > length - i) room = length - i;
            if (room > 0) {
                const void* lf = memchr(bytes + i, '\n', static_cast<size_t>(room));
                int run = lf ? static_cast<int>(static_cast<const unsigned char*>(lf) - (bytes + i))
                             : room;
                if (run > 0) {
                    memcpy(t->frame + held, bytes + i, static_cast<size_t>(run));
                    t->frameLength = held + run;
                    t->frame[held + run] = '\0';
                    i += run;
                    continue;
                }
            }
        }
        frameByte(t, bytes[i], f, 0);
        ++i;
    }
    if (length >= 2) t->frameHistory[0] = bytes[length - 2];
    else t->frameHistory[0] = t->frameHistory[1];
    t->frameHistory[1] = bytes[length - 1];
    t->byteCount += length;
    // The bytes of one call arrived together: a frame they began and left open started now.
    if (f.begun && t->frameLength > 0) t->frameStart = iGetTime();
}

void itComFrameInput(TrackerRecord* t) {
    if (!t) return;
    // Each piece is what one read of the line brought. A read that came short has taken all the
    // system held: the drain ends there, and the rest comes with the next call.
    for (int taken = 0; taken < ITCOM_DRAIN_LIMIT;) {
        const unsigned char* bytes = nullptr;
        int n = 0, more = 0;
        takeFromLine(t, ITCOM_DRAIN_LIMIT - taken, &bytes, &n, &more);
        if (n <= 0) break;
        itComFrameBytes(t, bytes, n);
        taken += n;
        if (!more) break;
    }

    if (t->frameLength > 2 && t->frame[2] == 'O' &&
        iGetTime() - t->frameStart > ITCOM_OUTPUT_LIST_STALL) {
        int length = t->frameLength;
        t->frameStart = 0.0;
        completeFrame(t, length);
    }
}

void itComDecodeRecord(TrackerRecord* t, const char* frame, int length) {
    if (!t || !frame || length < 2) return;
    if (length > ITCOM_FRAME_MAX) length = ITCOM_FRAME_MAX;
    const char kind = length > 2 ? frame[2] : '\0';
    switch (frame[0]) {
    case '0':
        decodeData(t, frame, length, expectedLength(t, frame[1]));
        break;
    case '2':
        if (kind == 'N') decodeTipOffsets(t, frame, length);
        else if (kind == 'O') itComDecodeOutputList(t, frame, length);
        else if (kind == 'S') itComDecodeStatusRecord(t, frame, length);
        else if (kind == 'l') decodeStationStates(t, frame, length);
        break;
    case '3':
        itComDecodeReply(t, frame, length);
        break;
    case '5':
        if (kind == 'T') decodeSelfTest(t, frame, length);
        else if (kind == 'r') itComDecodeUrsRecord(t, frame, length);
        break;
    default:
        break;   // '4' and anything else: accepted and ignored
    }
}

int itComDecodeOutputList(TrackerRecord* t, const char* frame, int length) {
    if (!t || !frame || length < 3) return 0;
    int idx = stationIndex(frame[1]);
    if (idx < 0) return 0;
    setFlag(t, REPLY_OUTPUT_LIST);
    int32_t* list = t->stations[idx].outputList;
    for (int i = 0; i < STATION_OUTPUT_LIST_SIZE; ++i) list[i] = -1;
    int count = 0;
    // two characters per code; a code may be written with one digit and a blank
    for (int pos = 3; pos < length && count < STATION_OUTPUT_LIST_SIZE; pos += 2) {
        char pair[3] = {frame[pos], pos + 1 < length ? frame[pos + 1] : ' ', '\0'};
        int code = -1;
        if (isDigit(pair[0]) && isDigit(pair[1]))
            code = (pair[0] - '0') * 10 + (pair[1] - '0');
        else if (isDigit(pair[0]) && pair[1] == ' ')
            code = pair[0] - '0';
        else if (pair[0] == ' ' && isDigit(pair[1]))
            code = pair[1] - '0';
        if (code < 0 || !kIndex.accepted[code]) break;
        list[count++] = code;
    }
    return 1;
}

int itComDecodeStatusRecord(TrackerRecord* t, const char* frame, int length) {
    if (!t || !frame) return 0;
    setFlag(t, REPLY_STATUS_RECORD);
    if (length < 57) return 0;   // the decoder reads bytes 0-56
    int config = hexDigit(frame[5]);
    t->binaryMode = config & 1;
    t->centimetreUnits = (config >> 1) & 1;
    t->continuousMode = (config >> 3) & 1;
    memcpy(t->statusCode, frame + 6, sizeof t->statusCode);
    memcpy(t->firmwareText, frame + 15, 6);
    t->firmwareText[6] = '\0';
    memcpy(t->systemText, frame + 22, 32);
    t->systemText[32] = '\0';
    double firmware;
    if (ReplyScan(t->firmwareText).real(&firmware))
        t->hardware.firmwareVersion = static_cast<float>(firmware);
    return 1;
}

int itComDecodeReply(TrackerRecord* t, const char* frame, int length) {
    if (!t || !frame || length < 3 || frame[0] != '3') return 0;
    ReplyText r(frame, length);
    const char* body = r.text + 2;
    for (const ReplyFormat& f : kReplies) {
        size_t n = strlen(f.name);
        if (strncmp(body, f.name, n) == 0) return f.decode(t, r.text, stationIndex(r.text[1]));
    }
    return 0;   // other '3' records are ignored without a flag
}

int itComDecodeUrsRecord(TrackerRecord* t, const char* frame, int length) {
    constexpr int kEntryStride = 2732, kSlotStride = 72, kFirstSlot = 16, kEntriesKept = 16;
    constexpr int kReceivers = 37;
    if (!t || !frame || length < 6) return 0;
    int idx = stationIndex(frame[1]);
    if (idx < 0) return 0;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(frame);
    const int data = length - 6;
    unsigned sum = 0;
    for (int i = 0; i < data; ++i) sum += b[i];
    unsigned check = b[data] | static_cast<unsigned>(b[data + 1]) << 8;
    if (check != (sum & 0xffu) || data < 4) return 0;

    // Walk the entries once to see that they lie inside the record, then store them.
    const int entries = b[3];
    int pos = 4;
    for (int e = 0; e < entries; ++e) {
        if (pos + 9 > data) return 0;
        int receivers = b[pos + 4];
        pos += 9 + 11 * receivers;
        if (pos > data) return 0;
    }

    StationRecord& s = t->stations[idx];
    uint8_t* h = s.ursHistory;
    memset(h, 0, sizeof s.ursHistory);
    auto word = [](uint8_t* at, int32_t v) { memcpy(at, &v, 4); };
    pos = 4;
    for (int e = 0; e < entries; ++e) {
        uint8_t* entry = h + e * kEntryStride;
        const bool kept = e < kEntriesKept;
        if (kept) word(entry, static_cast<int32_t>(le32(b + pos)));
        int receivers = b[pos + 4];
        if (kept) word(entry + 4, static_cast<int32_t>(le32(b + pos + 5)));
        pos += 9;
        for (int r = 0; r < receivers; ++r, pos += 11) {
            if (!kept) continue;
            int receiver = b[pos];
            if (receiver < 1) receiver = 1;
            if (receiver > kReceivers) receiver = kReceivers;
            uint8_t* slot = entry + kFirstSlot + (receiver - 1) * kSlotStride;
            word(slot + 8, b[pos + 1]);                                   // word 3
            word(slot + 12, static_cast<int32_t>(le32(b + pos + 2)));     // word 4
            word(slot + 4, b[pos + 6]);                                   // word 2
            word(slot + 16, static_cast<int32_t>(le32(b + pos + 7)));     // word 5
        }
    }
    s.ursHistoryValid = 1;
    return 1;
}

int itComQuery(TrackerRecord* t, int attempts, int32_t* replyFlag, float timeout,
               const char* format, ...) {
    if (!t || !replyFlag || !format) return 0;
    char command[128];
    va_list args;
    va_start(args, format);
    int fits = textFormatV(command, sizeof command, format, args);
    va_end(args);
    if (!fits) {
        logFormat("Query not sent: command longer than %d characters\n",
                  static_cast<int>(sizeof command - 1));
        return 0;
    }
    // Without a running clock no time-out could ever pass.
    if (iGetTimeRaw() == 0.0) return 0;
    *replyFlag = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const double start = iGetTime();
        itSendCommand(t, "%s", command);
        for (;;) {
            serviceTracker(t);
            if (*replyFlag) return 1;
            if (iGetTime() - start > timeout) break;
            if (timeout > 0.2f) iDelay(0.001);
        }
    }
    return 0;
}

}  // extern "C"
