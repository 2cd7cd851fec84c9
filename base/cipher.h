// The block cipher of the calibration images: TEA on one 8-byte block, and the key generator
// that makes a fresh 128-bit key whenever an image is written. The key travels in the image, so
// any reader can decipher; the cipher keeps the factory data from casual editing, nothing more.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Enciphers (deciphers) the 8 bytes at block in place with the 16-byte key: standard TEA, 32
// cycles. Block and key are read as little-endian 32-bit words; neither needs alignment.
void encEncodeBlock(void* block, const void* key);
void encDecodeBlock(void* block, const void* key);

// Fills the eight 16-bit words of a key. The words depend on the seed (the writer passes the
// low 16 bits of the sensor's serial number) and on the state of the module's own generator,
// which each call advances; the C runtime's rand() sequence is left alone.
void encGenerateKey(uint16_t key[8], unsigned seed);

#ifdef __cplusplus
}
#endif
