/*
 * Runs the XMODEM sender and receiver over a serial port and over TCP, against two kinds of peer.
 * The lrzsz programs prove that real transfers arrive intact, while a scripted peer on a
 * pseudo-terminal drives retries, cancels and time-outs under a simulated clock. In the scripted
 * tests the library's own wait calls advance both the clock and the peer, so byte counts and
 * elapsed times can be checked closely. The frame, padding and CRC helpers build the expected line
 * traffic without calling the library.
 */
#include "driver/xmodem.h"

#include "base/serial.h"
#include "base/serial_posix.h"
#include "base/timebase.h"
#include "driver/socket.h"
#include "driver/socket_helpers.h"
#include "support/loopback.h"
#include "support/pty.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18;

unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
unsigned char* bytes(char* s) { return reinterpret_cast<unsigned char*>(s); }

std::string pattern(size_t size, unsigned seed = 7) {
    std::string s(size, '\0');
    // Since 131 is odd, the first term alone would repeat every 256 bytes. Adding i >> 8 shifts
    // each run of 256 by one, so swapped or repeated blocks show up in a comparison.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
    return s;
}

// What our sender puts on the line for data: blocks of 1024, the last one ending in 0x1A and
// zeros (an extra block of its own when the data fills the last one).
std::string padded(const std::string& data) {
    // The end mark goes on before rounding up, which is what forces the extra block: 100 bytes
    // become 101 and then 1024, while 1024 become 1025 and then 2048.
    std::string out = data + '\x1A';
    out.resize((out.size() + 1023) / 1024 * 1024, '\0');
    return out;
}

// CRC-16 with polynomial 0x1021, initial value 0 and the high bit first, worked out bit by bit so
// that it shares no table or code with the library.
uint16_t referenceCrc(const std::string& data) {
    uint16_t crc = 0;
    for (unsigned char c : data) {
        crc ^= static_cast<uint16_t>(c << 8);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// A block as a sender puts it on the line.
std::string frame(int number, const std::string& payload, bool crc) {
    std::string out;
    // A payload of 128 bytes gets the short start byte and any other size the long one, so callers
    // pass 128 or 1024. With three header bytes, a long block takes 1029 bytes with CRC and 1028
    // with checksum; a short one takes 133 or 132. The scripts below wait for these counts.
    out += payload.size() == 128 ? kSoh : kStx;
    out += static_cast<char>(number & 0xFF);
    out += static_cast<char>(~number & 0xFF);
    out += payload;
    if (crc) {
        uint16_t c = referenceCrc(payload);
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    } else {
        unsigned sum = 0;
        for (unsigned char b : payload) sum += b;
        out += static_cast<char>(sum & 0xFF);
    }
    return out;
}

// One of Debian's lrzsz programs with a descriptor as its standard input and output, run in
// the test's folder; killed if it is still running when the test ends.
class LineProgram {
public:
    LineProgram(int line, const std::vector<std::string>& args) {
        pid_ = fork();
        if (pid_ == 0) {
            dup2(line, 0);
            dup2(line, 1);
            int log = open("lrzsz.log", O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (log >= 0) dup2(log, 2);
            // The program expects blocking reads. The flag belongs to the open file description,
            // so clearing it here also changes the parent's copy of the descriptor.
            fcntl(0, F_SETFL, fcntl(0, F_GETFL, 0) & ~O_NONBLOCK);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            // Reached only when execvp fails. _exit skips the exit handlers and stream buffers
            // copied from the test process, and 127 then comes out of finish().
            _exit(127);
        }
        EXPECT_GT(pid_, 0) << "cannot start " << args[0];
    }
    ~LineProgram() {
        // finish() sets pid_ to -1 once it has reaped the child, so a process number that may
        // since have been reused is never signalled.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status, or -1 when the program did not end within seconds.
    int finish(double seconds = 10.0) {
        double end = qvtest::monotonicSeconds() + seconds;
        while (pid_ > 0) {
            int status = 0;
            // WNOHANG makes this a poll, repeated every millisecond, so a hung program costs the
            // test its time limit and does not block it for good. A program ended by a signal is
            // reported as 128, which cannot pass for success.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            if (qvtest::monotonicSeconds() > end) return -1;
            usleep(1000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

// Carries bytes both ways between the pseudo-terminal's device side and a socket pair whose
// other end the lrzsz program gets. The program then cannot flush or reset the line when it
// exits, which would drop its last answer before the library reads it.
class Relay {
public:
    explicit Relay(int master) : master_(master) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
        // The thread starts only after the socket pair exists, because run() uses pair_ at once.
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        // The thread is joined before the descriptors are closed, so it never polls or writes to a
        // closed or reused number.
        stop_ = true;
        thread_.join();
        close(pair_[0]);
        close(pair_[1]);
    }
    int programEnd() const { return pair_[1]; }

private:
    static void move(int from, int to) {
        char buf[4096];
        ssize_t n = read(from, buf, sizeof buf);
        // A write may take only part of the buffer, so the loop goes on from done. When nothing
        // could be written it waits up to 10 ms for room. An end of file or a read error gives n
        // <= 0 and skips the loop.
        for (ssize_t done = 0; n > 0 && done < n;) {
            ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
            if (w > 0) {
                done += w;
            } else {
                pollfd p{to, POLLOUT, 0};
                poll(&p, 1, 10);
            }
        }
    }
    void run() {
        while (!stop_) {
            pollfd p[2] = {{master_, POLLIN, 0}, {pair_[0], POLLIN, 0}};
            // The 10 ms limit is also how soon an idle relay notices stop_.
            if (poll(p, 2, 10) <= 0) continue;
            if (p[0].revents & POLLIN) move(master_, pair_[0]);
            if (p[1].revents & POLLIN) move(pair_[0], master_);
        }
    }

    int master_;
    int pair_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// lrzsz comes with scripts/setup; without it the transfers would only wait out their time-outs.
void requireLrzsz() {
    for (const char* program : {"/usr/bin/rx", "/usr/bin/sx"})
        ASSERT_EQ(access(program, X_OK), 0) << program << " missing: run scripts/setup";
}

class XmodemWithLrzsz : public testing::Test {
protected:
    void SetUp() override {
        requireLrzsz();
        iInitTime(0);
        pty_.mapToPort(1);
        ASSERT_EQ(serutilOpenPort(0, 115200, 1), 1) << serutilErrorMsg;
    }
    void TearDown() override { serutilClosePort(0); }

    std::string lrzszLog() { return qvtest::readFile("lrzsz.log"); }
    int line() const { return relay_.programEnd(); }

    qvtest::PtyPair pty_;
    // Must stay below pty_: it takes the master descriptor when it is constructed, and being
    // destroyed first it stops its thread before the pseudo-terminal goes away.
    Relay relay_{pty_.masterFd()};
};

TEST_F(XmodemWithLrzsz, SenderDeliversToRxInCrcAndChecksumMode) {
    struct Case {
        size_t size;
        bool crc;
        int result;
    };
    // The result counts padded bytes, not data bytes. 1024 and 5120 fill their last block exactly,
    // so each costs one more block: 2048 and 6144.
    const Case cases[] = {{100, true, 1024}, {1024, true, 2048}, {100, false, 1024}, {5120, false, 6144}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.crc ? " crc" : " checksum"));
        std::string data = pattern(c.size, static_cast<unsigned>(c.size));
        std::string name = "received" + std::to_string(n++) + ".bin";
        std::vector<std::string> args = {"rx", "-X", "-b", "-q"};
        // With -c the program asks for CRC blocks; without it, it asks for checksum blocks.
        if (c.crc) args.push_back("-c");
        args.push_back(name);
        LineProgram rx(line(), args);
        EXPECT_EQ(xmodemTransmit(0, bytes(data), static_cast<int>(data.size())), c.result) << lrzszLog();
        EXPECT_EQ(xmodemGetProgress(), 100);
        ASSERT_EQ(rx.finish(), 0) << lrzszLog();
        EXPECT_EQ(qvtest::readFile(name), padded(data));
    }
}

TEST_F(XmodemWithLrzsz, ReceiverTakesShortAndLongBlocksFromSx) {
    struct Case {
        size_t size;
        bool longBlocks;
    };
    const Case cases[] = {{100, false}, {1000, false}, {5000, true}, {1024, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.longBlocks ? " -k" : ""));
        std::string data = pattern(c.size, static_cast<unsigned>(n));
        std::string name = "sent" + std::to_string(n++) + ".bin";
        qvtest::writeFile(name, data);
        std::vector<std::string> args = {"sx", "-X", "-b", "-q"};
        if (c.longBlocks) args.push_back("-k");
        args.push_back(name);
        LineProgram sx(line(), args);
        std::string buffer(8192, '\0');
        int got = xmodemReceive(0, bytes(buffer), static_cast<int>(buffer.size()), static_cast<int>(c.size));
        ASSERT_EQ(sx.finish(), 0) << lrzszLog();
        // sx fills the last block with 0x1A, which the line cannot tell from data.
        ASSERT_GE(got, static_cast<int>(c.size));
        // The receiver returns whole blocks, fill included, since it cannot tell where the data
        // ended: 100 bytes come back as 128, with 28 fill bytes checked below.
        EXPECT_EQ(got % 128, 0);
        EXPECT_EQ(buffer.substr(0, c.size), data);
        EXPECT_EQ(buffer.substr(c.size, static_cast<size_t>(got) - c.size),
                  std::string(static_cast<size_t>(got) - c.size, '\x1A'));
        EXPECT_EQ(xmodemGetProgress(), 100);
    }
}

TEST_F(XmodemWithLrzsz, ShortBufferKeepsAcknowledgingAndStoresOnlyItsSize) {
    std::string data = pattern(4000);
    qvtest::writeFile("sent.bin", data);
    LineProgram sx(line(), {"sx", "-X", "-b", "-q", "-k", "sent.bin"});
    std::string buffer(1500, '\0');
    // The guard lies directly behind the 1500 bytes the receiver is told about, so a block stored
    // past the limit would change it.
    buffer += "guard";
    // The result is what was stored, not what arrived. With blocks of 1024, the second one is cut
    // to 476 bytes and later ones are only acknowledged, which still lets sx end with status 0.
    EXPECT_EQ(xmodemReceive(0, bytes(buffer), 1500, 4000), 1500);
    EXPECT_EQ(sx.finish(), 0) << lrzszLog();
    EXPECT_EQ(buffer.substr(0, 1500), data.substr(0, 1500));
    EXPECT_EQ(buffer.substr(1500), "guard");
}

// The TCP forms, with the lrzsz program on the accepted end of a loopback connection.
class XmodemOverTcp : public testing::Test {
protected:
    void SetUp() override {
        requireLrzsz();
        iInitTime(0);
        handle_ = ws32utilCreate();
        ASSERT_GT(handle_, 0);
        // The connect can succeed before accept() is called, because the system completes the
        // handshake for a listening socket.
        ASSERT_EQ(ws32utilClientConnect(handle_, 1, "127.0.0.1", listener_.port()), 1)
            << ws32utilGetLastErrorMsg();
        peer_ = listener_.accept(2.0);
        ASSERT_TRUE(peer_.connected());
    }
    void TearDown() override { ws32utilCloseAll(); }

    // The program gets the accepted socket itself; no relay is needed as on the pseudo-terminal.
    int line() const { return static_cast<int>(peer_.nativeHandle()); }

    qvtest::TcpListener listener_;
    qvtest::TcpPeer peer_;
    int handle_ = 0;
};

TEST_F(XmodemOverTcp, SenderDeliversToRx) {
    std::string data = pattern(2500);
    LineProgram rx(line(), {"rx", "-X", "-b", "-q", "-c", "received.bin"});
    // 2500 bytes and the end mark make 2501, which rounds up to three blocks, 3072.
    EXPECT_EQ(xmodemTransmitTcp(handle_, bytes(data), static_cast<int>(data.size())), 3072);
    ASSERT_EQ(rx.finish(), 0) << qvtest::readFile("lrzsz.log");
    EXPECT_EQ(qvtest::readFile("received.bin"), padded(data));
}

TEST_F(XmodemOverTcp, ReceiverTakesBlocksFromSx) {
    std::string data = pattern(3000);
    qvtest::writeFile("sent.bin", data);
    LineProgram sx(line(), {"sx", "-X", "-b", "-q", "-k", "sent.bin"});
    std::string buffer(3000, '\0');
    // The buffer holds exactly the data, so the fill that sx adds to its last block is dropped and
    // the result is 3000, not a multiple of 128.
    EXPECT_EQ(xmodemReceiveTcp(handle_, bytes(buffer), 3000, 3000), 3000);
    ASSERT_EQ(sx.finish(), 0) << qvtest::readFile("lrzsz.log");
    EXPECT_EQ(buffer, data);
}

// A peer played by the test on the pseudo-terminal. Library time moves only in the library's
// waits, and each wait step lets the peer take its next step: once the library has sent the
// step's expected number of bytes, the peer sends the step's reply. Every byte the library
// writes is counted, so the peer reads exactly that much before it looks.
class ScriptedPeer : public testing::Test {
protected:
    // expect counts bytes since the previous step was taken. With 0 the step is due at the first
    // wait, and an empty reply uses up the bytes without answering, as if the answer were lost.
    struct Step {
        size_t expect;
        std::string reply;
    };

    void SetUp() override {
        // The hooks are static functions with no object of their own, so they reach the running
        // test through this pointer. It is set before the hooks go in and cleared in TearDown, and
        // both hooks that use it check for null.
        gPeer = this;
        gNow = kStart;
        timeSourceHooks.currentTime = now;
        timeSourceHooks.delay = delayStep;
        serialSystemCalls.writeBytes = countingWrite;
        pty_.mapToPort(1);
        ASSERT_EQ(serutilOpenPort(0, 115200, 1), 1) << serutilErrorMsg;
    }
    void TearDown() override {
        // Closed while the counting call is still in place; the plain system calls come back after
        // that.
        serutilClosePort(0);
        serialSystemCalls = serialPosixCalls;
        gPeer = nullptr;
    }

    // What the library sent from the first step on (or since the last call).
    std::string heard() {
        catchUp();
        std::string out = heard_.substr(reported_);
        reported_ = heard_.size();
        return out;
    }
    double elapsed() const { return gNow - kStart; }
    // Starts a new script, for the next transfer.
    void play(std::vector<Step> script) {
        // Bytes of the previous transfer still on the line must be read first. Otherwise they
        // would arrive after taken_ is set and count towards the first step of the new script.
        // heard() can still return them, since reported_ stays as it is.
        catchUp();
        script_ = std::move(script);
        next_ = 0;
        taken_ = heard_.size();
        stepTimes_.clear();
    }
    // The progress figure at each wait step, without repeats.
    std::vector<int> progressSeen() const { return progress_; }

    std::vector<Step> script_;
    std::vector<double> stepTimes_;   // library time at which each step was taken

private:
    static constexpr double kStart = 100.0;
    static inline ScriptedPeer* gPeer;
    static inline double gNow;
    static double now() { return gNow; }
    static void delayStep(double seconds) {
        // Time moves before the peer acts, so the time noted for a step includes the wait in which
        // it was taken.
        gNow += seconds;
        if (gPeer) gPeer->act();
    }
    static ssize_t countingWrite(int fd, const void* data, size_t length) {
        ssize_t n = serialPosixCalls.writeBytes(fd, data, length);
        // Only bytes the system accepted are counted. Counting a short write in full would leave
        // catchUp() waiting for bytes that never come.
        if (n > 0 && gPeer) gPeer->written_ += static_cast<size_t>(n);
        return n;
    }

    void catchUp() {
        // This limit runs on the real clock, because library time stands still while the peer is
        // reading.
        double end = qvtest::monotonicSeconds() + 2.0;
        while (heard_.size() < written_ && qvtest::monotonicSeconds() < end)
            heard_ += pty_.receive(written_ - heard_.size(), 0.1);
        ASSERT_EQ(heard_.size(), written_) << "the line lost bytes";
    }
    void act() {
        catchUp();
        int p = xmodemGetProgress();
        if (progress_.empty() || progress_.back() != p) progress_.push_back(p);
        // At most one step is taken per wait, even when enough bytes for several have arrived.
        if (next_ >= script_.size() || heard_.size() - taken_ < script_[next_].expect) return;
        const Step& step = script_[next_++];
        // Advances by the expected count, not by all that was heard, so surplus bytes count
        // towards the next step.
        taken_ += step.expect;
        stepTimes_.push_back(gNow);
        if (step.reply.empty()) return;
        pty_.send(step.reply);
        // Waits until the reply can be read from the port, so the library finds it on its next
        // look and the simulated times do not depend on how fast the pseudo-terminal is.
        ASSERT_TRUE(pty_.waitArrived(step.reply.size()));
    }

    qvtest::PtyPair pty_;
    size_t written_ = 0;
    std::string heard_;
    size_t taken_ = 0, reported_ = 0, next_ = 0;
    std::vector<int> progress_;
};

std::string times(int n, const std::string& s) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
// The library sends three cancel bytes when it gives up a transfer. Two in a row from the peer are
// enough to stop the library, while a single one is not.
const std::string kCancel = std::string(3, kCan);
const std::string kCanCan = std::string(2, kCan);

using XmodemSender = ScriptedPeer;

TEST_F(XmodemSender, SilentReceiverEndsAfterSixteenWaits) {
    std::string data = pattern(300);
    EXPECT_EQ(xmodemTransmit(0, bytes(data), 300), XMODEM_NO_RESPONSE);
    EXPECT_EQ(heard(), kCancel);
    EXPECT_NEAR(elapsed(), 16 * 0.5 + 0.25, 0.05);   // the waits and the flush
}

TEST_F(XmodemSender, RefusesNothingToSendAtOnce) {
    std::string data = pattern(10);
    for (int size : {0, -1, -100000}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(xmodemTransmit(0, bytes(data), size), XMODEM_TRANSMIT_ERROR);
    }
    EXPECT_EQ(xmodemTransmit(0, nullptr, 10), XMODEM_TRANSMIT_ERROR);
    EXPECT_EQ(heard(), "");
    // An exact zero holds because a refused call never waits, so the clock is not moved at all.
    EXPECT_EQ(elapsed(), 0.0);
}

TEST_F(XmodemSender, ReceiverCancelAnsweredWithAck) {
    struct Case {
        const char* name;
        std::vector<Step> script;
        std::string heard;
    };
    std::string data = pattern(2000);
    std::string first = frame(1, padded(data).substr(0, 1024), true);
    const Case cases[] = {
        {"before the start", {{0, kCanCan}}, std::string(1, kAck)},
        {"after a block", {{0, "C"}, {1029, kCanCan}}, first + kAck},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play(c.script);
        EXPECT_EQ(xmodemTransmit(0, bytes(data), 2000), XMODEM_CANCELLED);
        EXPECT_EQ(heard(), c.heard);
    }
}

TEST_F(XmodemSender, GivesUpOnABlockAfterTwentyFiveNaks) {
    std::string data = pattern(1500);
    script_ = {{0, std::string(1, kNak)}};   // checksum mode
    // The NAK that starts the transfer is not counted. The block goes out 25 times, and the 25th
    // refusal ends the transfer with a cancel and no 26th copy.
    for (int i = 0; i < 25; ++i) script_.push_back({1028, std::string(1, kNak)});
    EXPECT_EQ(xmodemTransmit(0, bytes(data), 1500), XMODEM_TRANSMIT_ERROR);
    EXPECT_EQ(heard(), times(25, frame(1, padded(data).substr(0, 1024), false)) + kCancel);
}

TEST_F(XmodemSender, EndOfTransferNeverAcknowledged) {
    std::string data = pattern(10);
    script_ = {{0, "C"}, {1029, std::string(1, kAck)}};
    EXPECT_EQ(xmodemTransmit(0, bytes(data), 10), XMODEM_NO_EOT_ACK);
    // The end byte is sent ten times with a wait of 2 seconds each, which with the flush makes
    // 20.25 seconds. Progress still reads 100, because all the data was acknowledged.
    EXPECT_EQ(heard(), frame(1, padded(data), true) + std::string(10, kEot));
    EXPECT_EQ(xmodemGetProgress(), 100);
    EXPECT_NEAR(elapsed(), 10 * 2.0 + 0.25, 0.05);
}

TEST_F(XmodemSender, NoiseAndLostAnswersResendTheBlock) {
    std::string data = pattern(1100);
    std::string line = padded(data);
    std::string b1 = frame(1, line.substr(0, 1024), true), b2 = frame(2, line.substr(1024), true);
    // Noise and then silence each cost one more copy of block 1, so it goes out three times before
    // its ACK. For block 2 a single cancel byte followed by another byte counts as noise, so it
    // goes out twice.
    script_ = {{0, "C"}, {1029, "x"}, {1029, ""}, {1029, std::string(1, kAck)},
               {1029, std::string(1, kCan) + "C"}, {1029, std::string(1, kAck)}, {1, std::string(1, kAck)}};
    EXPECT_EQ(xmodemTransmit(0, bytes(data), 1100), 2048);
    EXPECT_EQ(heard(), b1 + b1 + b1 + b2 + b2 + std::string(1, kEot));
}

TEST_F(XmodemSender, ProgressClimbsToNinetyNineAndEndsAtHundred) {
    std::string data = pattern(5000);
    script_ = {{0, "C"}};
    for (int i = 0; i < 5; ++i) script_.push_back({1029, std::string(1, kAck)});
    script_.push_back({1, std::string(1, kAck)});
    EXPECT_EQ(xmodemTransmit(0, bytes(data), 5000), 5120);
    // Each figure is the acknowledged bytes over 5000, rounded down: 1024 gives 20 and 4096 gives
    // 81. The padded total of 5120 would give 102 and is held at 99. The 100 is set after the last
    // wait step, so it is not in this list.
    EXPECT_EQ(progressSeen(), (std::vector<int>{0, 20, 40, 61, 81, 99}));
    EXPECT_EQ(xmodemGetProgress(), 100);
}

using XmodemReceiver = ScriptedPeer;

const std::string kAckText(1, kAck);
const std::string kNakText(1, kNak);

TEST_F(XmodemReceiver, SilentSenderEndsAfterCrcAndChecksumRounds) {
    char buffer[16];
    EXPECT_EQ(xmodemReceive(0, bytes(buffer), sizeof buffer, 16), XMODEM_NO_RESPONSE);
    // Eight requests for CRC come first, then eight for checksum, one second apart, which makes
    // the 16 seconds below.
    EXPECT_EQ(heard(), std::string(8, 'C') + std::string(8, kNak) + kCancel);
    EXPECT_NEAR(elapsed(), 16 * 1.0 + 0.25, 0.05);
}

TEST_F(XmodemReceiver, SenderFallingSilentAfterABlockEndsAfterEightWaits) {
    play({{1, frame(1, pattern(128), true)}});
    char buffer[256];
    EXPECT_EQ(xmodemReceive(0, bytes(buffer), sizeof buffer, 256), XMODEM_NO_RESPONSE);
    EXPECT_EQ(heard(), "C" + kAckText + kCancel);   // no more requests once blocks flow
    EXPECT_NEAR(elapsed(), 8 * 1.0 + 0.25, 0.05);
}

TEST_F(XmodemReceiver, SenderIgnoringCrcRequestsGetsNakAndSendsChecksumBlocks) {
    std::string data = pattern(128);
    // Nine bytes are the eight CRC requests and the first NAK. The peer therefore answers only
    // after the switch, at 8 seconds, and with a checksum block.
    script_ = {{9, frame(1, data, false)}, {1, std::string(1, kEot)}};
    std::string buffer(256, '\0');
    EXPECT_EQ(xmodemReceive(0, bytes(buffer), 256, 128), 128);
    EXPECT_EQ(buffer.substr(0, 128), data);
    EXPECT_EQ(heard(), std::string(8, 'C') + kNakText + kAckText + kAckText);
    ASSERT_EQ(stepTimes_.size(), 2u);
    EXPECT_NEAR(stepTimes_[0] - 100.0, 8.0, 0.05);
}

TEST_F(XmodemReceiver, LostAckRepeatIsAcknowledgedAndStoredOnce) {
    std::string a = pattern(128, 1), b = pattern(1024, 2);
    // The second copy of block 1 is what a sender repeats when the ACK was lost. It gets its own
    // ACK but is not stored again, so the result is 128 + 1024 = 1152.
    script_ = {{1, frame(1, a, true)}, {1, frame(1, a, true)}, {1, frame(2, b, true)}, {1, std::string(1, kEot)}};
    std::string buffer(2000, '\0');
    EXPECT_EQ(xmodemReceive(0, bytes(buffer), 2000, 1152), 1152);
    EXPECT_EQ(buffer.substr(0, 1152), a + b);
    EXPECT_EQ(heard(), "C" + times(4, kAckText));
}

TEST_F(XmodemReceiver, TwentyFiveRepeatsCancel) {
    std::string a = pattern(128);
    script_ = {{1, frame(1, a, true)}};
    // With the first copy this makes 26 blocks. The first and the next 24 are acknowledged, and
    // the 25th repeat is answered with the cancel.
    for (int i = 0; i < 25; ++i) script_.push_back({1, frame(1, a, true)});
    char buffer[128];
    EXPECT_EQ(xmodemReceive(0, bytes(buffer), sizeof buffer, 128), XMODEM_REPEATED);
    EXPECT_EQ(heard(), "C" + times(25, kAckText) + kCancel);
}

TEST_F(XmodemReceiver, SenderCancelAnsweredWithAck) {
    script_ = {{1, kCanCan}};
    char buffer[128];
    EXPECT_EQ(xmodemReceive(0, bytes(buffer), sizeof buffer, 128), XMODEM_CANCELLED);
    EXPECT_EQ(heard(), "C" + kAckText);
}

TEST_F(XmodemReceiver, BadBlocksAreRefusedWithNak) {
    std::string data = pattern(128);
    std::string good = frame(1, data, true);
    std::string badCrc = good, badComplement = good, badData = good;
    badCrc.back() ^= 1;
    // The complement of block number 1 is 0xFE, so 0x00 cannot match it.
    badComplement[2] = 0x00;
    badData[50] ^= 0x40;
    struct Case {
        const char* name;
        std::string block;
    };
    // Each row spoils one thing and must cost exactly one NAK before the good copy is taken. The
    // short cases lack bytes: 100 of 133 for the cut block, and 132 of 133 for the checksum block,
    // whose missing byte the receiver waits for in vain.
    const Case cases[] = {{"crc", badCrc},
                          {"complement", badComplement},
                          {"data", badData},
                          {"unexpected number", frame(3, data, true)},
                          {"cut short", good.substr(0, 100)},
                          {"checksum block in crc mode", frame(1, data, false)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play({{1, c.block}, {1, good}, {1, std::string(1, kEot)}});
        std::string buffer(128, '\0');
        EXPECT_EQ(xmodemReceive(0, bytes(buffer), 128, 128), 128);
        EXPECT_EQ(buffer, data);
        EXPECT_EQ(heard(), "C" + kNakText + kAckText + kAckText);
    }
}

// A line that floods one byte without end (up to a budget, so that a transfer that keeps
// reading ends at last); counts what it delivered.
unsigned char gFloodByte;
size_t gFlooded;
constexpr size_t kFloodBudget = 4000000;
ssize_t floodingRead(int, void* buffer, size_t size) {
    // Gives the caller all it asks for until the budget runs out, and 0 bytes from then on, as on
    // a silent line.
    size_t n = size < kFloodBudget - gFlooded ? size : kFloodBudget - gFlooded;
    memset(buffer, gFloodByte, n);
    gFlooded += n;
    return static_cast<ssize_t>(n);
}

TEST_F(XmodemReceiver, FloodingLineEndsTheTransfer) {
    struct Case { const char* name; unsigned char byte; bool send; int result; };
    const Case cases[] = {
        {"sender: noise in place of a start, then a flush", 'x', true, XMODEM_NO_RESPONSE},
        {"receiver: block starts that are never good", kStx, false, XMODEM_REPEATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gFloodByte = c.byte;
        gFlooded = 0;
        serialSystemCalls.readBytes = floodingRead;
        std::string data = pattern(200);
        std::string buffer(200, '\0');
        EXPECT_EQ(c.send ? xmodemTransmit(0, bytes(data), 200) : xmodemReceive(0, bytes(buffer), 200, 200),
                  c.result);
        // Staying below a tenth of the budget shows that the transfer stopped by its own limits
        // and not because the flood dried up.
        EXPECT_LT(gFlooded, kFloodBudget / 10);
        serialSystemCalls.readBytes = serialPosixCalls.readBytes;
        std::string said = heard();
        EXPECT_EQ(said.substr(said.size() - 3), kCancel);
        serutilClosePort(0);   // nothing of this flood reaches the next case
        ASSERT_EQ(serutilOpenPort(0, 115200, 1), 1);
    }
}

TEST_F(XmodemReceiver, ProgressClimbsToNinetyNineAndEndsAtHundred) {
    script_ = {{1, frame(1, pattern(1024), true)}, {1, frame(2, pattern(1024), true)},
               {1, frame(3, pattern(128), true)}, {1, std::string(1, kEot)}};
    std::string buffer(4096, '\0');
    EXPECT_EQ(xmodemReceive(0, bytes(buffer), 4096, 2100), 2176);
    // 1024 of 2100 gives 48 and 2048 gives 97. The last short block brings 2176, more than
    // expected, which is held at 99 until the transfer ends.
    EXPECT_EQ(progressSeen(), (std::vector<int>{0, 48, 97, 99}));
    EXPECT_EQ(xmodemGetProgress(), 100);
}

TEST_F(XmodemReceiver, NegativeBufferSizeAndZeroExpectedSizeAreSafe) {
    script_ = {{1, frame(1, pattern(128), true)}, {1, std::string(1, kEot)}};
    std::string buffer = "guard";
    // A negative size leaves no room, so the block is acknowledged but not stored and the result
    // is 0. An expected size of 0 must not upset the progress figure, which still ends at 100.
    EXPECT_EQ(xmodemReceive(0, bytes(buffer), -5, 0), 0);
    EXPECT_EQ(buffer, "guard");
    EXPECT_EQ(heard(), "C" + kAckText + kAckText);
    EXPECT_EQ(xmodemGetProgress(), 100);

    play({{1, frame(1, pattern(128), true)}, {1, std::string(1, kEot)}});
    EXPECT_EQ(xmodemReceive(0, nullptr, 100, 100), 0);   // no buffer: acknowledged, not stored
    EXPECT_EQ(heard(), "C" + kAckText + kAckText);
}

TEST_F(XmodemOverTcp, PeerThatHangsUpEndsWithinTheWaits) {
    sockettest::useFakeClock();
    // The library's waits now only move the fake clock, so the 8.25 seconds checked below pass
    // without real waiting.
    timeSourceHooks.delay = [](double seconds) { sockettest::gNow += seconds; };
    peer_.close();
    std::string data = pattern(100), buffer(100, '\0');
    EXPECT_EQ(xmodemTransmitTcp(handle_, bytes(data), 100), XMODEM_NO_RESPONSE);
    EXPECT_NEAR(sockettest::gNow - 100.0, 16 * 0.5 + 0.25, 0.05);
    EXPECT_EQ(xmodemReceiveTcp(handle_, bytes(buffer), 100, 100), XMODEM_NO_RESPONSE);
    // A handle this test never opened ends with the same result as a peer that has hung up.
    EXPECT_EQ(xmodemReceiveTcp(99, bytes(buffer), 100, 100), XMODEM_NO_RESPONSE);
}

}  // namespace
