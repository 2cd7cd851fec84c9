#include "driver/framing.h"

#include "base/serial.h"
#include "base/timebase.h"
#include "driver/dev_utils.h"
#include "driver/error_text.h"
#include "driver/push.h"

#include <string.h>

#include <cmath>

namespace {

constexpr double kPollPause = 0.001;
constexpr double kInterCommandGap = 0.0001;
constexpr double kSettleWait = 0.05;
constexpr double kUntimedTimeout = 0.1;
constexpr int kBluetoothTimeoutScale = 20;
constexpr int kPlainLastAttempt = 3;
constexpr int kBusLastAttempt = 30;

bool busFraming(const SerDevice& d) { return d.framing != 0; }

// Frames and replies are a few bytes: copied in place rather than through a library call.
void copyBytes(unsigned char* to, const unsigned char* from, int n) {
    if (n > 32) {
        memcpy(to, from, static_cast<size_t>(n));
        return;
    }
    for (int i = 0; i < n; ++i) to[i] = from[i];
}

bool shortReplyCommand(const SerDevice& d, int command) {
    bool shortCommand = command == SDP_CMD_START || command == SDP_CMD_MINI_START ||
                        command == SDP_CMD_CAL_BLOCK || command == SDP_CMD_CLASS;
    return shortCommand && (d.type == 1 || d.type == 12 || d.address == SDP_BROADCAST_ADDRESS);
}

// Check bytes after r data bytes whose echo is given: none for no data, a CRC-16 for the CRC
// commands of a device with the CRC flag, else one checksum byte.
int checkBytes(const SerDevice& d, int echo, int r) {
    if (r == 0) return 0;
    int command = echo & 0x0F;
    bool crcCommand = command == 6 || command == 10 || command == 13 || command == 14;
    return d.crc && crcCommand ? 2 : 1;
}

int headerBytes(const SerDevice& d) {
    return !busFraming(d) || d.shortReply || d.expectedEcho == 0xFF ? 1 : 5;
}

bool reporting() { return serTransport.report || (serGetDebugFlags() & SER_DEBUG_VALIDATION); }

// RTS low on every open, trigger-enabled port of the bus, so that the devices see the next
// trigger's rising edge. False when a line failed; the others are still set.
bool lowerTriggers() {
    bool ok = true;
    int first = serDriver.firstPort, last = serDriver.lastPort;
    if (serDriver.embedded) first = last = serDriver.signalPort;
    if (first < 0) first = 0;
    if (last >= SER_PORT_COUNT) last = SER_PORT_COUNT - 1;
    for (int i = first; i <= last; ++i) {
        SerPort& port = serPorts[i];
        if (!port.open || !port.triggerEnabled) continue;
        if (!serutilSetRTSState(port.index, 0)) {
            serRecordError("Error asserting trigger for %s (%s)", port.name, serutilGetLastErrorMsg());
            ok = false;
        }
    }
    return ok;
}

bool needsGap(const SerDevice& d) {
    return d.type == 0 || (d.type == 15 && d.firmware <= 19) || (d.type == 20 && d.firmware <= 5);
}

double replyTimeout(const SerPort& port, double t) {
    // A time-out that is not a finite number would never pass: the reply would be awaited for
    // good. It waits as long as an untimed line does.
    if (!serDriver.timerFlag || !std::isfinite(t)) return kUntimedTimeout;
    if (t >= 1.0) return t;
    if (port.kind == SERUTIL_KIND_BLUETOOTH) t *= kBluetoothTimeoutScale;
    int factor = serDriver.timeoutFactor < 1 ? 1 : serDriver.timeoutFactor;
    return t * factor;
}

int getReply(SerDevice* d, unsigned char* destination);

// Polls the pending reply until it is no longer arriving, pausing between polls while the
// port does not stream.
int awaitReply(SerDevice* d, unsigned char* destination) {
    for (;;) {
        int result = getReply(d, destination);
        if (result != SDP_PENDING) return result;
        if (!d->port->push) iDelay(kPollPause);
    }
}

// Validates a complete reply of total bytes, k of them check bytes, with the given header in
// the port's buffer.
int validate(SerDevice* d, int h, int total, int k, unsigned char* destination) {
    SerPort& port = *d->port;
    const unsigned char* rx = port.rx;
    const int r = d->replyLength;
    if (h == 5) {
        int length = rx[0] << 8 | rx[1];
        if (length != total - 2) {
            if (reporting()) serRecordError("Wrong reply length for %s", d->name);
            return 0;
        }
        d->receivedLinkId = static_cast<uint16_t>(rx[2] << 8 | rx[3]);
        if (d->linkId != 0 && d->receivedLinkId != d->linkId) {
            if (reporting()) serRecordError("Link ID mismatch for %s", d->name);
            return 0;
        }
    }
    const unsigned echo = rx[h - 1];
    if (static_cast<int>(echo) != d->expectedEcho) {
        if (reporting()) serRecordError("Echo mismatch for %s", d->name);
        return 0;
    }
    if (r == 0) return 1;
    bool good;
    if (k == 2) {
        good = checkCRC(rx + h - 1, 1 + r + 2) != 0;
        if (good && destination) copyBytes(destination, rx + h, r);
    } else {
        // The data go out while the sum is taken; a refused reply leaves the destination
        // holding them, as a partial transfer would.
        unsigned sum = echo + rx[h + r];
        const unsigned char* data = rx + h;
        if (destination) {
            for (int i = 0; i < r; ++i) sum += destination[i] = data[i];
        } else {
            for (int i = 0; i < r; ++i) sum += data[i];
        }
        good = (sum & 0xFF) == 0;
    }
    if (!good) {
        if (reporting()) serRecordError("Bad checksum from %s", d->name);
        return 0;
    }
    return 1;
}

// The total length of the reply of r data bytes the device waits for, with its header and
// check bytes.
inline int replySize(const SerDevice& d, int r, int& header, int& check) {
    header = headerBytes(d);
    check = checkBytes(d, d.expectedEcho, r);
    return r == 0 ? header : header + r + check;
}

// What a read ends with, but for 98: outside push mode the transaction is closed (and the
// reply with it, unless it came whole), and the short-reply request is over.
int endRead(SerDevice* d, int result) {
    if (!d->port->push) {
        d->port->transactionOpen = 0;
        if (result != 1) d->replyPending = 0;
    }
    d->shortReply = 0;
    return result;
}

int readMore(SerDevice* d, int r, int total) {
    SerPort& port = *d->port;
    if (total > SDP_MAX_TOTAL || r < 0 || r > SDP_MAX_REPLY) {
        serRecordError("Command too long");
        return endRead(d, 0);
    }
    if (!d->replyPending) {
        serRecordError("Reply not pending for %s", d->name);
        return endRead(d, 0);
    }
    int got = 0;
    if (!serutilReadBuffer(port.index, port.rx + port.rxCount, total - port.rxCount, &got)) {
        serRecordError("Read failed for %s (%s)", d->name, serutilGetLastErrorMsg());
        return endRead(d, 0);
    }
    port.rxCount += got;
    double now = iGetTime();
    double elapsed = now - d->sendTime;
    if (port.rxCount == total) {
        d->replyTime = now;
        return endRead(d, 1);
    }
    if (port.rxCount > total) {
        serRecordError("Read count mismatch for %s", d->name);
        return endRead(d, 0);
    }
    if ((port.rxCount == 0 && elapsed > d->timeout - total * port.secondsPerByte) ||
        (got == 0 && elapsed > d->timeout)) {
        bool report = serTransport.report && !d->tolerant;
        if (report || (serGetDebugFlags() & SER_DEBUG_TIMEOUTS))
            serRecordError("Reply timed out for %s (%d ms)", d->name,
                           static_cast<int>(elapsed * 1000.0 + 0.5));
        return endRead(d, SDP_TIMED_OUT);
    }
    return SDP_PENDING;
}

int readReply(SerDevice* d, int r, int* headerLength, int* totalLength) {
    if (!d) return 0;
    int h = 0, k = 0;
    const int total = replySize(*d, r, h, k);
    if (headerLength) *headerLength = h;
    if (totalLength) *totalLength = total;
    if (!d->port) return 0;
    if (d->port->rxCount >= total && r >= 0 && r <= SDP_MAX_REPLY) return endRead(d, 1);
    return readMore(d, r, total);
}

int getReply(SerDevice* d, unsigned char* destination) {
    if (!d || !d->port) return 0;
    SerPort& port = *d->port;
    const int shortReply = d->shortReply;
    int h = 0, k = 0;
    const int total = replySize(*d, d->replyLength, h, k);
    const int r = d->replyLength;
    int result = port.rxCount >= total && r >= 0 && r <= SDP_MAX_REPLY ? endRead(d, 1)
                                                                       : readMore(d, r, total);
    if (result == SDP_PENDING) return result;
    if (result == 1) result = validate(d, h, total, k, destination);

    if (!port.push) {
        port.rxCount = 0;
        if (result == 0 && busFraming(*d) && d->replyPending && iGetTime() - d->sendTime <= d->timeout) {
            // A corrupt reply on the bus form stays pending: the next call reads afresh, in the
            // same reply form, until a good reply or the time-out. Past the time-out a line
            // that keeps delivering bytes ends the wait with its last corrupt reply.
            d->shortReply = shortReply;
            port.transactionOpen = 1;
            return SDP_PENDING;
        }
        d->replyPending = 0;
        return result;
    }
    if (result == 1) {
        int left = port.rxCount - total;
        if (left > 0) memmove(port.rx, port.rx + total, static_cast<size_t>(left));
        port.rxCount = left > 0 ? left : 0;
        port.errorCount = 0;
    } else if (result == 0) {
        ++port.errorCount;
        if (port.rxCount > 0) {
            memmove(port.rx, port.rx + 1, static_cast<size_t>(port.rxCount - 1));
            --port.rxCount;
        }
    } else {
        port.errorCount = 0;
    }
    return result;
}

}  // namespace

extern "C" {

SerTransport serTransport = {1, 1};

void serBuildFrame(SerDevice* d, const unsigned char* command, int n, int* frameLength,
                   unsigned char* frame, int* echo) {
    if (frameLength) *frameLength = 0;
    if (!d || !command || !frame || n < 1 || n > SDP_MAX_COMMAND) return;   // never past the buffer
    const int command0 = command[0] & 0x0F;
    const bool bus = busFraming(*d);
    const bool hub15 = d->type == 15 && (command0 == SDP_CMD_WRITE_MEMORY || command0 == SDP_CMD_CLASS);
    const bool withLinkId = bus && d->address != SDP_BROADCAST_ADDRESS && command0 != SDP_CMD_NOP;
    const unsigned linkId = d->linkId;   // read before the frame's bytes, which may alias it
    int address = (d->address & 0x0F) << 4 | command0;
    if (hub15) address |= SDP_HUB15_BIT;
    // The sum is kept while the bytes go in, so that no byte is read back.
    int length = 0;
    unsigned sum = 0;
    auto put = [&](unsigned value) {
        frame[length++] = static_cast<unsigned char>(value);
        sum += value & 0xFF;
    };
    if (!bus) {
        put(SDP_START_PLAIN);
    } else {
        unsigned len = static_cast<unsigned>(n + (withLinkId ? 5 : 3));
        d->shortReply = shortReplyCommand(*d, command0) ? 1 : 0;
        if (d->shortReply) len |= SDP_SHORT_REPLY;
        put(SDP_START_BUS);
        put(len);
    }
    put(static_cast<unsigned>(address));
    if (hub15 && command0 == SDP_CMD_WRITE_MEMORY) put(0);   // not counted in LEN
    for (int i = 1; i < n; ++i) put(command[i]);
    if (withLinkId) {
        put(linkId >> 8);
        put(linkId);
    }
    frame[length++] = static_cast<unsigned char>(0x100 - (sum & 0xFF));
    if (frameLength) *frameLength = length;
    if (echo) *echo = address;
}

int serSendCommand(SerDevice* d, const unsigned char* command, int n, int r, double timeout) {
    if (n < 1 || n > SDP_MAX_COMMAND || !command) {
        serRecordError("Command length out of range");
        return 0;
    }
    if (r < -1 || r > SDP_MAX_REPLY) {
        serRecordError("Reply length out of range");
        return 0;
    }
    if (!d || !d->port) return 0;
    SerPort& port = *d->port;
    if (port.transactionOpen && !port.push) {
        if (d->outputMode > 0 || !d->tolerant) {
            if (d->replyPending) {
                serRecordError("Reply pending for %s", d->name);
                return 0;
            }
        } else if (d->replyPending) {
            while (getReply(d, nullptr) == SDP_PENDING) iDelay(kPollPause);
        }
        port.transactionOpen = 0;
    }
    int result = lowerTriggers() ? 1 : 0;

    int frameLength = 0, echo = 0;
    serBuildFrame(d, command, n, &frameLength, port.tx, &echo);
    if (needsGap(*d)) {
        double wait = d->replyTime + kInterCommandGap - iGetTime();
        if (wait > 0) iDelay(wait);
    }
    if (!port.push) {
        if (!serutilRxFlush(port.index)) {
            serRecordError("Failed to flush %s (%s)", port.name, serutilGetLastErrorMsg());
            return 0;
        }
        port.rxCount = 0;
    }
    if (!serutilSendBuffer(port.index, port.tx, static_cast<unsigned int>(frameLength), 0)) {
        serRecordError("Write failed on %s (%s)", port.name, serutilGetLastErrorMsg());
        ++port.writeErrors;
        return 0;
    }
    if (r == -1) return result;
    port.transactionOpen = 1;
    d->replyPending = 1;
    d->replyLength = r;
    d->expectedEcho = echo;
    d->sendTime = iGetTime() + frameLength * port.secondsPerByte;
    d->timeout = replyTimeout(port, timeout);
    return result;
}

double serReplyTimeout(const SerPort* port, double t) {
    static const SerPort kOrdinary{};
    return replyTimeout(port ? *port : kOrdinary, t);
}

int serReadReply(SerDevice* d, int r, int* headerLength, int* totalLength) {
    return readReply(d, r, headerLength, totalLength);
}

int serGetReply(SerDevice* d, unsigned char* destination) { return getReply(d, destination); }

int serTransact(SerDevice* d, const unsigned char* command, int n, unsigned char* destination,
                int r, double timeout) {
    if (!d || !d->port) return 0;
    SerPort& port = *d->port;
    int reportOnEntry = serTransport.report;
    serTransport.report = 0;
    if (port.transactionOpen && port.push) {
        int stopped = serStopPush(&port, 0);
        if (stopped != 1) {
            serRecordError("Failed to cancel push mode");
            serTransport.report = reportOnEntry;
            return stopped;
        }
    }
    int last = serTransport.retries ? (busFraming(*d) ? kBusLastAttempt : kPlainLastAttempt) : 0;
    int result = 0;
    for (int attempt = 0; attempt <= last; ++attempt) {
        serTransport.report = reportOnEntry && attempt == last ? 1 : 0;
        result = serSendCommand(d, command, n, r, timeout);
        if (result != 1) {
            serRecordError("Error sending command to %s", d->name);
            break;
        }
        result = awaitReply(d, destination);
        if (result == 1) break;
        if (serTransport.report) serRecordError("Error waiting for reply from %s", d->name);
    }
    serTransport.report = reportOnEntry;
    return result;
}

int serSetPortSpeed(SerPort* port, int speed) {
    if (!port) return 0;
    int result = 1;
    if (!serutilSetSpeed(port->index, static_cast<unsigned int>(speed)) &&
        !serutilSetSpeed(port->index, static_cast<unsigned int>(speed))) {
        result = 0;
    } else {
        iDelay(kSettleWait);
        if (!serutilRxFlush(port->index)) {
            serRecordError("Failed to flush %s (%s)", port->name, serutilGetLastErrorMsg());
            result = 0;
        }
        port->rxCount = 0;
    }
    port->speed = speed;
    port->secondsPerByte = speed > 0 ? 10.0 / speed : 0.0;
    return result;
}

int serPortQuiet(SerPort* port) {
    if (!port) return 0;
    if (!serutilRxFlush(port->index)) {
        serRecordError("Failed to flush %s (%s)", port->name, serutilGetLastErrorMsg());
        return 0;
    }
    port->rxCount = 0;
    iDelay(kSettleWait);
    int waiting = 0;
    if (!serutilRxCount(port->index, &waiting)) {
        serRecordError("Failed to get rx count for %s (%s)", port->name, serutilGetLastErrorMsg());
        return 0;
    }
    return waiting == 0 ? 1 : 0;
}

}  // extern "C"
