/*
 * Checks GPIO behaviour that needs POSIX files: pipes record the sequence of pin numbers written
 * to the export files, and a link to /dev/full makes one pin's writes fail while the others go on
 * working.
 */
#include "driver/gpio.h"

#include "driver/gpio_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using namespace gpiotest;
using GpioPosix = GpioTree;

// What was written into a named pipe held open by the test.
class Collector {
public:
    // Opening the pipe for both reading and writing keeps a reader present, so the library's own
    // open for writing does not block. Without O_NONBLOCK, take() would hang once the pipe is
    // empty.
    explicit Collector(const std::filesystem::path& path) {
        std::filesystem::remove(path);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK);
        EXPECT_GE(fd_, 0);
    }
    ~Collector() { close(fd_); }
    std::string take() {
        std::string out;
        char buf[512];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        return out;
    }

private:
    int fd_ = -1;
};

std::string allNumbers() {
    std::string out;
    for (const Pin& p : kPins) out += std::to_string(p.gpio);
    return out;
}

TEST_F(GpioPosix, OpenExportsAndCloseUnexportsEveryPinInTableOrder) {
    Collector exported(gpioDir() / "export"), unexported(gpioDir() / "unexport");
    ASSERT_EQ(bbGpioOpen(), 1) << bbGetLastError();
    EXPECT_EQ(exported.take(), allNumbers());
    EXPECT_EQ(unexported.take(), "");
    bbGpioClose();
    EXPECT_EQ(unexported.take(), allNumbers());
}

TEST_F(GpioPosix, ValueFileThatRefusesWritesFailsTheWrite) {
    // Writes to /dev/full fail with "no space left", so the file opens normally and the error
    // appears at the write.
    std::filesystem::create_symlink("/dev/full", pinDir(61) / "value");   // gpmc_csn0
    EXPECT_EQ(bbGpioOpen(), 0);   // its initial write fails
    EXPECT_EQ(std::string(bbGetLastError()), "Failed to write GPIO");
    EXPECT_EQ(value(32), "1");    // the rest of the group is still driven
    EXPECT_EQ(value(88), "1");
    EXPECT_EQ(bbGpioOpen(), 0);   // and a second open does not hide the failure

    // The mask joins pin 61, which fails, with pin 39, which must still get its level. Value files
    // collect the levels, hence "11" after the second write.
    EXPECT_EQ(bbGpioWrite(0x1000001, 0x1), 0);
    EXPECT_EQ(std::string(bbGetLastError()), "Failed to write GPIO");
    EXPECT_EQ(value(39), "1");
    EXPECT_EQ(bbGpioWrite(0x1, 0x1), 1);
    EXPECT_EQ(value(39), "11");
}

}  // namespace
