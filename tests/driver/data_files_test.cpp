/*
 * Tests the readers of the driver's text files: the hexadecimal data cache, the list of sensor
 * files, the hardware configuration and the verification of hex images. Most cases write a small
 * file to the working folder and compare what the reader returns with values written out here. The
 * output arguments matter as much as the result, since callers use them to tell a missing file
 * from a missing entry.
 */
#include "driver/data_files.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Reference images come from the source tree, not from the working folder where the tests write.
std::string hexImage(const char* name) {
    return qvtest::readFile(qvtest::sourceDir() / "driver" / "hex_ref" / name);
}

// The length is passed explicitly, so the text does not depend on a terminating NUL.
int verify(const std::string& text) { return ldfVerify(text.data(), static_cast<int>(text.size())); }

TEST(DataFiles, WrittenBytesReadBack) {
    const unsigned char bytes[9] = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xCD, 0xEF, 0xFF, 0x42};
    ASSERT_EQ(dataFileWrite("cache.dat", 9, bytes), 1);
    std::string text = qvtest::readFile("cache.dat");
    // Removes the carriage return of each line end, so one expected text serves whichever line
    // ends the writer produced.
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    // Each value is followed by a space and eight values make a line, so the ninth starts a second
    // line that has no line end.
    EXPECT_EQ(text, "00 01 7f 80 ab cd ef ff \n42 ");
    unsigned char back[16] = {};
    int count = -1;
    EXPECT_EQ(dataFileRead("cache.dat", 16, back, &count), 1);
    EXPECT_EQ(count, 9);
    EXPECT_EQ(std::memcmp(back, bytes, 9), 0);

    count = -1;
    // A buffer smaller than the file is no error: four values are read and the rest is left.
    EXPECT_EQ(dataFileRead("cache.dat", 4, back, &count), 1);
    EXPECT_EQ(count, 4);
    // The count is set to 0 on failure, so a stale value from an earlier read does not survive.
    EXPECT_EQ(dataFileRead("missing.dat", 4, back, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(dataFileWrite("no-such-folder/cache.dat", 9, bytes), 0);
}

TEST(DataFiles, ReadKeepsTheLowByteOfEachValue) {
    // The texts are read as hexadecimal numbers of any length, with or without a prefix or sign:
    // 1ff gives 0xFF, the long one 0xEF and -1 gives 0xFF. "zz" ends the reading, so the valid 07
    // behind it is not counted.
    qvtest::writeFile("values.dat", "1ff 123456789abcdef 0x2a -1 zz 07");
    unsigned char back[8] = {};
    int count = 0;
    EXPECT_EQ(dataFileRead("values.dat", 8, back, &count), 1);
    ASSERT_EQ(count, 4);   // reading stops at the first text that is not a value
    EXPECT_EQ(back[0], 0xFF);
    EXPECT_EQ(back[1], 0xEF);
    EXPECT_EQ(back[2], 0x2A);
    EXPECT_EQ(back[3], 0xFF);
}

TEST(DataFiles, SensorFileNamesFromTheList) {
    const std::string longValue(140, 'v');
    struct Case {
        const char* name;
        std::string list;   // "" and absent: no file
        bool absent;
        int portIndex;
        int result;
        std::string value;
    };
    // The port index counts from 0 while the names count from 1, so index 0 looks for Port1 and
    // the largest int needs Port2147483648, one more than an int can hold. A line is read up to
    // 127 characters, which leaves 127 - 6 = 121 for the value behind "Port1=".
    const Case cases[] = {
        {"Port1 is not Port10", "Port10=ten.dat\nPort1 = one.dat\n", false, 0, 1, "one.dat"},
        {"only Port10", "Port10=ten.dat\n", false, 0, 0, ""},
        {"lower-case form", "port3\t=\tthree.dat\r\n", false, 2, 1, "three.dat"},
        {"upper-case form first", "port2=lower.dat Port2=upper.dat\n", false, 1, 1, "upper.dat"},
        {"line without =", "Port1 one.dat\nPort1=second.dat", false, 0, 1, "second.dat"},
        {"no value", "Port1 =\n", false, 0, 0, ""},
        {"no file", "", true, 0, 0, ""},
        {"overlong line", "Port1=" + longValue + "\n", false, 0, 1,
         "" + std::string(127 - 6, 'v')},
        // The tail of an overlong line is dropped, never read as a line that names a port.
        {"tail of an overlong line", std::string(127, '#') + "Port5=tail.dat\n", false, 4, 0, ""},
        // A NUL byte inside a line ends nothing: the next line is still read.
        {"line holding a NUL byte", std::string("ab\0cd\n", 6) + "Port1=one.dat\n", false, 0, 1, "one.dat"},
        {"largest port index", "Port2147483648=last.dat\n", false, 2147483647, 1, "last.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list left by the case before has to go, or the case without a file would find it.
        std::remove(SENSOR_FILE_LIST);
        if (!c.absent) qvtest::writeFile(SENSOR_FILE_LIST, c.list);
        char name[SENSOR_FILE_NAME_SIZE];
        std::memset(name, 0, sizeof name);
        int present = -1;
        EXPECT_EQ(getSensorFileName(c.portIndex, name, &present), c.result);
        // This output tells whether the list file exists, whether or not it names the port.
        EXPECT_EQ(present, c.absent ? 0 : 1);
        if (c.result) {
            EXPECT_EQ(std::string(name), c.value);
        }
        // Both outputs are optional, and leaving them out must not change the result.
        EXPECT_EQ(getSensorFileName(c.portIndex, nullptr, nullptr), c.result);
    }
}

TEST(DataFiles, DigitalOutputSectionKeepsAbsentKeys) {
    // The start values are distinct, so a field that keeps its own value was not touched.
    DioHwConfig config = {1, 2, 3, 4, 5};
    EXPECT_EQ(dioGetHwConfig(&config), 0);   // no file
    // Keys count only inside the #DIO section, so the 9 and the 7 in the other sections are
    // ignored. Numbers follow the C prefixes: 0x300 is hexadecimal and 010 is octal, which makes
    // 8.
    qvtest::writeFile("hardware.cfg", "#SDP\ndioDriver = 9\n#DIO\ndioBaseAddr = 0x300\ndioPort = 010\n"
                                      "#GENERAL\ndioPciAuto = 7\n");
    EXPECT_EQ(dioGetHwConfig(&config), 1);
    EXPECT_EQ(config.dioDriver, 1);
    EXPECT_EQ(config.dioPciAuto, 2);
    EXPECT_EQ(config.dioBaseAddr, 0x300);
    EXPECT_EQ(config.dioOutputShift, 4);
    EXPECT_EQ(config.dioPort, 8);
    qvtest::writeFile("hardware.cfg", "#SDP\nsdpPortFirst = 0\n");
    EXPECT_EQ(dioGetHwConfig(&config), 0);   // no section
    EXPECT_EQ(sizeof(DioHwConfig), 20u);
}

TEST(DataFiles, IntelHexImagesAreVerifiedRecordByRecord) {
    const std::string objcopy = hexImage("objcopy.hex");
    const std::string image = hexImage("image.hex");
    ASSERT_FALSE(objcopy.empty());
    ASSERT_EQ(image.rfind(":020000040000FA\r\n", 0), 0u);

    // Changes the first occurrence in a copy. A pattern that is not found fails the test, so a
    // case cannot pass by accident on an unchanged image.
    auto replaced = [](std::string s, const std::string& from, const std::string& to) {
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    struct Case { const char* name; std::string text; int result; };
    // The accepted variants differ only in their line ends: the last one may be missing, and LF
    // may be mixed with CR LF. The others break one property of the records or their order.
    const Case cases[] = {
        {"with the address record in front", image, 1},
        {"without line ends after the end record", image.substr(0, image.size() - 2), 1},
        {"LF line ends", replaced(replaced(image, "FA\r\n", "FA\n"), "E8\r\n", "E8\n"), 1},
        {"as objcopy writes it", objcopy, 0},
        {"flipped checksum byte", replaced(image, "C7EC1136E8", "C7EC1136E9"), 0},
        {"lower-case byte count", replaced(image, ":10000000", ":1a000000"), 0},
        {"lower-case data", replaced(image, "0B30557A", "0b30557a"), 0},
        {"data after the end record", image + ":00000001FF\r\n", 0},
        {"text after the end record", image + "x", 0},
        {"truncated record", image.substr(0, image.find(":04006000") + 12), 0},
        {"no end record", image.substr(0, image.find(":00000001FF")), 0},
        {"address record only", ":020000040000FA", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify(c.text), c.result);
    }
    // A null image and a negative length are refused before any text is read.
    EXPECT_EQ(ldfVerify(nullptr, 10), 0);
    EXPECT_EQ(ldfVerify(image.data(), -1), 0);
}

}  // namespace
