/*
 * Plays the devices at the far end of serial lines: a worker thread reads each line's bytes, cuts
 * them into frames, checks them, runs the command on the addressed device's memory and queues the
 * answer until its due time. Within a frame, control goes from run through parse and frameLength
 * to handleFrame, then to execute and replyBytes. Lines, queued replies and the event log are
 * shared with the caller's threads under one recursive mutex, so methods that hold it can call
 * others that take it. Opening or attaching a line starts the worker, and stop has to join it
 * before the descriptors are closed.
 */
#include "sim/sensor_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace qvsim {

namespace {

constexpr uint8_t kPlainStart = 0xA5;
constexpr uint8_t kBusStart = 0xB4;
constexpr int kBroadcast = 15;

// Uses the monotonic clock, so that a change of the wall clock cannot move the due time of a
// queued reply or the order of event times.
double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Termios speed codes need not equal the baud rate they stand for, hence the table. A code outside
// it gives 0, which matches no device with a real speed.
int speedOf(speed_t code) {
    struct Entry { speed_t code; int speed; };
    static const Entry kSpeeds[] = {{B1200, 1200},     {B9600, 9600},     {B19200, 19200},
                                    {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
                                    {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    for (const Entry& e : kSpeeds)
        if (e.code == code) return e.speed;
    return 0;
}

// Chosen so that the bytes and their check byte add up to 0 modulo 256: A5 10 sums to B5, so the
// check byte is 4B. A sum whose low byte is 0 gives 0x100, which the cast turns into 0.
uint8_t negatedSum(const uint8_t* bytes, size_t n) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) sum += bytes[i];
    return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

// CRC-16 with polynomial 0x8005, initial value 0, no reflection, no final XOR.
uint16_t crc16(const uint8_t* bytes, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        // Each byte enters at the top of the register, most significant bit first. The single byte
        // 01 gives 0x0100, seven shifts make it 0x8000, and the eighth shifts the top bit out and
        // leaves 0x8005.
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

bool crcCommand(int command) { return command == 6 || command == 10 || command == 13 || command == 14; }

// Payload bytes of a plain-form command after the address byte to a device of the given type;
// -1 when unknown, -2 when more bytes are needed to tell.
int plainPayload(int command, const BusDevice* target, bool hubExtra,
                 const std::vector<uint8_t>& input) {
    // The device families come first and may override the common lengths below; any result but -1,
    // including the -2 for more bytes, is final.
    int classPayload = classPlainPayload(command, target, input);
    if (classPayload != -1) return classPayload;
    const int type = target ? target->type : -1;
    switch (command) {
    case 15:   // the digital-output byte; a mini tracker's receiver start; else the wake-up
        return type == 21 ? 1 : type == 12 ? 3 : 0;
    case 0: case 5: case 6: case 11: case 13: case 14: return 0;
    case 1: return 1;
    case 2: return hubExtra ? 3 : 2;
    case 3: return 3;
    // The input still starts with the start and address bytes, so the count is at index 4, after
    // two NVRAM address bytes. A count of 8 gives a payload of 11 and a frame of 14 bytes.
    case 4: return input.size() > 4 ? 3 + input[4] : -2;   // -2: wait for the count byte
    case 12: return 12;
    default: return -1;
    }
}

// Uses up one occurrence of a fault: 0 means off, a positive counter goes down by one, and a
// negative one stays as it is and applies each time.
bool take(int& counter) {
    if (counter == 0) return false;
    if (counter > 0) --counter;
    return true;
}

}  // namespace

SensorBus::SensorBus() = default;

SensorBus::~SensorBus() { stop(); }

// Finds the port's line or creates it, so even a lookup on a new port leaves an empty line behind.
// The deque keeps earlier lines in place when one is appended, so pointers to them stay valid.
// Callers hold the lock.
SensorBus::Line* SensorBus::line(int port) {
    for (Line& l : lines_)
        if (l.port == port) return &l;
    lines_.emplace_back();
    lines_.back().port = port;
    return &lines_.back();
}

// The descriptor should be non-blocking, because run reads until read returns nothing, and it does
// so with the lock held.
bool SensorBus::attachFd(int port, int fd) {
    if (fd < 0) return false;
    {
        auto hold = lock();
        line(port)->fd = fd;
    }
    startWorker();
    return true;
}

std::string SensorBus::openPty(int port) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0) close(master);
        return "";
    }
    std::string slave = ptsname(master);
    // The bus keeps the slave side open itself. Otherwise the master would report a hang-up
    // whenever the host has the terminal closed, and poll would return at once each round.
    int keep = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    if (keep >= 0 && tcgetattr(keep, &tio) == 0) {
        // Raw mode stops the terminal from echoing replies back as input and from translating
        // bytes. The speed set here equals the default of BusDevice, so a host that sets none
        // still matches such a device.
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tcsetattr(keep, TCSANOW, &tio);
    }
    {
        auto hold = lock();
        Line* l = line(port);
        l->fd = master;
        l->own = true;
        l->keepSlave = keep;
    }
    startWorker();
    return slave;
}

void SensorBus::startWorker() {
    // The exchange lets one caller create the thread, however many lines are added; after stop the
    // flag is false and a new line can start a worker again.
    if (running_.exchange(true)) return;
    worker_ = std::thread([this] { run(); });
}

void SensorBus::stop() {
    // The join comes before the lock is taken: the worker needs the lock in every round, so
    // waiting for it while holding the lock would deadlock.
    if (running_.exchange(false) && worker_.joinable()) worker_.join();
    auto hold = lock();
    endHandovers();
    for (Line& l : lines_) {
        if (l.own) {
            if (l.fd >= 0) close(l.fd);
            if (l.keepSlave >= 0) close(l.keepSlave);
        }
        // Cleared for borrowed descriptors too, which stay open for their owner; a repeated stop
        // then finds nothing to close.
        l.fd = l.keepSlave = -1;
    }
}

BusDevice& SensorBus::addDevice(int port, const BusDevice& device) {
    auto hold = lock();
    Line* l = line(port);
    l->devices.push_back(device);
    BusDevice& d = l->devices.back();
    // The register memory has to agree with the fields, since the host identifies a device by
    // reading it. Types 22 and 23 also carry the high byte of the firmware number: 0x0123 is
    // stored as 23 and 01.
    d.memory[0] = static_cast<uint8_t>(d.type);
    d.memory[1] = static_cast<uint8_t>(d.firmware);
    if (d.type == 22 || d.type == 23) d.memory[2] = static_cast<uint8_t>(d.firmware >> 8);
    // A size code of 8 gives 512 bytes. An image supplied by the caller keeps its own size,
    // whatever the code says.
    if (d.nvram.empty()) d.nvram.resize(static_cast<size_t>(d.memory[3]) * 64);
    return d;
}

BusDevice* SensorBus::device(int port, int address) {
    auto hold = lock();
    Line* l = line(port);
    for (BusDevice& d : l->devices)
        if (d.address == address) return &d;
    return nullptr;
}

void SensorBus::lineChanged(int port, int bits) {
    {
        auto hold = lock();
        Line* l = line(port);
        // The edge is found against the old bits, so this must precede the assignment. A change of
        // DTR while RTS stays high is no new trigger.
        bool raised = (bits & TIOCM_RTS) && !(l->lineBits & TIOCM_RTS);
        l->lineBits = bits;
        if (raised) answerTrigger(*l, now());
    }
    BusEvent e;
    e.kind = BusEvent::Line;
    e.time = now();
    e.port = port;
    e.lineBits = bits;
    auto hold = lock();
    streamLine(*line(port), bits, e.time);
    log(std::move(e));
    triggerPushes(port, bits, e.time);
}

std::vector<BusEvent> SensorBus::events() {
    auto hold = lock();
    return events_;
}

size_t SensorBus::pendingReplies() {
    auto hold = lock();
    return pending_.size();
}

void SensorBus::clearEvents() {
    auto hold = lock();
    events_.clear();
}

int SensorBus::framesTo(int port, int address, int command) {
    auto hold = lock();
    int n = 0;
    // A frame counts once it passed the checks and was not refused, whether or not a reply went
    // out; one to a stalled device or with a dropped reply is included.
    for (const BusEvent& e : events_)
        if (e.kind == BusEvent::Frame && e.problem.empty() && e.port == port && e.address == address &&
            (command < 0 || e.command == command))
            ++n;
    return n;
}

void SensorBus::log(BusEvent event) {
    auto hold = lock();
    events_.push_back(std::move(event));
}

int SensorBus::lineSpeed(const Line& l) const {
    termios tio{};
    // Asking the master of a pseudo-terminal gives the settings the host made on the slave side. A
    // descriptor that is no terminal reports 0.
    if (l.fd < 0 || tcgetattr(l.fd, &tio) != 0) return 0;
    return speedOf(cfgetospeed(&tio));
}

std::vector<uint8_t> SensorBus::replyBytes(const BusDevice& d, int echo, bool shortForm,
                                           const std::vector<uint8_t>& data) {
    std::vector<uint8_t> body;
    body.push_back(static_cast<uint8_t>(echo));
    body.insert(body.end(), data.begin(), data.end());
    // The check covers the echo and the data, not the bus header added later. A reply without data
    // is the bare echo and has no check byte.
    if (!data.empty()) {
        if (d.crc && crcCommand(echo & 0x0F)) {
            uint16_t crc = crc16(body.data(), body.size());
            body.push_back(static_cast<uint8_t>(crc >> 8));
            body.push_back(static_cast<uint8_t>(crc));
        } else {
            body.push_back(negatedSum(body.data(), body.size()));
        }
    }
    if (!d.busFraming || shortForm || echo == 0xFF) return body;
    std::vector<uint8_t> reply;
    // The length counts everything after its own two bytes. Echo 11 with data 05 and link id
    // 0x1234 gives 00 05 12 34 11 05 EA: seven bytes, length 5.
    size_t length = body.size() + 4 - 2;
    reply.push_back(static_cast<uint8_t>(length >> 8));
    reply.push_back(static_cast<uint8_t>(length));
    reply.push_back(static_cast<uint8_t>(d.linkId >> 8));
    reply.push_back(static_cast<uint8_t>(d.linkId));
    reply.insert(reply.end(), body.begin(), body.end());
    return reply;
}

void SensorBus::run() {
    while (running_.load()) {
        std::vector<pollfd> fds;
        {
            // The list is rebuilt each round because lines can be added while the worker runs. The
            // lock is released before poll, so other threads can get at the bus during the wait.
            auto hold = lock();
            for (const Line& l : lines_)
                if (l.fd >= 0) fds.push_back({l.fd, POLLIN, 0});
        }
        if (fds.empty()) {
            usleep(1000);
            continue;
        }
        // The timeout of one millisecond also sets how promptly due replies, streams and pushed
        // samples go out when no input arrives.
        poll(fds.data(), fds.size(), 1);
        auto hold = lock();
        double t = now();
        for (Line& l : lines_) {
            if (l.fd < 0 || relayLine(l)) continue;
            uint8_t buffer[512];
            for (;;) {
                ssize_t n = read(l.fd, buffer, sizeof buffer);
                if (n <= 0) break;
                l.input.insert(l.input.end(), buffer, buffer + n);
            }
            // Input is handled before the stream is served, so a stop sequence that has just
            // arrived can end the stream before its next reply.
            parse(l, t);
            streamReplies(l, now());
        }
        emitPushes(now());
        // Replies that are due, in order.
        for (size_t i = 0; i < pending_.size();) {
            // A reply that is not due is stepped over, so one queued later with a shorter delay
            // can overtake it. After an erase the index stays, as the next entry has moved into
            // its place.
            if (pending_[i].due > now()) {
                ++i;
                continue;
            }
            Pending p = std::move(pending_[i]);
            pending_.erase(pending_.begin() + static_cast<long>(i));
            for (Line& l : lines_) {
                if (l.port != p.port || l.fd < 0) continue;
                double started = now();   // the host can have the first bytes from here on
                size_t done = 0;
                // The lock is held while writing, so a host that does not read may hold up the bus
                // for about one second per reply at most.
                double give = now() + 1.0;
                while (done < p.bytes.size() && now() < give) {
                    ssize_t n = write(l.fd, p.bytes.data() + done, p.bytes.size() - done);
                    if (n > 0) done += static_cast<size_t>(n);
                    else usleep(100);
                }
                BusEvent e;
                e.kind = BusEvent::Reply;
                e.time = started;
                e.port = p.port;
                e.bytes = p.bytes;
                events_.push_back(std::move(e));
            }
        }
        serviceBootLoaders();
    }
}

int SensorBus::frameLength(Line& l, std::string& problem) {
    const std::vector<uint8_t>& in = l.input;
    if (in.size() < 2) return 0;
    bool bus = in[0] == kBusStart;
    size_t addressAt = bus ? 2 : 1;
    if (in.size() <= addressAt) return 0;
    int addressByte = in[addressAt];
    int command = addressByte & 0x0F;
    // A type-15 hub's commands 2 and 15 carry bit 7 of the address byte; command 2 one more byte.
    bool hub15 = false;
    int address = addressByte >> 4;
    // A device that really has the address wins. Without one at 11, address byte B2 is taken as
    // command 2 with bit 7 set for a type-15 hub at address 3.
    if ((addressByte & 0x80) && !device(l.port, address)) {
        BusDevice* hub = device(l.port, address & 0x07);
        hub15 = hub && hub->type == 15;
    }
    bool extra = hub15 && command == 2;
    if (bus) {
        // The top bit of LEN asks for the short reply and is masked off. LEN counts the whole
        // frame, so 4 is the least: start, LEN, address and check byte. The hub's extra byte is
        // not counted in it.
        int len = in[1] & 0x7F;
        if (len < 4) {
            problem = "bad LEN";
            return -1;
        }
        return len + (extra ? 1 : 0);
    }
    BusDevice* target = hub15 ? device(l.port, address & 0x07) : device(l.port, address);
    // The device's memory rules come before the common table, where -3 means they do not cover the
    // command. Frames in the hub form go straight to the table.
    int payload = target && !hub15 ? memoryPayload(*target, command, in) : -3;
    if (payload == -3) payload = plainPayload(command, target, extra, in);
    if (payload == -2) return 0;
    if (payload < 0) {
        problem = "unknown plain command";
        return -1;
    }
    // Start and address byte, payload, check byte: a memory read with one payload byte is 4 bytes
    // long.
    return 2 + payload + 1;
}

void SensorBus::parse(Line& l, double t) {
    for (;;) {
        std::vector<uint8_t>& in = l.input;
        size_t junk = 0;
        while (junk < in.size() && in[junk] != kPlainStart && in[junk] != kBusStart) ++junk;
        if (junk > 0) {
            BusEvent e;
            e.time = t;
            e.port = l.port;
            e.bytes.assign(in.begin(), in.begin() + static_cast<long>(junk));
            e.problem = "bad start byte";
            // A Bluetooth module's command mode: "$$$" is answered with "CMD".
            std::string text(e.bytes.begin(), e.bytes.end());
            if (text.find("$$$") != std::string::npos) pending_.push_back({t, l.port, {'C', 'M', 'D', '\r', '\n'}});
            events_.push_back(std::move(e));
            in.erase(in.begin(), in.begin() + static_cast<long>(junk));
        }
        if (in.empty()) return;
        std::string problem;
        int length = frameLength(l, problem);
        // An incomplete frame stays in the input, and the next round tries again with whatever has
        // been added.
        if (length == 0 || (length > 0 && in.size() < static_cast<size_t>(length))) return;
        if (length < 0) {
            BusEvent e;
            e.time = t;
            e.port = l.port;
            e.bytes.assign(in.begin(), in.begin() + 1);
            e.problem = problem;
            events_.push_back(std::move(e));
            // Dropping just the one byte lets the search resume right behind it, so a true start
            // byte further on is still found.
            in.erase(in.begin());
            continue;
        }
        std::vector<uint8_t> frame(in.begin(), in.begin() + length);
        in.erase(in.begin(), in.begin() + length);
        handleFrame(l, frame, t);
    }
}

void SensorBus::handleFrame(Line& l, const std::vector<uint8_t>& frame, double t) {
    BusEvent e;
    e.time = t;
    e.port = l.port;
    e.bytes = frame;
    bool bus = frame[0] == kBusStart;
    size_t addressAt = bus ? 2 : 1;
    int addressByte = frame[addressAt];
    e.command = addressByte & 0x0F;
    e.address = addressByte >> 4;
    e.shortReply = bus && (frame[1] & 0x80);
    BusDevice* d = device(l.port, e.address);
    if (!d && (addressByte & 0x80)) {
        BusDevice* hub = device(l.port, e.address & 0x07);
        if (hub && hub->type == 15) {
            d = hub;
            e.address &= 0x07;
        }
    }
    bool hubExtra = d && d->type == 15 && (addressByte & 0x80) && e.command == 2;

    if (negatedSum(frame.data(), frame.size() - 1) != frame.back()) e.problem = "bad checksum";
    size_t payloadAt = addressAt + 1 + (hubExtra ? 1 : 0);
    size_t payloadEnd = frame.size() - 1;
    // Bus frames carry the link id as the last two bytes before the check byte, except broadcasts
    // and command 0. In B4 07 11 05 12 34 E9 the payload shrinks to 05 and the link id is 0x1234.
    bool withLinkId = bus && (addressByte >> 4) != kBroadcast && e.command != 0;
    if (withLinkId) {
        if (payloadEnd < payloadAt + 2) {
            if (e.problem.empty()) e.problem = "bad LEN";
        } else {
            payloadEnd -= 2;
            e.linkId = frame[payloadEnd] << 8 | frame[payloadEnd + 1];
        }
    }
    if (e.problem.empty()) {
        if (!d) e.problem = "no device at this address";
        else if (d->busFraming != bus) e.problem = "wrong framing";
        else if (withLinkId && d->linkId != 0 && e.linkId != d->linkId) e.problem = "link id mismatch";
        else if (lineSpeed(l) != d->speed) e.problem = "wrong speed";
    }
    // Streams and pushes see every good frame before the faults below are looked at, so even a
    // stalled device can be stopped by its stop sequence.
    if (e.problem.empty()) {
        streamFrame(*d, e.command, frame.data() + payloadAt, static_cast<int>(payloadEnd - payloadAt),
                    lineSpeed(l));
        pushFrame(*d, e.command, frame.data() + payloadAt, static_cast<int>(payloadEnd - payloadAt));
    }
    // A stalled or exhausted device does not execute the command either, so its memory stays
    // unchanged. With answerFrames at 2, two good frames are executed and the third meets silence.
    bool answer = e.problem.empty() && !d->faults.stall && d->faults.answerFrames != 0;
    if (answer && d->faults.answerFrames > 0) --d->faults.answerFrames;
    std::vector<uint8_t> data;
    if (answer) {
        int taken = execute(*d, e.command, frame.data() + payloadAt,
                            static_cast<int>(payloadEnd - payloadAt), data);
        if (taken == 0) e.problem = "unsupported command";
        answer = taken == 1;
    }
    // Logged before the drop fault is applied: the command has already taken effect, and the lost
    // reply does not hide the frame.
    events_.push_back(e);
    if (!answer || take(d->faults.drop)) return;

    int echo = addressByte;
    if (take(d->faults.badEcho)) echo ^= 0x01;
    // The alternate id is lent to the device for building this one reply and then taken back,
    // because incoming frames are checked against linkId.
    const uint16_t ownLinkId = d->linkId;
    if (d->alternateLinkId) {
        if (d->alternateNext) d->linkId = d->alternateLinkId;
        d->alternateNext = !d->alternateNext;
    }
    std::vector<uint8_t> reply = replyBytes(*d, echo, e.shortReply, data);
    d->linkId = ownLinkId;
    // Repeats the condition in replyBytes. The fixed positions used below, length at 0 and 1 and
    // link id at 2 and 3, exist in the bus form alone.
    bool echoForm = !d->busFraming || e.shortReply || echo == 0xFF;
    if (take(d->faults.badChecksum) && !data.empty()) reply.back() ^= 0x5A;
    if (!echoForm && take(d->faults.badLinkId)) reply[3] ^= 0x01;
    if (take(d->faults.badLength)) {
        if (echoForm) {
            // The echo byte is kept even when there is nothing else to cut off.
            if (reply.size() > 1) reply.pop_back();
        } else {
            reply[1] = static_cast<uint8_t>(reply[1] + 1);
        }
    }
    std::vector<uint8_t> out(d->faults.garbage.begin(), d->faults.garbage.end());
    out.insert(out.end(), reply.begin(), reply.end());
    // The delay counts from the arrival time of the frame, and garbage bytes travel in the same
    // write as the reply they precede.
    pending_.push_back({t + d->faults.delay, l.port, std::move(out)});
}

int SensorBus::execute(BusDevice& d, int command, const uint8_t* p, int n,
                       std::vector<uint8_t>& data) {
    // The handlers are asked in turn and the first to claim the command decides. Class and memory
    // handlers pass it on with -1, so their 0 is a final refusal; the push and sample handlers
    // pass it on with 0.
    int classTaken = classExecute(d, command, p, n, data);
    if (classTaken >= 0) return classTaken;
    int taken = memoryCommand(d, command, p, n, data);
    if (taken >= 0) return taken;
    // A device set up for pushed output streams on its start; otherwise the start arms a polled sample.
    if (command == 5 || command == 11) {
        if (int taken = startPush(d, command)) return taken;
    }
    if (int taken = playSamples(d, command, p, n, data)) return taken;
    switch (command) {
    case 0:
        return 1;
    case 1:
        if (n < 1) return 0;
        data.push_back(d.memory[p[0]]);
        return 1;
    case 2:
        if (n < 2) return 0;
        d.memory[p[0]] = p[1];
        return 1;
    case 3: {
        if (n < 3) return 0;
        // The address comes low byte first: 40 01 10 reads 16 bytes from 320. Bytes past the end
        // of the image read as FF, so the reply keeps the requested length.
        size_t address = static_cast<size_t>(p[0] | p[1] << 8);
        for (int i = 0; i < p[2]; ++i)
            data.push_back(address + i < d.nvram.size() ? d.nvram[address + i] : 0xFF);
        return 1;
    }
    case 4: {
        if (n < 3) return 0;
        size_t address = static_cast<size_t>(p[0] | p[1] << 8);
        // Stops at the count or at the end of the payload, whichever comes first. Bytes beyond the
        // image are discarded, and the write is still answered.
        for (int i = 0; i < p[2] && 3 + i < n; ++i)
            if (address + i < d.nvram.size()) d.nvram[address + i] = p[3 + i];
        return 1;
    }
    case 10:   // radio register operation: register and values, one status byte back
        if (n < 1) return 0;
        data.push_back(0);
        return 1;
    case 15:
        // Without a payload the wake-up, answered by its echo; the digital-output device
        // takes its output byte and answers nothing. Other class operations are not played.
        if (n == 0) return 1;
        if (d.type == 21 && n == 1) return 2;
        return 0;
    default:
        return 0;
    }
}

}  // namespace qvsim
