// Broadcast packets built byte by byte for the UDP tests, independent of the library's own
// encoder: little-endian fields and the byte sum from byte 4.
#pragma once
#include <stdint.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace udptest {

using Bytes = std::vector<uint8_t>;

inline void putLe(Bytes& p, size_t at, uint32_t word) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(word >> (8 * i));
}
inline void putLe(Bytes& p, size_t at, float value) {
    uint32_t word;
    std::memcpy(&word, &value, 4);
    putLe(p, at, word);
}
inline void putLe(Bytes& p, size_t at, std::initializer_list<float> values) {
    for (float v : values) {
        putLe(p, at, v);
        at += 4;
    }
}
inline uint8_t sumFrom4(const Bytes& p) {
    unsigned sum = 0;
    for (size_t i = 4; i < p.size(); ++i) sum += p[i];
    return static_cast<uint8_t>(sum);
}
// A packet of the given type and length, zero but for its start, type and station bytes.
inline Bytes packet(uint8_t type, size_t length, uint8_t station, size_t stationByte) {
    Bytes p(length, 0);
    p[0] = 0xFF;
    p[1] = type;
    if (stationByte) p[stationByte] = station;
    return p;
}
inline Bytes sealed(Bytes p) {
    p[3] = sumFrom4(p);
    return p;
}
// A station packet: status 0x42, buttons 0xA5, analogs 248-255, the given Euler angles, position
// (0.5, 1.5, -2.5) and time stamp.
inline Bytes stationPacket(uint8_t model, uint8_t station, float yaw = 10.0f, float pitch = 20.0f,
                           float roll = -30.0f, float stamp = 100.25f) {
    Bytes p = packet(1, 44, station, 5);
    p[4] = model;
    p[6] = 0x42;
    p[7] = 0xA5;
    for (int k = 0; k < 8; ++k) p[8 + k] = static_cast<uint8_t>(248 + k);
    putLe(p, 16, {yaw, pitch, roll, 0.5f, 1.5f, -2.5f, stamp});
    return sealed(p);
}
inline std::string text(const Bytes& p) { return std::string(p.begin(), p.end()); }
inline Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace udptest
