// The access handshake that unlocks the diagnostic calls. The application asks for a challenge and a key,
// enciphers the challenge with TEA under that key and sends the result back; a right answer
// sets the unlocked flags of QVD_State, a wrong one locks the process out for good.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ACCESS_CHALLENGE_SIZE 8
#define ACCESS_KEY_SIZE 16

// Hands out a fresh challenge (8 bytes) and key (16 bytes) and remembers both; clears the
// unlocked flags. 0 when locked out, when served by a tracker server, or when the system's
// random source failed (nothing is handed out then).
int QVD_GetValue(uint8_t* challenge, uint8_t* key);
// Checks the answer: the challenge enciphered with TEA under the key. 1 unlocks; a wrong answer
// sets the locked-out flag for the rest of the process. 0 also when no challenge was handed out.
int QVD_SendValue(const uint8_t* answer);

// Platform form: fills size bytes from the operating system's random source. 1 on success.
int accessRandomBytes(void* out, size_t size);

#ifdef __cplusplus
}
#endif
