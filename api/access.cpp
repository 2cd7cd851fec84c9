#include "api/access.h"

#include "api/detect.h"
#include "api/tracker_table.h"
#include "base/cipher.h"

#include <string.h>

namespace {

// The challenge and key handed out last; valid once a challenge was handed out.
struct AccessSecret {
    bool issued;
    uint8_t challenge[ACCESS_CHALLENGE_SIZE];
    uint8_t key[ACCESS_KEY_SIZE];
};
AccessSecret accessSecret;

void clearFlagsOnce() {
    if (trackerProcess.handshakeCleared) return;
    memset(&QVD_State, 0, sizeof QVD_State);
    trackerProcess.handshakeCleared = 1;
}

void lockOut() {
    QVD_State.unlocked = 0;
    QVD_State.diagnosticsUnlocked = 0;
    QVD_State.lockedOut = 1;
}

}  // namespace

extern "C" {

int QVD_GetValue(uint8_t* challenge, uint8_t* key) {
    QVD_startLibrary();
    if (shmConnectionId) return 0;
    QVD_State.unlocked = 0;
    QVD_State.diagnosticsUnlocked = 0;
    if (QVD_State.lockedOut || !challenge || !key) return 0;
    // Challenge and key come from the system's random source in one draw; a failed draw hands
    // out nothing and keeps no half-filled secret.
    uint8_t drawn[ACCESS_CHALLENGE_SIZE + ACCESS_KEY_SIZE];
    if (!accessRandomBytes(drawn, sizeof drawn)) {
        accessSecret.issued = false;
        return 0;
    }
    memcpy(accessSecret.challenge, drawn, ACCESS_CHALLENGE_SIZE);
    memcpy(accessSecret.key, drawn + ACCESS_CHALLENGE_SIZE, ACCESS_KEY_SIZE);
    accessSecret.issued = true;
    memset(drawn, 0, sizeof drawn);
    memcpy(challenge, accessSecret.challenge, ACCESS_CHALLENGE_SIZE);
    memcpy(key, accessSecret.key, ACCESS_KEY_SIZE);
    return 1;
}

int QVD_SendValue(const uint8_t* answer) {
    clearFlagsOnce();
    if (shmConnectionId || QVD_State.lockedOut || !accessSecret.issued || !answer) return 0;
    uint8_t block[ACCESS_CHALLENGE_SIZE];
    memcpy(block, answer, sizeof block);
    encDecodeBlock(block, accessSecret.key);
    if (memcmp(block, accessSecret.challenge, sizeof block) != 0) {
        lockOut();
        return 0;
    }
    QVD_State.unlocked = 1;
    QVD_State.diagnosticsUnlocked = 1;
    return 1;
}

}  // extern "C"
