// Sensor-bus framing and transactions: building a command frame in either form, sending it and
// arming the reply wait, reading and validating the reply (echo, length, link id, checksum or
// CRC-16), the transaction with retries that most device operations use, and two port
// operations (speed change and quiet check). Owns the process-wide transport settings; the
// time-out factor and the timer flag are part of the driver-wide state (serDriver).
#pragma once
#include "driver/devices.h"

#ifdef __cplusplus
extern "C" {
#endif

// Start bytes of the two frame forms.
#define SDP_START_PLAIN 0xA5
#define SDP_START_BUS 0xB4
#define SDP_SHORT_REPLY 0x80            // bit 7 of LEN: answer with the echo form
#define SDP_HUB15_BIT 0x80              // bit 7 of the address byte for type-15 hubs
#define SDP_MAX_COMMAND 290             // command bytes n: 1 to 290
#define SDP_MAX_REPLY 290               // reply data bytes r: -1 (none) to 290
#define SDP_MAX_TOTAL 300               // a reply longer than this is refused
#define SDP_BROADCAST_ADDRESS 15        // commands to it carry no link id

// Results beyond 1 and 0.
#define SDP_PENDING 98
#define SDP_TIMED_OUT 99

// Command numbers.
enum {
    SDP_CMD_NOP = 0,                    // ping, resynchronisation, end of transfer
    SDP_CMD_READ_MEMORY = 1,            // address; reply 1 byte
    SDP_CMD_WRITE_MEMORY = 2,           // address, value
    SDP_CMD_READ_NVRAM = 3,             // address low, high, count 1-4; reply count bytes
    SDP_CMD_WRITE_NVRAM = 4,            // address low, high, count, data
    SDP_CMD_START = 5,                  // start output; echo of pushed navigation samples
    SDP_CMD_READ_IMU = 6,               // sample map length; echo of pushed IMU samples
    SDP_CMD_RADIO_REGISTER = 10,
    SDP_CMD_MINI_START = 11,            // start output of a mini-tracker device
    SDP_CMD_CAL_BLOCK = 12,             // also the echo of pushed transmitter status
    SDP_CMD_MINI_READ = 13,             // IMU data of a mini-tracker device
    SDP_CMD_READ_RECEIVER = 14,
    SDP_CMD_CLASS = 15,                 // class operations
};

// Device memory addresses with a meaning to the library.
enum {
    SDP_MEM_TYPE = 0,
    SDP_MEM_FIRMWARE = 1,               // types 22 and 23: 1-2, low byte first
    SDP_MEM_NVRAM_SIZE = 3,             // x 64 bytes
    SDP_MEM_CONTROL = 4,                // hubs: LED mode
    SDP_MEM_READ_PERIOD = 5,
    SDP_MEM_SAMPLE_COUNT = 6,           // cameras: build number
    SDP_MEM_READ_COUNT = 7,             // IMUs; cameras: imager type
    SDP_MEM_BEACONS = 8,                // type-15 hub beacon count, type-9 beacon status, camera baud code
    SDP_MEM_CHANNEL_SELECT = 9,
    SDP_MEM_BAUD_DIVIDER = 11,          // hubs: chirp pattern at 11-12
    SDP_MEM_HUB_TIMER = 13,
    SDP_MEM_HUB_VOLUME = 14,            // also navigation baud code, transmitter repeat count
    SDP_MEM_NAV_REGISTERS = 15,         // 15-19 navigation and transmitter registers
    SDP_MEM_STATUS = 18,                // type 23: bit 0x40 unlocked
    SDP_MEM_TX_REPLAY = 30,             // 30-32 register replay table of transmitters
    SDP_MEM_NAV_PACKET = 32,            // 32-35 custom packet configuration
    SDP_MEM_UNLOCK = 200,               // 200-215 unlock sequence of type 23
};

// A built command frame.
typedef struct SdpFrame {
    unsigned char bytes[SER_PORT_BUFFER];
    int length;
    int echo;                           // the echo byte the reply must start its check with
} SdpFrame;

// Process-wide transport settings.
typedef struct SerTransport {
    int report;                         // 1: validation and time-out errors reach the error text
    int retries;                        // 1: transactions retry
} SerTransport;
extern SerTransport serTransport;

// Builds the frame of n command bytes (command number, then payload) for the device into
// frame (at least SER_PORT_BUFFER bytes); sets the device's short-reply flag when it applies.
void serBuildFrame(SerDevice* device, const unsigned char* command, int n, int* frameLength,
                   unsigned char* frame, int* echo);
// Sends one command; with r of 0 or more arms the wait for an r-byte reply. 1 or 0.
int serSendCommand(SerDevice* device, const unsigned char* command, int n, int r, double timeout);
// Takes reply bytes that have arrived: 1 complete, 98 still arriving, 99 timed out, 0 error.
int serReadReply(SerDevice* device, int r, int* headerLength, int* totalLength);
// Reads and validates the pending reply; its r data bytes go to destination when not NULL.
int serGetReply(SerDevice* device, unsigned char* destination);
// Command and reply with retries (4 attempts plain, 31 on the bus form); the last result.
int serTransact(SerDevice* device, const unsigned char* command, int n, unsigned char* destination,
                int r, double timeout);

// The time-out a reply wait of t seconds gets on the port: 0.1 s without the timer flag; below
// 1 s multiplied by 20 on Bluetooth ports and by the time-out factor.
double serReplyTimeout(const SerPort* port, double t);

// Changes the port's speed, waits 0.05 s and flushes its input. 1 or 0.
int serSetPortSpeed(SerPort* port, int speed);
// Flushes, waits 0.05 s and looks for input: 1 when nothing arrived.
int serPortQuiet(SerPort* port);

#ifdef __cplusplus
}
#endif
