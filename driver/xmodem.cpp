/*
 * Moves a buffer over a byte channel with XMODEM framing, as sender or as receiver. A public call
 * first stores the channel kind and number in the shared module state, then runs the whole
 * transfer before it returns; bytes travel through the function table entry which that state
 * selects. The receiver leads: its start byte picks CRC or checksum, and its answer to each frame
 * decides whether the sender moves on or repeats. Progress is written to the same state as blocks
 * pass.
 */
#include "driver/xmodem.h"

#include "base/serial.h"
#include "base/timebase.h"
#include "driver/socket.h"

#include <stdint.h>
#include <string.h>

#include <array>

namespace {

constexpr unsigned char kSoh = 0x01;
constexpr unsigned char kStx = 0x02;
constexpr unsigned char kEot = 0x04;
constexpr unsigned char kAck = 0x06;
constexpr unsigned char kNak = 0x15;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kCrcRequest = 'C';
constexpr unsigned char kEndOfData = 0x1A;

constexpr int kTimedOut = -1;
constexpr int kLongBlock = 1024;
constexpr int kShortBlock = 128;
constexpr int kHeaderSize = 3;   // start byte, block number, its complement
constexpr int kLargestFrame = kHeaderSize + kLongBlock + 2;

// Waits in milliseconds and attempt counts of the two sides.
constexpr int kStartWaitMs = 500;
constexpr int kStartAttempts = 16;
constexpr int kAnswerWaitMs = 1000;
constexpr int kBlockSends = 25;
constexpr int kEotWaitMs = 2000;
constexpr int kEotSends = 10;
constexpr int kFlushWaitMs = 250;
constexpr int kByteWaitMs = 1000;
constexpr int kBlockStartAttempts = 8;
constexpr int kRepeatAllowance = 25;
// A flush ends after this many bytes even when the line never goes quiet: a peer that floods
// the line would otherwise hold the transfer for good.
constexpr int kFlushLimit = 4 * kLargestFrame;

// CRC-16 with polynomial 0x1021, initial value 0, no reflection and no final XOR.
constexpr std::array<uint16_t, 256> kCrcTable = [] {
    // Entry i is the CRC of the single byte i, worked out at compile time. For i = 1 the value
    // 0x0100 shifts up to 0x8000 in seven steps, and the eighth drops the top bit and leaves
    // 0x1021.
    std::array<uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        table[static_cast<size_t>(i)] = crc;
    }
    return table;
}();

uint16_t crc16(const unsigned char* data, int length) {
    uint16_t crc = 0;
    for (int i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

// Keeps only the low eight bits of the sum: bytes 0xFF and 0x02 add up to 0x101 and give 0x01.
unsigned char checksum(const unsigned char* data, int length) {
    unsigned int sum = 0;
    for (int i = 0; i < length; ++i) sum += data[i];
    return static_cast<unsigned char>(sum);
}

// The two ways bytes travel: a serial port of the serial layer, or a socket handle.
struct Transport {
    int (*poll)(int channel, unsigned char* byte);   // 1 when a byte came
    void (*send)(int channel, const void* data, int length);
};

// A failed read counts as no byte, so the waiting loop keeps polling until its time runs out
// instead of reporting an error.
int serialPoll(int port, unsigned char* byte) {
    int got = 0;
    return serutilReadByte(port, byte, &got) == 1 && got;
}
void serialSend(int port, const void* data, int length) {
    serutilSendBuffer(port, data, static_cast<unsigned int>(length), 0);
}
int socketPoll(int handle, unsigned char* byte) {
    int got = 0;
    return ws32utilInChar(handle, byte, &got) == 1 && got;
}
void socketSend(int handle, const void* data, int length) { ws32utilSendData(handle, data, length, 1); }

enum TransportKind { kSerial, kSocket };
constexpr Transport kTransports[] = {{serialPoll, serialSend}, {socketPoll, socketSend}};

struct XmodemModule {
    TransportKind transport;
    int channel;        // serial port index or socket handle number
    int32_t progress;   // percent
};

XmodemModule gXmodem = {kSerial, 0, 0};

void select(TransportKind kind, int channel) {
    gXmodem.transport = kind;
    gXmodem.channel = channel;
}

void sendBytes(const void* data, int length) {
    kTransports[gXmodem.transport].send(gXmodem.channel, data, length);
}
void sendByte(unsigned char byte) { sendBytes(&byte, 1); }

// The next byte (0-255), or kTimedOut when none came within ms of library time.
int waitByte(int ms) {
    const Transport& t = kTransports[gXmodem.transport];
    double start = iGetTime();
    unsigned char byte = 0;
    while (!t.poll(gXmodem.channel, &byte)) {
        // The channel has been polled at least once by now, even for a wait of 0 ms. The negated
        // comparison also ends the wait if the time difference is not a number.
        if (!(iGetTime() - start < ms / 1000.0)) return kTimedOut;
        iDelay(0.001);
    }
    return byte;
}

void flushInput() {
    // Each byte that arrives restarts the 250 ms wait, so the flush normally ends at the first
    // quiet gap of that length.
    for (int n = 0; n < kFlushLimit && waitByte(kFlushWaitMs) != kTimedOut; ++n) {
    }
}

void sendCancel() {
    const unsigned char cancel[] = {kCan, kCan, kCan};
    sendBytes(cancel, sizeof cancel);
}

// After one CAN: a second within a second means the peer cancelled.
bool secondCancel() { return waitByte(kAnswerWaitMs) == kCan; }

// The sender answers a cancel before it flushes, and cancels before it flushes.
int senderCancelled() {
    sendByte(kAck);
    flushInput();
    return XMODEM_CANCELLED;
}
int senderGivesUp(int code) {
    sendCancel();
    flushInput();
    return code;
}

// Needs a total of at least 1, which both transfer loops ensure. The 64-bit product keeps large
// sizes from overflowing, and the cap at 99 reserves 100 for the end of a transfer. 1024 of 3000
// bytes gives 34.
int percent(int64_t done, int64_t total) {
    int64_t p = done * 100 / total;
    return static_cast<int>(p < 99 ? p : 99);
}

int transmit(const unsigned char* data, int size) {
    if (size < 1 || !data) return XMODEM_TRANSMIT_ERROR;
    gXmodem.progress = 0;

    bool crcMode = false;
    bool started = false;
    // Sixteen waits of 500 ms give a silent receiver about 8 seconds. An unrelated byte, or a CAN
    // without a second one, also uses up an attempt.
    for (int attempt = 0; attempt < kStartAttempts && !started; ++attempt) {
        int c = waitByte(kStartWaitMs);
        if (c == kCrcRequest || c == kNak) {
            crcMode = c == kCrcRequest;
            started = true;
        } else if (c == kCan && secondCancel()) {
            return senderCancelled();
        }
    }
    if (!started) return senderGivesUp(XMODEM_NO_RESPONSE);

    unsigned char frame[kLargestFrame];
    unsigned char* payload = frame + kHeaderSize;
    int blockNumber = 1;
    int64_t position = 0;
    // Set once the block holding the end mark is acknowledged; the next pass then only updates the
    // progress and leaves the loop. For 1500 bytes, the blocks carry 1024 and 476 data bytes and
    // the result is 2048.
    bool previousWasLast = false;
    for (;;) {
        frame[0] = kStx;
        frame[1] = static_cast<unsigned char>(blockNumber);
        // Only the low byte of the count is sent, so block 256 travels as number 0 with complement
        // 0xFF.
        frame[2] = static_cast<unsigned char>(~blockNumber);
        memset(payload, 0, kLongBlock);
        int64_t left = size - position;
        int copied = left <= 0 ? 0 : static_cast<int>(left < kLongBlock ? left : kLongBlock);
        if (copied > 0) memcpy(payload, data + position, static_cast<size_t>(copied));
        gXmodem.progress = percent(position, size);
        if (previousWasLast) break;
        // A full block is never the last, because the end mark needs a free byte. Exactly 1024
        // bytes of data therefore take two blocks, the second starting with the mark.
        bool last = copied < kLongBlock;
        if (last) payload[copied] = kEndOfData;

        int length = kHeaderSize + kLongBlock;
        if (crcMode) {
            uint16_t crc = crc16(payload, kLongBlock);
            frame[length++] = static_cast<unsigned char>(crc >> 8);
            frame[length++] = static_cast<unsigned char>(crc);
        } else {
            frame[length++] = checksum(payload, kLongBlock);
        }

        bool acknowledged = false;
        // The unchanged frame goes out again after a NAK, a time-out or any other answer that is
        // not an ACK, except for a completed cancel.
        for (int send = 0; send < kBlockSends && !acknowledged; ++send) {
            sendBytes(frame, length);
            int c = waitByte(kAnswerWaitMs);
            if (c == kAck) {
                acknowledged = true;
            } else if (c == kCan && secondCancel()) {
                return senderCancelled();
            }
        }
        if (!acknowledged) return senderGivesUp(XMODEM_TRANSMIT_ERROR);
        ++blockNumber;
        position += kLongBlock;
        previousWasLast = last;
    }

    bool endAcknowledged = false;
    for (int send = 0; send < kEotSends && !endAcknowledged; ++send) {
        sendByte(kEot);
        endAcknowledged = waitByte(kEotWaitMs) == kAck;
    }
    flushInput();
    gXmodem.progress = 100;
    if (!endAcknowledged) return XMODEM_NO_EOT_ACK;
    // The position counts whole blocks and can pass the int range: a size of 2147483647 ends at
    // 2147483648, which is returned as INT32_MAX.
    return position < INT32_MAX ? static_cast<int>(position) : INT32_MAX;
}

// Reads count bytes of a block, each within a second; false on a time-out.
bool readBlockBytes(unsigned char* out, int count) {
    for (int i = 0; i < count; ++i) {
        int c = waitByte(kByteWaitMs);
        if (c == kTimedOut) return false;
        out[i] = static_cast<unsigned char>(c);
    }
    return true;
}

int receive(unsigned char* buffer, int bufferSize, int expectedSize) {
    // With no usable buffer the room is 0: blocks are still checked and acknowledged, but nothing
    // is stored.
    if (bufferSize < 0 || !buffer) bufferSize = 0;
    if (expectedSize < 1) expectedSize = 1;
    gXmodem.progress = 0;
    int stored = 0;
    // An unsigned byte, so it wraps from 255 to 0 in step with the number in the frame.
    unsigned char expected = 1;
    int allowance = kRepeatAllowance;
    // The byte sent to prompt the sender: first the CRC request, then NAK if that stays
    // unanswered, and 0, meaning send nothing, once a block has begun.
    unsigned char mode = kCrcRequest;
    bool crcMode = false;

    // Block number, complement, the largest payload and two CRC bytes.
    unsigned char block[2 + kLongBlock + 2];
    for (;;) {
        int blockSize = 0;
        while (!blockSize) {
            for (int attempt = 0; attempt < kBlockStartAttempts && !blockSize; ++attempt) {
                if (mode) sendByte(mode);
                int c = waitByte(kByteWaitMs);
                if (c == kSoh || c == kStx) {
                    blockSize = c == kSoh ? kShortBlock : kLongBlock;
                    // The check type is fixed by the request that the first block answered. Later
                    // blocks arrive with mode 0 and leave it alone, so a damaged first block does
                    // not change it.
                    if (mode == kCrcRequest) crcMode = true;
                } else if (c == kEot) {
                    flushInput();
                    sendByte(kAck);
                    gXmodem.progress = 100;
                    return stored;
                } else if (c == kCan && secondCancel()) {
                    flushInput();
                    sendByte(kAck);
                    return XMODEM_CANCELLED;
                }
            }
            if (blockSize) break;
            // Reached after eight attempts without a block start. Before the first block, the CRC
            // requests give way to one more round with NAK; in the NAK round or between later
            // blocks, the transfer ends.
            if (mode != kCrcRequest) {
                flushInput();
                sendCancel();
                return XMODEM_NO_RESPONSE;
            }
            mode = kNak;   // the sender ignores CRC requests: ask for checksum blocks
        }
        // From here on the ACK or NAK for each block prompts the sender, and an extra request byte
        // could be taken as an answer.
        mode = 0;

        int checkSize = crcMode ? 2 : 1;
        bool good = readBlockBytes(block, 2 + blockSize + checkSize);
        const unsigned char* payload = block + 2;
        const unsigned char* check = payload + blockSize;
        unsigned char number = block[0];
        if (good) {
            // The cast is needed because ~ works on an int: 0xFA becomes 0xFFFFFF05 and matches
            // number 5 only after narrowing. The previous number is accepted too, since a sender
            // repeats a block whose ACK was lost.
            good = number == static_cast<unsigned char>(~block[1]) &&
                   (number == expected || number == static_cast<unsigned char>(expected - 1));
        }
        if (good && crcMode) {
            uint16_t crc = crc16(payload, blockSize);
            // The CRC travels high byte first, the order in which the sender appends it.
            good = check[0] == (crc >> 8) && check[1] == (crc & 0xFF);
        } else if (good) {
            good = check[0] == checksum(payload, blockSize);
        }
        if (!good) {
            // Bad blocks use up the allowance that repeats do, so that a line that only ever
            // brings bad blocks cannot hold the transfer for good.
            flushInput();
            if (--allowance == 0) {
                sendCancel();
                return XMODEM_REPEATED;
            }
            sendByte(kNak);
            continue;
        }

        if (number == expected) {
            int room = bufferSize - stored;
            // Stores what fits and drops the rest while the transfer goes on. With a 1500-byte
            // buffer, the second 1024-byte block adds 476 bytes.
            int copied = blockSize < room ? blockSize : room;
            if (copied > 0) {
                memcpy(buffer + stored, payload, static_cast<size_t>(copied));
                stored += copied;
            }
            ++expected;
            // Only a new block restores the allowance, so bad blocks and repeats are counted
            // together between two steps forward.
            allowance = kRepeatAllowance;
            gXmodem.progress = percent(stored, expectedSize);
            sendByte(kAck);
        } else if (--allowance == 0) {
            flushInput();
            sendCancel();
            return XMODEM_REPEATED;
        } else {
            // A repeat is acknowledged without being stored, which lets the sender advance and
            // keeps its data from appearing twice.
            sendByte(kAck);
        }
    }
}

}  // namespace

extern "C" {

int xmodemTransmit(int port, const unsigned char* data, int size) {
    // The channel must be selected before the transfer starts, because the shared code takes it
    // from the module state and not from an argument.
    select(kSerial, port);
    return transmit(data, size);
}

int xmodemTransmitTcp(int handle, const unsigned char* data, int size) {
    select(kSocket, handle);
    return transmit(data, size);
}

int xmodemReceive(int port, unsigned char* buffer, int bufferSize, int expectedSize) {
    select(kSerial, port);
    return receive(buffer, bufferSize, expectedSize);
}

int xmodemReceiveTcp(int handle, unsigned char* buffer, int bufferSize, int expectedSize) {
    select(kSocket, handle);
    return receive(buffer, bufferSize, expectedSize);
}

int xmodemGetProgress(void) { return gXmodem.progress; }

}  // extern "C"
