/*
 * Enciphers and deciphers one 8-byte block by 32 TEA cycles, and draws key words from a private
 * 64-bit generator state. Both directions load block and key into host-order words, work on those
 * copies and store only the block back; a null argument leaves the block as it was. Key generation
 * keeps its state between calls, so a key depends on the calls made before it.
 */
#include "base/cipher.h"

#include "base/utils.h"

#include <string.h>

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr int kCycles = 32;

// The key generator's private source: splitmix64, which gives well-mixed output even right
// after a reseed with a small number. Starts like the C runtime's generator, from seed 1.
uint64_t gKeyState = 1;

void keyReseed(unsigned seed) { gKeyState = seed; }

// The step added to the state is odd, so the state passes through all 2^64 values before it
// repeats.
uint32_t keyNext() {
    uint64_t z = (gKeyState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

struct Words {
    uint32_t v[2];
    uint32_t k[4];
};

Words load(const void* block, const void* key) {
    Words w;
    const uint8_t* b = static_cast<const uint8_t*>(block);
    const uint8_t* k = static_cast<const uint8_t*>(key);
    for (int i = 0; i < 2; ++i) byteOrderUINT32(b + 4 * i, &w.v[i]);
    for (int i = 0; i < 4; ++i) byteOrderUINT32(k + 4 * i, &w.k[i]);
    return w;
}

void store(void* block, const Words& w) {
    for (int i = 0; i < 2; ++i) {
        uint32_t le = leInt32ToLe(w.v[i]);
        memcpy(static_cast<uint8_t*>(block) + 4 * i, &le, 4);
    }
}

}  // namespace

extern "C" {

void encEncodeBlock(void* block, const void* key) {
    if (!block || !key) return;
    Words w = load(block, key);
    uint32_t v0 = w.v[0], v1 = w.v[1], sum = 0;
    for (int i = 0; i < kCycles; ++i) {
        sum += kDelta;
        v0 += ((v1 << 4) + w.k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + w.k[1]);
        v1 += ((v0 << 4) + w.k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + w.k[3]);
    }
    w.v[0] = v0;
    w.v[1] = v1;
    store(block, w);
}

void encDecodeBlock(void* block, const void* key) {
    if (!block || !key) return;
    Words w = load(block, key);
    // Starts from the sum the encoder ended on, kDelta * 32 modulo 2^32 = 0xC6EF3720, and undoes
    // v1 first because the encoder changed it last.
    uint32_t v0 = w.v[0], v1 = w.v[1], sum = kDelta * kCycles;
    for (int i = 0; i < kCycles; ++i) {
        v1 -= ((v0 << 4) + w.k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + w.k[3]);
        v0 -= ((v1 << 4) + w.k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + w.k[1]);
        sum -= kDelta;
    }
    w.v[0] = v0;
    w.v[1] = v1;
    store(block, w);
}

void encGenerateKey(uint16_t key[8], unsigned seed) {
    if (!key) return;
    for (int i = 0; i < 8; ++i) {
        // Must be drawn before the reseed, which overwrites the state that prior carries into this
        // word.
        uint32_t prior = keyNext();
        keyReseed(seed & 0xFFFFu);
        uint32_t s = keyNext();
        keyReseed((prior ^ s) & 0xFFFFu);
        key[i] = static_cast<uint16_t>(keyNext());
        seed = s;
    }
}

}  // extern "C"
