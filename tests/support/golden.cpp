/*
 * Reads golden files as raw bytes and turns value files into named pairs of doubles. goldenValues
 * gets its text through goldenBytes, so an empty read fails the test there and then yields an
 * empty list.
 */
#include "support/golden.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>

namespace qvtest {
namespace {

std::filesystem::path goldenDir() { return sourceDir() / "base" / "calimages"; }

// Values are written as the 16 hex digits of the IEEE double, so they read back exactly.
double fromBits(const std::string& hex) {
    // stoull throws on an empty or non-hex field instead of giving zero; 3FF0000000000000 reads
    // back as 1.0.
    uint64_t bits = std::stoull(hex, nullptr, 16);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace

std::string goldenBytes(const std::string& file) {
    std::string bytes = readFile(goldenDir() / file);
    EXPECT_FALSE(bytes.empty()) << "missing golden file " << file;
    return bytes;
}

std::vector<GoldenValue> goldenValues(const std::string& file) {
    std::istringstream in(goldenBytes(file));
    std::vector<GoldenValue> out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        GoldenValue v;
        std::string first, second;
        fields >> v.name >> first >> second;
        v.value[0] = fromBits(first);
        // A lone "#" in second place counts as no second value, so the first is repeated.
        v.value[1] = second.empty() || second == "#" ? v.value[0] : fromBits(second);
        out.push_back(v);
    }
    return out;
}

}  // namespace qvtest
