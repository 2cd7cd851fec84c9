// Shared by the GPIO tests: a copy of the sysfs GPIO and pin-multiplexer folders in the test's
// own folder, with the library's GPIO root pointed at it, and the pins as the board has them.
#pragma once
#include "driver/gpio.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <filesystem>
#include <string>

namespace gpiotest {

// One row of the board's pin table: the bit that selects the pin in a write mask, its multiplexer
// entry and its GPIO number.
struct Pin {
    uint32_t mask;
    const char* mux;
    int gpio;
};

// The order matters: the tests expect pins to be exported and unexported in this sequence, and the
// last row to be the one left in a plain export file.
inline constexpr Pin kPins[] = {
    {0x200, "lcd_hsync", 87},     {0x1, "lcd_data1", 39},       {0x2, "lcd_data0", 38},
    {0x4, "lcd_data2", 40},       {0x8, "lcd_data4", 42},       {0x10, "lcd_data6", 44},
    {0x80, "lcd_data7", 45},      {0x100, "lcd_data5", 43},     {0x1000000, "gpmc_csn0", 61},
    {0x2000000, "gpmc_ad0", 32},  {0x10000, "gpmc_ad1", 33},    {0x20000, "lcd_vsync", 86},
    {0x40000, "gpmc_csn1", 62},   {0x80000, "gpmc_ad5", 37},    {0x100000, "gpmc_csn2", 63},
    {0x200000, "lcd_pclk", 88},   {0x400000, "lcd_data3", 73},
};
// The sum of 0x1000000, 0x2000000 and 0x200000, which are pins 61, 32 and 88.
inline constexpr uint32_t kAlwaysOn = 0x3200000;

class GpioTree : public testing::Test {
protected:
    void SetUp() override {
        root_ = qvtest::workDir() / "root";
        std::filesystem::create_directories(muxDir());
        std::filesystem::create_directories(gpioDir());
        // No kernel reacts to the export file here, so the pin folders must exist beforehand.
        for (const Pin& p : kPins) std::filesystem::create_directories(pinDir(p.gpio));
        qvtest::writeFile(gpioDir() / "export", "");
        qvtest::writeFile(gpioDir() / "unexport", "");
        ASSERT_EQ(bbGpioSetRoot(root_.string().c_str()), 1);
    }
    // The library keeps its open state between tests, so each one ends with a close.
    void TearDown() override { bbGpioClose(); }

    std::filesystem::path muxDir() const { return root_ / "sys/kernel/debug/omap_mux"; }
    std::filesystem::path gpioDir() const { return root_ / "sys/class/gpio"; }
    std::filesystem::path pinDir(int gpio) const { return gpioDir() / ("gpio" + std::to_string(gpio)); }
    std::string value(int gpio) const { return read(pinDir(gpio) / "value"); }
    // Tells a missing file from an empty one, which reads as "".
    static std::string read(const std::filesystem::path& p) {
        return std::filesystem::exists(p) ? qvtest::readFile(p) : "(none)";
    }

    std::filesystem::path root_;
};

}  // namespace gpiotest
