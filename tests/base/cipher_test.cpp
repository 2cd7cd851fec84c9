/*
 * Exercises the block cipher and the key generator on small buffers. Encoding and decoding work in
 * place on 8 bytes with a 16-byte key, so the tests keep copies to compare with.
 */
#include "base/cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// Least significant byte first: 0x41EA3A0A becomes 0A 3A EA 41.
void putWords(uint8_t* bytes, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) *bytes++ = static_cast<uint8_t>(w >> (8 * i));
    }
}

TEST(Cipher, MatchesThePublishedTestVector) {
    uint8_t block[8] = {}, key[16] = {}, expected[8];
    putWords(expected, {0x41EA3A0Au, 0x94BAA940u});
    encEncodeBlock(block, key);
    EXPECT_EQ(std::memcmp(block, expected, 8), 0);
    encDecodeBlock(block, key);
    EXPECT_EQ(std::memcmp(block, "\0\0\0\0\0\0\0\0", 8), 0);
}

// Blocks and keys sit at odd addresses in device images; words are little-endian.
TEST(Cipher, DecodingUndoesEncodingForAnyBlockAndKey) {
    // The fixed seed repeats the same 2000 rounds on each run.
    std::mt19937 gen(20240607);
    // One spare byte, then the block at 1 and the key at 1 + 8 = 9.
    uint8_t buffer[1 + 8 + 16];
    uint8_t* block = buffer + 1;
    uint8_t* key = buffer + 9;
    for (int round = 0; round < 2000; ++round) {
        for (uint8_t& b : buffer) b = static_cast<uint8_t>(gen());
        uint8_t original[8];
        std::memcpy(original, block, 8);
        encEncodeBlock(block, key);
        EXPECT_NE(std::memcmp(block, original, 8), 0);
        encDecodeBlock(block, key);
        ASSERT_EQ(std::memcmp(block, original, 8), 0) << "round " << round;
    }
    // A key differing in one bit gives another block.
    uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8];
    std::memcpy(b, a, 8);
    uint8_t k1[16] = {}, k2[16] = {};
    k2[15] = 0x80;
    encEncodeBlock(a, k1);
    encEncodeBlock(b, k2);
    EXPECT_NE(std::memcmp(a, b, 8), 0);
}

TEST(KeyGenerator, GivesFreshKeysAndLeavesRandAlone) {
    std::srand(99);
    const int first = std::rand(), second = std::rand();
    // Reseeding replays the same sequence, so a rand or srand call inside encGenerateKey would
    // shift the two values checked below.
    std::srand(99);
    uint16_t k1[8], k2[8], k3[8];
    encGenerateKey(k1, 0x1234);
    encGenerateKey(k2, 0x1234);  // same seed, later state: another key
    encGenerateKey(k3, 0x4321);
    EXPECT_EQ(std::rand(), first);
    EXPECT_EQ(std::rand(), second);
    EXPECT_NE(std::memcmp(k1, k2, sizeof k1), 0);
    EXPECT_NE(std::memcmp(k2, k3, sizeof k2), 0);
    // Counts the words that differ from the first; zero would mean one word repeated eight times.
    int distinct = 0;
    for (int i = 1; i < 8; ++i) distinct += k1[i] != k1[0];
    EXPECT_GT(distinct, 0);
}

}  // namespace
