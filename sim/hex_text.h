// Bytes as lower-case hexadecimal text and back, for control lines that must stay printable
// (the COM-port bridge and the test fixture that drives it).
#pragma once
#include <stdlib.h>

#include <string>

namespace hextext {

inline std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

}  // namespace hextext
