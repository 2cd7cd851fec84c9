// The application's side of the access handshake: the answer to a challenge, computed with a
// TEA encipherment of its own (not the library's cipher), and a helper that unlocks the
// diagnostic calls the way an application does.
#pragma once
#include "qvtrak.h"

#include <stdint.h>

#include <array>

namespace qvtest {

using Challenge = std::array<uint8_t, 8>;
using AccessKey = std::array<uint8_t, 16>;

inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Textbook TEA encipherment, 32 cycles, words little-endian.
inline Challenge teaAnswer(const Challenge& challenge, const AccessKey& key) {
    uint32_t v0 = le32(&challenge[0]), v1 = le32(&challenge[4]);
    const uint32_t k[4] = {le32(&key[0]), le32(&key[4]), le32(&key[8]), le32(&key[12])};
    uint32_t sum = 0;
    for (int i = 0; i < 32; ++i) {
        sum += 0x9E3779B9u;
        v0 += ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
        v1 += ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
    }
    Challenge answer;
    for (int i = 0; i < 4; ++i) {
        answer[i] = uint8_t(v0 >> (8 * i));
        answer[4 + i] = uint8_t(v1 >> (8 * i));
    }
    return answer;
}

// 1 when the handshake went through.
inline int unlockDiagnostics() {
    Challenge challenge;
    AccessKey key;
    if (QVD_GetValue(challenge.data(), key.data()) != 1) return 0;
    return QVD_SendValue(teaAnswer(challenge, key).data());
}

}  // namespace qvtest
