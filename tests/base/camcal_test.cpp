/*
 * Checks the camera calibration image in both directions against a stored pair: camera.bin holds
 * the bytes and camera.txt the values they stand for. visitFields walks a CamCal in one fixed
 * order, and goldenRecord and sameRecord both rest on it, so a field is matched by position as
 * well as by name. The tests then decode, encode, damage or print records. Where a byte is changed
 * but the image must still add up, byte 117 takes the opposite change.
 */
#include "base/camcal.h"

#include "support/golden.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Every field of CamCal in declaration order, under the names the image generator uses.
template <typename F>
void visitFields(CamCal& c, F&& f) {
    // f meets int, uint16_t and double fields, so it has to be a generic callable; it takes them
    // by reference so that goldenRecord can fill them.
    f("format", c.format);
    f("general.present", c.general.present);
    f("general.month", c.general.date.month);
    f("general.day", c.general.date.day);
    f("general.year", c.general.date.year);
    f("general.serial", c.general.serial);
    f("general.width", c.general.width);
    f("general.height", c.general.height);
    auto dated = [&](const std::string& s, int& present, CamCalDate& d, uint16_t& method) {
        f(s + "present", present);
        f(s + "month", d.month);
        f(s + "day", d.day);
        f(s + "year", d.year);
        f(s + "method", method);
    };
    auto run = [&](const std::string& name, double* v, int n) {
        for (int i = 0; i < n; ++i) f(name + std::to_string(i), v[i]);
    };
    dated("intrinsics.", c.intrinsics.present, c.intrinsics.date, c.intrinsics.method);
    run("intrinsics.fc", c.intrinsics.fc, 2);
    run("intrinsics.cc", c.intrinsics.cc, 2);
    run("intrinsics.kc", c.intrinsics.kc, 5);
    dated("extrinsics.", c.extrinsics.present, c.extrinsics.date, c.extrinsics.method);
    run("extrinsics.kPos", c.extrinsics.kPos, 3);
    // The 3 by 3 matrix is walked as nine consecutive values, row by row, so kRot3 is kRot[1][0].
    run("extrinsics.kRot", &c.extrinsics.kRot[0][0], 9);
}

CamCal goldenRecord() {
    const std::vector<qvtest::GoldenValue> values = qvtest::goldenValues("camera.txt");
    CamCal c{};
    size_t i = 0;
    visitFields(c, [&](const std::string& name, auto& field) {
        // A mismatch does not advance i, so the fields after it are normally reported too and keep
        // their zero.
        if (i >= values.size() || values[i].name != name) {
            ADD_FAILURE() << "value file out of step at " << name;
            return;
        }
        field = static_cast<std::remove_reference_t<decltype(field)>>(values[i++].value[0]);
    });
    // Catches the other direction: values left over in the file after the last field.
    EXPECT_EQ(i, values.size());
    return c;
}

std::vector<uint8_t> goldenImage() {
    std::string bytes = qvtest::goldenBytes("camera.bin");
    EXPECT_EQ(bytes.size(), static_cast<size_t>(CAM_CAL_SIZE));
    // Keeps later indexing such as image[117] inside the vector even when the file is short.
    bytes.resize(CAM_CAL_SIZE);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The records come by value because visitFields takes a non-const reference. Comparing as double
// loses nothing for integers of up to 32 bits.
bool sameRecord(CamCal a, CamCal b) {
    bool same = true;
    std::vector<double> values;
    visitFields(a, [&](const std::string&, auto& field) { values.push_back(double(field)); });
    size_t i = 0;
    visitFields(b, [&](const std::string& name, auto& field) {
        if (double(field) != values[i++]) {
            ADD_FAILURE() << name << " is " << double(field) << ", expected " << values[i - 1];
            same = false;
        }
    });
    return same;
}

TEST(CamCal, GoldenImageDecodesAndIsWrittenByteForByte) {
    const std::vector<uint8_t> golden = goldenImage();
    EXPECT_EQ(camCalGetFileSize(golden.data()), CAM_CAL_SIZE);
    CamCal cal;
    // A fill other than zero shows whether decoding sets each field itself.
    std::memset(&cal, 0x55, sizeof cal);
    ASSERT_EQ(camCalFromFile(golden.data(), &cal), 1) << camCalGetLastErrorMsg();
    EXPECT_TRUE(sameRecord(cal, goldenRecord()));

    // A byte that camCalToFile skipped would stay 0xEE and differ from the golden image.
    std::vector<uint8_t> image(CAM_CAL_SIZE, 0xEE);
    ASSERT_EQ(camCalToFile(&cal, image.data()), 1);
    EXPECT_EQ(image, golden);
}

TEST(CamCal, GeneralSectionAloneLeavesTheRestZero) {
    CamCal cal{};
    cal.format = CAM_CAL_FORMAT;
    cal.general.present = 1;
    cal.general.date = {6, 30, 2018};
    cal.general.serial = 4000000000u;
    cal.general.width = 640;
    cal.general.height = 480;
    cal.intrinsics.fc[0] = 99.0;  // not present: neither written nor read back
    std::vector<uint8_t> image(CAM_CAL_SIZE, 0xEE);
    ASSERT_EQ(camCalToFile(&cal, image.data()), 1);
    // These bytes belong to the two absent sections and must be overwritten with zero, not left at
    // 0xEE. Byte 117 balances the sum and is left out.
    for (int i = 19; i < 117; ++i) ASSERT_EQ(image[i], 0) << "byte " << i;
    // Starts uninitialised, so the comparison below also needs decoding to zero the absent
    // sections.
    CamCal back;
    ASSERT_EQ(camCalFromFile(image.data(), &back), 1);
    cal.intrinsics.fc[0] = 0.0;
    EXPECT_TRUE(sameRecord(back, cal));
}

TEST(CamCal, AnyPresenceByteCountsAsPresent) {
    std::vector<uint8_t> image = goldenImage();
    // Presence goes from 1 to 7, which adds 6 to the sum, and byte 117 gives the 6 back. The
    // decoder stores 1, not the raw 7.
    image[62] = 7;
    image[117] = static_cast<uint8_t>(image[117] - 6);
    CamCal cal;
    ASSERT_EQ(camCalFromFile(image.data(), &cal), 1);
    EXPECT_EQ(cal.extrinsics.present, 1);
    EXPECT_EQ(cal.extrinsics.kPos[2], 1.5);
}

TEST(CamCal, DamagedImagesGiveTheirText) {
    const std::vector<uint8_t> golden = goldenImage();
    CamCal cal{};
    for (int at = 0; at < CAM_CAL_SIZE; ++at) {
        std::vector<uint8_t> image = golden;
        // Flipping bits 0 and 5 moves a byte by 31 or 33, up or down, never by a multiple of 256,
        // so a single change upsets the sum.
        image[at] ^= 0x21;
        const char* expected = at < 2 ? "Magic number not found" : "Checksum incorrect";
        if (camCalFromFile(image.data(), &cal) != 0 || std::strcmp(camCalGetLastErrorMsg(), expected)) {
            ADD_FAILURE() << "byte " << at << ": " << camCalGetLastErrorMsg();
            break;
        }
    }
    EXPECT_EQ(cal.format, 0) << "a refused image must leave the record alone";

    // Sizes other than the one format's are refused before any sum is taken, even when the
    // bytes they claim would sum to zero.
    for (int size : {0, 60, 117, 119, 200, 65535}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> image = golden;
        image[4] = static_cast<uint8_t>(size);
        image[5] = static_cast<uint8_t>(size >> 8);
        // Keeps the sum unchanged modulo 256: the old size bytes are added back and the new ones
        // taken off. For size 200 the new bytes are 200 and 0, for 65535 both are 255.
        image[117] = static_cast<uint8_t>(image[117] + golden[4] + golden[5] - image[4] - image[5]);
        EXPECT_EQ(camCalFromFile(image.data(), &cal), 0);
        EXPECT_STREQ(camCalGetLastErrorMsg(), "Checksum incorrect");
        EXPECT_EQ(camCalGetFileSize(image.data()), size);
    }

    std::vector<uint8_t> image = golden;
    image[2] = 2;
    // The format byte went from 1 to 2, so one is taken off here. Without that the answer would be
    // the checksum text, since the sum is tested before the format.
    image[117] = static_cast<uint8_t>(image[117] - 1);
    EXPECT_EQ(camCalFromFile(image.data(), &cal), 0);
    EXPECT_STREQ(camCalGetLastErrorMsg(), "Cal format is not supported");
    image[0] = 0;
    EXPECT_EQ(camCalGetFileSize(image.data()), 0);
    EXPECT_STREQ(camCalGetLastErrorMsg(), "Magic number not found");
}

TEST(CamCal, OnlyFormatOneIsWritten) {
    CamCal cal = goldenRecord();
    cal.format = 2;
    std::vector<uint8_t> image(CAM_CAL_SIZE, 0xEE);
    EXPECT_EQ(camCalToFile(&cal, image.data()), 0);
    EXPECT_STREQ(camCalGetLastErrorMsg(), "Cal format 2 is not supported");
    EXPECT_EQ(image, std::vector<uint8_t>(CAM_CAL_SIZE, 0xEE));
}

const char kPrinted[] =
    "general      date: 11 04 2019   sn: 2309737967   format: 1   size: 1280x960\n\n"
    "intrinsics   date: 03 15 2020   method: 7\n\n"
    "                    0          1          2          3          4\n"
    "        fc   1523.250   1519.750\n"
    "        cc    641.500    479.125\n"
    "        kc  -0.218750   0.062500   0.000488  -0.000977   0.015625\n\n"
    "extrinsics   date: 12 31 2021   method: 2\n\n"
    "                    0          1          2\n"
    "      kPos   0.125000  -0.250000   1.500000\n"
    "      kRot   0.500000   0.437500   0.375000\n"
    "             0.312500   0.250000   0.187500\n"
    "             0.125000   0.062500   0.000000\n\n";

TEST(CamCal, PrintsEachSectionOrNone) {
    const CamCal cal = goldenRecord();
    std::vector<char> text(2048, 'x');
    camCalPrint(&cal, text.data(), static_cast<int>(text.size()));
    EXPECT_STREQ(text.data(), kPrinted);

    CamCal none{};
    camCalPrint(&none, text.data(), static_cast<int>(text.size()));
    EXPECT_STREQ(text.data(), "general      : none\n\nintrinsics   : none\n\nextrinsics   : none\n\n");

    // Short buffers: pieces stop at size - 200; huge values are cut at the end of the buffer.
    std::vector<char> small(230, 'x');
    // With size 222 a piece is begun only before position 22. The 13-character title starts at 0
    // and the 64-character piece at 13, so both are written whole and the text ends at 77.
    camCalPrint(&cal, small.data(), 222);
    EXPECT_EQ(std::string(small.data()), std::string(kPrinted).substr(0, 13 + 64));
    EXPECT_EQ(small[229], 'x');
    CamCal huge = cal;
    for (double& v : huge.intrinsics.kc) v = 1e300;
    // 1e300 with six decimals takes 308 characters. The kc row starts below 300, the limit for
    // size 500, but runs past the end, so the text is cut to 499 characters and a terminator. The
    // last 8 bytes are a guard.
    std::vector<char> cut(508, 'x');
    camCalPrint(&huge, cut.data(), 500);
    EXPECT_EQ(std::strlen(cut.data()), 499u);
    EXPECT_EQ(std::string(cut.data() + 500, 8), std::string(8, 'x'));
}

}  // namespace
