// Framing and decoding of precision-series records from bytes: expected lengths, every data
// item in ASCII and binary form, the faults a line can deliver, the reply records, the
// ultrasonic history and the record log.
#include "api/precision/record_framing.h"
#include "api/record_log.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Fixture around the first slot of the global tracker table. Its helpers take station numbers from
// 1, while the arrays and itComOutputRecordSize count from 0; mixing the two shifts a test by one
// station.
class Records : public ::testing::Test {
protected:
    // Resets the shared table, then describes an open precision tracker with eight stations.
    // RepliesUpdateTheirRecords also calls this directly to get a fresh tracker for each case, so
    // it must be able to run repeatedly within one test.
    void SetUp() override {
        initTrackerTable();
        t = &trackerTable[0];
        t->open = 1;
        t->hardware.family = QVD_FAMILY_PRECISION;
        t->hardware.model = QVD_MODEL_QV400;
        t->hardware.interfaceKind = QVD_INTERFACE_SERIAL;
        t->hardware.maxStations = 8;
        t->hardware.maxImuNumber = 4;
        t->hardware.firmwareVersion = 4.3f;
        t->continuousMode = 1;
        t->microsecondStamps = 1;
        // A starting value that no reply in the tests sends as a valid new one, so a timeout of 25
        // afterwards means nothing was stored.
        t->tracker.ultTimeout = 25;
        // The default list is position, Euler angles and line end. In ASCII that makes a record of
        // 3 + 21 + 21 + 2 = 47 bytes, the length many tests below rely on.
        for (int s = 1; s <= 8; ++s) setList(s, {2, 4, 1});
    }

    // Fills the unused slots with -1, which ends a list, so codes from a longer earlier list
    // cannot remain behind the new ones.
    void setList(int station, std::initializer_list<int> codes) {
        int32_t* list = t->stations[station - 1].outputList;
        for (int i = 0; i < STATION_OUTPUT_LIST_SIZE; ++i) list[i] = -1;
        // A failed ASSERT returns from this helper alone, not from the test, but it does stop the
        // loop below from writing past the list.
        ASSERT_LE(codes.size(), static_cast<size_t>(STATION_OUTPUT_LIST_SIZE));
        int i = 0;
        for (int c : codes) list[i++] = c;
    }

    // Sends bytes through the framing code, as from the line. The bytes may be part of a frame or
    // several frames, and what is incomplete stays buffered in the tracker for the next call. The
    // length is passed explicitly because binary data can hold zero bytes.
    void feed(const std::string& bytes) {
        itComFrameBytes(t, reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
    }
    // Skips framing and hands over one finished record, so a test can present a wrong length that
    // framing might have handled differently.
    void decode(const std::string& frame) {
        itComDecodeRecord(t, frame.data(), static_cast<int>(frame.size()));
    }
    StationStateExt& state(int station) { return t->stations[station - 1].state; }

    TrackerRecord* t = nullptr;
};

// Passes all three values whatever the format asks for; printf ignores surplus arguments, so a
// format with one conversion uses just a. The widest format here, three fields of nine, fits
// easily in the buffer.
std::string format(const char* f, double a, double b, double c) {
    char buf[64];
    snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

// Gives 21 characters as long as each number fits seven columns, as "-100.00" does. A value such
// as 10000 needs eight and would make the record too long to be decoded.
std::string triple(double a, double b, double c) { return format("%7.2f%7.2f%7.2f", a, b, c); }

void putFloat(std::string& s, float v) {
    unsigned char b[4];
    memcpy(b, &v, 4);   // the test machines are little-endian, as the line is
    s.append(reinterpret_cast<char*>(b), 4);
}

std::string floats(std::initializer_list<float> values) {
    std::string s;
    for (float v : values) putFloat(s, v);
    return s;
}

// An ASCII record "0 <station> <status>" with the given items and CR LF.
std::string asciiRecord(int station, const std::string& items) {
    // Builds the station digit by character arithmetic, so it holds for stations 1 to 9. Binary
    // records use the same three-byte header and CR LF, so the binary tests pass raw float bytes
    // as the items.
    return std::string("0") + static_cast<char>('0' + station) + " " + items + "\r\n";
}

// The length is the 3-byte header plus the size of the items up to and including code 1, which
// stands for CR LF. For 2, 4, 1 that is 3 + 21 + 21 + 2 = 47 in ASCII and 3 + 12 + 12 + 2 = 29 in
// binary. Without code 1 no line end is added: 32 items of 5 characters give 163.
TEST_F(Records, ExpectedLengthCountsTheListUpToItsLineEnd) {
    struct Case {
        const char* name;
        bool binary;
        std::vector<int> list;
        int length;
    };
    std::vector<int> full(STATION_OUTPUT_LIST_SIZE, 22);   // no -1 anywhere
    // One slot short of full, so that the pushed line end takes the last slot and the list still
    // has no -1 to stop at.
    std::vector<int> longest(STATION_OUTPUT_LIST_SIZE - 1, 22);
    longest.push_back(1);
    const Case cases[] = {
        {"ascii 2 4 1", false, {2, 4, 1}, 47},
        {"binary 2 4 1", true, {2, 4, 1}, 29},
        {"items after the line end", false, {2, 4, 1, 22, 23}, 47},
        {"empty list", false, {}, 3},
        {"unknown codes count nothing", false, {77, 3, 2, 1}, 26},
        {"packed items", true, {18, 19, 1}, 17},
        {"every slot used", false, full, 3 + 32 * 5},
        {"31 items and the line end", false, longest, 3 + 31 * 5 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t->binaryMode = c.binary;
        int32_t* list = t->stations[1].outputList;
        for (int i = 0; i < STATION_OUTPUT_LIST_SIZE; ++i)
            list[i] = i < static_cast<int>(c.list.size()) ? c.list[static_cast<size_t>(i)] : -1;
        // The second argument is the index, not the station number: 1 is station 2, whose list was
        // just filled.
        EXPECT_EQ(itComOutputRecordSize(t, 1), c.length);
    }
    // Indexes just outside the eight stations yield 0 instead of reading beyond the array.
    EXPECT_EQ(itComOutputRecordSize(t, 8), 0);
    EXPECT_EQ(itComOutputRecordSize(t, -1), 0);
}

TEST_F(Records, OnlyARecordOfTheExpectedLengthIsDecoded) {
    std::string good = asciiRecord(2, triple(10, 20, 30) + triple(1, 2, 3));
    ASSERT_EQ(good.size(), 47u);
    // Dropping or adding a blank in front of the first number leaves text that would still scan to
    // the same values. The length, 46 or 48 instead of 47, is therefore the sole ground for
    // refusing it.
    std::string shorter = good.substr(0, 3) + good.substr(4);
    std::string longer = good.substr(0, 3) + " " + good.substr(3);
    decode(shorter);
    decode(longer);
    EXPECT_EQ(state(2).newData, 0);
    decode(good);
    // All three records count as received and one as good, so the gap between the two counters
    // shows how many were refused.
    EXPECT_EQ(t->recordCount, 3);
    EXPECT_EQ(t->recordsSincePoll, 3);
    EXPECT_EQ(t->goodRecordCount, 1);
    EXPECT_EQ(state(2).newData, 1);
    EXPECT_FLOAT_EQ(state(2).orientation[0], 1.0f);
}

// Positions are stored in metres. A raw 100 is 2.54 when the tracker sends inches and 1.0 when it
// sends centimetres, in both forms. The negative second value checks that the sign survives.
TEST_F(Records, PositionFollowsTheUnits) {
    struct Case {
        bool binary, centimetres;
        float expected;
    };
    for (Case c : {Case{false, false, 2.54f}, Case{false, true, 1.0f}, Case{true, false, 2.54f},
                   Case{true, true, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << "binary " << c.binary << " cm " << c.centimetres);
        t->binaryMode = c.binary;
        t->centimetreUnits = c.centimetres;
        std::string items = c.binary ? floats({100, -100, 0}) + floats({0, 0, 0})
                                     : triple(100, -100, 0) + triple(0, 0, 0);
        feed(asciiRecord(1, items));
        EXPECT_NEAR(state(1).position[0], c.expected, 1e-5);
        EXPECT_NEAR(state(1).position[1], -c.expected, 1e-5);
    }
}

// The numbers are read one after another across the whole 21-character field, not from fixed
// columns of seven. The 19-digit number runs over two column borders and still reads as one value,
// with 1 as the next and nothing left for the third.
TEST_F(Records, AsciiNumbersReadAsAScanReadsThem) {
    struct Case {
        const char* field;   // 21 characters: three numbers
        float x, y, z;
    };
    const Case cases[] = {
        {"  1.5e+1  -2.25  +3.5", 15.0f, -2.25f, 3.5f},
        {"     -0   .5   7.    ", 0.0f, 0.5f, 7.0f},
        {"1234567890123456789 1", 1234567890123456789.0f, 1.0f, 0.0f},
        {"  0.1  0.2  0.3      ", 0.1f, 0.2f, 0.3f},
        {"  1.0   x   2.0      ", 1.0f, 0.0f, 0.0f},   // a scan stops at the first miss
    };
    setList(1, {4, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // Values that the scan does not reach keep what was there before, so the zeros expected
        // for them depend on this reset.
        memset(state(1).orientation, 0, sizeof state(1).orientation);
        // Guards the case table itself: a field of another length would get the record refused,
        // and the comparison would fail for the wrong reason.
        ASSERT_EQ(strlen(c.field), 21u);
        feed(asciiRecord(1, c.field));
        // Compared exactly, so the conversion must round to the same float as the compiler does
        // for the literal, also for 0.1 and for the long integer.
        EXPECT_EQ(state(1).orientation[0], c.x);
        EXPECT_EQ(state(1).orientation[1], c.y);
        EXPECT_EQ(state(1).orientation[2], c.z);
    }
}

// The same values in both forms of every item that carries data.
struct ItemValues {
    float position[3] = {50, -25, 12.5};      // centimetres
    float euler[3] = {30, -10, 5};
    // In microseconds, since the fixture sets microsecondStamps: 2.5 seconds. The value is a whole
    // number that a float holds exactly, so the binary form loses nothing.
    float stamp = 2500000;
    // Binary 10000101: buttons 0, 2 and 7 pressed. The pattern is not symmetric, so reading the
    // bits in reverse order would fail.
    uint8_t buttons = 0x85;
    uint8_t analogs[2] = {12, 200};
    float rates[3] = {1, 2, 3};
    float body[3] = {4, 5, 6};
    float accelNav[3] = {7, 8, 9};
    float accelBody[3] = {-1, -2, -3};
    float velocity[3] = {0.5, 0.25, -0.5};
    uint8_t status = 7;
    // The first counter is above INT32_MAX and fails if it is read as signed. Its ten digits also
    // fill the ASCII field completely, leaving no blank before it.
    uint32_t counters[5] = {4000000000u, 11, 12, 13, 99999};   // items 41, 43, 44, 45, 42
    float camera[4] = {1.5, 2.5, 3.5, 4.5};
    float filter[6] = {6, 5, 4, 3, 2, 1};    // item 54, then item 52
    uint8_t aux[4] = {1, 2, 3, 250};
    uint8_t device = 9, residual = 66;
};

// 32 codes: every list slot
constexpr std::initializer_list<int> kEveryItem = {2,  4,  0,  21, 22, 23, 29, 31, 32, 33, 34, 40,
                                                   41, 42, 43, 44, 45, 46, 47, 48, 49, 52, 54, 68,
                                                   69, 70, 71, 75, 76, 5,  20, 1};

// Writes the items in exactly the order of kEveryItem; a change to one needs the same change in
// the other. The caller compares the total length with itComOutputRecordSize, which finds a wrong
// width but not two swapped items of equal size.
std::string encodeEveryItem(const ItemValues& v, bool binary) {
    std::string s;
    auto tri = [&](const float* f, const char* fmt) {
        if (binary)
            s += floats({f[0], f[1], f[2]});
        else
            s += format(fmt, f[0], f[1], f[2]);
    };
    // One raw byte in binary, a right-aligned decimal number in ASCII. The width includes the
    // leading blanks that separate it from the item before.
    auto byte = [&](uint8_t b, int width) {
        char buf[16];
        snprintf(buf, sizeof buf, "%*d", width, b);
        s += binary ? std::string(1, static_cast<char>(b)) : std::string(buf);
    };
    // Sends the low byte first in binary, by shifting, so the result does not depend on the byte
    // order of the test machine.
    auto counter = [&](uint32_t c, int width) {
        char buf[16];
        snprintf(buf, sizeof buf, "%*u", width, c);
        if (binary)
            for (int i = 0; i < 4; ++i) s += static_cast<char>((c >> (8 * i)) & 0xff);
        else
            s += buf;
    };
    auto single = [&](float f, const char* fmt) {
        char buf[32];
        snprintf(buf, sizeof buf, fmt, f);
        s += binary ? floats({f}) : std::string(buf);
    };
    tri(v.position, "%7.2f%7.2f%7.2f");
    tri(v.euler, "%7.2f%7.2f%7.2f");
    // Item 0 is a single blank in both forms.
    s += ' ';
    single(v.stamp, "%14.1f");
    byte(v.buttons, 5);
    byte(v.analogs[0], 4);
    byte(v.analogs[1], 4);
    tri(v.rates, "%7.2f%7.2f%7.2f");
    tri(v.body, "%7.2f%7.2f%7.2f");
    tri(v.accelNav, "%9.3f%9.3f%9.3f");
    tri(v.accelBody, "%9.3f%9.3f%9.3f");
    tri(v.velocity, "%9.3f%9.3f%9.3f");
    byte(v.status, 4);
    counter(v.counters[0], 10);
    // Item 42 follows item 41 in the list but belongs in the last counter slot, so counters[4] is
    // sent second and the other three come after it.
    counter(v.counters[4], 10);
    for (int i = 1; i <= 3; ++i) counter(v.counters[i], 8);
    for (float c : v.camera) single(c, "%7.2f");
    // Item 52 precedes item 54 in the list and carries the second half of the filter values, so
    // the upper three are sent first.
    tri(v.filter + 3, "%7.2f%7.2f%7.2f");
    tri(v.filter, "%7.2f%7.2f%7.2f");
    for (uint8_t a : v.aux) byte(a, 4);
    byte(v.device, 4);
    byte(v.residual, 4);
    s += binary ? std::string(12, '\x7f') : std::string(21, '9');   // 5: stepped over
    s += "zzzzzzzz";                                                 // 20
    return s;
}

TEST_F(Records, EveryItemLandsInItsPlaceInBothForms) {
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        // Wipes the whole station, so the ASCII pass cannot supply values that the binary pass
        // fails to store. The output list goes too, which is why setList has to follow.
        memset(&t->stations[2], 0, sizeof t->stations[2]);
        setList(3, kEveryItem);
        t->binaryMode = binary;
        t->centimetreUnits = 1;
        ItemValues v;
        std::string record = asciiRecord(3, encodeEveryItem(v, binary));
        // Stops here if the encoder and the length rule disagree; otherwise the record would be
        // refused and all the checks below would fail without saying why.
        ASSERT_EQ(static_cast<int>(record.size()), itComOutputRecordSize(t, 2));
        feed(record);
        const StationStateExt& s = state(3);
        const CameraData& cam = t->stations[2].aux.camera;
        ASSERT_EQ(s.newData, 1);
        for (int i = 0; i < 3; ++i) {
            // The record is in centimetres and the state in metres, so 50 becomes 0.5.
            EXPECT_NEAR(s.position[i], v.position[i] / 100, 1e-6);
            EXPECT_NEAR(s.orientation[i], v.euler[i], 1e-5);
            EXPECT_NEAR(s.rateUser[i], v.rates[i], 1e-5);
            EXPECT_NEAR(s.angularVelocity[i], v.body[i], 1e-5);
            EXPECT_NEAR(s.accelNav[i], v.accelNav[i], 1e-5);
            EXPECT_NEAR(s.accelBody[i], v.accelBody[i], 1e-5);
            EXPECT_NEAR(s.velocity[i], v.velocity[i], 1e-5);
        }
        // 2500000 microseconds are split into 2 whole seconds and 500000 microseconds, and also
        // kept as 2.5 in a single float.
        EXPECT_EQ(s.timeSeconds, 2);
        EXPECT_EQ(s.timeMicroseconds, 500000);
        EXPECT_FLOAT_EQ(s.timeStamp, 2.5f);
        const int buttons[8] = {1, 0, 1, 0, 0, 0, 0, 1};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(s.buttons[k], buttons[k]) << k;
        EXPECT_EQ(s.analogs[0], 12);
        EXPECT_EQ(s.analogs[1], 200);
        EXPECT_EQ(s.trackingStatus, 7);
        // The status byte of item 40 is stored twice, in the station state and in the camera data.
        EXPECT_EQ(cam.status, 7);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(cam.counters[i], v.counters[i]) << i;
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(cam.values[i], v.camera[i]);
        for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(cam.filter[i], v.filter[i]);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(s.auxInputs[i], v.aux[i]);
        EXPECT_EQ(s.deviceStatus, 9);
        EXPECT_EQ(s.residualScore, 66);
    }
}

TEST_F(Records, QuaternionAndPackedItems) {
    setList(1, {11, 1});
    // A quaternion takes four fields of seven characters. The second format call has one
    // conversion, so its two zeros are ignored and 28 characters result.
    feed(asciiRecord(1, format("%7.4f%7.4f%7.4f", 0.5, -0.5, 0.5) + format("%7.4f", -0.5, 0, 0)));
    EXPECT_FLOAT_EQ(state(1).orientation[0], 0.5f);
    EXPECT_FLOAT_EQ(state(1).orientation[3], -0.5f);

    // packed: bits 2-8 of the value in the first byte, bits 9-15 in the second; bit 7 of each
    // byte does not count
    auto packed = [](int16_t value) {
        // Works on the unsigned value so that the shifts are well defined for negative numbers.
        // For 16384 the bytes are 0x80 and 0xA0: the low seven bits are 0 and 32, and 32 shifted
        // back by 9 is 16384 again.
        uint16_t v = static_cast<uint16_t>(value);
        return std::string{static_cast<char>(0x80 | ((v >> 2) & 0x7f)),
                           static_cast<char>(0x80 | ((v >> 9) & 0x7f))};
    };
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        t->binaryMode = binary;
        setList(1, {18, 19, 1});
        // Packed items are the same two bytes per value in both modes, so one record serves for
        // ASCII and binary.
        feed(asciiRecord(1, packed(16384) + packed(-8192) + packed(0) + packed(16384) +
                                packed(-32768) + packed(4)));
        // Full scale, 32768, stands for 3 metres of position: 16384 * 3 / 32768 = 1.5 and -8192
        // gives -0.75. For angles it stands for 180 degrees, so 16384 gives 90.
        EXPECT_FLOAT_EQ(state(1).position[0], 1.5f);
        EXPECT_FLOAT_EQ(state(1).position[1], -0.75f);
        EXPECT_FLOAT_EQ(state(1).position[2], 0.0f);
        EXPECT_FLOAT_EQ(state(1).orientation[0], 90.0f);
        EXPECT_FLOAT_EQ(state(1).orientation[1], -180.0f);
        // 4 is the smallest step that can be sent, since the two lowest bits of the value are not
        // on the line.
        EXPECT_FLOAT_EQ(state(1).orientation[2], 4 * 180.0f / 32768);
    }
}

// The same field holds microseconds or milliseconds depending on microsecondStamps. In
// milliseconds, 1234567 splits into 1234 seconds and 567 * 1000 = 567000 microseconds; in
// microseconds, 999999 stays below one second.
TEST_F(Records, TimeStampsInMicrosecondsAndMilliseconds) {
    struct Case {
        bool micro;
        double stamp;
        int seconds, microseconds;
        float value;
    };
    const Case cases[] = {
        {true, 2500000, 2, 500000, 2.5f},
        {false, 2500, 2, 500000, 2.5f},
        {false, 1234567, 1234, 567000, 1234.567f},
        {true, 999999, 0, 999999, 0.999999f},
    };
    setList(1, {21, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamp);
        t->microsecondStamps = c.micro;
        char field[32];
        // The field is 14 characters wide, and the short texts further down are padded with blanks
        // to the same width so that their records are accepted.
        snprintf(field, sizeof field, "%14.1f", c.stamp);
        feed(asciiRecord(1, field));
        EXPECT_EQ(state(1).timeSeconds, c.seconds);
        EXPECT_EQ(state(1).timeMicroseconds, c.microseconds);
        EXPECT_FLOAT_EQ(state(1).timeStamp, c.value);
    }
    // a stamp beyond the field is held to it
    t->microsecondStamps = 1;
    feed(asciiRecord(1, "1e30          "));
    // The seconds stop at the limits of a 32-bit integer; converting 1e30 directly would be
    // undefined behaviour in C++.
    EXPECT_EQ(state(1).timeSeconds, INT32_MAX);
    feed(asciiRecord(1, "-1e30         "));
    EXPECT_EQ(state(1).timeSeconds, INT32_MIN);
}

TEST_F(Records, StatusBelowPositionLockKeepsThePosition) {
    // The status comes after the position in the record, so whether the position may be stored is
    // not known until a later item has been read.
    setList(1, {2, 4, 40, 1});
    t->positionLock = 10;
    t->centimetreUnits = 1;
    // A status equal to the lock value of 10 is good enough; the position is taken.
    feed(asciiRecord(1, triple(100, 0, 0) + triple(1, 1, 1) + "  10"));
    feed(asciiRecord(1, triple(200, 0, 0) + triple(2, 2, 2) + "   9"));
    // With status 9 the position stays at 1.0 from the record before, while the orientation and
    // the status itself are still updated from the same record.
    EXPECT_FLOAT_EQ(state(1).position[0], 1.0f);
    EXPECT_FLOAT_EQ(state(1).orientation[0], 2.0f);
    EXPECT_EQ(state(1).trackingStatus, 9);
    feed(asciiRecord(1, triple(300, 0, 0) + triple(3, 3, 3) + "  11"));
    // Holding lasts for the one record: status 11 lets the next position through.
    EXPECT_FLOAT_EQ(state(1).position[0], 3.0f);
}

TEST_F(Records, BinaryRecordHoldingCrLfIsNotCutShort) {
    t->binaryMode = 1;
    t->centimetreUnits = 1;
    float x;
    // Read as a little-endian float these bytes are about 10.0025, an ordinary coordinate that
    // happens to contain a line end.
    const unsigned char bytes[4] = {'\r', '\n', 0x20, 0x41};
    memcpy(&x, bytes, 4);
    // The characters in the second group are converted to the float values 13 and 10, not copied
    // as raw bytes. The inner line end comes from x alone.
    std::string record = asciiRecord(1, floats({x, 1, 2}) + floats({'\r', '\n', 3}));
    // fed in pieces, as the line delivers it across service calls
    for (size_t i = 0; i < record.size(); i += 5) feed(record.substr(i, 5));
    EXPECT_EQ(t->recordCount, 1);
    EXPECT_EQ(t->goodRecordCount, 1);
    EXPECT_FLOAT_EQ(state(1).position[0], x / 100);
    EXPECT_FLOAT_EQ(state(1).orientation[1], '\n');
}

// Each case puts damaged or foreign bytes in front of one good record. Nothing in those bytes may
// be decoded or stored, and the good record directly behind them must still arrive.
TEST_F(Records, TheNextGoodRecordSurvivesWhatALineDelivers) {
    const std::string good = asciiRecord(1, triple(10, 20, 30) + triple(40, 50, 60));
    // The binary record has 29 bytes. With one lost, the expected end falls on the first byte of
    // the good record, so framing must hand that byte back when it drops the damaged one.
    const std::string binaryGood = asciiRecord(1, floats({10, 20, 30}) + floats({40, 50, 60}));
    struct Case {
        const char* name;
        bool binary;
        std::string before;
    };
    const Case cases[] = {
        {"garbage between records", false, "xyz\x01\xff\r\n\n\r  9 1 2\r\n"},
        {"a record that lost a byte", false, good.substr(0, 20) + good.substr(21)},
        {"a binary record that lost a byte", true, binaryGood.substr(0, 9) + binaryGood.substr(10)},
        {"a record cut off mid-way", false, good.substr(0, 30) + "\r\n"},
        {"bytes of an unknown type", false, "71 1 2 3\r\n81O 2 4 1\r\n"},
        {"an ignored record type", false, "41 anything\r\n"},
        {"an overlong reply", false, "21O" + std::string(300, '2') + "\r\n"},
        {"an overlong reply holding data", false, "3 U" + std::string(130, '0') + "\r\n"},
        {"a station of no record", false, "0A " + std::string(44, '1') + "\r\n"},
        {"station nine", false, "09 " + triple(1, 2, 3) + triple(4, 5, 6) + "\r\n"},
        {"a blank station", false, "0 " + triple(101, 201, 301) + triple(4, 5, 6) + "\r\n"},
        {"a data record of the wrong length", false, asciiRecord(1, triple(1, 2, 3))},
        {"a broken frame start", false, "0\r\n2\x01" "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memset(&t->stations[0].state, 0, sizeof t->stations[0].state);
        // Drops bytes that an earlier case left in the buffer, so each case stands on its own. The
        // fields below are reset for the same reason.
        t->frameLength = 0;
        t->goodRecordCount = 0;
        t->binaryMode = c.binary;
        t->centimetreUnits = 1;
        t->tracker.ultTimeout = 25;
        setList(1, {2, 4, 1});
        feed(c.before);
        EXPECT_EQ(t->goodRecordCount, 0);
        // The overlong "3 U" frame would have changed the timeout, and the overlong "21O" frame
        // the output list checked next; both must be dropped whole, not cut to size and applied.
        EXPECT_EQ(t->tracker.ultTimeout, 25);
        EXPECT_EQ(t->stations[0].outputList[2], 1);
        feed(c.binary ? binaryGood : good);
        EXPECT_EQ(t->goodRecordCount, 1);
        EXPECT_FLOAT_EQ(state(1).position[0], 0.1f);
        EXPECT_FLOAT_EQ(state(1).orientation[2], 60.0f);
    }
}

// While the host's output list and the tracker's disagree (an output-list change on its way),
// no data record frames, but the replies between them must still arrive.
TEST_F(Records, RepliesBetweenRecordsOfAnotherListArrive) {
    // The digits are chosen so that "01 " also occurs inside the items, as at the end of "10.01".
    // A search that restarts in the middle of a record would take that for the header of station
    // 1.
    const std::string shortRecord = asciiRecord(1, triple(101, 201, 301) + triple(10.01, 0.01, 1));
    // The extra time stamp makes this record 47 + 14 = 61 bytes, longer than the list 2, 4, 1
    // allows.
    const std::string longRecord = asciiRecord(
        1, triple(101, 201, 301) + triple(10.01, 0.01, 1) + format("%14.1f", 1010101, 0, 0));
    struct Case {
        const char* name;
        std::initializer_list<int> hostList;
        std::string record;
    };
    const Case cases[] = {
        {"records longer than expected", {2, 4, 1}, longRecord},
        {"records shorter than expected", {2, 4, 21, 1}, shortRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t->frameLength = 0;
        t->goodRecordCount = 0;
        t->tracker.ultTimeout = 25;
        t->configLockMode = 0;
        setList(1, c.hostList);
        std::string line;
        for (int i = 0; i < 3; ++i) line += c.record;
        // The replies stand directly between records, so a search for the expected record length
        // that consumed too many bytes would swallow them.
        line += "3 U50\r\n";
        for (int i = 0; i < 3; ++i) line += c.record;
        line += "3 CLM2\r\n";
        line += c.record;
        feed(line);
        // No record matches the host's list, so none may count as good, while both replies must
        // have been applied.
        EXPECT_EQ(t->goodRecordCount, 0);
        EXPECT_EQ(t->tracker.ultTimeout, 50);
        EXPECT_EQ(t->configLockMode, 2);
    }
}

TEST_F(Records, ReplyFramesAreCappedAndLongTextFramesAreNot) {
    // "3 U50" padded with blanks to 127 bytes with its CR LF: taken; one byte more: dropped
    std::string reply = "3 U50" + std::string(ITCOM_REPLY_MAX - 7, ' ') + "\r\n";
    feed(reply);
    EXPECT_EQ(t->tracker.ultTimeout, 50);
    // Asks for 60 where the accepted frame asked for 50, so the unchanged 50 below shows that the
    // longer frame had no effect.
    std::string longer = "3 U60" + std::string(ITCOM_REPLY_MAX - 6, ' ') + "\r\n";
    feed(longer);
    EXPECT_EQ(t->tracker.ultTimeout, 50);

    std::string text(1000, 'a');
    // A self-test text is far longer than ITCOM_REPLY_MAX here and is still taken; that cap does
    // not apply to this frame type.
    feed("5 T" + text + "\r\n");
    EXPECT_EQ(t->replyFlags[REPLY_SELF_TEST], 1);
    // The stored text is the part between the three-byte header and the CR LF.
    EXPECT_EQ(std::string(trackerProcess.selfTestText), text);
    // the frame itself is capped at its buffer
    feed("5 T" + std::string(5000, 'b') + "\r\n");
    // The oversized frame leaves the earlier text in place instead of storing a shortened one, and
    // nothing of it stays in the buffer.
    EXPECT_EQ(std::string(trackerProcess.selfTestText), text);
    EXPECT_EQ(t->frameLength, 0);
}

struct ReplyCase {
    const char* name;
    std::string frame;
    // A std::function rather than a plain function pointer, because the checks capture the flag
    // helper.
    std::function<void(TrackerRecord*)> check;
};

// Feeds one reply per case and checks the reply flag and the fields it fills. A flag says that the
// reply arrived, not that its values were accepted: out-of-range or short replies still set it
// while the old values stay.
TEST_F(Records, RepliesUpdateTheirRecords) {
    auto flag = [](TrackerRecord* t, int f) { return t->replyFlags[f]; };
    // The fields have fixed columns: 3 header, 3 mode digits, 3 status code, 6 blanks, 6 firmware
    // text, 1 blank, 32 system text, 3 more digits and CR LF, 59 in all. The blanks are part of
    // the layout.
    std::string status = std::string("21S") + "00B" + "E12" + "      " + "3.140 " + " " +
                         "System text of thirty-two chars!" + "000\r\n";
    ASSERT_EQ(status.size(), 59u);
    const ReplyCase cases[] = {
        {"tip offsets", "22N 10.0 20.0 -30.0\r\n",
         [&](TrackerRecord* t) {
             // Tip offset flags are kept per station, so station 2 sets the one after
             // REPLY_TIP_OFFSET.
             EXPECT_EQ(flag(t, REPLY_TIP_OFFSET + 1), 1);
             // -30 is taken as centimetres, giving -0.3 metres, although the loop below sets
             // centimetreUnits to 0. The unit flag does not apply to this reply.
             EXPECT_FLOAT_EQ(t->stations[1].settings.tipOffset[2], -0.3f);
         }},
        {"tip offsets that do not all read", "21N 10.0 20.0\r\n",
         [&](TrackerRecord* t) {
             EXPECT_EQ(flag(t, REPLY_TIP_OFFSET), 1);
             // Two of the three numbers are present, and neither is stored: the offsets change
             // together or not at all.
             EXPECT_FLOAT_EQ(t->stations[0].settings.tipOffset[0], 0.0f);
         }},
        {"output list", "22O 2 411 1\r\n",
         [&](TrackerRecord* t) {
             EXPECT_EQ(flag(t, REPLY_OUTPUT_LIST), 1);
             const int32_t* l = t->stations[1].outputList;
             // The codes are columns of two characters, so "411" is " 4" followed by "11" without
             // a separator. Splitting at blanks would read it as 411.
             EXPECT_EQ(l[0], 2);
             EXPECT_EQ(l[1], 4);
             EXPECT_EQ(l[2], 11);
             EXPECT_EQ(l[3], 1);
             EXPECT_EQ(l[4], -1);
         }},
        {"output list ending at an unknown code", "21O 2 477 1\r\n",
         [&](TrackerRecord* t) {
             const int32_t* l = t->stations[0].outputList;
             // The unknown code 77 ends the list; the 1 behind it is not stored.
             EXPECT_EQ(l[1], 4);
             EXPECT_EQ(l[2], -1);
         }},
        {"status record", status,
         [&](TrackerRecord* t) {
             EXPECT_EQ(flag(t, REPLY_STATUS_RECORD), 1);
             EXPECT_EQ(t->binaryMode, 1);
             EXPECT_EQ(t->centimetreUnits, 1);
             EXPECT_EQ(t->continuousMode, 1);
             EXPECT_EQ(std::string(t->statusCode, 3), "E12");
             EXPECT_STREQ(t->firmwareText, "3.140 ");
             EXPECT_FLOAT_EQ(t->hardware.firmwareVersion, 3.14f);
             EXPECT_STREQ(t->systemText, "System text of thirty-two chars!");
         }},
        {"status record too short to read", status.substr(0, 54) + "\r\n",
         [&](TrackerRecord* t) {
             EXPECT_EQ(flag(t, REPLY_STATUS_RECORD), 1);
             // The shortened record is 56 bytes instead of 59, and none of its fields is read, not
             // even those that arrived complete.
             EXPECT_EQ(t->binaryMode, 0);
             EXPECT_STREQ(t->firmwareText, "");
         }},
        {"station states", "22l1010\r\n",
         [&](TrackerRecord* t) {
             EXPECT_EQ(flag(t, REPLY_STATION_STATES), 1);
             // The station digit names the station of the first state. The digits 1, 0, 1, 0
             // belong to stations 2 to 5, so station 1 keeps its 0.
             EXPECT_EQ(t->stations[0].settings.state, 0);
             EXPECT_EQ(t->stations[1].settings.state, 1);
             EXPECT_EQ(t->stations[3].settings.state, 1);
             // Counts the stations whose state is 1 after the reply, here stations 2 and 4.
             EXPECT_EQ(t->activeStations, 2);
         }},
        {"system status", "3 S41F\r\n",
         [&](TrackerRecord* t) {
             EXPECT_EQ(flag(t, REPLY_SYSTEM_STATUS), 1);
             // The first digit is kept separately and the two after it are one hexadecimal byte.
             // 1F has its low five bits set; the 02 of the next case has just bit 1, so
             // statusFlags[1] alone is set of the two checked.
             EXPECT_EQ(t->systemDigit, 4);
             EXPECT_EQ(t->statusFlags[0], 1);
             EXPECT_EQ(t->statusFlags[1], 1);
             EXPECT_EQ(t->statusFlags[2], 1);
             EXPECT_EQ(t->microsecondStamps, 1);
         }},
        {"system status, millisecond stamps", "3 S202\r\n",
         [&](TrackerRecord* t) {
             EXPECT_EQ(t->statusFlags[0], 0);
             EXPECT_EQ(t->statusFlags[1], 1);
             EXPECT_EQ(t->microsecondStamps, 0);
         }},
        {"system information", "3 InfoSystem 3,1,0,4.300,QV-700 bench,1,2,3,4,5,6,7,8,9,10,11,12,8,4,300,2,6,77\r\n",
         [&](TrackerRecord* t) {
             EXPECT_EQ(flag(t, REPLY_SYSTEM_INFO), 1);
             const HardwareInfo& h = t->hardware;
             EXPECT_EQ(h.model, 3);
             EXPECT_EQ(h.ultrasonicSystem, 1);
             EXPECT_STREQ(h.modelText, "QV-700 bench");
             // Twelve numbers follow the model text; 1 and 12 here are the first and the last of
             // them, so a shift by one field would be noticed.
             EXPECT_EQ(h.tipOffsets, 1);
             EXPECT_EQ(h.capability204, 12);
             EXPECT_EQ(h.maxStations, 8);
             EXPECT_EQ(h.pseLimit, 300);
             EXPECT_EQ(h.buttons, 6);
             EXPECT_EQ(h.systemInfo, 77);
             EXPECT_FLOAT_EQ(h.firmwareVersion, 4.3f);
         }},
        {"system information without the 18th", "3 InfoSystem 3,1,0,4.300,QV,1,2,3,4,5,6,7,8,9,10,11,12,8,4,300,2,6\r\n",
         [&](TrackerRecord* t) { EXPECT_EQ(t->hardware.systemInfo, 1); }},
        {"system information too short", "3 InfoSystem 3,1,0,4.300,QV,1,2,3,4,5,6,7,8,9,10,11,12,8,4,300,2\r\n",
         [&](TrackerRecord* t) {
             EXPECT_EQ(flag(t, REPLY_SYSTEM_INFO), 1);
             // One number fewer than the shortest accepted form refuses the whole reply, and the
             // model and limits from SetUp stay in force.
             EXPECT_EQ(t->hardware.model, QVD_MODEL_QV400);
             EXPECT_EQ(t->hardware.maxStations, 8);
         }},
        {"station information", "3 InfoStation2,SN-0042,4.25,77,IMU-B,2,1,1,0,831,2,3,1,5\r\n",
         [&](TrackerRecord* t) {
             EXPECT_EQ(flag(t, REPLY_STATION_INFO), 1);
             const StationHardwareInfo& h = t->stations[1].hardware;
             EXPECT_EQ(h.valid, 1);
             EXPECT_STREQ(h.idText1, "SN-0042");
             EXPECT_FLOAT_EQ(h.firmwareVersion, 4.25f);
             EXPECT_EQ(h.idNumber, 77);
             EXPECT_STREQ(h.idText2, "IMU-B");
             EXPECT_EQ(h.port, 2);
             EXPECT_EQ(h.analogChannels, 2);   // bits 8 and 9 of 831
             EXPECT_EQ(h.buttons, 6);          // bits 0-5
             EXPECT_EQ(h.auxInputs, 2);
             EXPECT_EQ(h.auxOutputBytes, 3);
             EXPECT_EQ(h.compass, 1);
             EXPECT_EQ(h.mode, 5);
         }},
        {"station information without the mode", "3 InfoStation1,A,1.0,1,B,1,0,0,0,0,0,0,0\r\n",
         [&](TrackerRecord* t) { EXPECT_EQ(t->stations[0].hardware.mode, 6); }},
        {"station information with an overlong text", "3 InfoStation1," + std::string(40, 'x') + ",1.0,1,B,1,0,0,0,0,0,0,0\r\n",
         [&](TrackerRecord* t) {
             // The 40 characters are cut to 19, and the text that is stored is still terminated.
             EXPECT_EQ(std::string(t->stations[0].hardware.idText1), std::string(19, 'x'));
         }},
        {"auxiliary information", "32AC3,4\r\n",
         [&](TrackerRecord* t) {
             EXPECT_EQ(flag(t, REPLY_AUX_INFO), 1);
             EXPECT_EQ(t->stations[1].hardware.auxInputs, 3);
             EXPECT_EQ(t->stations[1].hardware.auxOutputBytes, 4);
         }},
        {"configuration lock", "3 CLM2\r\n", [&](TrackerRecord* t) { EXPECT_EQ(t->configLockMode, 2); }},
        {"configuration lock out of range", "3 CLM3\r\n",
         [&](TrackerRecord* t) {
             EXPECT_EQ(flag(t, REPLY_CONFIG_LOCK), 1);
             EXPECT_EQ(t->configLockMode, 0);
         }},
        {"sync phase", "3 GP50\r\n", [&](TrackerRecord* t) { EXPECT_EQ(t->tracker.syncPhase, 50); }},
        {"sync phase out of range", "3 GP101\r\n",
         [&](TrackerRecord* t) {
             EXPECT_EQ(flag(t, REPLY_SYNC_PHASE), 1);
             EXPECT_EQ(t->tracker.syncPhase, 0);
         }},
        {"sync state", "3 G1 60.5 0\r\n",
         [&](TrackerRecord* t) {
             EXPECT_EQ(flag(t, REPLY_SYNC_STATE), 1);
             EXPECT_EQ(t->tracker.syncState, 1);
             EXPECT_FLOAT_EQ(t->tracker.syncRate, 60.5f);
         }},
        {"sync state with one value", "3 G1\r\n",
         [&](TrackerRecord* t) { EXPECT_EQ(t->tracker.syncRate, 0.0f); }},
        {"IMU number", "32I2\r\n",
         [&](TrackerRecord* t) {
             // IMU number flags are per station as well: station 2 sets the second one.
             EXPECT_EQ(flag(t, REPLY_IMU_NUMBER + 1), 1);
             EXPECT_EQ(t->stations[1].settings.imuNumber, 2);
         }},
        {"IMU number above the highest", "31I9\r\n",
         [&](TrackerRecord* t) { EXPECT_EQ(t->stations[0].settings.imuNumber, -1); }},
        {"sensitivity", "31Q5\r\n", [&](TrackerRecord* t) { EXPECT_EQ(t->stations[0].settings.sensitivity, 5); }},
        {"ultrasonic timeout", "3 U200\r\n", [&](TrackerRecord* t) { EXPECT_EQ(t->tracker.ultTimeout, 200); }},
        {"ultrasonic timeout out of range", "3 U10\r\n",
         [&](TrackerRecord* t) {
             EXPECT_EQ(flag(t, REPLY_ULT_TIMEOUT), 1);
             EXPECT_EQ(t->tracker.ultTimeout, 25);
         }},
        {"wireless information", "3 WGI1,2,3,4,5,6\r\n",
         [&](TrackerRecord* t) {
             // The reply names no station. It is filed under wirelessQueryStation, which the loop
             // sets to 2, hence index 1.
             const PortWirelessInfo& w = t->wireless[1];
             EXPECT_EQ(t->wirelessReplyFlags[1], 1);
             EXPECT_EQ(w.valid, 1);
             EXPECT_EQ(w.linkPresent, 1);
             EXPECT_EQ(w.channel, 1);
             // The first number is the channel, the next four fill the link slots and the sixth
             // goes to word32, so slot 3 holds 5.
             EXPECT_EQ(w.linkSlots[3], 5);
             EXPECT_EQ(w.word32, 6);
         }},
        {"wireless information without a link", "3 WGI7\r\n",
         [&](TrackerRecord* t) {
             const PortWirelessInfo& w = t->wireless[1];
             EXPECT_EQ(w.valid, 1);
             // With a single number there is no link: the entry becomes valid, but the channel is
             // marked -1.
             EXPECT_EQ(w.channel, -1);
             EXPECT_EQ(w.linkPresent, 0);
         }},
        {"prediction", "31p150\r\n", [&](TrackerRecord* t) { EXPECT_EQ(t->stations[0].settings.prediction, 150); }},
        {"prediction out of range", "31p300\r\n",
         [&](TrackerRecord* t) {
             EXPECT_EQ(flag(t, REPLY_PREDICTION), 1);
             EXPECT_EQ(t->stations[0].settings.prediction, 0);
         }},
        {"sensor status", "31s0F6\r\n",
         [&](TrackerRecord* t) {
             EXPECT_EQ(flag(t, REPLY_SENSOR_STATUS), 1);
             // The digits after "s" are 0, F and 6. F is 15 and is held to 3; 6 has bits 1 and 2
             // set, which count 2 and 1 and add up to 3.
             EXPECT_EQ(t->stations[0].settings.enhancement, 3);   // h2 capped at 3
             EXPECT_EQ(t->stations[0].settings.compass, 3);       // 6: bit 1 and bit 2
         }},
        {"self test", "5 Tall good\r\n",
         [&](TrackerRecord*) { EXPECT_STREQ(trackerProcess.selfTestText, "all good"); }},
        {"unknown reply", "3 Z1\r\n",
         [&](TrackerRecord* t) {
             for (int f = 0; f < REPLY_FLAG_COUNT; ++f) EXPECT_EQ(t->replyFlags[f], 0) << f;
         }},
        {"reply for station nine", "39I2\r\n",
         [&](TrackerRecord* t) {
             for (int f = 0; f < REPLY_FLAG_COUNT; ++f) EXPECT_EQ(t->replyFlags[f], 0) << f;
         }},
        {"station states for station nine", "29l1111\r\n",
         [&](TrackerRecord* t) { EXPECT_EQ(flag(t, REPLY_STATION_STATES), 0); }},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Called again by hand because all cases share one test body. The assignments below then
        // overwrite some of its values with zeros, so that a check for 0 or for 1 shows what the
        // reply itself did.
        SetUp();
        t->frameLength = 0;
        memset(t->replyFlags, 0, sizeof t->replyFlags);
        memset(t->wireless, 0, sizeof t->wireless);
        // Also clears the output lists from SetUp. The cases feed replies and no data records, so
        // no list is needed.
        memset(t->stations, 0, sizeof t->stations);
        t->binaryMode = 0;
        t->centimetreUnits = 0;
        t->continuousMode = 0;
        t->firmwareText[0] = '\0';
        t->configLockMode = 0;
        t->tracker.syncPhase = 0;
        t->tracker.syncRate = 0;
        t->wirelessQueryStation = 2;
        t->stations[1].settings.state = 1;   // stations past the reply stay as they were
        t->stations[3].settings.state = 0;
        feed(c.frame);
        c.check(t);
    }
}

// The same digits mean different things by firmware. At 3.016 and 4.3, bit 1 of the last digit
// counts 2 and bit 2 counts 1, so 6 gives compass 3. At 3.01 bit 2 is ignored and 6 gives 2. At
// 2.9 the enhancement digit also loses its lowest bit: 3 gives 2, and 1 gives 0.
TEST_F(Records, SensorStatusCompassByFirmware) {
    struct Case {
        float firmware;
        const char* frame;
        int enhancement, compass;
    };
    const Case cases[] = {
        {4.3f, "31s022\r\n", 2, 2},  {4.3f, "31s004\r\n", 0, 1},  {3.016f, "31s016\r\n", 1, 3},
        {3.01f, "31s026\r\n", 2, 2}, {3.01f, "31s014\r\n", 1, 0}, {2.9f, "31s032\r\n", 2, 2},
        {2.9f, "31s010\r\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firmware << " " << c.frame);
        t->hardware.firmwareVersion = c.firmware;
        feed(c.frame);
        EXPECT_EQ(t->stations[0].settings.enhancement, c.enhancement);
        EXPECT_EQ(t->stations[0].settings.compass, c.compass);
    }
}

// An ultrasonic history record: header, entries, the checksum word, two spare bytes, CR LF.
std::string ursRecord(int station, const std::vector<std::vector<std::vector<int>>>& entries) {
    // An entry takes 9 bytes before its receivers: a word, the receiver count and another word.
    // Each receiver adds 1 + 1 + 4 + 1 + 4 = 11. No length field is sent, so the end of the record
    // can be computed only by walking the counts.
    std::string r = "5";
    r += static_cast<char>('0' + station);
    r += 'r';
    r += static_cast<char>(entries.size());
    auto i32 = [&](int32_t v) {
        for (int i = 0; i < 4; ++i) r += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff);
    };
    int n = 0;
    for (const auto& e : entries) {
        // The words differ between entries, 1000 and 2000 for the first and 1001 and 2001 for the
        // second, so entries stored in the wrong place are noticed.
        i32(1000 + n);
        r += static_cast<char>(e.size());
        i32(2000 + n);
        for (const auto& s : e) {   // receiver, byte, int32, byte, int32
            r += static_cast<char>(s[0]);
            r += static_cast<char>(s[1]);
            i32(s[2]);
            r += static_cast<char>(s[3]);
            i32(s[4]);
        }
        ++n;
    }
    return r;
}

// The checksum word (the low byte of the byte sum), two spare bytes and CR LF.
std::string sealed(std::string data) {
    // Sums the bytes as unsigned values; plain char may be signed, and the intent is clearer
    // without relying on wraparound. A sum of 0x1234 is sent as 34 00.
    unsigned sum = 0;
    for (unsigned char c : data) sum += c;
    data += static_cast<char>(sum & 0xff);
    data += '\0';
    return data + "xx\r\n";
}

// The offset is in bytes from the start of the station's history. memcpy reads the word without
// needing the buffer to be aligned for int32_t.
int32_t historyWord(const TrackerRecord* t, int station, size_t offset) {
    int32_t v;
    memcpy(&v, t->stations[station - 1].ursHistory + offset, 4);
    return v;
}

TEST_F(Records, UltrasonicHistoryIsTakenOnlyWhenWhole) {
    std::string good = sealed(ursRecord(2, {{{3, 7, 123456, 8, -5}, {0, 1, 2, 3, 4}}, {{40, 9, 9, 9, 9}}}));
    // An accidental CR LF inside the data would turn this into the harder case that the next test
    // covers.
    ASSERT_EQ(good.find("\r\n"), good.size() - 2) << "the fixture must frame whole";
    feed(good);
    ASSERT_EQ(t->stations[1].ursHistoryValid, 1);
    // In the stored form an entry has a 16-byte head and then 72 bytes per receiver, and the
    // second entry starts at 2732. Receiver 3 is therefore at 16 + 2 * 72 = 160, and receiver 37
    // of the second entry at 2732 + 16 + 36 * 72 = 5340.
    const size_t slot3 = 16 + 2 * 72, slot1 = 16, entry2 = 2732, slot37 = entry2 + 16 + 36 * 72;
    EXPECT_EQ(historyWord(t, 2, 0), 1000);
    EXPECT_EQ(historyWord(t, 2, 4), 2000);
    // The stored order differs from the line: the byte after the first long value goes to word 2
    // and the byte before it to word 3.
    EXPECT_EQ(historyWord(t, 2, slot3 + 4), 8);        // word 2
    EXPECT_EQ(historyWord(t, 2, slot3 + 8), 7);        // word 3
    EXPECT_EQ(historyWord(t, 2, slot3 + 12), 123456);  // word 4
    EXPECT_EQ(historyWord(t, 2, slot3 + 16), -5);      // word 5
    // Receiver numbers are held to 1 to 37, so 0 and 40 land in the first and the last slot and
    // cannot write outside the entry.
    EXPECT_EQ(historyWord(t, 2, slot1 + 8), 1);        // receiver 0 counts as 1
    EXPECT_EQ(historyWord(t, 2, entry2), 1001);
    EXPECT_EQ(historyWord(t, 2, slot37 + 8), 9);       // receiver 40 counts as 37

    std::string badSum = good;
    // Byte 10 lies in the entry's second word, so the counts and the length stay right and the
    // checksum alone is wrong.
    badSum[10] ^= 1;
    std::string overrun = ursRecord(2, {{{3, 7, 1, 8, 1}}});
    overrun[8] = 5;   // five receivers announced, one present
    // Sealed after the count was changed, so the checksum fits the altered bytes and cannot be the
    // reason for refusing the record.
    overrun = sealed(overrun);
    std::string shortRecord = "52r\r\n";
    const std::string next = asciiRecord(1, triple(1, 2, 3) + triple(4, 5, 6));
    for (const std::string& bad : {badSum, overrun, shortRecord}) {
        SCOPED_TRACE(bad.size());
        t->stations[1].ursHistoryValid = 0;
        state(1).newData = 0;
        // A history that announces more than it holds swallows what follows up to its computed
        // end or the frame bound; framing then starts again after its first line end.
        feed(bad + next + std::string(ITCOM_FRAME_MAX, 'x'));
        EXPECT_EQ(t->stations[1].ursHistoryValid, 0);
        // The value from the good history is still there: a refused record clears or overwrites
        // nothing that was stored before.
        EXPECT_EQ(historyWord(t, 2, slot3 + 12), 123456);
        EXPECT_EQ(state(1).newData, 1);
        EXPECT_FLOAT_EQ(state(1).orientation[2], 6.0f);
    }
}

TEST_F(Records, UltrasonicHistoryWithLineEndsInItsFieldsArrivesWhole) {
    // 2573 is 0D 0A 00 00 on the line; 10 receivers (0x0A) after a CR in the entry's first word.
    std::vector<std::vector<int>> receivers(10, {3, 13, 2573, 10, 2573});
    std::string history = sealed(ursRecord(3, {{{5, 1, 2573, 2, 0x0a0d}}, receivers}));
    ASSERT_LT(history.find("\r\n"), history.size() - 2) << "the fixture must hold an inner CR LF";
    const std::string next = asciiRecord(1, triple(1, 2, 3) + triple(4, 5, 6));
    // Feeds the history whole, in pieces of 9 and byte by byte. Nine bytes end just after the
    // first entry's receiver count, so framing must go on from a state where it knows the count
    // but has none of the receivers.
    for (size_t split : {history.size(), size_t{9}, size_t{1}}) {
        SCOPED_TRACE(split);
        t->stations[2].ursHistoryValid = 0;
        state(1).newData = 0;
        for (size_t at = 0; at < history.size(); at += split) feed(history.substr(at, split));
        feed(next);
        EXPECT_EQ(t->stations[2].ursHistoryValid, 1);
        // All ten receivers of the second entry are number 3 with equal values, so they share one
        // slot and it does not matter which is stored last.
        const size_t slot5 = 16 + 4 * 72, slot3 = 2732 + 16 + 2 * 72;
        EXPECT_EQ(historyWord(t, 3, slot5 + 12), 2573);
        EXPECT_EQ(historyWord(t, 3, slot5 + 16), 0x0a0d);
        EXPECT_EQ(historyWord(t, 3, slot3 + 12), 2573);
        EXPECT_EQ(state(1).newData, 1);
    }

    // A history whose computed end is not CR LF is dropped; what followed its first inner line
    // end is framed again.
    std::string broken = history;
    // Replaces the final LF. The counts and the checksum are intact, so the missing line end is
    // the one thing wrong.
    broken[broken.size() - 1] = 'x';
    t->stations[2].ursHistoryValid = 0;
    state(1).newData = 0;
    feed(broken + next);
    EXPECT_EQ(t->stations[2].ursHistoryValid, 0);
    EXPECT_EQ(state(1).newData, 1);

    // An entry count that runs past the frame bound is dropped as soon as it is known.
    std::string huge = ursRecord(3, {});
    // Announces two entries in a header built for none; the entries are added by hand below.
    huge[3] = 2;
    // The largest entry a count byte allows: 9 + 11 * 255 = 2814 bytes. After the 4-byte header,
    // two of them would end at byte 5632.
    const std::string fullEntry = std::string(4, '\0') + static_cast<char>(255) +
                                  std::string(4 + 11 * 255, '\0');
    huge += fullEntry + fullEntry.substr(0, 5);   // the second entry's count ends past the bound
    t->frameLength = 0;
    feed(huge);
    // An empty buffer right after the second count shows that the frame was given up at once,
    // without waiting for bytes that could never fit.
    EXPECT_EQ(t->frameLength, 0);
    state(1).newData = 0;
    feed(next);
    EXPECT_EQ(state(1).newData, 1);
}

TEST_F(Records, DataRecordCutShortByItsLineEndIsCountedNotDecoded) {
    const std::string good = asciiRecord(2, triple(1, 2, 3) + triple(4, 5, 6));
    ASSERT_EQ(good.size(), 47u);
    // One character short of the expected 47. Waiting for the full length would take the first
    // byte of the next record, so the line end has to close this one early.
    std::string cut = good.substr(0, 44) + "\r\n";   // 46 bytes
    feed(cut + good);
    // The short record still raises recordCount and recordsSincePoll; goodRecordCount shows that
    // it was not decoded.
    EXPECT_EQ(t->recordCount, 2);
    EXPECT_EQ(t->goodRecordCount, 1);
    EXPECT_EQ(t->recordsSincePoll, 2);
    EXPECT_FLOAT_EQ(state(2).orientation[2], 6.0f);
}

TEST_F(Records, RecordLogKeepsTheNewestFramesWhenAsked) {
    feed("3 U50\r\n");
    // Nothing is logged while keepLog is 0, even though the frame itself is processed.
    EXPECT_EQ(itComLogCount(t), 0);

    t->keepLog = 1;
    feed("3 U50\r\n");
    feed(asciiRecord(1, triple(1, 2, 3) + triple(4, 5, 6)));
    feed("junk\r\n");
    // The reply and the data record are logged, the unframed junk is not.
    ASSERT_EQ(itComLogCount(t), 2);
    EXPECT_STREQ(t->recordLog[0], "3 U50\r\n");
    EXPECT_EQ(std::string(t->recordLog[1]).substr(0, 3), "01 ");

    for (int i = 0; i < 60; ++i) feed("3 U" + std::to_string(i) + "\r\n");
    // The count stops one below the array size after 60 more frames, the oldest giving way to the
    // newest.
    EXPECT_EQ(itComLogCount(t), TRACKER_RECORD_LOG_SIZE - 1);
    // logWrite is the slot for the next frame. Adding 49 modulo 50 steps back by one without going
    // negative when logWrite is 0, and so finds the newest entry.
    EXPECT_STREQ(t->recordLog[(t->logWrite + 49) % 50], "3 U59\r\n");

    feed("5 T" + std::string(300, 'x') + "\r\n");
    // The 305-byte frame is cut to 99 characters and stays terminated, though the frame handler
    // received it whole.
    EXPECT_EQ(strlen(t->recordLog[(t->logWrite + 49) % 50]), 99u);
    itComLogAdd(t, "ab\0cd", 5);   // a text ends at its first zero byte
    EXPECT_STREQ(t->recordLog[(t->logWrite + 49) % 50], "ab");

    itComLogClear(t);
    EXPECT_EQ(itComLogCount(t), 0);
}

}  // namespace
