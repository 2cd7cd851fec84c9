/*
 * Moves bytes between callers and up to 32 serial ports, leaving the system calls to a platform
 * backend. An open works out the device, from the port map if asked, and stores the backend's
 * descriptor in the port's slot; later reads and writes fetch that slot through serialOpenSlot and
 * give up when it returns null. Input passes through the slot's read-ahead buffer, which the
 * single-byte read, the bulk reads and the timed waits share, so they can be mixed without losing
 * byte order. Output goes straight to the backend.
 */
#include "base/serial.h"

#include "base/log.h"
#include "base/portmap.h"
#include "base/serial_backend.h"
#include "base/text.h"
#include "base/timebase.h"

#include <stdarg.h>
#include <string.h>

#include <atomic>

namespace {

constexpr int kFormatSize = 1008;
constexpr double kBusyWindow = 0.05;   // waits poll flat out this long, then pause between reads
constexpr int kBluetoothAttempts = 4;
// Follows each failed Bluetooth attempt, the last one too, so four failures spend 2 seconds in
// pauses.
constexpr double kBluetoothPause = 0.5;

// Only initialised is atomic. The slots have no lock, so calls for one port must not overlap
// between threads.
struct SerialState {
    std::atomic<int> initialised;   // opens on several threads may be the first at once
    SerialPortSlot slots[SERUTIL_PORT_COUNT];
};

SerialState gSerial;

bool validIndex(int index) { return index >= 0 && index < SERUTIL_PORT_COUNT; }

// Empties the read-ahead buffer and fills it with one read that never blocks; the bytes read.
int refill(SerialPortSlot& slot) {
    // Anything unread is dropped here, so callers refill only once the buffer is used up.
    slot.count = slot.position = 0;
    // At most 32767 of the 32768 bytes are asked for, so position can reach bufferSize - 1 but not
    // pass it.
    int n = serialDeviceRead(&slot, slot.buffer, slot.bufferSize - 1);
    // A read error counts as an empty read, so the reading functions still return 1 with no bytes.
    slot.count = n > 0 ? n : 0;
    return slot.count;
}

// Formatting into a local text first lets an argument point into serutilErrorMsg itself.
void recordError(const char* format, va_list args) {
    char text[SERUTIL_ERROR_SIZE];
    textFormatV(text, sizeof text, format, args);
    size_t len = strlen(text);
    if (len > 1 && text[len - 1] != '\n') {
        // A text of 10 characters grows to 11 with its newline; one of 499 has no room left, so
        // its last character gives way to the newline.
        if (len + 1 < sizeof text) ++len;
        text[len - 1] = '\n';
        text[len] = '\0';
    }
    memcpy(serutilErrorMsg, text, len + 1);
    _LOG_TO_FILE(serutilErrorMsg);
}

// Pause between polls once a wait has run past its busy window.
double pollElapsed(double start, unsigned int pauseMs) {
    double elapsed = iGetTime() - start;
    if (elapsed > kBusyWindow) {
        serialDevicePause(pauseMs);
        // Measured again so that the caller's timeout check counts the time spent in the pause.
        elapsed = iGetTime() - start;
    }
    return elapsed;
}

// The match length after byte, for a text of which the first `matched` characters have just
// arrived: the longest start of the text that ends the input so far.
size_t advanceMatch(const char* text, size_t matched, char byte) {
    if (text[matched] == byte) return matched + 1;
    // For "aab" with 2 matched, another 'a' does not fit the 'b'. k = 2 is tried first: text[1] is
    // 'a' and the character before it agrees, so 2 stay matched. Dropping to 0 instead would miss
    // the text in the input "aaab".
    for (size_t k = matched; k > 0; --k) {
        if (text[k - 1] == byte && memcmp(text, text + matched - k + 1, k - 1) == 0) return k;
    }
    return 0;
}

// A formatted text goes out whole or not at all.
int sendText(int index, const char* text, bool fit) {
    // Checked before the text, so a closed port is reported as closed whatever the text is like.
    if (!serialOpenSlot(index, "serutilSendBuffer", 0)) return 0;
    if (!text) return serialFail("No text to send on port %d", index + 1);
    if (!fit) return serialFail("Text too long to send on port %d", index + 1);
    return serutilSendBuffer(index, text, static_cast<unsigned int>(strlen(text)), 0);
}

// In binary form exactly sizeof(T) bytes go out. In text form the value reaches the formatter as a
// T, so the caller's format must suit that type.
template <typename T>
int sendValue(int index, int binary, T value, const char* format) {
    if (binary) return serutilSendBuffer(index, &value, sizeof value, 0);
    if (!format) return sendText(index, nullptr, true);
    char text[kFormatSize];
    int fit = textFormat(text, format, value);
    return sendText(index, text, fit != 0);
}

}  // namespace

extern "C" {

// One text serves all ports: the next failure on any of them replaces it, and the successful calls
// here do not clear it.
char serutilErrorMsg[SERUTIL_ERROR_SIZE];

void _serutilError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    recordError(format, args);
    va_end(args);
}

// Returning 0 lets a failing function record its error and return in one statement.
int serialFail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    recordError(format, args);
    va_end(args);
    return 0;
}

// Hands out the shared buffer itself, so the text changes with the next failure; a caller that
// wants to keep it must copy it.
const char* serutilGetLastErrorMsg(void) { return serutilErrorMsg; }

SerialPortSlot* serialOpenSlot(int index, const char* caller, int reportUninitialised) {
    if (!validIndex(index)) return nullptr;
    // A failed open can leave a negative descriptor in the slot; it counts as closed, just like 0.
    if (gSerial.initialised && gSerial.slots[index].descriptor > 0) return &gSerial.slots[index];
    if (caller && (gSerial.initialised || reportUninitialised))
        serialFail("%s: COM%d is not open", caller, index + 1);
    return nullptr;
}

// A result of 0 does not always come with a new error text: a bad index, a network entry and a
// port missing from an existing map are refused without one.
int serutilOpenPort(int index, int speed, int usePortMap) {
    gSerial.initialised.store(1);   // the slots are zero from load
    if (!validIndex(index)) return 0;
    SerialPortSlot& slot = gSerial.slots[index];
    if (slot.descriptor > 0) return serialDeviceInUse(index);
    slot.index = index;
    slot.bufferSize = SERUTIL_BUFFER_SIZE;
    slot.count = 0;
    slot.position = 0;
    // The default device stands when the port map is not asked, or when no map file is found.
    serialDeviceName(index, nullptr, index + 1, slot.path, sizeof slot.path);

    slot.kind = SERUTIL_KIND_PLAIN;
    int port = index + 1;
    if (usePortMap) {
        char device[PORTMAP_DEVICE_SIZE] = "";
        int found = 0, mapped = 0, type = 0, auxiliary = 0, kind = 0;
        int entry = serutilGetDevString(index + 1, nullptr, &found, device, &mapped, &type,
                                        &auxiliary, &kind);
        slot.kind = kind;
        if (entry) {
            logFormat("Opening port: %s (S:%d N:%d DP:%d DT:%d RT:%d)\n", device, 1, index, mapped,
                      type, auxiliary);
            if (type == PORTMAP_TYPE_UDP || type == PORTMAP_TYPE_TCP) return 0;   // sockets
            if (!serialDeviceName(index, device, mapped, slot.path, sizeof slot.path))
                return serialFail("Device name too long for port %d: %s", index + 1, device);
            // From here on the system is asked about the mapped port, not the one the caller
            // named.
            port = mapped;
        } else if (found) {
            // A map that exists is binding: a port it does not list is refused instead of falling
            // back to the default device.
            return 0;
        }
    }

    // The port map's kind stands; where it gives none, the system may know the port.
    if (slot.kind == SERUTIL_KIND_PLAIN) slot.kind = serialDeviceSystemKind(port);
    bool bluetooth = slot.kind == SERUTIL_KIND_BLUETOOTH;
    int attempts = bluetooth ? kBluetoothAttempts : 1;
    int descriptor = 0;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (bluetooth)
            logFormat("  Bluetooth: Trying to open port %d (%s). Time: %.4f", index + 1, slot.path,
                      iGetTime());
        descriptor = serialDeviceOpen(&slot);
        if (descriptor > 0) {
            if (bluetooth)
                logFormat("  Bluetooth: Port %d (%s) opened on attempt %d. Time: %.4f", index + 1,
                          slot.path, attempt, iGetTime());
            break;
        }
        if (bluetooth) iDelay(kBluetoothPause);
    }
    // Must be stored before the setup call, because the backend may look the port up through
    // serialOpenSlot, which wants a descriptor above 0.
    slot.descriptor = descriptor;
    if (descriptor <= 0) return serialDeviceOpenFailed(&slot);
    if (!serialDeviceSetup(&slot, speed)) {
        // The backend has already closed the device when setup fails, so only the slot is marked
        // here.
        slot.descriptor = 0;
        return 0;
    }
    return 1;
}

int serutilClosePort(int index) {
    // Looked up without a caller name, so nothing is recorded yet; the backend decides what
    // closing a closed port reports.
    SerialPortSlot* slot = serialOpenSlot(index, nullptr, 0);
    if (!slot) return serialDeviceCloseClosed(index);
    serialDeviceClose(slot);
    // The system may give the same number to another file later, so the slot must not keep it.
    slot->descriptor = 0;
    return 1;
}

// Returns 1 for an open port even when no byte was waiting; only got tells the two apart.
int serutilReadByte(int index, unsigned char* byte, int* got) {
    if (got) *got = 0;
    SerialPortSlot* slot = serialOpenSlot(index, nullptr, 0);
    if (!slot || !byte) return 0;
    if (slot->position >= slot->bufferSize - 1) slot->count = slot->position = 0;
    if (slot->count <= slot->position) refill(*slot);
    if (slot->count > slot->position) {
        *byte = slot->buffer[slot->position++];
        if (got) *got = 1;
    }
    return 1;
}

// Byte by byte as serutilReadByte would take them, one piece of the buffer at a time.
int serutilReadBuffer(int index, unsigned char* buffer, int n, int* count) {
    if (count) *count = 0;
    // A request for nothing succeeds without checking that the port is open.
    if (n <= 0) return 1;
    SerialPortSlot* slot = serialOpenSlot(index, nullptr, 0);
    if (!slot || !buffer) return 0;
    int taken = 0;
    while (taken < n) {
        if (slot->count <= slot->position || slot->position >= slot->bufferSize - 1) {
            refill(*slot);
            if (slot->count <= 0) break;
        }
        int piece = slot->count - slot->position;
        // With 10 bytes held and 25 wanted, the first round copies 10; a refill follows and the
        // next round takes at most 15.
        if (piece > n - taken) piece = n - taken;
        memcpy(buffer + taken, slot->buffer + slot->position, static_cast<size_t>(piece));
        slot->position += piece;
        taken += piece;
    }
    if (count) *count = taken;
    return 1;
}

int serutilTakeBuffered(int index, int limit, const unsigned char** bytes, int* count, int* more) {
    if (count) *count = 0;
    if (more) *more = 0;
    SerialPortSlot* slot = serialOpenSlot(index, nullptr, 0);
    if (!slot || !bytes || !count || !more) return 0;
    *bytes = slot->buffer;
    // Succeeds with no bytes and more left at 0, without reading the device.
    if (limit <= 0) return 1;
    if (slot->count <= slot->position || slot->position >= slot->bufferSize - 1) {
        // a read that fills less than it asked for has taken all the system held
        *more = refill(*slot) == serialDeviceReadSize(slot->bufferSize - 1);
    } else {
        *more = 1;   // held from an earlier read: the line may have more by now
    }
    int piece = slot->count - slot->position;
    // If a refill brings 250 bytes and limit is 100, three calls hand out 100, 100 and 50, each
    // with more set to 1; the fourth call refills.
    if (piece > limit) {
        piece = limit;
        *more = 1;
    }
    *bytes = slot->buffer + slot->position;
    *count = piece;
    slot->position += piece;
    return 1;
}

// Reads before it looks at the clock, so a timeout of 0 still takes a byte that is already
// waiting. A closed port and a timeout both give 0.
int serutilGetChar(int index, unsigned char* byte, double timeout) {
    double start = iGetTime();
    for (;;) {
        int got = 0;
        if (!serutilReadByte(index, byte, &got)) return 0;
        if (got) return 1;
        if (!(timeout > pollElapsed(start, 10))) return 0;
    }
}

// Each byte gets the full timeout, so the whole call may last about twice as long.
int serutilWaitForShort(int index, int16_t* value, double timeout) {
    unsigned char low = 0, high = 0;
    if (!serutilGetChar(index, &low, timeout) || !serutilGetChar(index, &high, timeout)) return 0;
    // The bytes 0x34, 0x12 give 0x1234, and 0xFF, 0xFF give -1.
    if (value) *value = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
    return 1;
}

// Other bytes that arrive before the wanted one are consumed and dropped. The clock is checked
// first, so a timeout of 0 reads nothing, and the loop polls without pausing.
int serutilWaitForChar(int index, int byte, double timeout) {
    double start = iGetTime();
    unsigned char wanted = static_cast<unsigned char>(byte);
    for (;;) {
        if (!(timeout > iGetTime() - start)) return 0;
        unsigned char c = 0;
        int got = 0;
        if (!serutilReadByte(index, &c, &got)) return 0;
        if (got && c == wanted) return 1;
    }
}

// Stops at the byte that completes the match, so whatever follows the text is left for the next
// read. Input before the match is consumed.
int serutilWaitForStr(int index, const char* text, double timeout) {
    if (!text) text = "";
    size_t length = strlen(text);
    size_t matched = 0;
    double start = iGetTime();
    for (;;) {
        unsigned char c = 0;
        int got = 0;
        if (!serutilReadByte(index, &c, &got)) return 0;
        if (got && matched < length) matched = advanceMatch(text, matched, static_cast<char>(c));
        if (matched == length) return 1;
        if (!(timeout > pollElapsed(start, 1))) return 0;
    }
}

// Writes no terminator. After a timeout the bytes that came are in buffer and gone from the port,
// but the result does not say how many there were.
int serutilGetString(int index, char* buffer, int n, double timeout) {
    int count = 0;
    double start = iGetTime();
    for (;;) {
        if (count < n) {
            unsigned char c = 0;
            int got = 0;
            if (!buffer || !serutilReadByte(index, &c, &got)) return 0;
            if (got) buffer[count++] = static_cast<char>(c);
        }
        if (count >= n || !(timeout > iGetTime() - start)) break;
    }
    // An n of 0 gives 1 and a negative n gives 0, both without touching the port.
    return count == n ? 1 : 0;
}

int serutilRxCount(int index, int* count) {
    if (count) *count = 0;
    SerialPortSlot* slot = serialOpenSlot(index, "serutilRxCount", 1);
    if (!slot) return 0;
    // Refilled only when used up, because a refill would discard unread bytes.
    if (slot->count <= slot->position || slot->position >= slot->bufferSize - 1) refill(*slot);
    int queued = serialDeviceQueued(slot);
    if (queued < 0) return 0;
    // With count 20, position 5 and 3 bytes queued in the system, the result is 18.
    if (count) *count = slot->count - slot->position + queued;
    return 1;
}

int serutilRxFlush(int index) {
    SerialPortSlot* slot = serialOpenSlot(index, "serutilRxFlush", 0);
    if (!slot) return 0;
    // Input sits in two places, here and in the system. Both must be emptied, or old bytes would
    // be read ahead of new ones.
    slot->count = slot->position = 0;
    return serialDeviceFlushInput(slot);
}

int serutilAwaitData(int index) {
    SerialPortSlot* slot = serialOpenSlot(index, "serutilAwaitData", 1);
    if (!slot) return 0;
    if (!serialDeviceAwait(slot))
        return serialFail("serutilAwaitData: wait failed on port %d", index + 1);
    return 1;
}

int serutilSendByte(int index, int byte, int wait) {
    SerialPortSlot* slot = serialOpenSlot(index, "serutilSendByte", 0);
    if (!slot) return 0;
    unsigned char c = static_cast<unsigned char>(byte);
    return serialDeviceSend(slot, &c, 1, 1, wait);
}

int serutilSendBuffer(int index, const void* data, unsigned int length, int wait) {
    SerialPortSlot* slot = serialOpenSlot(index, "serutilSendBuffer", 0);
    if (!slot) return 0;
    // Null data is accepted when length is 0.
    if (!data && length > 0) return serialFail("Error writing to port %d: no data", index + 1);
    return serialDeviceSend(slot, data, length, 0, wait);
}

int serutilSendFormattedString(int index, const char* format, ...) {
    if (!format) return sendText(index, nullptr, true);
    char text[kFormatSize];
    va_list args;
    va_start(args, format);
    int fit = textFormatV(text, sizeof text, format, args);
    va_end(args);
    return sendText(index, text, fit != 0);
}

int serutilSendINT32(int index, int binary, int32_t value, const char* format) {
    return sendValue(index, binary, value, format);
}

int serutilSendUINT32(int index, int binary, uint32_t value, const char* format) {
    return sendValue(index, binary, value, format);
}

// Binary form keeps the 16-bit type so that two bytes are sent; text form widens to int, which is
// what a %d conversion reads.
int serutilSendINT16(int index, int binary, int16_t value, const char* format) {
    if (binary) return sendValue(index, binary, value, format);
    return sendValue(index, binary, static_cast<int>(value), format);
}

int serutilSendUINT16(int index, int binary, uint16_t value, const char* format) {
    if (binary) return sendValue(index, binary, value, format);
    return sendValue(index, binary, static_cast<unsigned int>(value), format);
}

// Binary form sends the four bytes of the float; text form passes a double, as %f expects.
int serutilSendFLOAT32(int index, int binary, float value, const char* format) {
    if (binary) return sendValue(index, binary, value, format);
    return sendValue(index, binary, static_cast<double>(value), format);
}

// Stores 0 for any valid index, whether or not the port is open.
int serutilTxCount(int index, int* count) {
    if (!validIndex(index)) return 0;
    if (count) *count = 0;
    return 1;
}

int serutilSetCommState(int index, const SerialCommSettings*) { return validIndex(index) ? 1 : 0; }

// The backend may settle the answer from the slot alone. Otherwise the same rules as for opening
// apply: network entries and ports missing from an existing map give 0.
int serutilGetType(int index, int usePortMap) {
    if (!validIndex(index)) return 0;
    int known = serialDeviceSlotKind(&gSerial.slots[index], gSerial.initialised);
    if (known >= 0) return known;
    int mapped = index + 1;
    if (usePortMap) {
        int found = 0, type = 0, kind = 0;
        if (serutilGetDevString(index + 1, nullptr, &found, nullptr, &mapped, &type, nullptr,
                                &kind)) {
            if (type == PORTMAP_TYPE_UDP || type == PORTMAP_TYPE_TCP) return 0;
            if (kind != SERUTIL_KIND_PLAIN) return kind;
        } else if (found) {
            return 0;
        }
    }
    // An entry can have put another port number in mapped, and the system is then asked about that
    // one.
    return serialDeviceSystemKind(mapped);
}

}  // extern "C"
