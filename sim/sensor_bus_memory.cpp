// The memory side of the emulated devices: NVRAM chunk writes with the write-enable bits and
// the 8-byte rows checked, the termination commands, the unlock sequence and calibration area
// of type-23 devices, camera operations (command 15 with 16-bit words), the camera's boot loader
// (operation 80), which hands the line to Debian's rx for the XMODEM leg, and the baud-divider
// and baud-code registers, which change the device's own speed.
#include "sim/sensor_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace qvsim {

namespace {

// A write may not cross a row boundary: two bytes at address 6 end at 8 and pass, two at address 7
// would end at 9 and are refused.
constexpr int kNvramRow = 8;
constexpr int kNvramChunk = 4;
constexpr int kStatusRegister = 18;
constexpr uint8_t kUnlocked = 0x40;
constexpr int kUnlockAt = 200;
constexpr int kCalPageSize = 6;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr size_t kBlockFrame = 1029;          // STX, number, complement, 1024 bytes, CRC
constexpr double kRefusingQuiet = 0.4;        // the line comes back after this much silence
// The boot loader starts a moment after its reply, once the host has switched its speed and
// flushed its input.
constexpr double kBootStart = 0.2;

// Seconds on the steady clock, so setting the system time does not disturb the boot delay or the
// silence timers.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Writes all n bytes to a non-blocking descriptor.
void writeAll(int fd, const uint8_t* bytes, ssize_t n) {
    for (ssize_t done = 0; done < n;) {
        ssize_t w = write(fd, bytes + done, static_cast<size_t>(n - done));
        if (w > 0) done += w;
        else usleep(100);
    }
}

// Moves what is waiting at from to to; false when nothing was waiting.
bool moveBytes(int from, int to) {
    uint8_t buffer[4096];
    ssize_t n = read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    writeAll(to, buffer, n);
    return true;
}

bool imu(const BusDevice& d) { return d.type == 1 || d.type == 12; }
bool camera(const BusDevice& d) { return d.type == 18; }
bool navigation(const BusDevice& d) { return d.type == 22 || d.type == 23; }

// The write-enable bit of the control register (memory 4) that an NVRAM write needs, 0: none.
uint8_t writeEnableBit(const BusDevice& d) {
    if (imu(d)) return 0x10;
    if (camera(d)) return 0x02;
    return 0;
}

// Takes one fault from a counter: 2 gives true twice and then false, a negative value gives true
// for good, 0 gives false.
bool take(int& counter) {
    if (counter == 0) return false;
    if (counter > 0) --counter;
    return true;
}

// Picks the standard rate closest to a computed one, as dividers seldom hit one exactly: 921600 /
// 5 = 184320 becomes 230400. On a tie the lower rate stays, since the comparison is strict.
int nearestSpeed(double speed) {
    constexpr int kSpeeds[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    int best = kSpeeds[0];
    for (int s : kSpeeds)
        if (std::fabs(s - speed) < std::fabs(best - speed)) best = s;
    return best;
}

// Appends the low size bytes of value, lowest first: 0x1234 in 2 bytes gives 34 12.
void putWord(std::vector<uint8_t>& data, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) data.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// Payload length of a camera operation. Firmware up to 101 has a fixed 10 bytes; later firmware
// puts the number of argument words in input[3], so a count of 2 gives 2 * (2 + 1) = 6 bytes with
// the operation word. The result is -2 while that byte has not arrived, and -3 for whatever is not
// a camera operation.
int SensorBus::memoryPayload(const BusDevice& d, int command, const std::vector<uint8_t>& input) {
    if (command != 15 || !camera(d)) return -3;
    if (d.firmware <= 101) return 10;
    if (input.size() < 4) return -2;
    return 2 * (input[3] + 1);
}

// Results: 1 is done and answered, 2 is no answer to the host, 0 is a payload too short for the
// command, -1 is a command this device does not take here. Reply bytes go into data.
int SensorBus::memoryCommand(BusDevice& d, int command, const uint8_t* p, int n,
                             std::vector<uint8_t>& data) {
    BusMemory& m = d.mem;
    switch (command) {
    case 2: {
        if (n < 2) return 0;
        int address = p[0];
        d.memory[static_cast<size_t>(address)] = p[1];
        // Each write into 200-215 compares all 16 bytes, so they may come in any order and the one
        // that completes the match unlocks. A later mismatch does not lock the device again.
        if (d.type == 23 && address >= kUnlockAt && address < kUnlockAt + 16) {
            bool match = true;
            for (int i = 0; i < 16; ++i)
                if (d.memory[static_cast<size_t>(kUnlockAt + i)] != m.unlockSequence[static_cast<size_t>(i)])
                    match = false;
            if (match) d.memory[kStatusRegister] |= kUnlocked;
            return 2;                                   // the unlock bytes are not answered
        }
        // Speed registers: the reply still goes out at the old speed.
        if (address == 11 && p[1] > 0 && (m.radioTick > 0 || d.type != 9)) {
            double speed = m.radioTick > 0 ? 2.0 / ((p[1] + 1) * m.radioTick) : 921600.0 / p[1];
            d.speed = nearestSpeed(speed);
        } else if (p[1] > 0 && ((camera(d) && address == 8) || (navigation(d) && address == 14))) {
            d.speed = nearestSpeed(921600.0 / p[1]);
        }
        return 1;
    }
    case 4: {
        if (n < 3) return 0;
        int address = p[0] | p[1] << 8;
        int length = p[2];
        // On navigation chips address 0xFFFF is no storage. Writing a single 0 there counts as a
        // termination; other writes to it are answered but not counted.
        if (navigation(d) && address == 0xFFFF) {
            if (length == 1 && n >= 4 && p[3] == 0) ++m.nvramTerminations;
            return 1;
        }
        uint8_t bit = m.checksWriteEnable ? writeEnableBit(d) : 0;
        bool enabled = bit == 0 || (d.memory[4] & bit);
        if (length < 1 || length > kNvramChunk || n < 3 + length || address % kNvramRow + length > kNvramRow ||
            !enabled || static_cast<size_t>(address + length) > d.nvram.size()) {
            ++m.nvramRefusals;
            return 2;
        }
        // Taken after the checks, so a refused write uses up no drop. Returning before the enable
        // bit is cleared lets the host resend the same chunk without enabling it again.
        if (take(m.dropNvramWrites)) return 2;          // lost on the way: not stored, not answered
        for (int i = 0; i < length; ++i) d.nvram[static_cast<size_t>(address + i)] = p[3 + i];
        // One enabling covers one chunk: the next write needs the bit set anew. Where no bit is
        // required the mask changes nothing.
        d.memory[4] = static_cast<uint8_t>(d.memory[4] & ~bit);
        return 1;
    }
    case 14:
        if (!camera(d)) return -1;
        ++m.nvramTerminations;
        return 1;
    case 12: {
        if (d.type != 23) return -1;
        if (n < 12) return 0;
        // 1536 bytes are 256 pages of 6, so the highest page number, 255, still fits: 255 * 6 + 6
        // = 1536.
        if (m.calArea.size() < 1536) m.calArea.resize(1536);
        // Payload layout: access code in bytes 0-3, page number in 4, six data bytes in 5-10,
        // operation in 11.
        bool code = true;
        for (int i = 0; i < 4; ++i)
            if (p[i] != m.accessCode[static_cast<size_t>(i)]) code = false;
        size_t at = static_cast<size_t>(p[4]) * kCalPageSize;
        if (!code || !(d.memory[kStatusRegister] & kUnlocked) || at + kCalPageSize > m.calArea.size()) {
            ++m.calRefusals;
            return 2;
        }
        int operation = p[11];
        // Logged before the operation is judged, so an unknown one appears in the log and in the
        // refusal count.
        m.calOperations.push_back({operation, p[4]});
        if (operation == 0) {
            for (int i = 0; i < kCalPageSize; ++i) m.calArea[at + static_cast<size_t>(i)] = p[5 + i];
        } else if (operation == 1) {
            ++m.calSaves;
        } else if (operation != 4) {
            ++m.calRefusals;
            return 2;
        }
        // The page is read back after the operation, so the answer to a write shows the new
        // contents. Operation 4 changes nothing and only gets this answer.
        data.push_back(static_cast<uint8_t>(operation));
        data.push_back(p[4]);
        for (int i = 0; i < kCalPageSize; ++i) data.push_back(m.calArea[at + static_cast<size_t>(i)]);
        return 1;
    }
    case 15: {
        if (!camera(d) || n == 0) return -1;
        std::vector<uint16_t> words;
        // A trailing odd byte is dropped, and a single byte makes no word at all, which counts as
        // too short.
        for (int i = 0; i + 1 < n; i += 2) words.push_back(static_cast<uint16_t>(p[i] | p[i + 1] << 8));
        if (words.empty()) return 0;
        if (d.firmware > 101) words[0] &= 0x00FF;        // the high byte carries the word count
        m.cameraOps.push_back(words);
        int op = words[0];
        uint32_t status = static_cast<uint32_t>(op);
        uint32_t v1 = m.cameraValues[0];
        uint32_t v2 = m.cameraValues[1];
        // An argument the host did not send reads as 0.
        auto word = [&](size_t i) { return i < words.size() ? words[i] : 0; };
        if (op == 56) {
            m.cameraConfig[word(1)] = word(2);
        } else if (op == 57) {
            auto it = m.cameraConfig.find(word(1));
            v1 = it == m.cameraConfig.end() ? 0 : it->second;
        } else if (op == 58) {
            ++m.cameraSaves;
        } else if (op == 59) {
            ++m.cameraRestores;
            m.cameraConfig.clear();
        } else if (op == 80) {
            // Only the request is noted here. serviceBootLoaders acts on it later, so the reply to
            // this command can leave first.
            m.bootFlags = word(1);
            m.bootRequested = true;
            m.bootAt = now() + kBootStart;
        }
        // From firmware 102 on the two values take 3 bytes each: 2 + 3 + 3 + 2 + 2 = 12 bytes
        // against 10 before.
        bool wide = d.firmware >= 102;
        putWord(data, status, 2);
        putWord(data, v1, wide ? 3 : 2);
        putWord(data, v2, wide ? 3 : 2);
        putWord(data, wide ? m.cameraError : 0, 2);
        putWord(data, 0, 2);
        return 1;
    }
    default:
        return -1;
    }
}

// Returns true while the line's bytes belong to a firmware transfer, false when they are device
// frames again. Refusal is played here directly; otherwise bytes pass between the line and the
// child program that serviceBootLoaders started.
bool SensorBus::relayLine(Line& l) {
    uint8_t buffer[4096];
    if (l.refusing) {
        for (;;) {
            ssize_t n = read(l.fd, buffer, sizeof buffer);
            if (n <= 0) break;
            l.refused.insert(l.refused.end(), buffer, buffer + n);
            l.refusingSince = now();
        }
        std::vector<uint8_t>& in = l.refused;
        while (!in.empty()) {
            if (in[0] == kStx) {
                // An incomplete block waits for its remaining bytes. Blocks are removed whole, so
                // an STX or EOT value inside the data is not mistaken for a control byte.
                if (in.size() < kBlockFrame) break;
                in.erase(in.begin(), in.begin() + static_cast<long>(kBlockFrame));
                // Mode 1 refuses each block. Other modes accept the blocks, and the transfer then
                // fails at its end, where EOT is always answered with NAK.
                const uint8_t answer = l.refusing == 1 ? kNak : kAck;
                writeAll(l.fd, &answer, 1);
            } else {
                if (in[0] == kEot) {
                    const uint8_t answer = kNak;
                    writeAll(l.fd, &answer, 1);
                }
                in.erase(in.begin());
            }
        }
        if (now() - l.refusingSince < kRefusingQuiet) return true;
        l.refusing = 0;
        l.refused.clear();
        l.input.clear();
        return false;
    }
    if (l.handoverPid <= 0 && l.handoverSocket < 0) {
        // For a moment after the program ended, the host's last bytes (an answer, a flush) are
        // not frames; then the line is the devices' again.
        if (l.handoverEnd == 0.0) return false;
        if (now() >= l.handoverEnd) {
            l.handoverEnd = 0.0;
            l.input.clear();
            return false;
        }
        while (read(l.fd, buffer, sizeof buffer) > 0) {
        }
        return true;
    }
    // Host to the receiving program, noting the line's speed as the blocks arrive.
    for (;;) {
        ssize_t n = read(l.fd, buffer, sizeof buffer);
        if (n <= 0) break;
        // transferSpeed is zeroed at the start of a transfer, so the first bytes to arrive fix it
        // and later ones leave it alone.
        for (BusDevice& d : l.devices)
            if (d.mem.handedOver && d.mem.transferSpeed == 0) d.mem.transferSpeed = lineSpeed(l);
        if (l.handoverSocket >= 0) writeAll(l.handoverSocket, buffer, n);
    }
    if (l.handoverSocket >= 0)
        while (moveBytes(l.handoverSocket, l.fd)) {
        }
    int status = 0;
    if (l.handoverPid > 0 && waitpid(l.handoverPid, &status, WNOHANG) == l.handoverPid) {
        l.handoverPid = -1;
        // The program may have written its last answer between the loop above and its exit, so the
        // socket is emptied once more before it is closed.
        while (moveBytes(l.handoverSocket, l.fd)) {
        }
        close(l.handoverSocket);
        l.handoverSocket = -1;
        l.handoverEnd = now() + 0.2;
        for (BusDevice& d : l.devices) {
            if (!d.mem.handedOver) continue;
            d.mem.handedOver = false;
            // 128 marks a program ended by a signal; 127 comes from the child when rx could not be
            // started.
            d.mem.bootResult = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            ++d.mem.transfers;
            // The device returns to the speed it had when its boot loader started.
            d.speed = d.mem.bootSpeed;
        }
    }
    return true;
}

void SensorBus::serviceBootLoaders() {
    for (Line& l : lines_) {
        if (l.fd < 0 || l.handoverPid > 0) continue;
        // Replies still queued for this port go out first, so the loader's opening bytes cannot
        // overtake the answer to the boot command.
        bool waiting = false;
        for (const Pending& p : pending_)
            if (p.port == l.port) waiting = true;
        if (waiting) continue;
        for (BusDevice& d : l.devices) {
            if (!d.mem.bootRequested || now() < d.mem.bootAt) continue;
            d.mem.bootRequested = false;
            d.mem.bootSpeed = d.speed;
            d.mem.transferSpeed = 0;
            // Plays a receiver that asks for CRC mode with 'C' and then rejects the transfer. No
            // program is started; relayLine gives the answers.
            if (d.mem.bootRefuses) {
                const uint8_t crcRequest = 'C';
                writeAll(l.fd, &crcRequest, 1);
                l.refusing = d.mem.bootRefuses;
                l.refusingSince = now();
                ++d.mem.transfers;
                continue;
            }
            if (d.mem.bootCancels) {
                // Two CAN bytes in a row are XMODEM's cancel signal.
                pending_.push_back({now(), l.port, {kCan, kCan}});
                ++d.mem.transfers;
                continue;
            }
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) continue;
            std::string file = d.mem.firmwareFile;
            pid_t pid = fork();
            if (pid == 0) {
                // The socket becomes the program's input and output, so rx talks to it as to a
                // serial line. Its messages go to the log and stay out of the transfer.
                dup2(pair[1], 0);
                dup2(pair[1], 1);
                int log = open("lrzsz.log", O_WRONLY | O_CREAT | O_APPEND, 0600);
                if (log >= 0) dup2(log, 2);
                const char* argv[] = {"rx", "-X", "-b", "-q", "-c", file.c_str(), nullptr};
                execvp(argv[0], const_cast<char* const*>(argv));
                // _exit skips the exit handlers and the stdio buffers copied from the parent,
                // which would otherwise run or be written twice.
                _exit(127);
            }
            // The parent gives up its copy of the child's end, so that reading reports end of file
            // once the child is gone.
            close(pair[1]);
            if (pid < 0) {
                close(pair[0]);
                continue;
            }
            // relayLine reads until nothing is waiting; on a blocking socket it would hang there.
            fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL, 0) | O_NONBLOCK);
            l.handoverSocket = pair[0];
            l.handoverPid = pid;
            d.mem.handedOver = true;
            // A line carries one transfer at a time. Other devices on it keep their request until
            // this program has ended.
            break;
        }
    }
}

void SensorBus::endHandovers() {
    for (Line& l : lines_) {
        if (l.handoverPid > 0) {
            // SIGKILL cannot be caught or ignored, so the blocking wait that follows ends soon and
            // leaves no zombie process.
            kill(l.handoverPid, SIGKILL);
            waitpid(l.handoverPid, nullptr, 0);
            l.handoverPid = -1;
        }
        if (l.handoverSocket >= 0) close(l.handoverSocket);
        l.handoverSocket = -1;
    }
}

}  // namespace qvsim
