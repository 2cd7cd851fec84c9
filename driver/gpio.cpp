/*
 * Drives output pins by writing short texts to sysfs files. Opening walks the pin table, and a row
 * that comes up leaves its value file open in a slot with the same index; later writes pick rows
 * by mask and put the level into those files. The digital output translates its own bit and uses
 * the same write. All state is one process-wide record, so the pins must be opened before a write
 * can work.
 */
#include "driver/gpio.h"

#include "base/text.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr int kPathSize = 512;
constexpr int kRootSize = 256;
constexpr uint32_t kAlwaysOnPins = 0x3200000;   // gpmc_csn0, gpmc_ad0 and lcd_pclk
// Callers of _dioWrite use this bit, while in the pin table 0x100 selects lcd_data5, so it must be
// translated before it reaches bbGpioWrite.
constexpr uint32_t kDigitalOutputBit = 0x100;    // the output's bit in digital-output writes
constexpr uint32_t kDigitalOutputPins = 0x200;   // lcd_hsync drives it

struct PinRow {
    uint32_t mask;
    const char* muxEntry;
    int muxMode;
    int gpio;
};

constexpr PinRow kPins[] = {
    {0x200, "lcd_hsync", 7, 87},      {0x1, "lcd_data1", 7, 39},        {0x2, "lcd_data0", 7, 38},
    {0x4, "lcd_data2", 7, 40},        {0x8, "lcd_data4", 7, 42},        {0x10, "lcd_data6", 7, 44},
    {0x80, "lcd_data7", 7, 45},       {0x100, "lcd_data5", 7, 43},      {0x1000000, "gpmc_csn0", 7, 61},
    {0x2000000, "gpmc_ad0", 7, 32},   {0x10000, "gpmc_ad1", 7, 33},     {0x20000, "lcd_vsync", 7, 86},
    {0x40000, "gpmc_csn1", 7, 62},    {0x80000, "gpmc_ad5", 7, 37},     {0x100000, "gpmc_csn2", 7, 63},
    {0x200000, "lcd_pclk", 7, 88},    {0x400000, "lcd_data3", 7, 73},
};
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];

struct GpioModule {
    int open;
    int openResult;   // what the first open returned, for the calls after it
    const char* lastError;
    char root[kRootSize];
    FILE* value[kPinCount];
};

GpioModule gGpio = {0, 0, "", "", {}};

int gpioFail(const char* text) {
    gGpio.lastError = text;
    return 0;
}

// Writes one text to a file opened for it alone; false when the file cannot be opened.
bool writeOnce(const char* path, const char* text) {
    FILE* f = fopen(path, "w");
    if (!f) return false;
    fputs(text, f);
    fclose(f);
    return true;
}

// The path under the root folder; false when it does not fit.
template <typename... Args>
bool rootedPath(char (&path)[kPathSize], const char* format, Args... args) {
    char relative[kPathSize];
    return textFormat(relative, format, args...) && textFormat(path, "%s%s", gGpio.root, relative);
}

bool writeNumber(const char* file, int number) {
    char path[kPathSize], text[16];
    textFormat(text, "%d", number);
    return rootedPath(path, "%s", file) && writeOnce(path, text);
}

// One row: multiplexer mode, export, direction, then the value file that stays open.
bool openPin(int i) {
    const PinRow& row = kPins[i];
    char path[kPathSize], mode[16];
    textFormat(mode, "%d", row.muxMode);
    if (!rootedPath(path, "/sys/kernel/debug/omap_mux/%s", row.muxEntry) || !writeOnce(path, mode))
        return gpioFail("Failed to configure pin mux");
    // The kernel creates the pin's gpio folder on export, so the direction and value files below
    // can be opened only after this step.
    if (!writeNumber("/sys/class/gpio/export", row.gpio)) return gpioFail("Failed to export GPIO");
    if (!rootedPath(path, "/sys/class/gpio/gpio%d/direction", row.gpio) || !writeOnce(path, "out"))
        return gpioFail("Failed to export GPIO");
    if (!rootedPath(path, "/sys/class/gpio/gpio%d/value", row.gpio) || !(gGpio.value[i] = fopen(path, "w")))
        return gpioFail("Failed to export GPIO");
    return true;
}

}  // namespace

extern "C" {

int bbGpioOpen(void) {
    if (gGpio.open) return gGpio.openResult;
    // Set before the pins are tried because bbGpioWrite below refuses to work without it. It stays
    // set after a failure, so a new attempt needs bbGpioClose first.
    gGpio.open = 1;
    bool all = true;
    for (int i = 0; i < kPinCount; ++i)
        if (kPins[i].muxEntry[0] && !openPin(i)) all = false;
    gGpio.openResult = all ? bbGpioWrite(kAlwaysOnPins, kAlwaysOnPins) : 0;
    return gGpio.openResult;
}

int bbGpioWrite(uint32_t mask, uint32_t value) {
    if (!gGpio.open) return gpioFail("GPIO interface not open");
    // One level serves the whole mask: mask 0x3 with value 0x1 drives both lcd_data1 and lcd_data0
    // high.
    const char* level = (mask & value) ? "1" : "0";
    bool written = true;
    for (int i = 0; i < kPinCount; ++i) {
        FILE* f = gGpio.value[i];
        if (!(kPins[i].mask & mask) || !f) continue;
        // The files stay open, so without the flush the character would sit in the stdio buffer
        // and the pin would not change.
        if (fputs(level, f) == EOF || fflush(f) != 0) {
            clearerr(f);
            written = false;
        }
    }
    return written ? 1 : gpioFail("Failed to write GPIO");
}

void bbGpioClose(void) {
    if (!gGpio.open) return;
    for (int i = 0; i < kPinCount; ++i) {
        if (gGpio.value[i]) fclose(gGpio.value[i]);
        gGpio.value[i] = nullptr;
        // Runs for rows that failed to open as well, since such a pin may already have been
        // exported.
        writeNumber("/sys/class/gpio/unexport", kPins[i].gpio);
    }
    gGpio.open = 0;
    gGpio.openResult = 0;
}

const char* bbGetLastError(void) { return gGpio.lastError; }

int _dioWrite(uint32_t mask, uint32_t value) {
    if (!(mask & kDigitalOutputBit)) return bbGpioWrite(0, 0);
    return bbGpioWrite(kDigitalOutputPins, (value & mask) ? kDigitalOutputPins : 0);
}

DioDevice* bbDioCreate(DioDevice* table) {
    bbGpioOpen();
    if (!table) return table;
    table->read = dioNullDevice.read;
    table->write = _dioWrite;
    table->lastError = bbGetLastError;
    return table;
}

int bbGpioSetRoot(const char* folder) {
    if (!folder) folder = "";
    // The terminator needs a byte, so 255 characters is the longest folder. Change it while the
    // pins are closed, as bbGpioClose builds its unexport path from the current root.
    if (strlen(folder) >= sizeof gGpio.root) return 0;
    return textCopy(gGpio.root, folder);
}

}  // extern "C"
