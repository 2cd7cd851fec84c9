// Windows serial backend: COM ports opened for overlapped I/O, whose read time-outs make every
// read return at once, and lines driven through the communication functions, all through the
// table of Win32 calls. Each port has one read and one write event for its life; a send
// copies its bytes into the port's own buffer, and nothing an I/O still uses (its record, its
// event, its buffer) is reused or freed before that I/O is finished or cancelled and collected.
#include "win32/serial_win32.h"

#include "base/log.h"
#include "base/portmap.h"
#include "base/serial_backend.h"
#include "base/text.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Carries one serial port from its name to open, configured, polled, written and closed, with the
// state between calls kept in a table indexed like the slots. A port must be opened, then set up,
// before it is read or sent to, since setup makes the events those steps use. Reads are polled:
// one that is still pending stays on record and is collected by a later call. At most one write is
// in flight, and the next send or the close settles it before the buffer is touched. Failures are
// worded from the thread's last error, so they are reported before clean-up can change it.
constexpr DWORD kReadChunk = 4096;
constexpr DWORD kWriteMsPerByte = 10;
constexpr DWORD kWriteMsConstant = 100;
constexpr DWORD kBluetoothCloseMs = 500;
constexpr DWORD kAwaitMs = 10;

struct Win32Port {
    HANDLE device;             // null while closed
    HANDLE readEvent, writeEvent;
    OVERLAPPED readIo, writeIo;
    // Set only after the system answers ERROR_IO_PENDING; an I/O that completes or fails at once
    // never sets its flag.
    bool readPending, writePending;
    DWORD writeTimeoutMs;      // of the write in flight
    // Owned by the port: holdBytes grows it and releasePort frees it.
    unsigned char* writeBuffer;   // the bytes of the write in flight
    unsigned int writeCapacity;
    DWORD openError;           // why the last open failed
    DCB settings;              // as the device had them at open
    bool settingsRead;
};

// Static storage starts zeroed, so before its first open each port has a null device, null events
// and no buffer, which releasePort accepts.
Win32Port gPorts[SERUTIL_PORT_COUNT];

// Looks the table up on each call, so an entry that is replaced takes effect from the next call
// on.
SerialWin32Calls& sys() { return serialWin32Calls; }

// The index is not checked here; it must lie in 0 to SERUTIL_PORT_COUNT - 1.
Win32Port& portOf(const SerialPortSlot* slot) { return gPorts[slot->index]; }

// The system's text for the last error, up to its first line break.
struct ErrorText {
    char text[256];
};

ErrorText lastErrorText() {
    ErrorText e;
    DWORD code = GetLastError();
    // Without IGNORE_INSERTS a message holding %1 would ask for arguments that are not passed. A
    // code the system has no text for, say 9999, becomes "error 9999".
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                        e.text, sizeof e.text, nullptr))
        textFormat(e.text, "error %lu", static_cast<unsigned long>(code));
    e.text[strcspn(e.text, "\r\n")] = '\0';
    return e;
}

// Must run before any other call that can change the last error. The temporary holding the text
// lives until serialFail has returned.
int failOn(const char* what, const SerialPortSlot* slot) {
    return serialFail("%s %s (%s)", what, slot->path, lastErrorText().text);
}

void closeEvent(HANDLE& event) {
    if (event) CloseHandle(event);
    event = nullptr;
}

// Call it only when the record's previous I/O is over, because it wipes the record. The events are
// manual-reset, so one set by the last I/O stays set until it is reset here.
void startIo(OVERLAPPED& io, HANDLE event) {
    memset(&io, 0, sizeof io);
    ResetEvent(event);
    io.hEvent = event;
}

// Cancels the read in flight and waits for the system to let go of it.
void dropRead(Win32Port& p) {
    if (!p.readPending) return;
    DWORD done = 0;
    // The cancel may find the read already finished; the waiting call below then returns at once.
    // Either way the system no longer writes to the record or the caller's buffer afterwards.
    sys().cancelIo(p.device, &p.readIo);
    sys().getOverlappedResult(p.device, &p.readIo, &done, TRUE);
    p.readPending = false;
}

// Finishes the write in flight: waits up to its time-out, else cancels and collects it. 1 when
// it went out whole.
int finishWrite(Win32Port& p) {
    if (!p.writePending) return 1;
    // Cleared first because each path below ends with the write collected.
    p.writePending = false;
    DWORD done = 0;
    if (sys().waitForObject(p.writeEvent, p.writeTimeoutMs) == WAIT_OBJECT_0)
        return sys().getOverlappedResult(p.device, &p.writeIo, &done, FALSE) ? 1 : 0;
    sys().cancelIo(p.device, &p.writeIo);
    // TRUE blocks until the cancelled write has really ended; before that the system may still
    // read writeBuffer and writeIo.
    sys().getOverlappedResult(p.device, &p.writeIo, &done, TRUE);
    // Replaces the error left by the cancelled write, so that the caller's message speaks of a
    // time-out.
    SetLastError(ERROR_TIMEOUT);
    return 0;
}

// Runs only after finishWrite, since realloc may move the block a pending write is reading. The
// buffer grows and never shrinks while the port is open; if growing fails, the old block stays
// valid and owned by the port.
bool holdBytes(Win32Port& p, const void* data, unsigned int length) {
    if (length > p.writeCapacity) {
        void* grown = realloc(p.writeBuffer, length);
        if (!grown) return false;
        p.writeBuffer = static_cast<unsigned char*>(grown);
        p.writeCapacity = length;
    }
    if (length > 0) memcpy(p.writeBuffer, data, length);
    return true;
}

// Cancels nothing itself: pending I/O has to be settled by dropRead and finishWrite beforehand. It
// can be repeated, as each handle and pointer is nulled once released.
void releasePort(Win32Port& p) {
    if (p.device) sys().closeHandle(p.device);
    p.device = nullptr;
    closeEvent(p.readEvent);
    closeEvent(p.writeEvent);
    free(p.writeBuffer);
    p.writeBuffer = nullptr;
    p.writeCapacity = 0;
    p.readPending = p.writePending = false;
    p.settingsRead = false;
}

// Closes a port whose open could not be finished; 0.
int abandonOpen(SerialPortSlot* slot) {
    releasePort(portOf(slot));
    slot->descriptor = 0;
    return 0;
}

int setLine(int index, int on, DWORD set, DWORD clear, const char* line) {
    SerialPortSlot* slot = serialOpenSlot(index, "_setSigState", 0);
    if (!slot) return 0;
    if (sys().escapeCommFunction(portOf(slot).device, on ? set : clear)) return 1;
    return serialFail("Error setting %s for %s (%s)", line, slot->path, lastErrorText().text);
}

// A null state is allowed: the status is still fetched, so the result tells whether the lines
// could be read.
int getLine(int index, int* state, DWORD bit, const char* line) {
    SerialPortSlot* slot = serialOpenSlot(index, "_getSigState", 0);
    if (!slot) return 0;
    DWORD status = 0;
    if (!sys().getCommModemStatus(portOf(slot).device, &status))
        return serialFail("Error getting %s for %s (%s)", line, slot->path, lastErrorText().text);
    if (state) *state = (status & bit) ? 1 : 0;
    return 1;
}

}  // namespace

extern "C" {

// The entries are positional and must follow the field order of SerialWin32Calls.
const SerialWin32Calls serialWin32Defaults = {
    CreateFileA,   CloseHandle,    ReadFile,      WriteFile,     GetOverlappedResult,
    WaitForSingleObject, CancelIoEx, PurgeComm,   ClearCommError, GetCommState,
    SetCommState,  SetCommTimeouts, EscapeCommFunction, GetCommModemStatus};

SerialWin32Calls serialWin32Calls = serialWin32Defaults;

int serialDeviceName(int index, const char* device, int mappedPort, char* path, int size) {
    return textFormat(path, static_cast<size_t>(size), "\\\\.\\COM%d", device ? mappedPort : index + 1);
}

// An open port keeps the kind it was opened with.
int serialDeviceSlotKind(const SerialPortSlot* slot, int tableInitialised) {
    return tableInitialised && slot->descriptor > 0 ? slot->kind : -1;
}

// The port's own type wins when it is not zero. The card is asked for with the maker's id before
// the looser query with 0, which would otherwise answer first.
int serialDeviceSystemKind(int port) {
    int kind = getComPortType(port);
    if (kind) return kind;
    if (pciMatchIDs(QV_PCI_CARD_VENDOR_ID, QV_MAKER_VENDOR_ID)) return SERUTIL_KIND_TRACKER_CARD;
    if (pciMatchIDs(QV_PCI_CARD_VENDOR_ID, 0)) return SERUTIL_KIND_PCI_CARD;
    return SERUTIL_KIND_PLAIN;
}

int serialDeviceInUse(int index) { return serialFail("COM%d already in use", index + 1); }

int serialDeviceOpen(SerialPortSlot* slot) {
    Win32Port& p = portOf(slot);
    releasePort(p);
    // Share mode 0 makes the open exclusive: while this handle is open, another open of the port
    // fails.
    HANDLE device = sys().createFile(slot->path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE || !device) {
        // Kept because other calls may overwrite the last error before serialDeviceOpenFailed puts
        // it back for the message.
        p.openError = GetLastError();
        return 0;
    }
    p.device = device;
    // One more than the index, so that port 0 yields 1 and a descriptor of 0 can mean closed.
    return slot->index + 1;
}

int serialDeviceOpenFailed(const SerialPortSlot* slot) {
    SetLastError(portOf(slot).openError);
    return failOn("Failed to open", slot);
}

// Each step that fails reports first and then abandons the open, because releasing handles could
// change the last error. After a failure the slot's descriptor is 0 and the port holds no handles.
int serialDeviceSetup(SerialPortSlot* slot, int speed) {
    Win32Port& p = portOf(slot);
    p.readEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    p.writeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!p.readEvent || !p.writeEvent) {
        failOn("Error creating overlapped event on", slot);
        return abandonOpen(slot);
    }
    // MAXDWORD with two zeros makes a read return at once with whatever has already arrived, even
    // nothing. Writes get 10 ms a byte plus 100 ms.
    COMMTIMEOUTS timeouts = {MAXDWORD, 0, 0, kWriteMsPerByte, kWriteMsConstant};
    if (!sys().setCommTimeouts(p.device, &timeouts)) {
        failOn("Failed to set timeouts for", slot);
        return abandonOpen(slot);
    }
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!sys().getCommState(p.device, &dcb)) {
        failOn("Failed to get state for", slot);
        return abandonOpen(slot);
    }
    p.settings = dcb;
    p.settingsRead = true;
    // The DCB was filled from the device, so fields not set below keep the device's values.
    dcb.BaudRate = static_cast<DWORD>(speed);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    // Raises DTR and leaves it under program control; with handshake control the system would
    // drive the line and serutilSetDTRState could not. RTS is treated alike below.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    // With XON/XOFF on, the two control characters would be taken out of the data, which would
    // damage binary packets.
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    // If TRUE, a line error would stop all further reads and writes until ClearCommError was
    // called.
    dcb.fAbortOnError = FALSE;
    if (!sys().setCommState(p.device, &dcb)) {
        failOn("Failed to set state for", slot);
        return abandonOpen(slot);
    }
    if (!sys().purgeComm(p.device, PURGE_RXABORT | PURGE_RXCLEAR)) {
        failOn("Failed to flush", slot);
        return abandonOpen(slot);
    }
    return 1;
}

// The order matters: the read is dropped and the write waited for or cancelled while the device is
// still open, and only then are the handles and buffer released.
void serialDeviceClose(SerialPortSlot* slot) {
    Win32Port& p = portOf(slot);
    serialDeviceFlushInput(slot);
    finishWrite(p);
    releasePort(p);
    if (slot->kind == SERUTIL_KIND_BLUETOOTH) Sleep(kBluetoothCloseMs);
    slot->count = slot->position = 0;
}

int serialDeviceCloseClosed(int index) { return index >= 0 && index < SERUTIL_PORT_COUNT ? 1 : 0; }

// Returns the number of bytes read, and 0 both for nothing yet and for a failure. The system
// writes straight into the buffer, so the one given when a read starts must stay in place until
// that read is collected or dropped.
int serialDeviceRead(SerialPortSlot* slot, unsigned char* buffer, int size) {
    Win32Port& p = portOf(slot);
    DWORD done = 0;
    if (!p.readPending) {
        // A size of 100 asks for 100 bytes; 0, a negative size or 5000 asks for 4096, so the
        // buffer must hold that much. serialDeviceReadSize applies the same rule.
        DWORD want = size > 0 && static_cast<DWORD>(size) < kReadChunk ? static_cast<DWORD>(size) : kReadChunk;
        startIo(p.readIo, p.readEvent);
        if (sys().readFile(p.device, buffer, want, &done, &p.readIo)) return static_cast<int>(done);
        if (GetLastError() != ERROR_IO_PENDING) return 0;
        p.readPending = true;
    }
    DWORD waited = sys().waitForObject(p.readEvent, 0);
    if (waited == WAIT_TIMEOUT) return 0;
    if (waited == WAIT_OBJECT_0) {
        if (sys().getOverlappedResult(p.device, &p.readIo, &done, FALSE)) {
            p.readPending = false;
            return static_cast<int>(done);
        }
        // The system has not finished with the record, so the read stays pending for the next
        // call.
        if (GetLastError() == ERROR_IO_INCOMPLETE) return 0;
        p.readPending = false;
        failOn("Read failed on", slot);
        return 0;
    }
    // The wait itself failed; the message comes first, as dropping the read may change the last
    // error.
    failOn("Read failed on", slot);
    dropRead(p);
    return 0;
}

int serialDeviceReadSize(int size) {
    return size > 0 && static_cast<DWORD>(size) < kReadChunk ? size : static_cast<int>(kReadChunk);
}

// Gives -1 on failure, which keeps it apart from 0 for an empty queue. The call also clears the
// device's error flags.
int serialDeviceQueued(SerialPortSlot* slot) {
    DWORD errors = 0;
    COMSTAT status;
    memset(&status, 0, sizeof status);
    if (sys().clearCommError(portOf(slot).device, &errors, &status)) return static_cast<int>(status.cbInQue);
    failOn("serutilRxCount failed on", slot);
    return -1;
}

// With wait 0, a result of 1 means only that the write was started; how it ends is not reported.
int serialDeviceSend(SerialPortSlot* slot, const void* data, unsigned int length, int, int wait) {
    Win32Port& p = portOf(slot);
    finishWrite(p);   // its caller has had its answer; what matters is that it is over
    if (!holdBytes(p, data, length)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return failOn("Write failed on", slot);
    }
    startIo(p.writeIo, p.writeEvent);
    DWORD done = 0;
    if (sys().writeFile(p.device, p.writeBuffer, length, &done, &p.writeIo)) return 1;
    if (GetLastError() != ERROR_IO_PENDING) return failOn("Write failed on", slot);
    p.writePending = true;
    // Worked out in 64 bits so that a long send cannot wrap: 16 bytes give 260 ms, while 429496720
    // bytes give 4294967300, more than a DWORD holds. The next line keeps such values just below
    // INFINITE, so the wait always ends.
    unsigned long long timeout = static_cast<unsigned long long>(kWriteMsPerByte) * length + kWriteMsConstant;
    p.writeTimeoutMs = timeout < INFINITE ? static_cast<DWORD>(timeout) : INFINITE - 1;
    if (!wait) return 1;
    return finishWrite(p) ? 1 : failOn("Write failed on", slot);
}

int serialDeviceFlushInput(SerialPortSlot* slot) {
    Win32Port& p = portOf(slot);
    dropRead(p);
    if (!sys().purgeComm(p.device, PURGE_RXABORT | PURGE_RXCLEAR)) return failOn("Failed to flush", slot);
    return 1;
}

void serialDevicePause(unsigned int milliseconds) { Sleep(milliseconds); }

// Polls for about 10 ms and returns 1 as soon as bytes are queued, but also when the time runs out
// with none; 0 means only that the queue could not be read.
int serialDeviceAwait(SerialPortSlot* slot) {
    ULONGLONG start = GetTickCount64();
    for (;;) {
        int queued = serialDeviceQueued(slot);
        if (queued < 0) return 0;
        if (queued > 0 || GetTickCount64() - start >= kAwaitMs) return 1;
        Sleep(1);
    }
}

int serutilSetSpeed(int index, unsigned int speed) {
    SerialPortSlot* slot = serialOpenSlot(index, "serutilSetSpeed", 0);
    if (!slot) return 0;
    // Input is discarded even when the speed turns out to be unchanged, so the caller loses unread
    // bytes either way.
    serutilRxFlush(index);
    Win32Port& p = portOf(slot);
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!sys().getCommState(p.device, &dcb)) return failOn("Failed to get state for", slot);
    if (dcb.BaudRate == speed) return 1;
    dcb.BaudRate = speed;
    if (!sys().setCommState(p.device, &dcb)) return failOn("Failed to set control word on", slot);
    return 1;
}

int serutilSetRTSState(int index, int on) { return setLine(index, on, SETRTS, CLRRTS, "RTS"); }

int serutilSetDTRState(int index, int on) { return setLine(index, on, SETDTR, CLRDTR, "DTR"); }

int serutilGetCTSState(int index, int* state) { return getLine(index, state, MS_CTS_ON, "CTS"); }

int serutilGetDSRState(int index, int* state) { return getLine(index, state, MS_DSR_ON, "DSR"); }

// RLSD, receive line signal detect, is the Win32 name for carrier detect.
int serutilGetDCDState(int index, int* state) { return getLine(index, state, MS_RLSD_ON, "DCD"); }

int serutilGetCommState(int index, SerialCommSettings* settings) {
    SerialPortSlot* slot = serialOpenSlot(index, "serutilGetCommState", 0);
    if (!slot || !settings) return 0;
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!sys().getCommState(portOf(slot).device, &dcb)) return failOn("Failed to get state for", slot);
    memset(settings, 0, sizeof *settings);
    settings->size = sizeof *settings;
    settings->index = static_cast<uint32_t>(index);
    settings->speed = dcb.BaudRate;
    settings->dataBits = dcb.ByteSize;
    settings->parity = dcb.Parity;
    // One and a half stop bits are reported as 1.
    settings->stopBits = dcb.StopBits == TWOSTOPBITS ? 2 : 1;
    return 1;
}

}  // extern "C"
