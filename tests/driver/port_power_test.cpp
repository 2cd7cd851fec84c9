/*
 * Checks that switching a port's power writes the right pair of GPIO pins, using a simulated pin
 * tree. The fixture sets a port range of 2 to 9, and the pins are chosen by a port's offset from
 * the first. bbGpioOpen has to come before serSetPortPower, which otherwise reports an error.
 */
#include "driver/devices.h"
#include "driver/error_text.h"
#include "driver/recovery.h"

#include "gpio_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

class GpioPower : public gpiotest::GpioTree {
protected:
    void SetUp() override {
        GpioTree::SetUp();
        serDriver.sdpHardware = 2;
        serDriver.firstPort = 2;
        serDriver.lastPort = 9;
        // Five bytes include the terminating zero; the error text uses this name.
        std::memcpy(serPorts[2].name, "COM3", 5);
    }
    std::map<int, std::string> values() const {
        std::map<int, std::string> all;
        for (const gpiotest::Pin& p : gpiotest::kPins) all[p.gpio] = value(p.gpio);
        return all;
    }
};

TEST_F(GpioPower, EachPortOffsetSwitchesItsPinPair) {
    ASSERT_EQ(bbGpioOpen(), 1);
    struct Case { int port, first, second; };
    const Case cases[] = {{2, 39, 33}, {3, 38, 86}, {4, 40, 62}, {5, 42, 37}, {6, 44, 63}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const std::string first = value(c.first), second = value(c.second);
        EXPECT_EQ(serSetPortPower(c.port, 1), 1) << serGetLastError();
        EXPECT_EQ(serSetPortPower(c.port, 0), 1) << serGetLastError();
        // A pin's text grows with each write, so on and then off appends "10" to whatever was
        // there before.
        EXPECT_EQ(value(c.first), first + "10");
        EXPECT_EQ(value(c.second), second + "10");
    }
    // Ports beyond the fifth of the range, and before it, have no switch.
    const std::map<int, std::string> before = values();
    EXPECT_EQ(serSetPortPower(7, 1), 1);
    EXPECT_EQ(serSetPortPower(1, 1), 1);
    EXPECT_EQ(values(), before);
}

TEST_F(GpioPower, UnopenedPinsAreReported) {
    serClearErrors();
    EXPECT_EQ(serSetPortPower(2, 1), 0);
    EXPECT_STREQ(serGetLastError(), "Error setting power for COM3 (GPIO interface not open)");
}

}  // namespace
