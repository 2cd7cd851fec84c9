/*
 * Emulates a tracker on a serial-like byte stream, using a caller's descriptor, a pseudo-terminal
 * or a loopback TCP port. One worker thread reads bytes, splits them into commands and offers each
 * to the added handlers before the built-in ones. Data records go directly into an output buffer,
 * while replies wait in a queue until their delay has passed; flush() then writes what the line
 * accepts. The worker and the public methods share the profile, queues and command log under
 * lock(), which has to allow nested locking because handlers call reply() while the worker holds
 * it.
 */
#include "sim/precision_tracker.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace qvsim {
namespace {

// Commands that the tracker takes as a single byte; every other command ends at CR or LF.
constexpr char kSingleByteCommands[] = {'S', 'c', 'C', 'f', 'u', 'F', 'U', 'P', 'W', 0x0B, 0x19};

// Bytes the line may hold unsent before the oldest are dropped (a host that stops reading).
constexpr size_t kOutputLimit = 256 * 1024;

// Seconds on a clock that does not jump when the system time is set, so record pacing and reply
// delays stay steady.
double monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool singleByte(char c) {
    for (char s : kSingleByteCommands)
        if (s == c) return true;
    return false;
}

// One character, so only stations 0 to 9 give a digit.
char stationChar(int station) { return static_cast<char>('0' + station); }

// A number printed right-aligned into exactly width characters; values that do not fit are
// clamped to the largest magnitude that does.
void putFixed(std::string& out, double value, int width, int decimals) {
    char buf[64];
    int n = snprintf(buf, sizeof buf, "%*.*f", width, decimals, value);
    if (n != width) {
        // The limit leaves a column for the sign: width 7 with 2 decimals gives 1000 - 0.01 =
        // 999.99, so -12345.67 is printed as -999.99. Fields have no separators, so one wrong
        // width would shift every later field.
        double limit = std::pow(10.0, width - decimals - 2) - std::pow(10.0, -decimals);
        snprintf(buf, sizeof buf, "%*.*f", width, decimals, value < 0 ? -limit : limit);
    }
    out.append(buf, static_cast<size_t>(width));
}

void putInt(std::string& out, long long value, int width) {
    char buf[32];
    long long limit = 1;
    // Width 10 gives a limit of 999999999, so a 32-bit counter of 4294967295 is printed as
    // 999999999 after a blank.
    for (int i = 1; i < width; ++i) limit *= 10;
    limit -= 1;   // keeps one column for a sign or a blank
    value = std::clamp(value, -limit, limit);
    snprintf(buf, sizeof buf, "%*lld", width, value);
    out.append(buf, static_cast<size_t>(width));
}

void putLeFloat(std::string& out, float value) {
    uint32_t bits;
    // Copies the bit pattern; the shifts then put the low byte first on a host of either byte
    // order. 1.0 is sent as 00 00 80 3F.
    memcpy(&bits, &value, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
}

void putLeU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Packed 16-bit value: bits 2-8 in the first byte, bits 9-15 in the second; bit 7 of each byte
// is set so that a packed value never looks like a line end.
void putPacked(std::string& out, double value, double fullScale) {
    // 1.5 at full scale 3.0 gives 16384, or 0x4000, sent as 80 A0. The lowest two bits are
    // dropped, so the format resolves steps of 4 counts.
    double raw = std::round(value * 32768.0 / fullScale);
    // Exactly full scale would be 32768, which does not fit in 16 bits; it is held at 32767
    // instead of turning negative.
    raw = std::clamp(raw, -32768.0, 32767.0);
    uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(raw));
    out.push_back(static_cast<char>(0x80 | ((v >> 2) & 0x7f)));
    out.push_back(static_cast<char>(0x80 | ((v >> 9) & 0x7f)));
}

void putTriple(std::string& out, const float v[3], double scale, bool binary, int width,
               int decimals) {
    // Binary triples take 12 bytes and text triples three times the width; width and decimals have
    // no effect in binary mode.
    for (int i = 0; i < 3; ++i) {
        if (binary)
            putLeFloat(out, static_cast<float>(v[i] * scale));
        else
            putFixed(out, v[i] * scale, width, decimals);
    }
}

double wrapDegrees(double a) {
    // The result is at least -180 and below 180: 190 gives -170 and 180 gives -180. fmod keeps the
    // sign of its input, so -190 first gives -10 and needs the added turn to end at 170.
    a = std::fmod(a + 180.0, 360.0);
    if (a < 0) a += 360.0;
    return a - 180.0;
}

}  // namespace

PrecisionTracker::PrecisionTracker() : PrecisionTracker(TrackerProfile{}) {}

PrecisionTracker::PrecisionTracker(const TrackerProfile& profile) : profile_(profile) {
    start_ = monotonic();
}

PrecisionTracker::~PrecisionTracker() {
    // The worker must be joined before the recording is closed, since it writes to that
    // descriptor.
    stop();
    recordTo("");
}

double PrecisionTracker::elapsed() const { return monotonic() - start_; }

bool PrecisionTracker::attachFd(int fd) {
    if (fd < 0 || running_) return false;
    // The worker reads even when poll times out, so a blocking descriptor would stall it and
    // stop() with it. The flag stays set on the caller's descriptor, which remains the caller's to
    // close.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fd_ = fd;
    ownFd_ = false;
    connected_ = true;
    startWorker();
    return true;
}

std::string PrecisionTracker::openPty() {
    if (running_) return "";
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0) close(master);
        return "";
    }
    // Copied at once because ptsname returns a buffer that later calls may overwrite.
    std::string slave = ptsname(master);
    // Holding the slave side open keeps the master usable while no host has it open, for example
    // between two connections.
    keepSlave_ = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    if (keepSlave_ >= 0 && tcgetattr(keepSlave_, &tio) == 0) {
        // Raw mode turns off echo and line-end translation, which would otherwise feed records
        // back as commands and alter binary bytes.
        cfmakeraw(&tio);
        tcsetattr(keepSlave_, TCSANOW, &tio);
    }
    fd_ = master;
    ownFd_ = true;
    connected_ = true;
    startWorker();
    return slave;
}

int PrecisionTracker::listenTcp(uint16_t port) {
    if (running_) return 0;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // With port 0 the system picks a free port, and getsockname reads it back so that the caller
    // gets the real number. A return of 0 means failure.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(s);
        return 0;
    }
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    listenFd_ = s;
    startWorker();
    return ntohs(a.sin_port);
}

void PrecisionTracker::startWorker() {
    // Time restarts at 0 for each run. These fields and running_ are set before the thread exists,
    // because run() leaves its loop as soon as running_ is false.
    start_ = monotonic();
    nextRecord_ = 0.0;
    running_ = true;
    worker_ = std::thread([this] { run(); });
}

void PrecisionTracker::stop() {
    running_ = false;
    // Joining first ensures that the worker no longer uses the descriptors closed below. A handler
    // must not call stop(), since the worker would then join itself.
    if (worker_.joinable()) worker_.join();
    // Own descriptors and accepted connections are closed, but one passed to attachFd is left
    // open. The fields are reset to -1 afterwards, so a second stop() does nothing.
    if (ownFd_ && fd_ >= 0) close(fd_);
    if (!ownFd_ && listenFd_ >= 0 && fd_ >= 0) close(fd_);   // the accepted connection
    if (listenFd_ >= 0) close(listenFd_);
    if (keepSlave_ >= 0) close(keepSlave_);
    fd_ = listenFd_ = keepSlave_ = -1;
    ownFd_ = false;
    connected_ = false;
}

void PrecisionTracker::addCommandHandler(CommandHandler handler) {
    auto guard = lock();
    handlers_.push_back(std::move(handler));
}

void PrecisionTracker::reply(std::string_view bytes) {
    auto guard = lock();
    // A silent tracker drops the reply here, so it is not sent later when silent is switched off.
    if (profile_.silent) return;
    pending_.push_back({elapsed() + profile_.replyDelay, std::string(bytes)});
}

void PrecisionTracker::sendRaw(std::string_view bytes) {
    auto guard = lock();
    // Skips the silent flag and the reply delay; the bytes go out with the next flush, after
    // whatever is already buffered.
    out_.append(bytes);
}

void PrecisionTracker::recordTo(const std::string& path) {
    auto guard = lock();
    if (recordFd_ >= 0) close(recordFd_);
    // An existing file is emptied. An empty path only ends the current recording.
    recordFd_ = path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

std::vector<std::string> PrecisionTracker::commands() {
    auto guard = lock();
    return commands_;
}

void PrecisionTracker::clearCommands() {
    auto guard = lock();
    commands_.clear();
}

std::string PrecisionTracker::statusRecord(int station) {
    auto guard = lock();
    const TrackerProfile& p = profile_;
    // configuration digit: bit 0 binary, bit 1 centimetres, bit 3 continuous
    int config = (p.binary ? 1 : 0) | (p.centimetres ? 2 : 0) | (p.continuous ? 8 : 0);
    // The byte positions noted below count from 0, and the record is 59 bytes long with its line
    // end. All flags set give 1 + 2 + 8 = 11, sent as B.
    std::string r = "2";
    r += stationChar(station);
    r += 'S';
    r += "00";
    r += "0123456789ABCDEF"[config];
    // Padding and then cutting gives an exact width whatever the text's length, so later fields
    // keep their positions.
    std::string code = (p.statusCode + "   ").substr(0, 3);
    r += code;                                  // bytes 6-8
    r += "      ";                              // bytes 9-14
    r += (p.firmwareText + "      ").substr(0, 6);   // bytes 15-20
    r += ' ';                                   // byte 21
    r += (p.systemText + std::string(32, ' ')).substr(0, 32);   // bytes 22-53
    r += "000";                                 // bytes 54-56
    r += "\r\n";
    return r;
}

std::string PrecisionTracker::ursHistoryRecord(int station, const std::vector<UrsEntry>& entries) {
    std::string r = "5";
    r += static_cast<char>('0' + station);
    r += 'r';
    // Counts are sent as single bytes, so at most 255 entries, and 255 receivers in an entry, can
    // be expressed. An entry takes 9 bytes plus 11 for each receiver.
    r += static_cast<char>(entries.size());
    for (const UrsEntry& e : entries) {
        putLeU32(r, static_cast<uint32_t>(e.first));
        r += static_cast<char>(e.receivers.size());
        putLeU32(r, static_cast<uint32_t>(e.second));
        for (const UrsReceiverRecord& x : e.receivers) {
            r += static_cast<char>(x.receiver);
            r += static_cast<char>(x.quality);
            putLeU32(r, static_cast<uint32_t>(x.timeOfFlight));
            r += static_cast<char>(x.flags);
            putLeU32(r, static_cast<uint32_t>(x.range));
        }
    }
    unsigned sum = 0;
    // The sum covers everything from the leading 5 to the last receiver and must be taken before
    // the checksum is appended. Reading the bytes as unsigned keeps values above 127 from being
    // subtracted.
    for (unsigned char c : r) sum += c;
    r += static_cast<char>(sum & 0xff);   // the checksum word: the low byte of the sum
    r += '\0';
    return r + "  \r\n";
}

std::string PrecisionTracker::dataRecord(int station, double t) {
    auto guard = lock();
    const TrackerProfile& p = profile_;
    // Stations count from 1 here; the caller must keep the number between 1 and kMaxStations.
    const StationProfile& s = p.stations[static_cast<size_t>(station - 1)];
    const bool bin = p.binary;
    // Positions are held in metres: 1 m is sent as 100 in centimetre mode and as about 39.37 in
    // inches.
    const double lengthScale = p.centimetres ? 100.0 : 1.0 / 0.0254;

    float euler[3], position[3];
    for (int i = 0; i < 3; ++i) {
        // The pose is computed from t alone, so records produced late in one burst still lie
        // evenly along the motion.
        euler[i] = static_cast<float>(wrapDegrees(s.euler[i] + s.eulerRate[i] * t));
        position[i] = static_cast<float>(s.position[i] + s.velocity[i] * t);
    }

    std::string r = "0";
    r += stationChar(station);
    r += s.statusChar;
    for (int code : s.outputList) {
        switch (code) {
        case 0: r += ' '; break;
        // Ends the record at once, so codes listed after it are ignored. A list without code 1
        // gives a record with no line end.
        case 1: r += "\r\n"; return r;
        case 2:
        case 38: putTriple(r, position, lengthScale, bin, 7, 2); break;
        case 4:
        case 39: putTriple(r, euler, 1.0, bin, 7, 2); break;
        case 11: {
            // yaw, pitch, roll in degrees to a quaternion, scalar first
            double y = euler[0] * M_PI / 360.0, pt = euler[1] * M_PI / 360.0,
                   ro = euler[2] * M_PI / 360.0;
            // The angles above are already halved by dividing by 360 instead of 180. A yaw of 90
            // with no pitch or roll gives 0.7071, 0, 0, 0.7071.
            float q[4] = {
                static_cast<float>(cos(ro) * cos(pt) * cos(y) + sin(ro) * sin(pt) * sin(y)),
                static_cast<float>(sin(ro) * cos(pt) * cos(y) - cos(ro) * sin(pt) * sin(y)),
                static_cast<float>(cos(ro) * sin(pt) * cos(y) + sin(ro) * cos(pt) * sin(y)),
                static_cast<float>(cos(ro) * cos(pt) * sin(y) - sin(ro) * sin(pt) * cos(y))};
            for (float v : q) {
                if (bin)
                    putLeFloat(r, v);
                else
                    putFixed(r, v, 7, 4);
            }
            break;
        }
        case 18:
            // Packed fields have the same form in text and binary mode and stay in metres whatever
            // the length unit; positions beyond 3 m saturate.
            for (float v : position) putPacked(r, v, 3.0);
            break;
        case 19:
            for (float v : euler) putPacked(r, v, 180.0);
            break;
        case 21: {
            // The stamp is the record's own time rounded down: 1.2345 s gives 1234 in
            // milliseconds, printed as 1234.0 in 14 columns.
            double stamp = p.microsecondStamps ? std::floor(t * 1e6) : std::floor(t * 1e3);
            if (bin)
                putLeFloat(r, static_cast<float>(stamp));
            else
                putFixed(r, stamp, 14, 1);
            break;
        }
        case 22:
            if (bin) r += static_cast<char>(s.buttons);
            else putInt(r, s.buttons, 5);
            break;
        case 23:
            if (bin) {
                r += static_cast<char>(s.analogs[0]);
                r += static_cast<char>(s.analogs[1]);
            } else {
                putInt(r, s.analogs[0], 4);
                putInt(r, s.analogs[1], 4);
            }
            break;
        case 24:
            if (bin) putLeFloat(r, 0.0f);
            else putFixed(r, 0.0, 14, 3);
            break;
        case 29:
        case 31: putTriple(r, s.angularVelocity, 1.0, bin, 7, 2); break;
        case 32:
        case 33: putTriple(r, s.acceleration, 1.0, bin, 9, 3); break;
        case 34: putTriple(r, s.velocity, 1.0, bin, 9, 3); break;
        case 40:
        case 68: case 69: case 70: case 71:
        case 75:
        case 76: {
            // Codes 68 to 71 select the auxiliary inputs 0 to 3, so code 70 sends the third one.
            uint8_t v = code == 40   ? s.trackingStatus
                        : code == 75 ? s.deviceStatus
                        : code == 76 ? s.residualScore
                                     : s.auxInputs[code - 68];
            if (bin) r += static_cast<char>(v);
            else putInt(r, v, 4);
            break;
        }
        case 41:
        case 42: {
            // Code 41 reads counter 0 and code 42 counter 4; codes 43 to 45 below take counters 1
            // to 3.
            uint32_t v = s.counters[code == 41 ? 0 : 4];
            if (bin) putLeU32(r, v);
            else putInt(r, v, 10);
            break;
        }
        case 43: case 44: case 45: {
            uint32_t v = s.counters[code - 42];
            if (bin) putLeU32(r, v);
            else putInt(r, v, 8);
            break;
        }
        case 46: case 47: case 48: case 49: {
            float v = s.cameraValues[code - 46];
            if (bin) putLeFloat(r, v);
            else putFixed(r, v, 7, 2);
            break;
        }
        // The filter array holds two triples: code 52 sends the second and code 54 the first.
        case 52: putTriple(r, s.filter + 3, 1.0, bin, 7, 2); break;
        case 54: putTriple(r, s.filter, 1.0, bin, 7, 2); break;
        case 5: case 6: case 7: case 30: {
            const float zero[3] = {0, 0, 0};
            putTriple(r, zero, 1.0, bin, 7, 2);
            break;
        }
        case 16: r += "  "; break;
        case 20: r += "        "; break;
        default: break;   // codes the tracker does not know add nothing
        }
    }
    return r;
}

void PrecisionTracker::emitRecords(double t) {
    for (int st = 1; st <= profile_.stationCount && st <= kMaxStations; ++st) {
        if (!profile_.stations[static_cast<size_t>(st - 1)].on) continue;
        // Appended straight to the output, so neither the reply delay nor the silent flag affects
        // records. The count below rises when a record is queued, not when it is written.
        out_ += dataRecord(st, t);
        ++recordsSent_;
    }
}

bool PrecisionTracker::builtIn(const std::string& command) {
    if (command == "S") {
        reply(statusRecord(1));
    } else if (command == "c") {
        profile_.continuous = false;
    } else if (command == "C") {
        profile_.continuous = true;
        // Streaming starts from now; otherwise the time spent stopped would count as a backlog of
        // due records.
        nextRecord_ = elapsed();
    } else if (command == "P") {
        // A single record set is sent only while streaming is off.
        if (!profile_.continuous) emitRecords(elapsed());
    } else {
        return false;
    }
    return true;
}

void PrecisionTracker::dispatch(const std::string& command) {
    // Logged before any handler runs, so commands nobody recognizes appear in the log too.
    commands_.push_back(command);
    // The newest handler is asked first and the built-in commands last, so an added handler can
    // replace earlier behaviour by returning true.
    for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it)
        if ((*it)(*this, command)) return;
    builtIn(command);
}

void PrecisionTracker::handleInput(const char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char c = bytes[i];
        // Single-byte commands count only at the start of a line; the S in "MS" is ordinary text.
        // "cMQ1,3" followed by CR LF gives "c" and "MQ1,3", and the LF finds an empty line and
        // does nothing.
        if (line_.empty() && singleByte(c)) {
            dispatch(std::string(1, c));
        } else if (c == '\r' || c == '\n') {
            if (!line_.empty()) dispatch(line_);
            line_.clear();
        } else if (line_.size() < 1024) {
            line_ += c;
        }
    }
}

void PrecisionTracker::writeOut(std::string_view bytes) {
    if (recordFd_ >= 0 && !bytes.empty()) {
        // A failed write to the recording is ignored so that it cannot disturb the line.
        ssize_t ignored = write(recordFd_, bytes.data(), bytes.size());
        (void)ignored;
    }
}

void PrecisionTracker::flush() {
    double now = elapsed();
    // The whole queue is scanned because the delay can change between replies, so a later reply
    // may be due first.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->due <= now) {
            out_ += it->bytes;
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    if (out_.size() > kOutputLimit) out_.erase(0, out_.size() - kOutputLimit);
    // Without a connection the output stays buffered, up to the limit above, and goes to the next
    // host that connects.
    if (fd_ < 0 || !connected_ || out_.empty()) return;
    ssize_t n = write(fd_, out_.data(), out_.size());
    if (n > 0) {
        // Only the bytes the line accepted are recorded; after a partial write the rest stays in
        // the buffer for the next pass.
        writeOut(std::string_view(out_.data(), static_cast<size_t>(n)));
        out_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
               listenFd_ >= 0) {
        close(fd_);   // the host went away; wait for the next connection
        fd_ = -1;
        connected_ = false;
    }
}

void PrecisionTracker::run() {
    char buf[4096];
    while (running_) {
        if (listenFd_ >= 0 && fd_ < 0) {
            int c = accept(listenFd_, nullptr, nullptr);
            if (c >= 0) {
                fcntl(c, F_SETFL, fcntl(c, F_GETFL) | O_NONBLOCK);
                auto guard = lock();
                fd_ = c;
                connected_ = true;
                // Drops a half-received command from the previous connection, which would
                // otherwise be joined to the new host's first one.
                line_.clear();
            } else {
                pollfd p{listenFd_, POLLIN, 0};
                // Waits at most 2 ms so that stop() is noticed soon even when no host connects.
                poll(&p, 1, 2);
                continue;
            }
        }
        pollfd p{fd_, POLLIN, 0};
        // Waits without the lock so that other threads can reach the profile; the 1 ms limit also
        // sets how finely records and replies are timed.
        poll(&p, 1, 1);
        ssize_t n = read(fd_, buf, sizeof buf);
        auto guard = lock();
        if (n > 0) {
            handleInput(buf, static_cast<size_t>(n));
        } else if (n == 0 && listenFd_ >= 0) {
            // A TCP host that closes is dropped and the loop returns to accepting; on the other
            // kinds of line a zero read is ignored.
            close(fd_);
            fd_ = -1;
            connected_ = false;
            continue;
        }
        double now = elapsed();
        if (profile_.continuous && profile_.recordRate > 0) {
            double period = 1.0 / profile_.recordRate;
            // At 100 records per second, a lag of more than 0.1 s skips the missed records. A
            // smaller lag is made up in the loop below, and stepping by whole periods keeps the
            // average rate.
            if (nextRecord_ < now - 10 * period) nextRecord_ = now;   // after a pause
            while (nextRecord_ <= now) {
                emitRecords(nextRecord_);
                nextRecord_ += period;
            }
        }
        // Runs last so that replies without a delay and records made in this pass go out right
        // away.
        flush();
    }
}

}  // namespace qvsim
