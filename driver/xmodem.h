// XMODEM transfer over a serial port or a socket handle: a 1K-block sender that follows the
// receiver's choice of CRC-16 or checksum, a receiver of 128- and 1024-byte blocks, and the
// progress of the running or last transfer. One transfer at a time.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Bytes sent (acknowledged blocks x 1024) or a negative code.
int xmodemTransmit(int port, const unsigned char* data, int size);
int xmodemTransmitTcp(int handle, const unsigned char* data, int size);
// Bytes stored (at most bufferSize) or a negative code; expectedSize only feeds the progress.
int xmodemReceive(int port, unsigned char* buffer, int bufferSize, int expectedSize);
int xmodemReceiveTcp(int handle, unsigned char* buffer, int bufferSize, int expectedSize);
// 0-100.
int xmodemGetProgress(void);

#ifdef __cplusplus
}
#endif
