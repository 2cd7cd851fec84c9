/*
 * Converts calibration images of many revisions to and from ImuCal, guided by one table that says
 * for each revision where its fields lie and how they are stored. Reading goes from calFileToCal,
 * which sets defaults, to decodeRecord, which checks magic number, revision and checksum,
 * deciphers a copy and decodes its fields. Writing goes from calCalToFile to encodeRecord, which
 * stores the fields, enciphers them and adds the checksum last. Revisions 10 and 11 carry a second
 * record of revision 13 behind the first. Failures go through calFail into one error state shared
 * by all callers.
 */
#include "base/calimage.h"

#include "base/cipher.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utils.h"

#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <limits>

// Field positions inside ImuCal, for the layout tables.
#define CAL_AT(member) static_cast<uint16_t>(offsetof(ImuCal, member))

namespace {

// Infinity and NaN behave as IEEE 754 says: a decoded divisor of 0 gives an infinite value.
static_assert(std::numeric_limits<double>::is_iec559);

constexpr size_t kBlock0 = offsetof(ImuCal, accel);
// sensorOf finds a sensor by dividing an offset by the block size, which works only while the
// three blocks lie one behind the other in this order.
static_assert(offsetof(ImuCal, gyro) == kBlock0 + sizeof(SensorCalBlock) &&
              offsetof(ImuCal, mag) == kBlock0 + 2 * sizeof(SensorCalBlock));
// The size of revision 26. It sets the length of decodeRecord's local copy, and layoutsFit refuses
// a longer layout.
constexpr int kLargestRecord = 881;

// ---- Last error -------------------------------------------------------------------------------

struct ErrorState {
    int code;
    char text[1024];
};
ErrorState gError;

#if defined(__GNUC__)
// Lets the compiler check the arguments against the format string.
__attribute__((format(printf, 2, 3)))
#endif
int calFail(int code, const char* format, ...) {
    // Records the error, logs it and gives 0, so that a caller can write return calFail(...). Each
    // call replaces the previous code and text.
    va_list args;
    va_start(args, format);
    textFormatV(gError.text, sizeof gError.text, format, args);
    va_end(args);
    size_t n = strlen(gError.text);
    // Ends the message with a newline if it has none; a text of one character or none is left as
    // it is.
    if (n > 1 && gError.text[n - 1] != '\n') textAppend(gError.text, "\n");
    gError.code = code;
    _LOG_TO_FILE(gError.text);
    return 0;
}

// ---- Little-endian fields ---------------------------------------------------------------------

uint16_t getU16(const uint8_t* p) { uint16_t v; byteOrderUINT16(p, &v); return v; }
int16_t getI16(const uint8_t* p) { int16_t v; byteOrderINT16(p, &v); return v; }
uint32_t getU32(const uint8_t* p) { uint32_t v; byteOrderUINT32(p, &v); return v; }
int32_t getI32(const uint8_t* p) { int32_t v; byteOrderINT32(p, &v); return v; }
float getF32(const uint8_t* p) { float v; byteOrderFLOAT32(p, &v); return v; }

// Uses memcpy because a field may lie at an odd address: the second record of revision 10 begins
// at byte 193.
void putU16(uint8_t* p, uint16_t v) { uint16_t le = leInt16ToLe(v); memcpy(p, &le, 2); }
void putU32(uint8_t* p, uint32_t v) { uint32_t le = leInt32ToLe(v); memcpy(p, &le, 4); }
// Narrows to single precision, so a value read back agrees to about seven digits only.
void putF32(uint8_t* p, double v) {
    uint32_t le = leFloat32ToLe(static_cast<float>(v));
    memcpy(p, &le, 4);
}

// A value for a 16-bit field: truncated (or rounded half away from zero) and held to the field's
// range; NaN stores 0. Out-of-range conversions would be undefined, so they never happen.
int32_t toField16(double v, bool isUnsigned, bool round) {
    // NaN is the only value that differs from itself. It has to be caught first, as it would pass
    // both limit tests below.
    if (v != v) return 0;
    // The parameter hides the library function of the same name, hence the leading colons. -1.5
    // becomes -2 here, while without rounding the final conversion gives -1.
    if (round) v = ::round(v);
    const double lo = isUnsigned ? 0.0 : -32768.0, hi = isUnsigned ? 65535.0 : 32767.0;
    // Both limits are tested before the conversion, which also takes in infinities: 40000 in a
    // signed field gives 32767, and -3 in an unsigned one gives 0.
    if (v <= lo) return static_cast<int32_t>(lo);
    if (v >= hi) return static_cast<int32_t>(hi);
    return static_cast<int32_t>(v);
}

// ---- Dates ------------------------------------------------------------------------------------

constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Holds each part to its range by itself, without looking at the month's length, so 31 February
// passes. A year up to 1995 becomes 1996 and one after 2100 becomes 2100.
void clampDate(int& month, int& day, int& year) {
    month = month < 1 ? 1 : month > 12 ? 12 : month;
    day = day < 1 ? 1 : day > 31 ? 31 : day;
    year = year <= 1995 ? 1996 : year > 2100 ? 2100 : year;
}

// The parts are passed by value, so clamping changes only local copies. An output pointer may be
// null when that part is not wanted.
void storeDate(int month, int day, int year, uint16_t* m, uint16_t* d, uint16_t* y) {
    clampDate(month, day, year);
    if (m) *m = static_cast<uint16_t>(month);
    if (d) *d = static_cast<uint16_t>(day);
    if (y) *y = static_cast<uint16_t>(year);
}

// Days since 31 December 1999. Every year divisible by 4 counts as a leap year, as the devices
// count. A month outside 1-12 is taken as the nearest one.
uint16_t dayCount(int month, int day, int year) {
    int m = month < 1 ? 1 : month > 12 ? 12 : month;
    int y = year - 2000;
    // y / 4 already counts the leap day of a leap year that has just begun, so January and
    // February of such a year leave out the final 1. 1 January 2000 gives 1, and 1 March 2000
    // gives 59 + 1 + 1 = 61.
    int days = 365 * y + y / 4 + kDaysBefore[m - 1] + day + (year % 4 == 0 && m <= 2 ? 0 : 1);
    return static_cast<uint16_t>(days);
}

// Reverses dayCount by taking off whole years, then whole months: 61 less 31 for January and 29
// for February leaves 1 March 2000. A count of 0 ends as day 0 of January, which storeDate raises
// to 1 January 2000.
void readDayCount(uint16_t count, ImuCal& cal) {
    int days = count, year = 2000, month = 1;
    auto yearLength = [](int y) { return y % 4 == 0 ? 366 : 365; };
    while (days > yearLength(year)) days -= yearLength(year++);
    // Stops at December without testing its length, since at most 31 days can be left by then.
    for (; month < 12; ++month) {
        int length = kDaysBefore[month] - kDaysBefore[month - 1] +
                     (month == 2 && year % 4 == 0 ? 1 : 0);
        if (days <= length) break;
        days -= length;
    }
    storeDate(month, days, year, &cal.month, &cal.day, &cal.year);
}

// ---- Layouts ----------------------------------------------------------------------------------

enum class Enc : uint8_t {
    Float,    // float: stored = value × scale, decoded = stored / scale
    Noise,    // float: stored = |n × sf × 5 / 65535| with the same sensor axis's scale factor
    Int16,    // 16-bit: stored = (value − identity) × scale, decoded = stored / scale + identity
    Recip16,  // 16-bit: stored = scale / value, decoded = scale / stored
    Fixed,    // not stored; decoding sets the value scale
};
constexpr uint8_t kUnsigned = 1;  // 16-bit field read as unsigned
constexpr uint8_t kRound = 2;     // rounded half away from zero instead of truncated
constexpr uint8_t kIdentity = 4;  // a misalignment matrix stored minus the identity

// One run of equal fields: count values side by side in the record go to count doubles side by
// side in ImuCal.
struct Field {
    uint16_t at;      // byte offset in the record
    uint16_t target;  // offset of the first double in ImuCal
    uint8_t count;    // consecutive doubles
    Enc enc;
    uint8_t flags;
    double scale;
};

constexpr Field flt(uint16_t at, uint16_t target, uint8_t n, double scale = 1.0) {
    return {at, target, n, Enc::Float, 0, scale};
}
constexpr Field noise(uint16_t at, uint16_t target) { return {at, target, 3, Enc::Noise, 0, 1.0}; }
constexpr Field i16(uint16_t at, uint16_t target, uint8_t n, double scale, uint8_t flags = 0) {
    return {at, target, n, Enc::Int16, flags, scale};
}
constexpr Field recip(uint16_t at, uint16_t target, uint8_t n, double scale, uint8_t flags = 0) {
    return {at, target, n, Enc::Recip16, flags, scale};
}
// The scale member holds the value itself, and the record position is unused.
constexpr Field fixed(uint16_t target, uint8_t n, double value) {
    return {0, target, n, Enc::Fixed, 0, value};
}

// Bytes per value. Fixed takes 0, so it neither moves the read position nor adds to the length
// layoutsFit checks.
constexpr int fieldWidth(const Field& f) {
    return f.enc == Enc::Fixed ? 0 : (f.enc == Enc::Float || f.enc == Enc::Noise) ? 4 : 2;
}

// Matrix, bias and scale factor of the three sensors, 60 bytes each, in the float revisions.
constexpr std::array<Field, 9> floatSensors(uint16_t at, double accelScale) {
    // Each sensor takes 9 + 3 + 3 floats, 60 bytes, so the run is 180 bytes long. Starting at 12
    // it ends at 192, just where revisions 10 and 11 have their checksum.
    return {{flt(at, CAL_AT(accel.misalign), 9), flt(at + 36, CAL_AT(accel.bias), 3, accelScale),
             flt(at + 48, CAL_AT(accel.sf), 3, accelScale),
             flt(at + 60, CAL_AT(gyro.misalign), 9), flt(at + 96, CAL_AT(gyro.bias), 3),
             flt(at + 108, CAL_AT(gyro.sf), 3),
             flt(at + 120, CAL_AT(mag.misalign), 9), flt(at + 156, CAL_AT(mag.bias), 3),
             flt(at + 168, CAL_AT(mag.sf), 3)}};
}

// The 1/16 applies to the accelerometer's bias and scale factor only: they are stored divided by
// 16 and multiplied by 16 on reading. Revisions 26 and 28 store them unscaled.
constexpr auto kSensors10 = floatSensors(12, 1.0 / 16);
constexpr auto kSensors12 = floatSensors(16, 1.0 / 16);
constexpr auto kSensors24 = floatSensors(32, 1.0 / 16);
constexpr auto kSensors26 = floatSensors(44, 1.0);

// Noise fields need the scale factors, so this table must be decoded after kSensors12.
constexpr Field kNoise12[] = {noise(196, CAL_AT(accel.nmax)), noise(208, CAL_AT(gyro.nmax)),
                              noise(220, CAL_AT(mag.nmax))};

// The fields of the second record of revisions 10 and 11. It holds no scale factors of its own:
// its noise values are worked out with those the structure already has from the first record.
constexpr Field kNoise13[] = {
    noise(12, CAL_AT(accel.nmax)), noise(24, CAL_AT(gyro.nmax)), noise(36, CAL_AT(mag.nmax)),
    noise(48, CAL_AT(accel.nsig)), noise(60, CAL_AT(gyro.nsig)), noise(72, CAL_AT(mag.nsig)),
    flt(84, CAL_AT(noiseB), 1),    flt(88, CAL_AT(noiseA), 1)};

// The same values as kNoise13, but grouped by sensor, and decoded after kSensors24 for the sake of
// its scale factors.
constexpr Field kNoise24[] = {
    noise(212, CAL_AT(accel.nmax)), noise(224, CAL_AT(accel.nsig)),
    noise(236, CAL_AT(gyro.nmax)),  noise(248, CAL_AT(gyro.nsig)),
    noise(260, CAL_AT(mag.nmax)),   noise(272, CAL_AT(mag.nsig)),
    flt(284, CAL_AT(noiseB), 1),    flt(288, CAL_AT(noiseA), 1)};

// Shared by revisions 26 and 28, whose layouts part at byte 248. These noise values are plain
// floats and do not depend on the scale factors.
constexpr Field kFullHead[] = {flt(224, CAL_AT(accel.nmax), 3), flt(236, CAL_AT(accel.nsig), 3)};

constexpr Field kRest26[] = {
    flt(248, CAL_AT(accel.ltco), 3), flt(260, CAL_AT(accel.qtco), 3),
    flt(272, CAL_AT(accel.rwlk), 3), flt(284, CAL_AT(accel.brwk), 3),
    flt(296, CAL_AT(accel.brmp), 3), flt(308, CAL_AT(accel.biun), 3),
    flt(320, CAL_AT(accel.bint), 3), flt(332, CAL_AT(gyro.nmax), 3),
    flt(344, CAL_AT(gyro.nsig), 3),  flt(356, CAL_AT(gyro.ltco), 3),
    flt(368, CAL_AT(gyro.qtco), 3),  flt(380, CAL_AT(gyro.rwlk), 3),
    flt(392, CAL_AT(gyro.brwk), 3),  flt(404, CAL_AT(gyro.brmp), 3),
    flt(416, CAL_AT(gyro.biun), 3),  flt(428, CAL_AT(gyro.bint), 3),
    flt(440, CAL_AT(mag.nmax), 3),   flt(452, CAL_AT(mag.nsig), 3),
    flt(464, CAL_AT(mag.ltco), 3),   flt(476, CAL_AT(mag.qtco), 3),
    flt(488, CAL_AT(compassOffset), 3), flt(500, CAL_AT(compassScale), 3),
    flt(512, CAL_AT(gyro.asym), 3),  flt(524, CAL_AT(gyro.gsen), 9),
    flt(560, CAL_AT(refDip), 1),     flt(564, CAL_AT(refField), 1),
    flt(568, CAL_AT(extension), CAL_EXTENSION_COUNT),
    flt(860, CAL_AT(gyro.ctmp), 1),  flt(864, CAL_AT(accel.ctmp), 1),
    flt(868, CAL_AT(mag.ctmp), 1),   flt(872, CAL_AT(noiseB), 1),
    flt(876, CAL_AT(noiseA), 1)};

// A shorter form of kRest26: it has 16 extension values and leaves out terms such as qtco and
// rwlk, which therefore keep what the structure held before decoding.
constexpr Field kRest28[] = {
    flt(248, CAL_AT(accel.ltco), 3), flt(260, CAL_AT(gyro.nmax), 3),
    flt(272, CAL_AT(gyro.nsig), 3),  flt(284, CAL_AT(gyro.ltco), 3),
    flt(296, CAL_AT(mag.nmax), 3),   flt(308, CAL_AT(mag.nsig), 3),
    flt(320, CAL_AT(mag.ltco), 3),   flt(332, CAL_AT(compassOffset), 3),
    flt(344, CAL_AT(compassScale), 3), flt(356, CAL_AT(gyro.asym), 3),
    flt(368, CAL_AT(gyro.gsen), 9),  flt(404, CAL_AT(refDip), 1),
    flt(408, CAL_AT(refField), 1),   flt(412, CAL_AT(extension), 16),
    flt(476, CAL_AT(gyro.ctmp), 1),  flt(480, CAL_AT(accel.ctmp), 1),
    flt(484, CAL_AT(mag.ctmp), 1),   flt(488, CAL_AT(noiseB), 1),
    flt(492, CAL_AT(noiseA), 1)};

// With a factor of 16383 a matrix element of 1.0 is stored whole as 16383, so elements up to about
// 2 in size fit without taking off the identity. Scale factors are stored as reciprocals: a gyro
// factor of 1000 gives 20971 and reads back as about 1000.02.
constexpr Field kInt30[] = {
    i16(24, CAL_AT(accel.misalign), 9, 16383), i16(42, CAL_AT(accel.bias), 3, 1, kUnsigned),
    recip(48, CAL_AT(accel.sf), 3, 131622630.4),
    i16(54, CAL_AT(gyro.misalign), 9, 16383),  i16(72, CAL_AT(gyro.bias), 3, 1, kUnsigned),
    recip(78, CAL_AT(gyro.sf), 3, 20971520.0),
    i16(84, CAL_AT(gyro.asym), 3, 32767),      i16(90, CAL_AT(gyro.gsen), 9, 32767),
    i16(108, CAL_AT(mag.misalign), 9, 16383),  i16(126, CAL_AT(mag.bias), 3, 1, kUnsigned),
    recip(132, CAL_AT(mag.sf), 3, 16384000.0)};

constexpr double kQ15 = 32768.0;
// With the identity taken off, a diagonal of exactly 1 is stored as 0. Without it, 1.0 × 32768
// passes the signed limit and is held at 32767, which reads back as about 0.99997.
constexpr uint8_t kQ15Id = kIdentity;
constexpr uint8_t kQ15IdRound = kIdentity | kRound;

// The scale factors are constants here: writing ignores those in the structure, and reading puts
// these in.
constexpr Field kInt27[] = {
    i16(16, CAL_AT(accel.bias), 3, 1, kUnsigned), i16(22, CAL_AT(accel.misalign), 9, kQ15),
    i16(40, CAL_AT(gyro.bias), 3, 1, kUnsigned),  i16(46, CAL_AT(gyro.misalign), 9, kQ15),
    i16(64, CAL_AT(mag.bias), 3, 1),              i16(70, CAL_AT(mag.misalign), 9, kQ15),
    fixed(CAL_AT(accel.sf), 3, 512.0), fixed(CAL_AT(gyro.sf), 3, 5215.18903010937),
    fixed(CAL_AT(mag.sf), 3, 1000.0)};

// Leaves bytes 48-55, 80-87 and 112-119 free for the floats that prepare25 writes and finish25
// reads. Biases are stored in steps of 16: 1000 / 16 = 62.5 rounds to 63 and reads back as 1008.
constexpr Field kInt25[] = {
    i16(24, CAL_AT(accel.misalign), 9, kQ15, kQ15IdRound),
    i16(42, CAL_AT(accel.bias), 3, 1.0 / 16, kRound | kUnsigned),
    i16(56, CAL_AT(gyro.misalign), 9, kQ15, kQ15IdRound),
    i16(74, CAL_AT(gyro.bias), 3, 1.0 / 16, kRound | kUnsigned),
    i16(88, CAL_AT(mag.misalign), 9, kQ15, kQ15IdRound),
    i16(106, CAL_AT(mag.bias), 3, 1.0 / 16, kRound)};

// Gives the accelerometer's scale factor only; those of the other two sensors come from
// kFixedRate, which the layout lists after this table.
constexpr Field kInt23[] = {
    i16(24, CAL_AT(accel.misalign), 9, kQ15, kQ15Id),
    i16(42, CAL_AT(accel.bias), 3, 1.0 / 16, kUnsigned),
    i16(48, CAL_AT(gyro.misalign), 9, kQ15, kQ15Id),
    i16(66, CAL_AT(gyro.bias), 3, 1.0 / 16, kUnsigned),
    i16(72, CAL_AT(mag.misalign), 9, kQ15, kQ15Id), i16(90, CAL_AT(mag.bias), 3, 1.0 / 16),
    fixed(CAL_AT(accel.sf), 3, 6400.0)};

// Scale factors of the gyro and magnetometer that revisions 21 to 23 do not store.
constexpr Field kFixedRate[] = {fixed(CAL_AT(gyro.sf), 3, 978.369740340355),
                                fixed(CAL_AT(mag.sf), 3, 14479.638009049773)};

// Revisions 20 to 22 have a two-axis accelerometer: the upper-left 2×2 of its matrix.
constexpr Field kInt20[] = {
    i16(8, CAL_AT(accel.misalign[0]), 2, kQ15), i16(12, CAL_AT(accel.misalign[1]), 2, kQ15),
    i16(16, CAL_AT(accel.bias), 2, 1.0 / 8, kUnsigned), fixed(CAL_AT(accel.sf), 2, 4096.0),
    i16(24, CAL_AT(gyro.misalign), 9, kQ15, kQ15Id), i16(42, CAL_AT(gyro.bias), 3, 1, kUnsigned),
    fixed(CAL_AT(gyro.sf), 3, 5215.18896484375),
    i16(48, CAL_AT(mag.misalign), 9, kQ15),        i16(66, CAL_AT(mag.bias), 3, 1),
    recip(72, CAL_AT(mag.sf[0]), 1, -32768.0, kUnsigned),
    recip(74, CAL_AT(mag.sf[1]), 2, 32768.0, kUnsigned)};

// The accelerometer of revisions 21 and 22, its 2×2 stored minus the identity.
constexpr Field kAccel2x2[] = {i16(8, CAL_AT(accel.misalign[0]), 2, kQ15, kQ15Id),
                               i16(12, CAL_AT(accel.misalign[1]), 2, kQ15, kQ15Id)};

constexpr Field kInt21[] = {
    i16(24, CAL_AT(gyro.misalign), 9, kQ15, kQ15Id),
    i16(42, CAL_AT(gyro.bias), 3, 1.0 / 16, kUnsigned),
    i16(48, CAL_AT(mag.misalign), 9, kQ15, kQ15Id), i16(66, CAL_AT(mag.bias), 3, 1.0 / 16)};

// The same fields as kInt21, each four bytes earlier.
constexpr Field kInt22[] = {
    i16(20, CAL_AT(gyro.misalign), 9, kQ15, kQ15Id),
    i16(38, CAL_AT(gyro.bias), 3, 1.0 / 16, kUnsigned),
    i16(44, CAL_AT(mag.misalign), 9, kQ15, kQ15Id), i16(62, CAL_AT(mag.bias), 3, 1.0 / 16)};

// The index order has to match the order of the blocks in ImuCal, because sensorOf supplies the
// index from an offset.
SensorCalBlock& sensor(ImuCal& cal, size_t index) {
    return index == 0 ? cal.accel : index == 1 ? cal.gyro : cal.mag;
}

// Revision 25 keeps each sensor's matrix with its columns scaled by sf[0] / sf[j], so that the
// diagonal carries the axes' scale ratios, and stores sf[0] and nmax[0] as floats.
struct ScaleTerms {
    // Byte positions of the two floats, for sf[0] and nmax[0].
    uint16_t scaleAt, noiseAt;
    double numerator, divisor;  // stored scale = numerator / (divisor × sf[0])
};
// The gyro's terms also hold 180 / 3.1415927, the factor between radians and degrees.
constexpr ScaleTerms kScale25[3] = {
    {48, 52, 16.0, 1.0}, {80, 84, 16.0 * 180.0, 3.1415927}, {112, 116, 16.0, 1.0}};

// Must run before encodeFields, which stores the changed matrix; work is encodeRecord's own copy,
// so the caller's data stay as they were. With sf 100 and 80 a diagonal of 1 in column 1 becomes
// 1.25, and the field then stores 0.25 × 32768 = 8192.
void prepare25(ImuCal& work, uint8_t* bytes) {
    for (size_t s = 0; s < 3; ++s) {
        SensorCalBlock& b = sensor(work, s);
        const ScaleTerms& t = kScale25[s];
        for (int j = 1; j < 3; ++j)
            for (int i = 0; i < 3; ++i) b.misalign[i][j] *= b.sf[0] / b.sf[j];
        putF32(bytes + t.scaleAt, t.numerator / (t.divisor * b.sf[0]));
        // Only the first axis's noise is kept, turned into counts and rounded to a whole number of
        // sixteens.
        putF32(bytes + t.noiseAt, ::round(fabs(b.nmax[0] * b.sf[0]) / 16.0));
    }
}

// Runs after decodeFields and takes prepare25's scaling out again: sf[0] = 100 with a diagonal of
// 1.25 gives sf[1] = 80.
void finish25(const uint8_t* bytes, ImuCal& cal) {
    for (size_t s = 0; s < 3; ++s) {
        SensorCalBlock& b = sensor(cal, s);
        const ScaleTerms& t = kScale25[s];
        double sf0 = t.numerator / (t.divisor * getF32(bytes + t.scaleAt));
        // Both diagonals are saved first, because the loop below divides them along with the rest
        // of their columns. They end as 1, so an original diagonal other than 1 shows up in the
        // scale factor instead.
        double d1 = b.misalign[1][1], d2 = b.misalign[2][2];
        b.sf[0] = sf0;
        b.sf[1] = sf0 / d1;
        b.sf[2] = sf0 / d2;
        for (int i = 0; i < 3; ++i) {
            b.misalign[i][1] /= d1;
            b.misalign[i][2] /= d2;
        }
        // The one stored noise value serves the three axes, and nsig, which the record lacks, is
        // set to half of it.
        double nmax = fabs(getF32(bytes + t.noiseAt) * 16.0 / sf0);
        for (int k = 0; k < 3; ++k) {
            b.nmax[k] = nmax;
            b.nsig[k] = nmax / 2;
        }
    }
}

// A run of fields (std::span trips gcc 12 in the constant evaluation below).
struct FieldList {
    // Points to one of the constant tables above and owns nothing. A default list is empty, so
    // unused entries of Layout::parts are simply passed over.
    const Field* first = nullptr;
    size_t count = 0;
    constexpr FieldList() = default;
    template <size_t N>
    constexpr FieldList(const Field (&fields)[N]) : first(fields), count(N) {}
    template <size_t N>
    constexpr FieldList(const std::array<Field, N>& fields) : first(fields.data()), count(N) {}
    // With begin and end a range-based for loop can walk the list, also during constant
    // evaluation.
    constexpr const Field* begin() const { return first; }
    constexpr const Field* end() const { return first + count; }
};

// Packed is the four-byte month, day and year of createCalDate; Days is the two-byte count of
// dayCount.
enum class DateKind : uint8_t { None, Packed, Days };
enum class SumKind : uint8_t {
    Sum,        // byte at sumAt = sum of the bytes before it
    Negated,    // byte at sumAt = negated sum of bytes 2 up to it
    SizeField,  // last byte = sum of min(size, size field) − 1 bytes
};
// The values index kNoiseDefaults, so the order here and there must stay the same.
enum class Defaults : uint8_t { None, Float, Full, Early, Rev23 };

// Describes one revision. Position 0 can stand for a missing field because the magic number fills
// the first two bytes of a record.
struct Layout {
    uint16_t rev = 0, size = 0;
    uint16_t serialAt = 0;
    uint8_t serialBytes = 4;
    uint16_t dateAt = 0;
    DateKind date = DateKind::None;
    uint16_t sumAt = 0;
    SumKind sum = SumKind::Sum;
    uint16_t keyAt = 0, cipherFrom = 0, cipherTo = 0;  // cipherTo 0: nothing enciphered
    uint16_t sizeAt = 0, flagsAt = 0, word1At = 0, word2At = 0;  // 0: not carried
    uint16_t tailAt = 0;  // offset of the revision-13 record that follows, 0: none
    Defaults defaults = Defaults::None;
    // writable admits a revision to calCalToFile, strict to reading in strict mode, and queries to
    // calGetSerial and calGetCheckSum. sizeInText adds the sizes to the checksum message.
    bool writable = false, strict = false, queries = false, sizeInText = false;
    FieldList parts[3] = {};
    // prepare runs just before the fields are encoded, finish just after they are decoded.
    void (*prepare)(ImuCal& work, uint8_t* bytes) = nullptr;
    void (*finish)(const uint8_t* bytes, ImuCal& cal) = nullptr;

    // The length up to and including the checksum, without a second record: 193 for revision 10,
    // whose size is 286.
    constexpr int recordLength() const { return sumAt + 1; }
};

// Parts are handled from left to right, so a table with Noise fields must follow the one that
// yields the scale factors. Members have to be named in the order Layout declares them.
constexpr Layout kLayouts[] = {
    {.rev = 1, .size = 9, .serialAt = 4, .sumAt = 8, .writable = true, .strict = true},
    {.rev = 10, .size = 286, .serialAt = 8, .dateAt = 4, .date = DateKind::Packed, .sumAt = 192,
     .tailAt = 193, .defaults = Defaults::Float, .writable = true, .parts = {kSensors10}},
    {.rev = 11, .size = 286, .serialAt = 8, .dateAt = 4, .date = DateKind::Packed, .sumAt = 192,
     .tailAt = 193, .defaults = Defaults::Float, .writable = true, .parts = {kSensors10}},
    {.rev = 12, .size = 233, .serialAt = 12, .dateAt = 8, .date = DateKind::Packed, .sumAt = 232,
     .sizeAt = 4, .defaults = Defaults::Float, .writable = true, .queries = true,
     .parts = {kSensors12, kNoise12}},
    {.rev = 13, .size = 93, .serialAt = 8, .dateAt = 4, .date = DateKind::Packed, .sumAt = 92,
     .writable = true, .queries = true, .parts = {kNoise13}},
    {.rev = 20, .size = 79, .serialAt = 6, .serialBytes = 2, .dateAt = 4, .date = DateKind::Days,
     .sumAt = 78, .sum = SumKind::Negated, .defaults = Defaults::Early, .queries = true,
     .parts = {kInt20}},
    {.rev = 21, .size = 79, .serialAt = 6, .serialBytes = 2, .dateAt = 4, .date = DateKind::Days,
     .sumAt = 78, .sum = SumKind::Negated, .defaults = Defaults::Early,
     .parts = {kAccel2x2, kInt21, kFixedRate}},
    {.rev = 22, .size = 69, .serialAt = 6, .serialBytes = 2, .dateAt = 4, .date = DateKind::Days,
     .sumAt = 68, .sum = SumKind::Negated, .defaults = Defaults::Early, .queries = true,
     .parts = {kAccel2x2, kInt22, kFixedRate}},
    {.rev = 23, .size = 97, .serialAt = 22, .serialBytes = 2, .dateAt = 20,
     .date = DateKind::Days, .sumAt = 96, .keyAt = 4, .cipherFrom = 20, .cipherTo = 60,
     .defaults = Defaults::Rev23, .strict = true, .queries = true, .parts = {kInt23, kFixedRate}},
    {.rev = 24, .size = 293, .serialAt = 12, .dateAt = 8, .date = DateKind::Packed, .sumAt = 292,
     .sum = SumKind::SizeField, .keyAt = 16, .cipherFrom = 32, .cipherTo = 288, .sizeAt = 4,
     .defaults = Defaults::Float, .writable = true, .strict = true, .queries = true,
     .parts = {kSensors24, kNoise24}},
    {.rev = 25, .size = 121, .serialAt = 22, .serialBytes = 2, .dateAt = 20,
     .date = DateKind::Days, .sumAt = 120, .keyAt = 4, .cipherFrom = 20, .cipherTo = 60,
     .writable = true, .strict = true, .queries = true, .parts = {kInt25}, .prepare = prepare25,
     .finish = finish25},
    {.rev = 26, .size = 881, .serialAt = 12, .dateAt = 8, .date = DateKind::Packed, .sumAt = 880,
     .sum = SumKind::SizeField, .keyAt = 28, .cipherFrom = 44, .cipherTo = 876, .sizeAt = 4,
     .flagsAt = 16, .word1At = 20, .word2At = 24, .defaults = Defaults::Full, .writable = true,
     .strict = true, .queries = true, .sizeInText = true, .parts = {kSensors26, kFullHead, kRest26}},
    {.rev = 27, .size = 89, .serialAt = 6, .serialBytes = 2, .dateAt = 4, .date = DateKind::Days,
     .sumAt = 88, .sum = SumKind::Negated, .defaults = Defaults::Early, .writable = true,
     .strict = true, .queries = true, .parts = {kInt27}},
    {.rev = 28, .size = 501, .serialAt = 12, .dateAt = 8, .date = DateKind::Packed, .sumAt = 500,
     .sum = SumKind::SizeField, .keyAt = 28, .cipherFrom = 44, .cipherTo = 500, .sizeAt = 4,
     .flagsAt = 16, .word1At = 20, .word2At = 24, .defaults = Defaults::Full, .writable = true,
     .strict = true, .queries = true, .sizeInText = true, .parts = {kSensors26, kFullHead, kRest28}},
    {.rev = 30, .size = 373, .serialAt = 12, .dateAt = 8, .date = DateKind::Packed, .sumAt = 372,
     .sum = SumKind::SizeField, .sizeAt = 4, .word1At = 16, .word2At = 20, .writable = true,
     .strict = true, .queries = true, .sizeInText = true, .parts = {kInt30}},
};

// Every field, key and enciphered block lies inside its record, so no decoder reads past it.
constexpr bool layoutsFit() {
    for (const Layout& l : kLayouts) {
        if (l.recordLength() > l.size || l.size > kLargestRecord) return false;
        // The second record has to fill the rest exactly: 193 + 93 = 286.
        if (l.tailAt && l.tailAt + 93 != l.size) return false;
        // The cipher works on blocks of 8 bytes, and the 16 bytes of its key must end before the
        // first block. Revision 23 has its key at 4-19 and enciphers 20-59, five blocks.
        if (l.cipherTo && ((l.cipherTo - l.cipherFrom) % 8 != 0 || l.cipherTo > l.recordLength() ||
                           l.keyAt + 16 > l.cipherFrom))
            return false;
        for (const auto& part : l.parts)
            for (const Field& f : part)
                if (f.at + f.count * fieldWidth(f) > l.recordLength()) return false;
    }
    return true;
}
// A table entry that breaks one of these rules stops the build.
static_assert(layoutsFit());
static_assert(kLargestRecord <= CAL_IMAGE_SIZE);

// Null for a revision not in the table, including 0, which calFileToCal uses when the magic number
// is wrong.
const Layout* findLayout(int rev) {
    for (const Layout& l : kLayouts)
        if (l.rev == rev) return &l;
    return nullptr;
}

struct NoiseDefaults {
    double nmax[3], nsig[3];
    double noiseA, noiseB;
    bool perCount;  // the values are x / 65.535, rounded to single precision
};
// One row for each value of Defaults in the same order; the empty first row stands for None.
constexpr NoiseDefaults kNoiseDefaults[] = {
    {},
    {{0.05, 0.01, 0.015}, {0.025, 0.005, 0.007}, 0.003, 0.006, false},
    {{0.02, 0.04, 0.002}, {0.003, 0.01, 0.0005}, 0.003, 0.006, false},
    {{0.9, 0.35, 0.3}, {0.45, 0.175, 0.15}, 0.0, 0.0, true},
    {{0.7, 0.25, 0.3}, {0.35, 0.125, 0.15}, 0.0, 0.0, true},
};

// Runs before decoding, so a value the record carries replaces its default. The device word and
// the three temperatures are set even when the revision is unknown.
void applyDefaults(const Layout* l, ImuCal& cal) {
    cal.deviceWord1 = 65535;
    cal.accel.ctmp = cal.gyro.ctmp = cal.mag.ctmp = 25.0;
    if (!l || l->defaults == Defaults::None) return;
    const NoiseDefaults& d = kNoiseDefaults[static_cast<int>(l->defaults)];
    // With perCount, 0.9 becomes 0.9 / 65.535, about 0.01373, and passes through float before it
    // is kept as a double.
    auto value = [&](double x) { return d.perCount ? static_cast<float>(x / 65.535) : x; };
    for (size_t s = 0; s < 3; ++s)
        for (int k = 0; k < 3; ++k) {
            sensor(cal, s).nmax[k] = value(d.nmax[s]);
            sensor(cal, s).nsig[k] = value(d.nsig[s]);
        }
    cal.noiseA = d.noiseA;
    cal.noiseB = d.noiseB;
}

// ---- Field codec ------------------------------------------------------------------------------

double* slot(ImuCal& cal, uint16_t target) {
    // Turns an offset made by CAL_AT into a pointer. The offset must be that of a double, as the
    // callers read and write through it directly.
    return reinterpret_cast<double*>(reinterpret_cast<char*>(&cal) + target);
}

// Valid only for offsets inside the three sensor blocks; an offset before the first would wrap
// around. It is used for noise and matrix fields, which lie inside.
size_t sensorOf(uint16_t target) { return (target - kBlock0) / sizeof(SensorCalBlock); }

double identityAt(const Field& f, int k) {
    if (!(f.flags & kIdentity)) return 0.0;
    size_t matrix = kBlock0 + sensorOf(f.target) * sizeof(SensorCalBlock) +
                    offsetof(SensorCalBlock, misalign);
    // The place of value k in the 3×3 matrix, counted row by row, where 0, 4 and 8 are the
    // diagonal. It is worked out from the matrix's start because a run may begin inside: one
    // starting at misalign[1] has index 3, and its second value is the diagonal.
    size_t index = (f.target + k * sizeof(double) - matrix) / sizeof(double);
    return index < 9 && index % 4 == 0 ? 1.0 : 0.0;
}

// Stores values straight into cal, and Noise reads cal's scale factors, so the order of fields and
// tables matters.
void decodeFields(FieldList fields, const uint8_t* bytes, ImuCal& cal) {
    for (const Field& f : fields) {
        double* v = slot(cal, f.target);
        const uint8_t* p = bytes + f.at;
        for (int k = 0; k < f.count; ++k, p += fieldWidth(f)) {
            // The flag decides how the same two bytes are read: FF FF is 65535 unsigned and -1
            // signed.
            auto raw = [&] { return f.flags & kUnsigned ? double(getU16(p)) : double(getI16(p)); };
            switch (f.enc) {
            case Enc::Float: v[k] = getF32(p) / f.scale; break;
            case Enc::Noise:
                v[k] = fabs(getF32(p) * 65535.0 / 5.0 / sensor(cal, sensorOf(f.target)).sf[k]);
                break;
            // 8192 in a diagonal element with the identity flag gives 8192 / 32768 + 1 = 1.25.
            case Enc::Int16: v[k] = raw() / f.scale + identityAt(f, k); break;
            case Enc::Recip16: v[k] = f.scale / raw(); break;
            case Enc::Fixed: v[k] = f.scale; break;
            }
        }
    }
}

// Writes the fields where decodeFields expects them. The bytes must have been cleared, since gaps
// between fields are not touched.
void encodeFields(FieldList fields, ImuCal& work, uint8_t* bytes) {
    for (const Field& f : fields) {
        const double* v = slot(work, f.target);
        uint8_t* p = bytes + f.at;
        const bool isUnsigned = f.flags & kUnsigned, round = f.flags & kRound;
        for (int k = 0; k < f.count; ++k, p += fieldWidth(f)) {
            switch (f.enc) {
            case Enc::Float: putF32(p, v[k] * f.scale); break;
            // The reverse of the decoding formula. The sign is dropped, so a negative noise value
            // comes back positive.
            case Enc::Noise:
                putF32(p, fabs(v[k] * sensor(work, sensorOf(f.target)).sf[k] * 5.0 / 65535.0));
                break;
            case Enc::Int16:
                putU16(p, static_cast<uint16_t>(
                              toField16((v[k] - identityAt(f, k)) * f.scale, isUnsigned, round)));
                break;
            case Enc::Recip16:  // a zero value gives the field's limit
                putU16(p, static_cast<uint16_t>(toField16(f.scale / v[k], isUnsigned, false)));
                break;
            // Nothing is stored, so a structure whose value differs from the constant reads back
            // with the constant.
            case Enc::Fixed: break;
            }
        }
    }
}

// ---- Records ----------------------------------------------------------------------------------

bool magicOk(const CalImage* image) { return image && getU16(image->bytes) == CAL_MAGIC; }

// Works on the bytes as stored, that is still enciphered where the layout has a cipher.
bool checksumOk(const Layout& l, const uint8_t* b) {
    switch (l.sum) {
    case SumKind::Sum: return arithmeticCheckSum(b, l.sumAt) == b[l.sumAt];
    case SumKind::Negated:
        // Stored byte and sum cancel out: a sum of 200 goes with 56, and 256 leaves 0 in eight
        // bits. Counting from byte 2 leaves out the magic number.
        return static_cast<uint8_t>(arithmeticCheckSum(b + 2, l.sumAt - 2) + b[l.sumAt]) == 0;
    case SumKind::SizeField: {
        uint32_t field = getU32(b + l.sizeAt);
        // A size of 0 would make field - 1 wrap to a huge number.
        if (field < 1) return false;
        // The record's own size field may shorten the sum but cannot carry it past the layout: a
        // revision 26 record with 881 or more sums 880 bytes.
        uint32_t n = field - 1 < uint32_t(l.size - 1) ? field - 1 : uint32_t(l.size - 1);
        return arithmeticCheckSum(b, static_cast<int>(n)) == b[l.size - 1];
    }
    }
    return false;
}

// For SizeField layouts sumAt is size - 1 and encodeRecord writes the full size into the record,
// so checksumOk adds up the same bytes.
void writeChecksum(const Layout& l, uint8_t* b) {
    uint8_t sum = l.sum == SumKind::Negated ? arithmeticCheckSum(b + 2, l.sumAt - 2)
                                            : arithmeticCheckSum(b, l.sumAt);
    b[l.sumAt] = l.sum == SumKind::Negated ? static_cast<uint8_t>(-sum) : sum;
}

// Enciphers or deciphers in place, depending on the block function passed in. The key is taken
// from the record itself; a cipherTo of 0 makes the loop do nothing.
void cipher(const Layout& l, uint8_t* b, void (*block)(void*, const void*)) {
    for (int at = l.cipherFrom; at < l.cipherTo; at += 8) block(b + at, b + l.keyAt);
}

// One record from bytes, of which avail may be read. expectRev 0 takes any revision.
int decodeRecord(const uint8_t* bytes, size_t avail, ImuCal& cal, int strict, int expectRev) {
    // Four bytes are needed to read the magic number and the revision. Until the checks down to
    // the checksum have passed, cal is left unchanged.
    if (avail < 4 || getU16(bytes) != CAL_MAGIC)
        return calFail(CAL_ERR_MAGIC, "Invalid magic number\n");
    int rev = getU16(bytes + 2);
    const Layout* l = findLayout(rev);
    if (!l || (strict && !l->strict) || (expectRev && rev != expectRev) ||
        static_cast<size_t>(l->recordLength()) > avail)
        return calFail(CAL_ERR_REVISION, "Bad cal file revision number %d\n", rev);
    // Has to come before deciphering, because the sum was formed over the enciphered bytes.
    if (!checksumOk(*l, bytes)) {
        if (l->sizeInText)
            return calFail(CAL_ERR_CHECKSUM, "Bad checksum, file rev %d, size %d, %d\n", rev,
                           l->size, static_cast<int>(getU32(bytes + l->sizeAt)));
        return calFail(CAL_ERR_CHECKSUM, "Bad checksum, file rev %d\n", rev);
    }
    // Deciphering happens in this copy, so the caller's image stays as it is.
    uint8_t plain[kLargestRecord];
    memcpy(plain, bytes, l->recordLength());
    cipher(*l, plain, encDecodeBlock);
    // Revision 1 carries only a serial number, so whatever cal held, defaults included, is
    // cleared.
    if (rev == 1) cal = ImuCal{};
    // A two-byte serial is read as unsigned and lies between 0 and 65535.
    cal.serial = l->serialBytes == 4 ? getI32(plain + l->serialAt) : getU16(plain + l->serialAt);
    if (l->date == DateKind::Packed)
        readCalDate(getU32(plain + l->dateAt), &cal.month, &cal.day, &cal.year);
    else if (l->date == DateKind::Days)
        readDayCount(getU16(plain + l->dateAt), cal);
    // Fields the layout lacks are skipped, so cal keeps its earlier values, such as the default
    // device word.
    if (l->flagsAt) cal.flags = getI32(plain + l->flagsAt);
    if (l->word1At) cal.deviceWord1 = getI32(plain + l->word1At);
    if (l->word2At) cal.deviceWord2 = getI32(plain + l->word2At);
    for (const auto& part : l->parts) decodeFields(part, plain, cal);
    if (l->finish) l->finish(plain, cal);
    // For a second record this stores 13; calFileToCal puts the image's own revision back.
    cal.revision = static_cast<uint16_t>(rev);
    return 1;
}

void encodeRecord(const Layout& l, ImuCal work, uint8_t* b) {
    // Clears this record only, so bytes without a field are 0 and the space after the checksum is
    // left alone.
    memset(b, 0, l.recordLength());
    putU16(b, CAL_MAGIC);
    putU16(b + 2, l.rev);
    if (l.sizeAt) putU32(b + l.sizeAt, l.size);
    if (l.serialBytes == 4)
        putU32(b + l.serialAt, static_cast<uint32_t>(work.serial));
    else
        putU16(b + l.serialAt, static_cast<uint16_t>(work.serial));
    if (l.date == DateKind::Packed)
        putU32(b + l.dateAt, createCalDate(work.month, work.day, work.year));
    else if (l.date == DateKind::Days)
        putU16(b + l.dateAt, dayCount(work.month, work.day, work.year));
    if (l.flagsAt) putU32(b + l.flagsAt, static_cast<uint32_t>(work.flags));
    if (l.word1At) putU32(b + l.word1At, static_cast<uint32_t>(work.deviceWord1));
    if (l.word2At) putU32(b + l.word2At, static_cast<uint32_t>(work.deviceWord2));
    // Comes before the fields are stored, since it changes the matrices they are taken from.
    if (l.prepare) l.prepare(work, b);
    for (const auto& part : l.parts) encodeFields(part, work, b);
    if (l.cipherTo) {
        uint16_t key[8];
        // The key depends on the low 16 bits of the serial only: serial 70000 counts as 4464. It
        // is written into the record, from where the reader takes it.
        encGenerateKey(key, static_cast<uint32_t>(work.serial) & 0xFFFFu);
        for (int i = 0; i < 8; ++i) putU16(b + l.keyAt + 2 * i, key[i]);
        cipher(l, b, encEncodeBlock);
    }
    // Last of all, because the sum covers the enciphered bytes and the key.
    writeChecksum(l, b);
}

// The layout for a query, or null with the last error set.
const Layout* queryLayout(const CalImage* image, const char* unsupported, bool listed) {
    if (!magicOk(image)) {
        calFail(CAL_ERR_MAGIC, "Invalid magic number\n");
        return nullptr;
    }
    int rev = getU16(image->bytes + 2);
    const Layout* l = findLayout(rev);
    // With listed set, a known revision is still refused if its layout does not allow queries. The
    // text passed in is used as a format and must take the revision as its one integer.
    if (!l || (listed && !l->queries)) {
        calFail(CAL_ERR_REVISION, unsupported, rev);
        return nullptr;
    }
    return l;
}

}  // namespace

extern "C" {

int calFileToCal(const CalImage* image, ImuCal* cal, int strict) {
    if (!cal) return 0;
    *cal = ImuCal{};
    // Revision 0 stands for a missing image or a wrong magic number; no layout has it. The
    // structure still gets its basic defaults, so it is filled in even when the call fails.
    int rev = magicOk(image) ? getU16(image->bytes + 2) : 0;
    const Layout* l = findLayout(rev);
    cal->revision = static_cast<uint16_t>(rev);
    applyDefaults(l, *cal);
    if (!magicOk(image)) return calFail(CAL_ERR_MAGIC, "Invalid magic number\n");
    // Revision 13 exists only as the second record here; calFileToCalOne accepts it by itself.
    if (rev == 13) return calFail(CAL_ERR_REVISION, "File rev %d not valid for primary format\n", rev);
    if (!decodeRecord(image->bytes, CAL_IMAGE_SIZE, *cal, strict, 0)) return 0;
    // l is not null here, since decodeRecord found the same layout. The second record also
    // overwrites serial and date, and if it fails the values of the first stay in cal although the
    // result is 0.
    if (l->tailAt) {
        int ok = decodeRecord(image->bytes + l->tailAt, l->size - l->tailAt, *cal, strict, 13);
        cal->revision = static_cast<uint16_t>(rev);
        return ok;
    }
    return 1;
}

// Decodes a single record on top of what cal already holds: nothing is cleared beforehand, no
// defaults are set and a second record is not looked at. A revision 13 record thus uses the scale
// factors already in cal.
int calFileToCalOne(const CalImage* image, ImuCal* cal, int strict) {
    if (!cal) return 0;
    if (!image) return calFail(CAL_ERR_MAGIC, "Invalid magic number\n");
    return decodeRecord(image->bytes, CAL_IMAGE_SIZE, *cal, strict, 0);
}

int calCalToFile(const ImuCal* cal, CalImage* image, int* size, int revision) {
    // Both revisions share one layout, so a request for 10 is written as 11.
    if (revision == 10) revision = 11;
    const Layout* l = findLayout(revision);
    if (!l || !l->writable)
        return calFail(CAL_ERR_ENCODER, "CalToFile does not support file rev %d\n", revision);
    if (!cal || !image) return 0;
    ImuCal work = *cal;
    // The devices and every stored image carry noise value B in noise value A's slot too.
    work.noiseA = work.noiseB;
    encodeRecord(*l, work, image->bytes);
    // The second record is made from the same data and starts right after the first one's
    // checksum. The image needs room for the layout's full size, 286 bytes for revision 11.
    if (l->tailAt) encodeRecord(*findLayout(13), work, image->bytes + l->tailAt);
    if (size) *size = l->size;
    return 1;
}

// Gives the number as stored, whether or not a layout exists for it; 0 means the magic number was
// wrong.
int calGetFileRev(const CalImage* image) {
    if (!magicOk(image)) return calFail(CAL_ERR_MAGIC, "Invalid magic number\n");
    return getU16(image->bytes + 2);
}

// Takes the size from the table and not from the record's size field. It includes a second record,
// and layouts closed to the other queries are answered too.
int calGetFileSize(const CalImage* image) {
    const Layout* l = queryLayout(image, "GetFileSize does not support file rev %d\n", false);
    return l ? l->size : 0;
}

int calGetSerial(const CalImage* image) {
    const Layout* l = queryLayout(image, "calGetSerial does not support file rev %d\n", true);
    return l ? getI32(image->bytes + l->serialAt) : 0;
}

// Returns the stored byte without checking it against the data. 0 can be a genuine checksum as
// well as the sign of a failure.
int calGetCheckSum(const CalImage* image) {
    const Layout* l = queryLayout(image, "calGetCheckSum does not support file rev %d\n", true);
    return l ? image->bytes[l->sumAt] : 0;
}

// Adds up n bytes modulo 256, so 200 + 100 gives 44. A null pointer or a length of 0 or less gives
// 0.
uint8_t arithmeticCheckSum(const void* bytes, int n) {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    uint8_t sum = 0;
    for (int i = 0; b && i < n; ++i) sum = static_cast<uint8_t>(sum + b[i]);
    return sum;
}

// Month in the top byte, day in the next, year in the low 16 bits: 15 March 2010 is 0x030F07DA.
// Nothing is clamped here; that happens on reading.
uint32_t createCalDate(int month, int day, int year) {
    return (static_cast<uint32_t>(month & 0xFF) << 24) | (static_cast<uint32_t>(day & 0xFF) << 16) |
           (static_cast<uint32_t>(year) & 0xFFFFu);
}

// Goes through storeDate, so the result is always within range: a date of 0 reads as 1 January
// 1996.
void readCalDate(uint32_t date, uint16_t* month, uint16_t* day, uint16_t* year) {
    storeDate(static_cast<int>(date >> 24), static_cast<int>((date >> 16) & 0xFF),
              static_cast<int>(date & 0xFFFF), month, day, year);
}

// A decimal form, month, two digits of day and three of years since 2000: 15 March 2010 is 300000
// + 15000 + 10 = 315010.
uint32_t createCalDateNav(int month, int day, int year) {
    return static_cast<uint32_t>(month) * 100000u + static_cast<uint32_t>(day) * 1000u +
           (static_cast<uint32_t>(year) - 2000u);
}

// Splits the decimal digits again: 315010 gives 3, 15 and 2010. Unlike readCalDate it does not
// clamp, and each pointer may be null.
void readCalDateNav(uint32_t value, int* month, int* day, int* year) {
    if (month) *month = static_cast<int>(value / 100000 % 100);
    if (day) *day = static_cast<int>(value / 1000 % 100);
    if (year) *year = static_cast<int>(value % 1000 + 2000);
}

// A later success does not reset the code, so it means something only right after a call has
// failed.
int calGetLastErrorCode(void) { return gError.code; }
// Points to the shared buffer, which the next failure overwrites; copy the text to keep it.
const char* calGetLastErrorMsg(void) { return gError.text; }

void calAppendText(char* buffer, int size, const char* format, ...) {
    // Appends to the text already in buffer, which must therefore be terminated, or prints to
    // standard output when buffer is null.
    va_list args;
    va_start(args, format);
    if (!buffer) {
        vprintf(format, args);
    } else if (size > 200) {
        size_t used = strnlen(buffer, static_cast<size_t>(size));
        // Text is added only while more than 200 bytes are free: with a size of 1000, no more once
        // 800 are used. A buffer of 200 bytes or fewer never gets any.
        if (used < static_cast<size_t>(size - 200))
            textFormatV(buffer + used, static_cast<size_t>(size) - used, format, args);
    }
    va_end(args);
}

void calPrintBuf(const ImuCal* cal, char* buffer, int size) {
    if (!cal || (buffer && size < 1)) return;
    // The helper appends, so the buffer has to start out as an empty string.
    if (buffer) buffer[0] = '\0';
    const SensorCalBlock* s[3] = {&cal->accel, &cal->gyro, &cal->mag};
    calAppendText(buffer, size, "date: %d %d %d   sn: %d   file rev: %hd\n\n", cal->month,
                  cal->day, cal->year, cal->serial, static_cast<short>(cal->revision));
    calAppendText(buffer, size, "%4s %24s %24s %24s\n", "", "accel misalign matrix",
                  "gyro misalign matrix", "mag misalign matrix");
    static const char* const kRowNames[3] = {"row0", "row1", "row2"};
    for (int r = 0; r < 3; ++r)
        calAppendText(buffer, size,
                      "%4s %8.4lf%8.4lf%8.4lf %8.4lf%8.4lf%8.4lf %8.4lf%8.4lf%8.4lf\n",
                      kRowNames[r], s[0]->misalign[r][0], s[0]->misalign[r][1],
                      s[0]->misalign[r][2], s[1]->misalign[r][0], s[1]->misalign[r][1],
                      s[1]->misalign[r][2], s[2]->misalign[r][0], s[2]->misalign[r][1],
                      s[2]->misalign[r][2]);
    calAppendText(buffer, size, "\n%4s %8s%8s%8s %8s%8s%8s %8s%8s%8s\n", "", "accel x",
                  "accel y", "accel z", "gyro x", "gyro y", "gyro z", "mag x", "mag y", "mag z");

    // One row per field: the three axes of each sensor, except ctmp (one value per sensor, in
    // each of its columns) and gsen (the gyro's 3×3 rows in the three column groups).
    enum class Values { Axes, Ctmp, GyroGsen };
    // One line of the lower table. axes is a pointer to member that picks a three-value field from
    // whichever sensor block it is applied to; it is null for the two kinds that do not use it.
    struct Row {
        const char* label;
        int precision;
        Values values;
        double (SensorCalBlock::*axes)[3];
    };
    static constexpr Row kRows[] = {
        {"bias", 1, Values::Axes, &SensorCalBlock::bias},
        {"sf", 1, Values::Axes, &SensorCalBlock::sf},
        {"nmax", 4, Values::Axes, &SensorCalBlock::nmax},
        {"nsig", 4, Values::Axes, &SensorCalBlock::nsig},
        {"ctmp", 3, Values::Ctmp, nullptr},
        {"ltco", 4, Values::Axes, &SensorCalBlock::ltco},
        {"qtco", 4, Values::Axes, &SensorCalBlock::qtco},
        {"rwlk", 4, Values::Axes, &SensorCalBlock::rwlk},
        {"brwk", 4, Values::Axes, &SensorCalBlock::brwk},
        {"brmp", 4, Values::Axes, &SensorCalBlock::brmp},
        {"bint", 4, Values::Axes, &SensorCalBlock::bint},
        {"biun", 4, Values::Axes, &SensorCalBlock::biun},
        {"asym", 4, Values::Axes, &SensorCalBlock::asym},
        {"gsen", 4, Values::GyroGsen, nullptr}};
    for (const Row& row : kRows) {
        double v[9];
        // v holds the nine columns from left to right: group g, column k is v[3 * g + k].
        // Temperature repeats one value across its group, and gsen puts its row g there.
        for (int g = 0; g < 3; ++g)
            for (int k = 0; k < 3; ++k)
                v[3 * g + k] = row.values == Values::Axes   ? (s[g]->*row.axes)[k]
                               : row.values == Values::Ctmp ? s[g]->ctmp
                                                            : cal->gyro.gsen[g][k];
        const int p = row.precision;
        // Each %8.*lf takes the precision p ahead of its value. The line break comes before a row,
        // except for the first, so the last row is ended separately after the loop.
        calAppendText(buffer, size,
                      "%s%-4s %8.*lf%8.*lf%8.*lf %8.*lf%8.*lf%8.*lf %8.*lf%8.*lf%8.*lf",
                      &row == kRows ? "" : "\n", row.label, p, v[0], p, v[1], p, v[2], p, v[3],
                      p, v[4], p, v[5], p, v[6], p, v[7], p, v[8]);
    }
    calAppendText(buffer, size, "\n");
}

// With a null buffer the text goes to standard output, and the size is not used.
void calPrint(const ImuCal* cal) { calPrintBuf(cal, nullptr, 0); }

}  // extern "C"
