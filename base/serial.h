// Serial ports 1-32 (index 0-31): opening through the port map, raw 8N1 line settings, a
// read-ahead buffer per port that is refilled by one non-blocking read, blocking writes, the
// RTS and DTR lines, and byte, string and character waits bounded by library time. Owns the
// 32 port slots; every failure is recorded in serutilErrorMsg and written to the log.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SERUTIL_PORT_COUNT 32
#define SERUTIL_BUFFER_SIZE 32768
#define SERUTIL_PATH_SIZE 100
#define SERUTIL_ERROR_SIZE 500

// Port kinds (serutilGetType, the slot's kind): 0 ordinary port, 2 Bluetooth port; on Windows
// also 1 USB-to-serial adapter, 3 port of a PCI serial card, 4 port of the maker's PCI tracker.
#define SERUTIL_KIND_PLAIN 0
#define SERUTIL_KIND_USB_ADAPTER 1
#define SERUTIL_KIND_BLUETOOTH 2
#define SERUTIL_KIND_PCI_CARD 3
#define SERUTIL_KIND_TRACKER_CARD 4

// One port. A port counts as open only while its descriptor is above 0; path and kind stay
// after a close.
typedef struct SerialPortSlot {
    int descriptor;
    char path[SERUTIL_PATH_SIZE];   // the device node last opened
    int index;                      // the slot's own index, 0-31
    int kind;                       // SERUTIL_KIND_...
    int bufferSize;                 // SERUTIL_BUFFER_SIZE
    unsigned char buffer[SERUTIL_BUFFER_SIZE];
    int count;                      // bytes held by the last read
    int position;                   // next byte to take
} SerialPortSlot;

// Line settings as serutilGetCommState reports them. The third word is the speed.
typedef struct SerialCommSettings {
    uint32_t size;       // sizeof(SerialCommSettings)
    uint32_t index;      // port index
    uint32_t speed;      // bit/s; 0 when the port is not open or the speed is not one of ours
    uint8_t dataBits;    // 8
    uint8_t parity;      // 0 none
    uint8_t stopBits;    // number of stop bits, 1
    uint8_t reserved;
} SerialCommSettings;

// Last error text, at most 499 characters, ending in a newline when longer than one.
extern char serutilErrorMsg[SERUTIL_ERROR_SIZE];

// Opening and closing. serutilOpenPort returns 1 when the port is open at the end, also when
// its speed could not be set; with usePortMap the port map (portmap.h) names the device.
int serutilOpenPort(int index, int speed, int usePortMap);
int serutilClosePort(int index);
// Raw 8N1 at one of 1200, 9600, 19200, 38400, 115200, 230400; asks for low latency; raises RTS.
int serutilSetSpeed(int index, unsigned int speed);

// Reading. None of these blocks; the waits are bounded by library time (timebase.h), which
// must have been started with iInitTime.
int serutilReadByte(int index, unsigned char* byte, int* got);
int serutilReadBuffer(int index, unsigned char* buffer, int n, int* count);
// Takes up to limit of the bytes the read-ahead buffer holds, in one piece: *bytes points at
// them inside the port's buffer and stays valid until the port is next read. An empty buffer is
// first refilled by one read. *more is 0 when nothing more is waiting as far as this call could
// tell: the read came short of what it asked for, or nothing came. 1 for an open port.
int serutilTakeBuffered(int index, int limit, const unsigned char** bytes, int* count, int* more);
int serutilGetChar(int index, unsigned char* byte, double timeout);
int serutilWaitForShort(int index, int16_t* value, double timeout);   // low byte first
int serutilWaitForChar(int index, int byte, double timeout);
int serutilWaitForStr(int index, const char* text, double timeout);
int serutilGetString(int index, char* buffer, int n, double timeout);  // 1 only when n came
int serutilRxCount(int index, int* count);   // count may be null
int serutilRxFlush(int index);
int serutilAwaitData(int index);             // up to 10 ms for input

// Writing. The wait argument is ignored on Linux; every write blocks until it is taken.
int serutilSendByte(int index, int byte, int wait);
int serutilSendBuffer(int index, const void* data, unsigned int length, int wait);
// Formats into a 1008-byte buffer; a text that does not fit is refused, not cut.
int serutilSendFormattedString(int index, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// binary != 0: the value's bytes in host order (little-endian); else the value formatted.
int serutilSendINT32(int index, int binary, int32_t value, const char* format);
int serutilSendUINT32(int index, int binary, uint32_t value, const char* format);
int serutilSendINT16(int index, int binary, int16_t value, const char* format);
int serutilSendUINT16(int index, int binary, uint16_t value, const char* format);
int serutilSendFLOAT32(int index, int binary, float value, const char* format);
int serutilTxCount(int index, int* count);

// Modem lines. The getters store 1 when the line is on, else 0.
int serutilSetRTSState(int index, int on);
int serutilSetDTRState(int index, int on);
int serutilGetCTSState(int index, int* state);
int serutilGetDSRState(int index, int* state);
int serutilGetDCDState(int index, int* state);

int serutilGetCommState(int index, SerialCommSettings* settings);
int serutilSetCommState(int index, const SerialCommSettings* settings);   // changes nothing

// Port kind: the slot's kind while the port is closed, else from the port map.
int serutilGetType(int index, int usePortMap);

const char* serutilGetLastErrorMsg(void);
// Records a failure: formats into serutilErrorMsg, adds a newline to texts longer than one
// character, and logs it.
void _serutilError(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#ifdef __cplusplus
}
#endif
