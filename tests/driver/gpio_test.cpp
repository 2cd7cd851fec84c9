#include "driver/gpio.h"

#include "driver/gpio_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace gpiotest;
using Gpio = GpioTree;

TEST_F(Gpio, OpenSetsUpEveryPinAndDrivesTheAlwaysOnPinsHigh) {
    EXPECT_EQ(bbGpioOpen(), 1) << bbGetLastError();
    for (const Pin& p : kPins) {
        SCOPED_TRACE(p.mux);
        EXPECT_EQ(read(muxDir() / p.mux), "7");
        EXPECT_EQ(read(pinDir(p.gpio) / "direction"), "out");
        EXPECT_EQ(value(p.gpio), (p.mask & kAlwaysOn) ? "1" : "");
    }
    EXPECT_EQ(read(gpioDir() / "export"), "73");   // each row opens it afresh; the last row's
    EXPECT_EQ(std::string(bbGetLastError()), "");
}

TEST_F(Gpio, WritesGiveOneLevelToEveryOpenPinOfTheMask) {
    ASSERT_EQ(bbGpioOpen(), 1);
    std::map<int, std::string> expected;
    for (const Pin& p : kPins) expected[p.gpio] = (p.mask & kAlwaysOn) ? "1" : "";
    struct Case {
        uint32_t mask, value;
        std::vector<int> pins;
        const char* level;
    };
    const Case cases[] = {
        {0x10001, 0xFFFFFFFF, {39, 33}, "1"},   // lcd_data1 and gpmc_ad1
        {0x10001, 0, {39, 33}, "0"},
        {0x3, 0x1, {39, 38}, "1"},              // one level for the whole group
        {0x3, 0x4, {39, 38}, "0"},              // a value bit outside the mask does not count
        {0x800, 0xFFFFFFFF, {}, ""},            // no pin has this bit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mask << " " << c.value);
        EXPECT_EQ(bbGpioWrite(c.mask, c.value), 1);
        for (int gpio : c.pins) expected[gpio] += c.level;
        for (const Pin& p : kPins) EXPECT_EQ(value(p.gpio), expected[p.gpio]) << p.mux;
    }
}

TEST_F(Gpio, WriteBeforeOpenFails) {
    EXPECT_EQ(bbGpioWrite(0x1, 0x1), 0);
    EXPECT_EQ(std::string(bbGetLastError()), "GPIO interface not open");
    EXPECT_EQ(value(39), "(none)");
}

TEST_F(Gpio, FailedRowsAreReportedAndTheOtherPinsStillWork) {
    struct Case {
        const char* name;
        std::filesystem::path path;
        bool folderInItsPlace;   // else the path is removed
        const char* error;
    };
    const Case cases[] = {
        {"multiplexer entry", muxDir() / "lcd_data0", true, "Failed to configure pin mux"},
        {"pin folder", pinDir(38), false, "Failed to export GPIO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.folderInItsPlace)
            std::filesystem::create_directories(c.path);
        else
            std::filesystem::remove_all(c.path);
        EXPECT_EQ(bbGpioOpen(), 0);
        EXPECT_EQ(std::string(bbGetLastError()), c.error);
        EXPECT_EQ(value(61), "");   // no initial write after a failed row
        EXPECT_EQ(bbGpioWrite(0x7, 0x7), 1);
        EXPECT_EQ(value(39), "1");
        EXPECT_EQ(value(40), "1");
        EXPECT_NE(value(38), "1");   // lcd_data0, the broken row

        // Open again: the first result, and no pin is set up a second time.
        qvtest::writeFile(muxDir() / "lcd_data1", "untouched");
        EXPECT_EQ(bbGpioOpen(), 0);
        EXPECT_EQ(read(muxDir() / "lcd_data1"), "untouched");
        bbGpioClose();
        std::filesystem::remove_all(root_);
    }
}

TEST_F(Gpio, CloseHandsThePinsBackAndAllowsAFreshOpen) {
    ASSERT_EQ(bbGpioOpen(), 1);
    bbGpioClose();
    EXPECT_EQ(read(gpioDir() / "unexport"), "73");
    EXPECT_EQ(bbGpioWrite(0x1, 0x1), 0);
    EXPECT_EQ(std::string(bbGetLastError()), "GPIO interface not open");

    qvtest::writeFile(muxDir() / "lcd_data1", "");
    EXPECT_EQ(bbGpioOpen(), 1);
    EXPECT_EQ(read(muxDir() / "lcd_data1"), "7");
    EXPECT_EQ(bbGpioWrite(0x1, 0x1), 1);
    EXPECT_EQ(value(39), "1");
}

TEST_F(Gpio, DigitalOutputDrivesItsPinOnlyWhenItsBitIsInTheMask) {
    EXPECT_EQ(_dioWrite(0x100, 0x100), 0);
    EXPECT_EQ(std::string(bbGetLastError()), "GPIO interface not open");
    ASSERT_EQ(bbGpioOpen(), 1);
    struct Case {
        uint32_t mask, value;
        const char* lcdHsync;   // the value file of the output's pin afterwards
    };
    const Case cases[] = {
        {0x100, 0x100, "1"},
        {0x100, 0, "10"},
        {0x101, 0x1, "101"},   // any value bit of the mask drives it high
        {0x1, 0x1, "101"},     // without the output's bit nothing changes
        {0x200, 0x200, "101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mask << " " << c.value);
        EXPECT_EQ(_dioWrite(c.mask, c.value), 1);
        EXPECT_EQ(value(87), c.lcdHsync);
        EXPECT_EQ(value(39), "");   // lcd_data1, bit 0x1 of the pin masks
    }
}

TEST_F(Gpio, DigitalOutputTableOpensThePinsAndDrivesTheOutput) {
    DioDevice table{};
    EXPECT_EQ(bbDioCreate(&table), &table);
    EXPECT_EQ(read(muxDir() / "lcd_hsync"), "7");
    EXPECT_EQ(table.read, dioNullDevice.read);
    EXPECT_EQ(table.write(0x100, 0xFFFFFFFF), 1);
    EXPECT_EQ(value(87), "1");
    bbGpioClose();
    EXPECT_EQ(table.write(0x100, 0x100), 0);
    EXPECT_EQ(std::string(table.lastError()), "GPIO interface not open");
    EXPECT_EQ(bbDioCreate(nullptr), nullptr);
}

TEST_F(Gpio, RootFolderThatDoesNotFitIsRefused) {
    EXPECT_EQ(bbGpioSetRoot(std::string(300, 'x').c_str()), 0);
    EXPECT_EQ(bbGpioOpen(), 1);   // the tree set before still holds
}

}  // namespace
