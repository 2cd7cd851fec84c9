/*
 * Runs the serial port functions against a pseudo-terminal or a FIFO that the port map names as
 * the device. A test maps a port, opens it by its index, one less than the port number, and then
 * compares what passes through with what the far end sent or received. System calls go through the
 * table serialSystemCalls and time through timeSourceHooks, so a test can replace a single call to
 * force a failure, count reads or make time run without waiting. Failures are judged by the return
 * value together with the last error text and, in places, the log file.
 */
#include "base/serial.h"
#include "base/serial_posix.h"
#include "base/timebase.h"

#include "support/portmap_file.h"
#include "support/pty.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

// Modem lines of a pretend UART: a pseudo-terminal has none.
int gModemBits;
// While set, the matching call below fails the way an ioctl does, with -1 and an error number.
bool gModemGetFails, gModemSetFails;

int fakeGetModemBits(int, int* bits) {
    // The assignment binds tighter than the comma: errno is set first and -1 is what gets
    // returned.
    if (gModemGetFails) return errno = EIO, -1;
    *bits = gModemBits;
    return 0;
}
int fakeSetModemBits(int, const int* bits) {
    if (gModemSetFails) return errno = EIO, -1;
    gModemBits = *bits;
    return 0;
}

// Library time that moves on by a fixed step each time it is read, and delays that only move it.
double gNow;
// A step of 0 freezes the clock between delays, so the time that has passed is the sum of the
// delays alone.
double gStep;
double steppingTime() { return gNow += gStep; }
void steppingDelay(double seconds) { gNow += seconds; }

class Serial : public testing::Test {
protected:
    void SetUp() override {
        // The tests read the log back, so a setting inherited from the environment must not
        // interfere with it.
        qvtest::unsetEnv("QV_NOLOG");
        iInitTime(0);
    }
    // Puts the whole table back, so a test may replace entries without undoing it, even when it
    // stops early.
    void TearDown() override { serialSystemCalls = serialPosixCalls; }

    static void useFakeModemLines(int bits) {
        gModemBits = bits;
        serialSystemCalls.getModemBits = fakeGetModemBits;
        serialSystemCalls.setModemBits = fakeSetModemBits;
    }
    static void useSteppingTime(double step) {
        gNow = 100.0;
        gStep = step;
        timeSourceHooks.currentTime = steppingTime;
        timeSourceHooks.delay = steppingDelay;
    }
    // Opens port index + 1 of the map onto the pseudo-terminal.
    void openOn(qvtest::PtyPair& pty, int index = 0, int speed = 115200) {
        // The map counts ports from 1 and the open call from 0. A failed assertion ends this
        // helper and not the calling test.
        pty.mapToPort(index + 1);
        ASSERT_EQ(serutilOpenPort(index, speed, 1), 1) << serutilErrorMsg;
    }
    static void sendAndWait(qvtest::PtyPair& pty, const std::string& bytes) {
        // Bytes reach the other end with a delay, and the reads do not block. Waiting for all of
        // them first keeps a test from reading too early.
        pty.send(bytes);
        ASSERT_TRUE(pty.waitArrived(bytes.size()));
    }
    static std::string log() { return qvtest::readFile("qvtrak.log"); }
    static std::string error() { return serutilErrorMsg; }
};

TEST_F(Serial, OpensThroughThePortMapInRawModeAtEachSpeed) {
    struct Case {
        int speed;
        speed_t code;
    };
    const Case cases[] = {{1200, B1200},   {9600, B9600},     {19200, B19200},
                          {38400, B38400}, {115200, B115200}, {230400, B230400}};
    qvtest::PtyPair pty;
    pty.mapToPort(1);
    // The call that raises RTS would fail on a pseudo-terminal, so pretend lines are used,
    // starting with DTR on to see whether it survives.
    useFakeModemLines(TIOCM_DTR);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        ASSERT_EQ(serutilOpenPort(0, c.speed, 1), 1) << serutilErrorMsg;
        termios tio = pty.lineSettings();
        EXPECT_EQ(cfgetospeed(&tio), c.code);
        EXPECT_EQ(cfgetispeed(&tio), c.code);
        // Compared as a whole, so translation of line ends and software flow control must be off
        // as well; either would alter binary data.
        EXPECT_EQ(tio.c_iflag, static_cast<tcflag_t>(IGNBRK | IGNPAR));
        EXPECT_EQ(tio.c_oflag, 0u);
        EXPECT_EQ(tio.c_lflag, 0u);
        // The mask picks byte size, stop bits, parity, hardware flow control, receiver, modem
        // control and hang-up. The expected value has no CSTOPB, PARENB or CRTSCTS, which means 8
        // data bits, no parity, one stop bit and no handshake.
        EXPECT_EQ(tio.c_cflag & (CSIZE | CSTOPB | PARENB | CRTSCTS | CREAD | CLOCAL | HUPCL),
                  static_cast<tcflag_t>(CS8 | CREAD | CLOCAL | HUPCL));
        // With both at 0 a read returns at once with whatever is there, even nothing.
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
        EXPECT_EQ(gModemBits, TIOCM_DTR | TIOCM_RTS);   // RTS raised, DTR left alone
        // A port that is still open refuses to be opened again, so the next speed needs this
        // close.
        EXPECT_EQ(serutilClosePort(0), 1);
        gModemBits = TIOCM_DTR;
    }
    EXPECT_EQ(error(), "");
    std::string text = log();
    EXPECT_NE(text.find("Opening port: " + pty.slavePath() + " (S:1 N:0 DP:1 DT:1 RT:0)"),
              std::string::npos);
    EXPECT_NE(text.find("Opened " + pty.slavePath()), std::string::npos);
}

TEST_F(Serial, UnsupportedSpeedIsReportedWhileThePortStaysOpen) {
    qvtest::PtyPair pty;
    // The open succeeds although the speed is refused, so a caller who looks at the result alone
    // does not learn of it; the error text and the log tell.
    openOn(pty, 0, 600);
    EXPECT_EQ(error(), "Failed to set speed for port " + pty.slavePath() + "\n");
    EXPECT_NE(log().find("Invalid Baud Rate (600) on port 1\n"), std::string::npos);
    EXPECT_EQ(serutilSendByte(0, 'x', 0), 1);
    EXPECT_EQ(pty.receive(1), "x");
}

TEST_F(Serial, ReadsWaitingBytesOneByOneWithoutBlocking) {
    qvtest::PtyPair pty;
    openOn(pty);
    unsigned char c = 0;
    int got = -1;
    // The return value says that the port could be read, and got says whether a byte came. An idle
    // line is thus 1 with got 0.
    EXPECT_EQ(serutilReadByte(0, &c, &got), 1);
    EXPECT_EQ(got, 0);
    // A wait that ends without data also counts as success; 0 is left for a port that cannot be
    // waited on.
    EXPECT_EQ(serutilAwaitData(0), 1);

    sendAndWait(pty, "hello");
    int count = -1;
    EXPECT_EQ(serutilRxCount(0, &count), 1);
    EXPECT_EQ(count, 5);
    std::string read;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(serutilReadByte(0, &c, &got), 1);
        EXPECT_EQ(got, 1);
        read += static_cast<char>(c);
    }
    EXPECT_EQ(read, "hello");
    EXPECT_EQ(serutilRxCount(0, &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(serutilReadByte(0, &c, &got), 1);
    EXPECT_EQ(got, 0);

    // A buffer read takes what is there and stops at the first miss.
    sendAndWait(pty, "abcdef");
    unsigned char buffer[16] = {};
    EXPECT_EQ(serutilReadBuffer(0, buffer, 4, &count), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
    EXPECT_EQ(count, 4);
    // Asks for 16 and gets the 2 that are left, still with result 1, so the count has to be looked
    // at.
    EXPECT_EQ(serutilReadBuffer(0, buffer, 16, &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "ef");
}

TEST_F(Serial, ReadAheadTakesAtMost32767BytesPerRefill) {
    std::string bytes(40000, '\0');
    // The product alone repeats after 256 bytes. The slowly growing second term shifts the
    // pattern, so a lost or swapped block shows in the final comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    qvtest::Fifo fifo;
    fifo.mapToPort(1);
    ASSERT_EQ(serutilOpenPort(0, 115200, 1), 1);   // a FIFO takes no line settings
    // All 40000 bytes are sent before the first read, so that the refill meets more than it can
    // take.
    fifo.send(bytes);

    std::string read;
    auto take = [&](int n) {
        for (int i = 0; i < n; ++i) {
            unsigned char c = 0;
            int got = 0;
            ASSERT_EQ(serutilReadByte(0, &c, &got), 1);
            ASSERT_EQ(got, 1) << "at byte " << read.size();
            read += static_cast<char>(c);
        }
    };
    int count = -1;
    // Reading one byte pulls 32767 into the read-ahead. The count is then 32766: the 7233 bytes
    // still in the FIFO are not included until the read-ahead has run empty.
    take(1);
    EXPECT_EQ(serutilRxCount(0, &count), 1);
    EXPECT_EQ(count, 32766);
    take(32766);
    EXPECT_EQ(serutilRxCount(0, &count), 1);
    EXPECT_EQ(count, 40000 - 32767);
    take(40000 - 32767);
    EXPECT_EQ(serutilRxCount(0, &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(read == bytes);
}

// Reads of the port, counted on their way to the system.
int gReads;
// Passes the call on unchanged, so that a test can tell data from the buffer apart from data
// fetched by a new read.
ssize_t countedRead(int descriptor, void* buffer, size_t size) {
    ++gReads;
    return read(descriptor, buffer, size);
}

TEST_F(Serial, TakeBufferedHandsOutWhatOneReadBroughtAndSaysWhenTheLineIsDrained) {
    qvtest::PtyPair pty;
    openOn(pty);
    serialSystemCalls.readBytes = countedRead;
    const unsigned char* bytes = nullptr;
    int count = -1, more = -1;
    // The pointer handed back belongs to the library, so the bytes are copied into a string before
    // the next call. The read counter starts at 0 for each call.
    auto take = [&](int limit) {
        gReads = 0;
        EXPECT_EQ(serutilTakeBuffered(0, limit, &bytes, &count, &more), 1);
        return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    };

    // Nothing waiting: one read, nothing more to ask for.
    EXPECT_EQ(take(100), "");
    EXPECT_EQ(gReads, 1);
    EXPECT_EQ(more, 0);

    // A read that came short took all there was: one system call for the whole line.
    sendAndWait(pty, "hello");
    EXPECT_EQ(take(100), "hello");
    EXPECT_EQ(gReads, 1);
    EXPECT_EQ(more, 0);

    // The limit leaves the rest in the buffer, handed out next without a read.
    sendAndWait(pty, "abcdef");
    EXPECT_EQ(take(4), "abcd");
    // The read itself came short, but "ef" is still in the buffer, so there is more to ask for.
    EXPECT_EQ(more, 1);
    EXPECT_EQ(take(4), "ef");
    EXPECT_EQ(gReads, 0);
    // This call emptied the buffer without reading, so it cannot know whether the line is drained.
    // It says 1, and the next call finds nothing and says 0.
    EXPECT_EQ(more, 1);
    EXPECT_EQ(take(4), "");
    EXPECT_EQ(more, 0);

    // Bytes the byte reader left behind come first, the buffer's way.
    sendAndWait(pty, "xyz");
    unsigned char c = 0;
    int got = 0;
    EXPECT_EQ(serutilReadByte(0, &c, &got), 1);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(take(100), "yz");
    // The byte reader had already fetched all of "xyz" in one go.
    EXPECT_EQ(gReads, 0);

    EXPECT_EQ(serutilTakeBuffered(0, 100, nullptr, &count, &more), 0);
    EXPECT_EQ(serutilTakeBuffered(1, 100, &bytes, &count, &more), 0);   // not open
    // The count is set to 0 on refusal, so a caller that goes by it alone copies nothing.
    EXPECT_EQ(count, 0);
}

TEST_F(Serial, TakeBufferedAsksAgainAfterAReadThatFilledTheBuffer) {
    std::string bytes(40000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    qvtest::Fifo fifo;
    fifo.mapToPort(1);
    ASSERT_EQ(serutilOpenPort(0, 115200, 1), 1);
    fifo.send(bytes);
    std::string read;
    const unsigned char* piece = nullptr;
    int count = 0, more = 0;
    // The limit of 1048576 is far above the buffer size, so the 32767 of one read decides. A full
    // buffer may mean more is waiting, hence more is 1; the 7233 bytes of the second read come
    // short and settle it.
    ASSERT_EQ(serutilTakeBuffered(0, 1 << 20, &piece, &count, &more), 1);
    EXPECT_EQ(count, 32767);
    EXPECT_EQ(more, 1);
    read.append(reinterpret_cast<const char*>(piece), static_cast<size_t>(count));
    ASSERT_EQ(serutilTakeBuffered(0, 1 << 20, &piece, &count, &more), 1);
    EXPECT_EQ(count, 40000 - 32767);
    EXPECT_EQ(more, 0);
    read.append(reinterpret_cast<const char*>(piece), static_cast<size_t>(count));
    EXPECT_TRUE(read == bytes);
}

TEST_F(Serial, WaitsReturnWhatArrives) {
    qvtest::PtyPair pty;
    openOn(pty);
    unsigned char c = 0;
    sendAndWait(pty, "x");
    EXPECT_EQ(serutilGetChar(0, &c, 1.0), 1);
    EXPECT_EQ(c, 'x');

    int16_t value = 0;
    // Low byte first: 34 12 is 0x1234, and fe ff is 0xfffe, which is -2 as a signed 16-bit value.
    sendAndWait(pty, std::string("\x34\x12\xfe\xff", 4));
    EXPECT_EQ(serutilWaitForShort(0, &value, 1.0), 1);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(serutilWaitForShort(0, &value, 1.0), 1);
    EXPECT_EQ(value, -2);

    sendAndWait(pty, "abcd");
    // Takes everything up to and including the byte waited for, so the "d" comes next.
    EXPECT_EQ(serutilWaitForChar(0, 'c', 1.0), 1);
    EXPECT_EQ(serutilGetChar(0, &c, 1.0), 1);
    EXPECT_EQ(c, 'd');

    char text[8] = {};
    sendAndWait(pty, "abcdef");
    EXPECT_EQ(serutilGetString(0, text, 4, 1.0), 1);
    EXPECT_EQ(std::string(text, 4), "abcd");
    // The two bytes that did come are used up and left in the text, though the result is 0.
    EXPECT_EQ(serutilGetString(0, text, 4, 0.05), 0);   // only "ef" is left
    EXPECT_EQ(std::string(text, 2), "ef");
}

TEST_F(Serial, WaitForStrFindsTheTextWhereverItBegins) {
    struct Case {
        std::string input, text;
        int found;
        char next;   // the byte after the match, when one is left
    };
    // The hard cases repeat the beginning of the text. In AAAB the third A breaks the match but
    // still ends a new AA, so the search must fall back to two matched letters and not to none. In
    // ABABAC the second B leaves AB matched in the same way. An empty text is found at once.
    const Case cases[] = {
        {"OOK", "OK", 1, 0},     {"AAAB!", "AAB", 1, '!'}, {"xxCMD\r", "CMD", 1, '\r'},
        {"ABABAC", "ABAC", 1, 0}, {"O K", "OK", 0, 0},      {"z", "", 1, 0},
    };
    qvtest::PtyPair pty;
    openOn(pty);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " / " + c.text);
        // Removes what the case before left unread, which would otherwise stand in front of the
        // new input.
        ASSERT_EQ(serutilRxFlush(0), 1);
        sendAndWait(pty, c.input);
        EXPECT_EQ(serutilWaitForStr(0, c.text.c_str(), c.found ? 1.0 : 0.05), c.found);
        if (c.next) {
            unsigned char b = 0;
            EXPECT_EQ(serutilGetChar(0, &b, 0.5), 1);
            EXPECT_EQ(b, static_cast<unsigned char>(c.next));
        }
    }
}

TEST_F(Serial, WaitsEndWhenLibraryTimeRunsOut) {
    qvtest::PtyPair pty;
    openOn(pty);
    sendAndWait(pty, "abc");
    // Each look at the clock now moves it by 0.01, so time-outs of seconds pass without real
    // waiting.
    useSteppingTime(0.01);
    unsigned char c = 0;
    char text[4];
    int16_t value = 0;
    struct Case {
        const char* name;
        std::function<int()> call;
        double timeout;
    };
    // The first case must stay first: it uses up the waiting "abc", and the others rely on an
    // empty line.
    const Case cases[] = {
        {"WaitForChar", [] { return serutilWaitForChar(0, 'Z', 1.0); }, 1.0},   // eats "abc"
        {"GetChar", [&] { return serutilGetChar(0, &c, 1.0); }, 1.0},
        {"GetCharNow", [&] { return serutilGetChar(0, &c, 0.0); }, 0.0},
        {"WaitForShort", [&] { return serutilWaitForShort(0, &value, 0.5); }, 0.5},
        {"WaitForStr", [] { return serutilWaitForStr(0, "OK", 2.0); }, 2.0},
        {"GetString", [&] { return serutilGetString(0, text, 4, 0.5); }, 0.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        double start = gNow;
        EXPECT_EQ(k.call(), 0);
        EXPECT_GE(gNow - start, k.timeout);
        // Allows an overrun of about ten looks at the clock, each worth 0.01.
        EXPECT_LT(gNow - start, k.timeout + 0.1);
    }
}

TEST_F(Serial, WaitsWithANaNTimeOutReturnAtOnce) {
    qvtest::PtyPair pty;
    openOn(pty);
    useSteppingTime(0.01);
    // A comparison with not-a-number is false, so a loop that runs until the elapsed time reaches
    // the time-out would go on for good.
    alarm(20);   // a wait that never ends fails the test instead of stalling the run
    const double nan = std::nan("");
    unsigned char c = 0;
    char text[4];
    int16_t value = 0;
    const std::function<int()> waits[] = {
        [&] { return serutilWaitForChar(0, 'Z', nan); },
        [&] { return serutilGetChar(0, &c, nan); },
        [&] { return serutilWaitForShort(0, &value, nan); },
        [&] { return serutilWaitForStr(0, "OK", nan); },
        [&] { return serutilGetString(0, text, 4, nan); },
    };
    for (const auto& wait : waits) {
        double start = gNow;
        EXPECT_EQ(wait(), 0);
        // Time still moves by 0.01 per look, so this permits only a handful of them before the
        // wait gives up.
        EXPECT_LT(gNow - start, 0.1);
    }
    // Cancels the pending alarm, which would otherwise end the process during a later test.
    alarm(0);
}

// A device that takes at most three bytes per write and is interrupted before every other one.
int gWriteCalls;
ssize_t shortInterruptedWrite(int descriptor, const void* data, size_t length) {
    // The odd calls write and the even ones fail with EINTR, starting with a write.
    if (++gWriteCalls % 2 == 0) return errno = EINTR, -1;
    return write(descriptor, data, length < 3 ? length : 3);
}

// Opens land on descriptor 0, or on the first descriptor that select cannot watch.
int openOnDescriptorZero(const char* path, int flags) {
    // An open takes the lowest free descriptor, so closing 0 first makes the device land there.
    close(0);
    return open(path, flags);
}
int openAtSelectLimit(const char* path, int flags) {
    int fd = open(path, flags);
    if (fd < 0) return fd;
    // A descriptor set covers 0 to FD_SETSIZE - 1, so this is the first number outside. Where the
    // process may not have that many descriptors the call gives -1, and the test using it is
    // skipped.
    int moved = dup2(fd, FD_SETSIZE);
    close(fd);
    return moved;
}

TEST_F(Serial, BlockingWriteCompletesShortAndInterruptedWrites) {
    qvtest::PtyPair pty;
    openOn(pty);
    gWriteCalls = 0;
    serialSystemCalls.writeBytes = shortInterruptedWrite;
    const std::string text = "MD1,0 and then some more\r\n";
    EXPECT_EQ(serutilSendBuffer(0, text.data(), static_cast<unsigned>(text.size()), 1), 1);
    EXPECT_EQ(pty.receive(text.size()), text);
    // The 26 bytes need 9 writes of at most 3, with an interrupted call between each pair: 17
    // calls. A larger count than 10 proves that the replacement was in use and its failures were
    // retried.
    EXPECT_GT(gWriteCalls, 10);
}

TEST_F(Serial, ADeviceOpenedOnDescriptorZeroMovesOff) {
    qvtest::PtyPair pty;
    serialSystemCalls.openDevice = openOnDescriptorZero;
    openOn(pty);
    // Put back as soon as the port is open, so that no later open closes descriptor 0 again.
    serialSystemCalls.openDevice = serialPosixCalls.openDevice;
    EXPECT_EQ(fcntl(0, F_GETFD), -1) << "descriptor 0 is given back";
    EXPECT_EQ(serutilSendBuffer(0, "S\r\n", 3, 0), 1);
    EXPECT_EQ(pty.receive(3), "S\r\n");
    sendAndWait(pty, "x");
    unsigned char c = 0;
    EXPECT_EQ(serutilGetChar(0, &c, 1.0), 1);
    EXPECT_EQ(c, 'x');
}

TEST_F(Serial, ADescriptorThatSelectCannotWatchIsNotWaitedOn) {
    qvtest::PtyPair pty;
    serialSystemCalls.openDevice = openAtSelectLimit;
    pty.mapToPort(1);
    if (serutilOpenPort(0, 115200, 1) != 1) GTEST_SKIP() << "no descriptor at FD_SETSIZE here";
    serialSystemCalls.openDevice = serialPosixCalls.openDevice;
    // Setting a bit for this descriptor would write outside the set, so the wait has to fail with
    // its own text.
    EXPECT_EQ(serutilAwaitData(0), 0);
    EXPECT_EQ(error(), "serutilAwaitData: wait failed on port 1\n");
}

TEST_F(Serial, SendsEveryFormByteForByte) {
    qvtest::PtyPair pty;
    openOn(pty);
    struct Case {
        const char* name;
        std::function<int()> send;
        std::string bytes;
    };
    // The second argument of the number senders chooses binary (1) or text by the given format
    // (0). Binary goes out low byte first: 0x01020304 becomes 04 03 02 01. A byte keeps its low 8
    // bits, 0x1ff giving ff, and the length of a buffer counts, so a zero inside it is sent too.
    // 0xffff prints as 65535 even with %d, as it is widened without a sign.
    const Case cases[] = {
        {"byte", [] { return serutilSendByte(0, 0x41, 0); }, "A"},
        {"byte, low 8 bits", [] { return serutilSendByte(0, 0x1ff, 1); }, "\xff"},
        {"buffer", [] { return serutilSendBuffer(0, "a\0b", 3, 0); }, std::string("a\0b", 3)},
        {"formatted", [] { return serutilSendFormattedString(0, "%s=%d\r", "x", 5); }, "x=5\r"},
        {"int32", [] { return serutilSendINT32(0, 1, -2, "%d"); }, "\xfe\xff\xff\xff"},
        {"int32 text", [] { return serutilSendINT32(0, 0, -2, "%d,"); }, "-2,"},
        {"uint32", [] { return serutilSendUINT32(0, 1, 0x01020304u, "%u"); }, "\x04\x03\x02\x01"},
        {"uint32 text", [] { return serutilSendUINT32(0, 0, 4000000000u, "%u"); }, "4000000000"},
        {"int16", [] { return serutilSendINT16(0, 1, -2, "%d"); }, "\xfe\xff"},
        {"int16 text", [] { return serutilSendINT16(0, 0, -2, "%d"); }, "-2"},
        {"uint16", [] { return serutilSendUINT16(0, 1, 0xabcd, "%u"); }, "\xcd\xab"},
        {"uint16 text", [] { return serutilSendUINT16(0, 0, 0xffff, "%d"); }, "65535"},
        {"float32", [] { return serutilSendFLOAT32(0, 1, 1.0f, "%f"); },
         std::string("\x00\x00\x80\x3f", 4)},
        {"float32 text", [] { return serutilSendFLOAT32(0, 0, 1.5f, "%.2f"); }, "1.50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.send(), 1) << serutilErrorMsg;
        EXPECT_EQ(pty.receive(c.bytes.size()), c.bytes);
    }
    int queued = -1;
    EXPECT_EQ(serutilTxCount(0, &queued), 1);
    EXPECT_EQ(queued, 0);

    // A text the format buffer cannot hold is refused whole, never sent cut.
    std::string longText(1008, 'a');
    // 1008 characters are one too many: 1007 is the longest text that goes out, as the second
    // attempt shows.
    EXPECT_EQ(serutilSendFormattedString(0, "%s", longText.c_str()), 0);
    EXPECT_EQ(error(), "Text too long to send on port 1\n");
    // Reads back whatever reached the far end, to show that not even the beginning was sent.
    EXPECT_EQ(pty.drain(), "");
    EXPECT_EQ(serutilSendFormattedString(0, "%s", longText.substr(1).c_str()), 1);
    EXPECT_EQ(pty.receive(1007).size(), 1007u);
}

TEST_F(Serial, DrivesAndReadsTheModemLines) {
    qvtest::PtyPair pty;
    openOn(pty);
    int state = -1;
    // A pseudo-terminal has no modem lines: the ioctl itself says so.
    EXPECT_EQ(serutilGetCTSState(0, &state), 0);
    EXPECT_EQ(error(), "Error Getting CTS State on Port 1\n");

    useFakeModemLines(TIOCM_CTS | TIOCM_CAR);
    EXPECT_EQ(serutilSetRTSState(0, 1), 1);
    EXPECT_EQ(serutilSetDTRState(0, 1), 1);
    // The input lines were on before and must stay on: a setter reads the current bits, changes
    // its own and writes the rest back.
    EXPECT_EQ(gModemBits, TIOCM_CTS | TIOCM_CAR | TIOCM_RTS | TIOCM_DTR);
    EXPECT_EQ(serutilSetRTSState(0, 0), 1);
    EXPECT_EQ(gModemBits, TIOCM_CTS | TIOCM_CAR | TIOCM_DTR);
    EXPECT_EQ(serutilSetDTRState(0, 0), 1);
    EXPECT_EQ(gModemBits, TIOCM_CTS | TIOCM_CAR);

    struct Line {
        int (*get)(int, int*);
        int on;
        const char* failure;
    };
    // CTS and carrier detect were switched on above and DSR was not, which gives the expected 1,
    // 0, 1.
    const Line lines[] = {
        {serutilGetCTSState, 1, "Error Getting CTS State on Port 1\n"},
        {serutilGetDSRState, 0, "Error Getting DSR State on Port 1\n"},
        {serutilGetDCDState, 1, "Error Getting DCD State on Port 1\n"},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.failure);
        gModemGetFails = false;
        EXPECT_EQ(l.get(0, &state), 1);
        EXPECT_EQ(state, l.on);
        gModemGetFails = true;
        EXPECT_EQ(l.get(0, &state), 0);
        EXPECT_EQ(error(), l.failure);
    }

    // The loop ended with reading still set to fail. The setters read before they write, so they
    // stop at that step and their text says Getting.
    EXPECT_EQ(serutilSetRTSState(0, 1), 0);
    EXPECT_EQ(error(), "Error Getting RTS State on Port 1\n");
    EXPECT_EQ(serutilSetDTRState(0, 1), 0);
    EXPECT_EQ(error(), "Error Getting DTR State on Port 1\n");
    gModemGetFails = false;
    // Reading works again and writing fails, which brings out the second text of each setter.
    gModemSetFails = true;
    EXPECT_EQ(serutilSetRTSState(0, 1), 0);
    EXPECT_EQ(error(), "Error Setting RTS State on Port 1\n");
    EXPECT_EQ(serutilSetDTRState(0, 1), 0);
    EXPECT_EQ(error(), "Error Setting DTR State on Port 1\n");
    EXPECT_NE(log().find("Error Setting DTR State on Port 1\n"), std::string::npos);
}

TEST_F(Serial, FlushEmptiesTheReadAheadAndTheSystemQueue) {
    qvtest::PtyPair pty;
    openOn(pty);
    sendAndWait(pty, "abc");
    unsigned char c = 0;
    int got = 0;
    EXPECT_EQ(serutilReadByte(0, &c, &got), 1);   // "bc" stay in the read-ahead
    pty.send("def");
    // Now "bc" waits in the library and "def" in the system. A flush that forgot either would
    // leave a count above 0 or hand out an old byte before the "z".
    ASSERT_TRUE(pty.waitArrived(3));
    EXPECT_EQ(serutilRxFlush(0), 1);
    int count = -1;
    EXPECT_EQ(serutilRxCount(0, &count), 1);
    EXPECT_EQ(count, 0);
    sendAndWait(pty, "z");
    EXPECT_EQ(serutilGetChar(0, &c, 1.0), 1);
    EXPECT_EQ(c, 'z');
}

TEST_F(Serial, ReportsTheLineSpeedInTheThirdWord) {
    qvtest::PtyPair pty;
    openOn(pty, 2, 19200);
    SerialCommSettings settings;
    EXPECT_EQ(serutilGetCommState(2, &settings), 1);
    // Copies the raw bytes to pin the layout: the speed has to lie at bytes 8 to 11 whatever the
    // field is called.
    uint32_t words[4];
    memcpy(words, &settings, sizeof words);
    EXPECT_EQ(words[2], 19200u);
    EXPECT_EQ(settings.dataBits, 8);
    EXPECT_EQ(settings.parity, 0);
    EXPECT_EQ(settings.stopBits, 1);
    EXPECT_EQ(serutilSetCommState(2, &settings), 1);
    // An index in range whose port was not opened still succeeds, with speed 0; 32 and -1 lie
    // outside the table and are refused.
    EXPECT_EQ(serutilGetCommState(5, &settings), 1);
    EXPECT_EQ(settings.speed, 0u);
    EXPECT_EQ(serutilGetCommState(32, &settings), 0);
    EXPECT_EQ(serutilGetCommState(-1, &settings), 0);
}

TEST_F(Serial, CallsBeforeTheFirstOpenFailQuietly) {
    // A known text, to which the call adds a newline. If it is still there afterwards, no other
    // error was reported in between.
    _serutilError("sentinel");
    unsigned char c;
    int got = -1;
    EXPECT_EQ(serutilReadByte(0, &c, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(serutilClosePort(0), 0);
    EXPECT_EQ(serutilSendByte(0, 1, 0), 0);
    EXPECT_EQ(serutilSetSpeed(0, 9600), 0);
    // Reading, closing, sending and setting the speed said nothing, while the count and the wait
    // below do name the port. Once a port has been opened, sending, closing and setting the speed
    // report as well, as the next test shows.
    EXPECT_EQ(error(), "sentinel\n");
    int count = -1;
    EXPECT_EQ(serutilRxCount(0, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(error(), "serutilRxCount: COM1 is not open\n");
    EXPECT_EQ(serutilAwaitData(3), 0);
    EXPECT_EQ(error(), "serutilAwaitData: COM4 is not open\n");
}

TEST_F(Serial, CallsOnAClosedPortNameThemselves) {
    qvtest::PtyPair pty;
    openOn(pty);   // the table is in use from here on
    unsigned char byte = 0;
    struct Case {
        std::function<int()> call;
        const char* text;
    };
    // Index 1 is named COM2. The outputs passed as null show that a closed port is turned away
    // without needing them. Sending a number goes through serutilSendBuffer, so that name appears
    // in the text. The wait for a byte adds no text of its own and does not use up its 5 seconds.
    const Case cases[] = {
        {[] { return serutilSetDTRState(1, 1); }, "serutilSetDTRState: COM2 is not open\n"},
        {[] { return serutilSetRTSState(1, 1); }, "serutilSetRTSState: COM2 is not open\n"},
        {[] { return serutilRxCount(1, nullptr); }, "serutilRxCount: COM2 is not open\n"},
        {[] { return serutilAwaitData(1); }, "serutilAwaitData: COM2 is not open\n"},
        {[] { return serutilSendByte(1, 1, 0); }, "serutilSendByte: COM2 is not open\n"},
        {[] { return serutilSendBuffer(1, "ab", 2, 0); }, "serutilSendBuffer: COM2 is not open\n"},
        {[] { return serutilRxFlush(1); }, "serutilRxFlush: COM2 is not open\n"},
        {[] { return serutilSetSpeed(1, 9600); }, "serutilSetSpeed: COM2 is not open\n"},
        {[] { return serutilClosePort(1); }, "serutilClosePort: COM2 is not open\n"},
        {[] { return serutilGetCTSState(1, nullptr); }, "serutilGetCTSState: COM2 is not open\n"},
        {[] { return serutilSendINT32(1, 1, 7, "%d"); }, "serutilSendBuffer: COM2 is not open\n"},
        {[&] { return serutilGetChar(1, &byte, 5.0); }, "sentinel\n"},   // at once, quietly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Set again before each call, so that a text left by the case before cannot pass for this
        // one.
        _serutilError("sentinel");
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(error(), c.text);
    }
    EXPECT_NE(log().find("serutilClosePort: COM2 is not open\n"), std::string::npos);
}

TEST_F(Serial, OpenFailuresCarryTheirText) {
    qvtest::PtyPair pty;
    openOn(pty);
    EXPECT_EQ(serutilOpenPort(0, 115200, 1), 0);
    EXPECT_EQ(error(), "Port 1 already in use\n");
    // Frees the port, so that the failures below come from the map and not from a port in use.
    EXPECT_EQ(serutilClosePort(0), 1);
    EXPECT_EQ(serutilClosePort(0), 0);
    EXPECT_EQ(error(), "serutilClosePort: COM1 is not open\n");

    std::string missing = (qvtest::workDir() / "no-such-device").string();
    qvtest::writePortMap("port1 = " + missing + ":115200\n");
    EXPECT_EQ(serutilOpenPort(0, 115200, 1), 0);
    // Names the node without the :115200 behind it, since the mark is cut off before opening.
    EXPECT_EQ(error(), "Failed to open " + missing + "\n");
    std::string text = log();
    EXPECT_NE(text.find("Port 1 already in use\n"), std::string::npos);
    EXPECT_NE(text.find("Failed to open " + missing + "\n"), std::string::npos);

    // 101 characters, more than a node name may have. It is refused with a text of its own and not
    // opened under a shortened name.
    std::string tooLong = "/" + std::string(100, 'd');
    qvtest::writePortMap("port1 = " + tooLong + "\n");
    EXPECT_EQ(serutilOpenPort(0, 115200, 1), 0);
    EXPECT_EQ(error(), "Device name too long for port 1: " + tooLong + "\n");

    // Quiet refusals: bad indexes, socket entries, a map without the port.
    struct Case {
        std::string map;
        int index;
    };
    const Case cases[] = {
        {"", -1}, {"", 32}, {"port1 = 10.0.0.2:5000\n", 0}, {"port1 = 5001\n", 0},
        {"port2 = " + pty.slavePath() + "\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map + std::to_string(c.index));
        qvtest::writePortMap(c.map);
        // These refusals return 0 without any text, so a caller cannot count on finding a new
        // message after each failed open.
        _serutilError("sentinel");
        EXPECT_EQ(serutilOpenPort(c.index, 115200, 1), 0);
        EXPECT_EQ(error(), "sentinel\n");
    }
}

TEST_F(Serial, DeviceNodeIsOpenedWithoutTheMarksWrittenAfterIt) {
    qvtest::PtyPair pty;
    const char* suffixes[] = {":115200", ":bluetooth", ":9600:bluetooth"};
    for (const char* suffix : suffixes) {
        SCOPED_TRACE(suffix);
        // Each suffix is written behind the real path of the pseudo-terminal; the open can succeed
        // only if it is taken off again.
        pty.mapToPort(1, suffix);
        ASSERT_EQ(serutilOpenPort(0, 115200, 1), 1) << serutilErrorMsg;
        EXPECT_EQ(serutilSendByte(0, 'k', 0), 1);
        EXPECT_EQ(pty.receive(1), "k");
        EXPECT_EQ(serutilClosePort(0), 1);
    }
    std::string text = log();
    EXPECT_NE(text.find("  Bluetooth: Trying to open port 1 (" + pty.slavePath() + "). Time: "),
              std::string::npos);
    EXPECT_NE(text.find("  Bluetooth: Port 1 (" + pty.slavePath() + ") opened on attempt 1."),
              std::string::npos);
    // A closed port keeps the kind it was opened with.
    EXPECT_EQ(serutilGetType(0, 0), SERUTIL_KIND_BLUETOOTH);
}

TEST_F(Serial, BluetoothPortIsTriedFourTimesHalfASecondApart) {
    std::string missing = (qvtest::workDir() / "rfcomm9").string();
    qvtest::writePortMap("port1 = " + missing + ":bluetooth\n");
    useSteppingTime(0.0);
    EXPECT_EQ(serutilOpenPort(0, 115200, 1), 0);
    EXPECT_EQ(error(), "Failed to open " + missing + "\n");
    // The clock stands still except for delays, so 100 to 102 means four delays of 0.5: the last
    // failed attempt is followed by one as well.
    EXPECT_DOUBLE_EQ(gNow, 102.0);
    std::string text = log();
    std::string attempt = "  Bluetooth: Trying to open port 1 (" + missing + "). Time: ";
    int attempts = 0;
    // Starts one character behind the previous hit, so each logged attempt is counted once.
    for (size_t at = text.find(attempt); at != std::string::npos; at = text.find(attempt, at + 1))
        ++attempts;
    EXPECT_EQ(attempts, 4);
    // The port was not opened, so with the map allowed the kind is taken from the mark in its
    // line.
    EXPECT_EQ(serutilGetType(0, 1), SERUTIL_KIND_BLUETOOTH);
}

}  // namespace
