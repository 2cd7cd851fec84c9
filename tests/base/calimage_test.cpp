/*
 * Checks the calibration image decoder and encoder against stored images and value files, then
 * covers dates, the text dump and the byte sum. Most tests walk the revision table: a stored image
 * is decoded and compared with column 0 of its value file, and the source record is encoded,
 * decoded again and compared with column 1. One field visitor drives both the loading of value
 * files and the comparing, so its order has to match those files exactly. A failing library call
 * leaves its code and text in shared last-error state, so that state is checked before another
 * library call can replace it.
 */
#include "base/calimage.h"

#include "support/golden.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using qvtest::GoldenValue;

// Every field of ImuCal in declaration order, under the names the image generator uses.
template <typename F>
void visitFields(ImuCal& c, F&& f) {
    // Names and order are matched one by one against the value files, so adding, renaming or
    // moving a field here means changing those files as well.
    f("serial", c.serial);
    f("revision", c.revision);
    f("flags", c.flags);
    f("deviceWord1", c.deviceWord1);
    f("deviceWord2", c.deviceWord2);
    f("month", c.month);
    f("day", c.day);
    f("year", c.year);
    // Spreads an array into numbered names, bias 0 to 2 becoming "accel.bias0" to "accel.bias2".
    // Matrices come in by their first element and run row by row, so misalign5 is element [1][2].
    auto run = [&](const std::string& name, double* v, int n) {
        for (int i = 0; i < n; ++i) f(name + std::to_string(i), v[i]);
    };
    const std::pair<const char*, SensorCalBlock*> sensors[] = {
        {"accel.", &c.accel}, {"gyro.", &c.gyro}, {"mag.", &c.mag}};
    for (const auto& [prefix, b] : sensors) {
        std::string s = prefix;
        run(s + "misalign", &b->misalign[0][0], 9);
        run(s + "bias", b->bias, 3);
        run(s + "sf", b->sf, 3);
        run(s + "nmax", b->nmax, 3);
        run(s + "nsig", b->nsig, 3);
        run(s + "asym", b->asym, 3);
        run(s + "gsen", &b->gsen[0][0], 9);
        run(s + "ltco", b->ltco, 3);
        run(s + "qtco", b->qtco, 3);
        run(s + "rwlk", b->rwlk, 3);
        run(s + "brwk", b->brwk, 3);
        run(s + "brmp", b->brmp, 3);
        run(s + "biun", b->biun, 3);
        run(s + "bint", b->bint, 3);
        f(s + "ctmp", b->ctmp);
    }
    run("compassOffset", c.compassOffset, 3);
    run("compassScale", c.compassScale, 3);
    f("refDip", c.refDip);
    f("refField", c.refField);
    run("extension", c.extension, CAL_EXTENSION_COUNT);
    f("noiseA", c.noiseA);
    f("noiseB", c.noiseB);
}

// Values are taken in step with the visitor. On a name mismatch the index stays where it is: a
// value missing from the file costs one failure and the next field lines up again, while a surplus
// value puts all later fields out of step. A field without its value stays zero.
ImuCal recordOf(const std::vector<GoldenValue>& values) {
    ImuCal c{};
    size_t i = 0;
    visitFields(c, [&](const std::string& name, auto& field) {
        if (i >= values.size() || values[i].name != name) {
            ADD_FAILURE() << "value file out of step at " << name;
            return;
        }
        // The value file holds doubles; the cast narrows each to the field's own type, which also
        // covers the integer fields such as the serial and the date.
        field = static_cast<std::remove_reference_t<decltype(field)>>(values[i++].value[0]);
    });
    return c;
}

ImuCal sourceRecord() { return recordOf(qvtest::goldenValues("source.txt")); }

// Compares every field; the generator computes what decoding gives with the same arithmetic, so
// only the i386 build's wider intermediates can make a difference.
void expectRecord(ImuCal& c, const std::vector<GoldenValue>& values, int column) {
    size_t i = 0;
    int mismatches = 0;
    visitFields(c, [&](const std::string& name, auto& field) {
        if (i >= values.size() || values[i].name != name) {
            if (mismatches++ == 0) ADD_FAILURE() << "value file out of step at " << name;
            return;
        }
        // The column picks the expectation: 0 for the stored image, 1 for what the library's own
        // writer produces from the source record.
        double want = values[i++].value[column], got = static_cast<double>(field);
        // The tolerance is relative above 1 and absolute below: 1e6 may be off by 0.001, 0.02 by
        // 1e-9. Writing it as a negated <= makes a NaN count as a mismatch. The counter rises only
        // on a mismatch and stops the messages after twelve, so one shifted layout does not flood
        // the output.
        if (!(std::fabs(got - want) <= 1e-9 * std::max(1.0, std::fabs(want))) && mismatches++ < 12)
            ADD_FAILURE() << name << ": decoded " << got << ", expected " << want;
    });
}

// An image with the number of its bytes in use. Bytes past the size start as zero, so a read
// beyond a short layout gives the same result on each run.
struct Image {
    CalImage image{};
    int size = 0;
};

// The copy is limited to the capacity of the byte array, so an oversized file is cut here and then
// shows up as a size mismatch in the tests.
Image goldenImage(const std::string& file) {
    std::string bytes = qvtest::goldenBytes(file);
    Image g;
    g.size = static_cast<int>(std::min(bytes.size(), sizeof g.image.bytes));
    std::memcpy(g.image.bytes, bytes.data(), static_cast<size_t>(g.size));
    return g;
}

// The number is padded to two digits to match the file names: 1 gives "rev01", 13 gives "rev13".
std::string stem(int rev) {
    char name[16];
    std::snprintf(name, sizeof name, "rev%02d", rev);
    return name;
}

// What the library is expected to do with one revision. The flags select which branch a test
// takes, so a change in support is entered here and also in the list of refused revisions in the
// writer tests.
struct Revision {
    int rev;
    bool strict;     // accepted by a strict decode
    bool written;    // the writer produces it
    bool queried;    // calGetSerial and calGetCheckSum answer for it
    // Offset of the serial from the start of the image. It is read only for revisions whose
    // queried flag is set.
    int serialAt;
};
constexpr Revision kRevisions[] = {
    {1, true, true, false, 4},     {10, false, true, false, 8},  {11, false, true, false, 8},
    {12, false, true, true, 12},   {13, false, true, true, 8},   {20, false, false, true, 6},
    {21, false, false, false, 6},  {22, false, false, true, 6},  {23, true, false, true, 22},
    {24, true, true, true, 12},    {25, true, true, true, 22},   {26, true, true, true, 12},
    {27, true, true, true, 6},     {28, true, true, true, 12},   {30, true, true, true, 12},
};

// A revision-13 record is only decoded on its own into a record that holds scale factors.
int decode(const Image& g, ImuCal& cal, int rev, int strict) {
    // Revision 13 has to take the other entry point, since calFileToCal refuses it as a primary
    // record.
    if (rev != 13) return calFileToCal(&g.image, &cal, strict);
    // Replaces whatever the caller had in the record, so a second decode into the same object
    // starts from the same values as the first.
    cal = sourceRecord();
    return calFileToCalOne(&g.image, &cal, strict);
}

// The text is compared in full, trailing newline included. Call this directly after the failing
// call, before another library call can set a new error.
void expectError(int code, const char* text) {
    EXPECT_EQ(calGetLastErrorCode(), code);
    EXPECT_STREQ(calGetLastErrorMsg(), text);
}

// Fills the single %d of an expected error text. The returned string is a temporary, so using its
// c_str() inside the same call expression is fine, but keeping the pointer is not.
std::string format(const char* pattern, int value) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

TEST(CalImageGolden, EveryRevisionDecodesToItsRecord) {
    for (const Revision& r : kRevisions) {
        SCOPED_TRACE(r.rev);
        Image g = goldenImage(stem(r.rev) + ".bin");
        EXPECT_EQ(calGetFileRev(&g.image), r.rev);
        EXPECT_EQ(calGetFileSize(&g.image), g.size);
        ImuCal cal;
        // An assertion rather than an expectation: after a failed decode the comparison below
        // would look at a record that was never filled.
        ASSERT_EQ(decode(g, cal, r.rev, 0), 1) << calGetLastErrorMsg();
        expectRecord(cal, qvtest::goldenValues(stem(r.rev) + ".txt"), 0);

        // The same image once more in strict mode. Revisions 10 to 13 and 20 to 22 decode above
        // but must be refused here, with the text otherwise used for an unknown revision.
        EXPECT_EQ(decode(g, cal, r.rev, 1), r.strict ? 1 : 0);
        if (!r.strict) expectError(CAL_ERR_REVISION, format("Bad cal file revision number %d\n", r.rev).c_str());
    }
}

// Strict mode is off, so the refusal comes from the record's role and not from its age; the
// separate text tells the two apart.
TEST(CalImageGolden, RevisionThirteenIsNoPrimaryRecord) {
    Image g = goldenImage("rev13.bin");
    ImuCal cal;
    EXPECT_EQ(calFileToCal(&g.image, &cal, 0), 0);
    expectError(CAL_ERR_REVISION, "File rev 13 not valid for primary format\n");
}

TEST(CalImageGolden, QueriesAnswerForTheListedRevisions) {
    for (const Revision& r : kRevisions) {
        SCOPED_TRACE(r.rev);
        Image g = goldenImage(stem(r.rev) + ".bin");
        // Zero could also be a stored serial or checksum, so the error code and text are what
        // prove the refusal.
        if (!r.queried) {
            EXPECT_EQ(calGetSerial(&g.image), 0);
            expectError(CAL_ERR_REVISION, format("calGetSerial does not support file rev %d\n", r.rev).c_str());
            EXPECT_EQ(calGetCheckSum(&g.image), 0);
            expectError(CAL_ERR_REVISION, format("calGetCheckSum does not support file rev %d\n", r.rev).c_str());
            continue;
        }
        // The four bytes at the serial's place as stored: for a 16-bit serial the next two
        // bytes form the upper half, and revisions 23 and 25 keep it enciphered.
        const uint8_t* s = g.image.bytes + r.serialAt;
        // Put together low byte first. The top byte is widened to unsigned before the shift,
        // because shifting a promoted int by 24 could reach the sign bit.
        uint32_t stored = s[0] | s[1] << 8 | s[2] << 16 | static_cast<uint32_t>(s[3]) << 24;
        EXPECT_EQ(calGetSerial(&g.image), static_cast<int>(stored));
        // In the queried revisions, these two offsets hold a full 32-bit serial in the clear:
        // bytes 34 12 BC 0A read as 0x0ABC1234. At offsets 6 and 22 the four bytes are not the
        // plain serial, so only the comparison above applies.
        if (r.serialAt == 12 || r.serialAt == 8) {
            EXPECT_EQ(calGetSerial(&g.image), 0x0ABC1234);
        }
        // In the queried revisions the checksum is the last byte of the layout.
        EXPECT_EQ(calGetCheckSum(&g.image), g.image.bytes[g.size - 1]);
    }
}

TEST(CalImageWriter, EveryWrittenRevisionRoundTrips) {
    const ImuCal source = sourceRecord();
    for (const Revision& r : kRevisions) {
        if (!r.written) continue;
        SCOPED_TRACE(r.rev);
        Image out;
        // An impossible size, so a writer that reports success without setting it is caught.
        out.size = -1;
        ASSERT_EQ(calCalToFile(&source, &out.image, &out.size, r.rev), 1) << calGetLastErrorMsg();
        EXPECT_EQ(out.size, goldenImage(stem(r.rev) + ".bin").size);
        // Asking for revision 10 yields an image marked 11, though the values are still compared
        // with the revision 10 file.
        EXPECT_EQ(calGetFileRev(&out.image), r.rev == 10 ? 11 : r.rev);
        ImuCal cal;
        // Revisions that allow it are read back in strict mode, the others leniently, so every
        // written image meets the hardest check it can pass.
        ASSERT_EQ(decode(out, cal, r.rev, r.strict), 1) << calGetLastErrorMsg();
        expectRecord(cal, qvtest::goldenValues(stem(r.rev) + ".txt"), 1);

        // Without a cipher the image is fixed byte for byte, unused bytes included.
        std::string path = (qvtest::sourceDir() / "base" / "calimages" / (stem(r.rev) + ".w.bin")).string();
        // An empty result skips the byte comparison. That is the case for enciphered revisions,
        // whose fresh key makes each image different.
        std::string expected = qvtest::readFile(path);
        if (!expected.empty()) {
            ASSERT_EQ(expected.size(), static_cast<size_t>(out.size));
            // Stops at the first difference, since one shifted field would change most bytes after
            // it. The expected char is cast to unsigned because a plain char may be signed, and
            // 0xFF would then compare as -1 with 255.
            for (int i = 0; i < out.size; ++i)
                if (out.image.bytes[i] != static_cast<uint8_t>(expected[i])) {
                    ADD_FAILURE() << "byte " << i << " is " << int(out.image.bytes[i]) << ", expected "
                                  << int(static_cast<uint8_t>(expected[i]));
                    break;
                }
        }
    }
}

TEST(CalImageWriter, EachImageGetsAFreshKeyAndRandIsLeftAlone) {
    const ImuCal source = sourceRecord();
    // The first number after seeding is noted and the seed set again. If encoding drew from rand
    // or reseeded it, the number drawn after the two encodings would differ from the noted one.
    std::srand(4711);
    const int next = std::rand();
    std::srand(4711);
    Image a, b;
    ASSERT_EQ(calCalToFile(&source, &a.image, &a.size, 26), 1);
    ASSERT_EQ(calCalToFile(&source, &b.image, &b.size, 26), 1);
    EXPECT_EQ(std::rand(), next);
    // In revision 26 the key takes bytes 28 to 43 and the enciphered part the 832 bytes from 44 to
    // 875. The same record encoded twice must differ in both.
    EXPECT_NE(std::memcmp(a.image.bytes + 28, b.image.bytes + 28, 16), 0) << "same key twice";
    EXPECT_NE(std::memcmp(a.image.bytes + 44, b.image.bytes + 44, 832), 0);
    // Different bytes must still mean the same record: each image decodes with the key it carries.
    for (Image* img : {&a, &b}) {
        ImuCal cal;
        ASSERT_EQ(calFileToCal(&img->image, &cal, 1), 1);
        EXPECT_EQ(cal.serial, source.serial);
        // Revision 26 keeps this value in single precision, so the source is rounded to float
        // first and the comparison can be exact.
        EXPECT_EQ(cal.gyro.gsen[2][1], static_cast<float>(source.gyro.gsen[2][1]));
    }
}

TEST(CalImageWriter, UnsupportedRevisionsAreRefused) {
    const ImuCal source = sourceRecord();
    // Revisions 20 to 23 are in the list although they can be decoded: there is no writer for
    // them.
    for (int rev : {0, 2, 14, 20, 21, 22, 23, 29, 31}) {
        SCOPED_TRACE(rev);
        Image out;
        // An arbitrary marker that must still be there afterwards, showing that a refused call
        // leaves the caller's size alone.
        out.size = 77;
        EXPECT_EQ(calCalToFile(&source, &out.image, &out.size, rev), 0);
        expectError(CAL_ERR_ENCODER, format("CalToFile does not support file rev %d\n", rev).c_str());
        EXPECT_EQ(out.size, 77);
    }
}

// Values beyond a 16-bit field's range are held at its limits; a zero divisor gives the limit.
TEST(CalImageWriter, NarrowFieldsSaturate) {
    // One change to the source record and the value it must come back as. The lambdas capture
    // nothing, which lets them convert to plain function pointers.
    struct Case {
        int rev;
        void (*set)(ImuCal&);
        double (*get)(const ImuCal&);
        double expected;
    };
    // Each expected value is the field's limit put through the decoding scale. In revision 30 an
    // accel scale factor is stored as a quotient: 131622630.4 / 1.0 is held at 32767 and returns
    // as about 4016.93, while -1.0 is held at -32768 and returns as about -4016.80. Misalignment
    // 3.0 times 16383 is 49149, held at 32767 and read as about 2.00006. In revision 25 the bias
    // counts in steps of 16: 2e6 / 16 is 125000, held at 65535, which reads as 1048560.
    const Case cases[] = {
        {30, [](ImuCal& c) { c.accel.sf[0] = 0.0; }, [](const ImuCal& c) { return c.accel.sf[0]; },
         131622630.4 / 32767},
        {30, [](ImuCal& c) { c.accel.sf[1] = 1.0; }, [](const ImuCal& c) { return c.accel.sf[1]; },
         131622630.4 / 32767},
        {30, [](ImuCal& c) { c.accel.sf[2] = -1.0; }, [](const ImuCal& c) { return c.accel.sf[2]; },
         131622630.4 / -32768},
        {30, [](ImuCal& c) { c.gyro.misalign[0][0] = 3.0; },
         [](const ImuCal& c) { return c.gyro.misalign[0][0]; }, 32767 / 16383.0},
        {30, [](ImuCal& c) { c.gyro.misalign[0][1] = std::numeric_limits<double>::quiet_NaN(); },
         [](const ImuCal& c) { return c.gyro.misalign[0][1]; }, 0.0},
        {30, [](ImuCal& c) { c.mag.bias[0] = -7.0; }, [](const ImuCal& c) { return c.mag.bias[0]; },
         0.0},
        {30, [](ImuCal& c) { c.mag.bias[1] = 1e12; }, [](const ImuCal& c) { return c.mag.bias[1]; },
         65535.0},
        {30, [](ImuCal& c) { c.gyro.gsen[1][1] = -2.0; },
         [](const ImuCal& c) { return c.gyro.gsen[1][1]; }, -32768 / 32767.0},
        {27, [](ImuCal& c) { c.accel.misalign[1][1] = -1.5; },
         [](const ImuCal& c) { return c.accel.misalign[1][1]; }, -1.0},
        {27, [](ImuCal& c) { c.mag.bias[2] = 40000.0; }, [](const ImuCal& c) { return c.mag.bias[2]; },
         32767.0},
        {27, [](ImuCal& c) { c.gyro.bias[0] = -1e300; },
         [](const ImuCal& c) { return c.gyro.bias[0]; }, 0.0},
        {25, [](ImuCal& c) { c.accel.bias[0] = 2e6; }, [](const ImuCal& c) { return c.accel.bias[0]; },
         65535.0 * 16},
        {25, [](ImuCal& c) { c.mag.bias[0] = -2e6; }, [](const ImuCal& c) { return c.mag.bias[0]; },
         -32768.0 * 16},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << "rev " << t.rev << ", expected " << t.expected);
        // A fresh source record for each case, so that one extreme value cannot carry over into
        // the next.
        ImuCal cal = sourceRecord();
        t.set(cal);
        Image out;
        ASSERT_EQ(calCalToFile(&cal, &out.image, &out.size, t.rev), 1);
        ImuCal back;
        ASSERT_EQ(calFileToCal(&out.image, &back, 1), 1);
        // The tolerance scales with the expectation, so where 0.0 is expected the result must be
        // exactly zero.
        EXPECT_NEAR(t.get(back), t.expected, 1e-9 * std::fabs(t.expected));
    }
}

TEST(CalImageChecksum, EveryChangedByteIsRefused) {
    for (const Revision& r : kRevisions) {
        SCOPED_TRACE(r.rev);
        const Image g = goldenImage(stem(r.rev) + ".bin");
        // Starts at 8 because the bytes before it hold the magic, the revision and, in some
        // layouts, a size field, where a change gives another error or none. One changed byte
        // always shifts an 8-bit sum, so no position can slip through by chance.
        for (int at = 8; at < g.size; ++at) {
            Image changed = g;
            changed.image.bytes[at] ^= 0x5A;
            ImuCal cal;
            // The magic and revision of the noise record behind revisions 10 and 11 are
            // checked as such; every other byte is covered by a checksum.
            const bool tailHeader = (r.rev == 10 || r.rev == 11) && at >= 193 && at < 197;
            // The second record starts at byte 193, with its magic at 193-194 and its revision at
            // 195-196. Flipping byte 195 turns 13 into 87, an unknown revision, which is reported
            // before any sum is formed.
            const int code = tailHeader ? (at < 195 ? CAL_ERR_MAGIC : CAL_ERR_REVISION) : CAL_ERR_CHECKSUM;
            // The error code is looked at only once the decode has failed, as a success would
            // leave an older code in place. One report per revision is enough.
            if (decode(changed, cal, r.rev, 0) != 0 || calGetLastErrorCode() != code) {
                ADD_FAILURE() << "a change at byte " << at << " went through: " << calGetLastErrorMsg();
                break;
            }
        }
    }
}

TEST(CalImageChecksum, TextsNameTheRecordAndItsSizes) {
    struct Case {
        int rev, at;
        const char* text;
    };
    // Where two sizes are printed, the first belongs to the layout and the second comes from the
    // image's size field. Both revision 11 rows damage the same file: byte 100 lies in the first
    // record, byte 250 in the one starting at 193, and the text names the record that failed.
    const Case cases[] = {
        {24, 100, "Bad checksum, file rev 24\n"},
        {26, 100, "Bad checksum, file rev 26, size 881, 881\n"},
        {28, 100, "Bad checksum, file rev 28, size 501, 501\n"},
        {30, 100, "Bad checksum, file rev 30, size 373, 373\n"},
        {20, 30, "Bad checksum, file rev 20\n"},
        {11, 100, "Bad checksum, file rev 11\n"},
        {11, 250, "Bad checksum, file rev 13\n"},  // the noise record behind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Image g = goldenImage(stem(c.rev) + ".bin");
        g.image.bytes[c.at] ^= 1;
        ImuCal cal;
        EXPECT_EQ(calFileToCal(&g.image, &cal, 0), 0);
        expectError(CAL_ERR_CHECKSUM, c.text);
    }
    // A failure is also written to the log file, so the same text has to be found there.
    EXPECT_NE(qvtest::readFile("qvtrak.log").find("Bad checksum, file rev 13"), std::string::npos);
}

// The size field of revisions 24, 26, 28 and 30 can only shorten the summed range; below 1 it
// makes the checksum bad. Nothing is read beyond the layout whatever it says.
TEST(CalImageChecksum, SizeFieldOnlyShortensTheSum) {
    struct Case {
        uint32_t field;
        int ok;
    };
    // The two largest values have the top bit set and would be negative if read as signed; they
    // must act like any size that is too big.
    const Case cases[] = {{881, 1}, {0xFFFFFFFFu, 1}, {0x80000000u, 1}, {100, 1}, {2, 1}, {1, 1},
                          {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Image g = goldenImage("rev26.bin");
        for (int i = 0; i < 4; ++i) g.image.bytes[4 + i] = static_cast<uint8_t>(c.field >> (8 * i));
        // The sum covers one byte less than the field says, and at most 880: a field of 881 or
        // more gives 880, 100 gives 99, 1 gives an empty range. Zero needs its own branch, as 0 -
        // 1 wraps to the largest value and would come out as 880.
        uint32_t n = c.field == 0 ? 0 : std::min<uint32_t>(880, c.field - 1);
        uint8_t sum = 0;
        for (uint32_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + g.image.bytes[i]);
        // The checksum stays at byte 880 however short the range. With a field of 0 both the sum
        // and this byte are 0, and the image must still be refused.
        g.image.bytes[880] = sum;
        ImuCal cal;
        EXPECT_EQ(calFileToCal(&g.image, &cal, 1), c.ok);
        if (c.ok) {
            EXPECT_EQ(cal.serial, 0x0ABC1234);
        } else {
            expectError(CAL_ERR_CHECKSUM, "Bad checksum, file rev 26, size 881, 0\n");
        }
    }
}

TEST(CalImageErrors, WrongMagicAndUnknownRevisionsGiveTheirText) {
    Image g = goldenImage("rev26.bin");
    g.image.bytes[0] ^= 0xFF;
    ImuCal cal;
    EXPECT_EQ(calFileToCal(&g.image, &cal, 0), 0);
    expectError(CAL_ERR_MAGIC, "Invalid magic number\n");
    // The queries have no separate status: zero is their failure result, with the reason in the
    // last error.
    EXPECT_EQ(calGetFileRev(&g.image), 0);
    EXPECT_EQ(calGetFileSize(&g.image), 0);
    expectError(CAL_ERR_MAGIC, "Invalid magic number\n");
    EXPECT_EQ(calFileToCalOne(&g.image, &cal, 0), 0);
    expectError(CAL_ERR_MAGIC, "Invalid magic number\n");
    EXPECT_EQ(calGetSerial(&g.image), 0);
    EXPECT_EQ(calGetCheckSum(&g.image), 0);
    EXPECT_NE(qvtest::readFile("qvtrak.log").find("Invalid magic number"), std::string::npos);

    // 65535 makes sure the revision is read as an unsigned 16-bit number and printed that way, not
    // as -1.
    for (int rev : {0, 2, 14, 29, 31, 65535}) {
        SCOPED_TRACE(rev);
        // Only the four header bytes are set. The rest is zero, so the revision must be rejected
        // before any checksum could matter.
        CalImage image{};
        image.bytes[0] = 42420 & 0xFF;
        image.bytes[1] = 42420 >> 8;
        image.bytes[2] = static_cast<uint8_t>(rev);
        image.bytes[3] = static_cast<uint8_t>(rev >> 8);
        EXPECT_EQ(calFileToCal(&image, &cal, 0), 0);
        expectError(CAL_ERR_REVISION, format("Bad cal file revision number %d\n", rev).c_str());
        // The size query words its refusal differently from the decoder, so both texts are pinned.
        EXPECT_EQ(calGetFileSize(&image), 0);
        expectError(CAL_ERR_REVISION, format("GetFileSize does not support file rev %d\n", rev).c_str());
    }
}

// What a failed decode leaves: the revision's defaults and what was decoded before.
TEST(CalImageErrors, FailedDecodeLeavesTheDefaults) {
    Image g = goldenImage("rev26.bin");
    // Byte 500 lies in the enciphered part of revision 26, so the damage is noticed through the
    // checksum.
    g.image.bytes[500] ^= 1;
    ImuCal cal;
    // The pattern makes untouched fields visible: a 16-bit field the decoder skipped would read
    // 21845 instead of its default.
    std::memset(&cal, 0x55, sizeof cal);
    EXPECT_EQ(calFileToCal(&g.image, &cal, 0), 0);
    EXPECT_EQ(cal.revision, 26);
    EXPECT_EQ(cal.deviceWord1, 65535);
    // The image carries a nonzero serial, so zero shows that nothing from it was taken over before
    // the checksum was verified.
    EXPECT_EQ(cal.serial, 0);
    EXPECT_EQ(cal.accel.nmax[2], 0.02);
    EXPECT_EQ(cal.mag.nsig[0], 0.0005);
    EXPECT_EQ(cal.gyro.ctmp, 25.0);
    EXPECT_EQ(cal.noiseB, 0.006);
    EXPECT_EQ(cal.extension[5], 0.0);
}

// The record behind a revision-10/11 record must be a revision-13 record that fits there.
TEST(CalImageErrors, ForeignRecordBehindRevisionElevenIsRefused) {
    Image g = goldenImage("rev11.bin");
    // Revision 26 is valid at the front of an image. Behind revision 11 it must be refused like an
    // unknown one, before its longer layout is used for reading.
    g.image.bytes[193 + 2] = 26;  // claims the 881-byte layout inside 93 bytes
    ImuCal cal;
    EXPECT_EQ(calFileToCal(&g.image, &cal, 0), 0);
    expectError(CAL_ERR_REVISION, "Bad cal file revision number 26\n");
    // Now the magic and the revision are both wrong, and the magic error must win, which fixes the
    // order of the two checks.
    g.image.bytes[193] = 0;
    EXPECT_EQ(calFileToCal(&g.image, &cal, 0), 0);
    expectError(CAL_ERR_MAGIC, "Invalid magic number\n");
}

TEST(CalDates, PackedDatesClampWhenRead) {
    // Month in the top byte, day in the next, year in the low 16 bits: 7, 23 and 2011 are 0x07,
    // 0x17 and 0x07DB.
    EXPECT_EQ(createCalDate(7, 23, 2011), 0x071707DBu);
    struct Case {
        uint32_t packed;
        uint16_t month, day, year;
    };
    // Packing keeps values as given; limits apply on reading, each field by itself: month 1-12,
    // day 1-31, year 1996-2100. The day is not matched to the month, so February 32 becomes
    // February 31.
    const Case cases[] = {
        {createCalDate(0, 40, 1990), 1, 31, 1996},  {createCalDate(13, 0, 2101), 12, 1, 2100},
        {createCalDate(12, 31, 2100), 12, 31, 2100}, {createCalDate(1, 1, 1996), 1, 1, 1996},
        {createCalDate(2, 32, 1995), 2, 31, 1996},  {0xFF1F0000u | 65535u, 12, 31, 2100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packed);
        uint16_t m = 0, d = 0, y = 0;
        readCalDate(c.packed, &m, &d, &y);
        EXPECT_EQ(m, c.month);
        EXPECT_EQ(d, c.day);
        EXPECT_EQ(y, c.year);
    }
    // The other packing is decimal: 7 * 100000 + 23 * 1000 + 11, with the year counted from 2000.
    // Reading 1231099 back gives 12, 31 and 2099.
    EXPECT_EQ(createCalDateNav(7, 23, 2011), 723011u);
    int m, d, y;
    readCalDateNav(1231099, &m, &d, &y);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(d, 31);
    EXPECT_EQ(y, 2099);
}

// Revision 27 stores the day count in the clear at bytes 4-5.
TEST(CalDates, DayCountsCountFromTheLastDayOf1999) {
    struct Case {
        uint16_t month, day, year;
        uint16_t count;
        uint16_t readMonth;
    };
    // Leap years decide most rows. Since 2000 has 366 days, January 1, 2001 is 367; February 29,
    // 2004 is 366 + 3 * 365 + 60 = 1521. Months out of range are clamped before counting, so month
    // 13 is read back as December while the day and year stay.
    const Case cases[] = {
        {1, 1, 2000, 1, 1},     {2, 29, 2000, 60, 2},   {3, 1, 2000, 61, 3},
        {12, 31, 2000, 366, 12}, {1, 1, 2001, 367, 1},  {2, 29, 2004, 1521, 2},
        {3, 1, 2004, 1522, 3},  {7, 23, 2011, 4222, 7}, {0, 5, 2010, 3658, 1},  // month 0: January
        {13, 5, 2010, 3992, 12},
    };
    ImuCal cal = sourceRecord();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        cal.month = c.month;
        cal.day = c.day;
        cal.year = c.year;
        Image out;
        ASSERT_EQ(calCalToFile(&cal, &out.image, &out.size, 27), 1);
        EXPECT_EQ(out.image.bytes[4] | out.image.bytes[5] << 8, c.count);
        ImuCal back;
        ASSERT_EQ(calFileToCal(&out.image, &back, 1), 1);
        EXPECT_EQ(back.month, c.readMonth);
        EXPECT_EQ(back.day, c.day);
        EXPECT_EQ(back.year, c.year);
    }

    // Day counts 0 and 65535 come back clamped into range.
    for (uint16_t count : {0, 65535}) {
        Image out;
        ASSERT_EQ(calCalToFile(&cal, &out.image, &out.size, 27), 1);
        out.image.bytes[4] = static_cast<uint8_t>(count);
        out.image.bytes[5] = static_cast<uint8_t>(count >> 8);
        uint8_t sum = 0;
        // Changing the count breaks the checksum, so it is formed again: bytes 2 to 87 are added
        // and the negative goes into byte 88, making the whole range sum to zero modulo 256.
        // Without this the decode would fail before reaching the date.
        for (int i = 2; i < 88; ++i) sum = static_cast<uint8_t>(sum + out.image.bytes[i]);
        out.image.bytes[88] = static_cast<uint8_t>(-sum);
        ImuCal back;
        ASSERT_EQ(calFileToCal(&out.image, &back, 1), 1);
        // Count 0 would be the last day of 1999 and is raised to January 1, 2000. Count 65535 lies
        // some 179 years on and is held at the year 2100.
        EXPECT_EQ(back.year, count ? 2100 : 2000);
        if (!count) {
            EXPECT_EQ(back.month * 100 + back.day, 101);
        }
    }

    // Revision 25 enciphers its date; a leap day survives the trip.
    cal.month = 2;
    cal.day = 29;
    cal.year = 2004;
    Image out;
    ASSERT_EQ(calCalToFile(&cal, &out.image, &out.size, 25), 1);
    ImuCal back;
    ASSERT_EQ(calFileToCal(&out.image, &back, 1), 1);
    EXPECT_EQ(back.month, 2);
    EXPECT_EQ(back.day, 29);
    EXPECT_EQ(back.year, 2004);
}

// Each printed row gets at least one nonzero value, spread over sensors and axes, so that a
// swapped row, column or sensor changes the text.
ImuCal printRecord() {
    ImuCal c{};
    c.serial = 4660;
    c.revision = 27;
    c.month = 7;
    c.day = 23;
    c.year = 2011;
    for (int i = 0; i < 3; ++i) c.accel.misalign[i][i] = 1.0;
    c.gyro.misalign[0][1] = 0.5;
    c.mag.misalign[2][2] = -2.0;
    c.accel.bias[0] = 100.5;
    c.gyro.bias[1] = -3.3;
    c.mag.bias[2] = 12345.6;
    c.accel.sf[1] = 6400.0;
    c.gyro.nmax[0] = 0.0123;
    c.mag.nsig[1] = 0.5;
    c.accel.ctmp = 25.0;
    c.gyro.ctmp = 26.5;
    c.mag.ctmp = 27.125;
    c.accel.ltco[2] = 0.1;
    c.gyro.qtco[2] = 0.2;
    c.mag.rwlk[0] = 0.3;
    c.accel.brwk[0] = 0.4;
    c.gyro.brmp[0] = 0.6;
    c.accel.bint[1] = 0.7;
    c.accel.biun[2] = 0.8;
    c.gyro.asym[1] = 0.9;
    c.gyro.gsen[1][2] = 0.25;
    c.accel.gsen[0][0] = 9.0;  // only the gyro's g-sensitivity is printed
    return c;
}

// Bias and scale factor are printed with one decimal, ctmp with three and the rest with four. Each
// sensor has a single ctmp, repeated under its three axes. The text is compared as a whole, so any
// change of spacing counts.
const char kPrinted[] =
    "date: 7 23 2011   sn: 4660   file rev: 27\n"
    "\n"
    "        accel misalign matrix     gyro misalign matrix      mag misalign matrix\n"
    "row0   1.0000  0.0000  0.0000   0.0000  0.5000  0.0000   0.0000  0.0000  0.0000\n"
    "row1   0.0000  1.0000  0.0000   0.0000  0.0000  0.0000   0.0000  0.0000  0.0000\n"
    "row2   0.0000  0.0000  1.0000   0.0000  0.0000  0.0000   0.0000  0.0000 -2.0000\n"
    "\n"
    "      accel x accel y accel z   gyro x  gyro y  gyro z    mag x   mag y   mag z\n"
    "bias    100.5     0.0     0.0      0.0    -3.3     0.0      0.0     0.0 12345.6\n"
    "sf        0.0  6400.0     0.0      0.0     0.0     0.0      0.0     0.0     0.0\n"
    "nmax   0.0000  0.0000  0.0000   0.0123  0.0000  0.0000   0.0000  0.0000  0.0000\n"
    "nsig   0.0000  0.0000  0.0000   0.0000  0.0000  0.0000   0.0000  0.5000  0.0000\n"
    "ctmp   25.000  25.000  25.000   26.500  26.500  26.500   27.125  27.125  27.125\n"
    "ltco   0.0000  0.0000  0.1000   0.0000  0.0000  0.0000   0.0000  0.0000  0.0000\n"
    "qtco   0.0000  0.0000  0.0000   0.0000  0.0000  0.2000   0.0000  0.0000  0.0000\n"
    "rwlk   0.0000  0.0000  0.0000   0.0000  0.0000  0.0000   0.3000  0.0000  0.0000\n"
    "brwk   0.4000  0.0000  0.0000   0.0000  0.0000  0.0000   0.0000  0.0000  0.0000\n"
    "brmp   0.0000  0.0000  0.0000   0.6000  0.0000  0.0000   0.0000  0.0000  0.0000\n"
    "bint   0.0000  0.7000  0.0000   0.0000  0.0000  0.0000   0.0000  0.0000  0.0000\n"
    "biun   0.0000  0.0000  0.8000   0.0000  0.0000  0.0000   0.0000  0.0000  0.0000\n"
    "asym   0.0000  0.0000  0.0000   0.0000  0.9000  0.0000   0.0000  0.0000  0.0000\n"
    "gsen   0.0000  0.0000  0.0000   0.0000  0.0000  0.2500   0.0000  0.0000  0.0000\n";

TEST(CalPrint, DumpsEveryRowInItsFormat) {
    const ImuCal cal = printRecord();
    // Large enough that the 200-byte margin cuts nothing. The filler would show up if the
    // terminator were missing.
    std::vector<char> buffer(4096, 'x');
    calPrintBuf(&cal, buffer.data(), static_cast<int>(buffer.size()));
    EXPECT_STREQ(buffer.data(), kPrinted);

    testing::internal::CaptureStdout();
    calPrint(&cal);
    // Pushes out what stdio still buffers, so the captured text is complete when it is fetched.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kPrinted);
}

// Pieces are added only while the text is shorter than size - 200; one that does not fit is cut.
TEST(CalPrint, StaysInsideTheBuffer) {
    const ImuCal cal = printRecord();
    const std::string printed = kPrinted;
    const size_t header = printed.find("row0");
    struct Case {
        int size;
        std::string expected;
    };
    // The first piece is the date line with its blank line, 43 characters; the matrix heading
    // follows. At size 200 the limit is 0 and nothing is added. At 201 the empty text is below 1,
    // so one piece fits in. At 250 the text is below 50 at lengths 0 and 43, so the heading is
    // added too, and then it stops.
    const Case cases[] = {
        {1, ""}, {200, ""}, {201, printed.substr(0, 43)}, {250, printed.substr(0, header)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Eight filler bytes behind the stated size must survive, which shows that nothing is
        // written past the end.
        std::vector<char> buffer(static_cast<size_t>(c.size) + 8, 'x');
        calPrintBuf(&cal, buffer.data(), c.size);
        EXPECT_EQ(std::string(buffer.data()), c.expected);
        EXPECT_EQ(std::string(buffer.data() + c.size, 8), std::string(8, 'x'));
    }

    // Values of 300 digits: every row is far longer than the margin, and is cut at the end.
    ImuCal huge = cal;
    for (double& v : huge.accel.bias) v = -1e300;
    for (double& v : huge.mag.bias) v = 1e300;
    for (int size : {1000, 1500}) {
        SCOPED_TRACE(size);
        std::vector<char> buffer(static_cast<size_t>(size) + 8, 'x');
        calPrintBuf(&huge, buffer.data(), size);
        // The bias row starts below the margin but needs far more room than is left, so the text
        // fills the buffer up to the last byte, which holds the terminator.
        EXPECT_EQ(std::strlen(buffer.data()), static_cast<size_t>(size - 1));
        EXPECT_EQ(std::string(buffer.data() + size, 8), std::string(8, 'x'));
    }
    char untouched[4] = "abc";
    // With size 0 not even a terminator may be written.
    calPrintBuf(&cal, untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

TEST(CalChecksum, SumsWrapAtEightBits) {
    // The running sum is 0xFF, 0x01, 0x81, 0x01, 0x80 after each byte, wrapping twice.
    const uint8_t bytes[] = {0xFF, 0x02, 0x80, 0x80, 0x7F};
    EXPECT_EQ(arithmeticCheckSum(bytes, 5), 0x80);
    EXPECT_EQ(arithmeticCheckSum(bytes, 2), 0x01);
    EXPECT_EQ(arithmeticCheckSum(bytes, 0), 0);
    // The length is signed, and a negative one counts as empty instead of turning into a huge
    // range.
    EXPECT_EQ(arithmeticCheckSum(bytes, -3), 0);
}

}  // namespace
