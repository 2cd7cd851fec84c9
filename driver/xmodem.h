// XMODEM transfer over a serial port or a socket handle: a sender of 1024-byte blocks with the
// CRC-16 or the arithmetic checksum, as the receiver asks, and a receiver of 128- and 1024-byte
// blocks that asks for CRC-16 first. One transfer at a time: the module owns the transport
// selection and the progress figure, which stay set between calls.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Results of a transfer that failed. A good transfer returns its byte count.
#define XMODEM_CANCELLED -1       // the peer sent CAN CAN (answered with ACK)
#define XMODEM_NO_RESPONSE -2     // the peer never started, or fell silent; CAN x3 sent
#define XMODEM_REPEATED -3        // receiver: one block repeated 25 times; CAN x3 sent
#define XMODEM_TRANSMIT_ERROR -4  // sender: a block sent 25 times without ACK, or nothing to send
#define XMODEM_NO_EOT_ACK -5      // sender: the end of transfer never acknowledged

// Sends size bytes (at least 1) from data in 1024-byte blocks; the last block holds a 0x1A
// after the data. Returns the acknowledged blocks times 1024, or a code above.
int xmodemTransmit(int port, const unsigned char* data, int size);
int xmodemTransmitTcp(int handle, const unsigned char* data, int size);

// Receives into buffer, storing at most bufferSize bytes while acknowledging every good block.
// expectedSize serves only the progress figure. Returns the bytes stored, or a code above.
int xmodemReceive(int port, unsigned char* buffer, int bufferSize, int expectedSize);
int xmodemReceiveTcp(int handle, unsigned char* buffer, int bufferSize, int expectedSize);

// Percent of the running or last transfer, 0-100.
int xmodemGetProgress(void);

#ifdef __cplusplus
}
#endif
