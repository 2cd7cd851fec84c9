// Numbers in text: the bounded scanners must read what strtod and strtoll read in the C locale,
// to the same end, and never look past the end they are given; the float form reads a run of
// numbers as strtod read one after another does.
#include "base/text.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The scanners see the bytes alone, in a buffer of their exact size; the C library sees
    // them NUL-terminated, and stops at the first NUL, as the scanners must too.
    std::vector<char> exact(data, data + size);
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const char* begin = exact.data();
    const char* end = begin + size;

    char* cEnd;
    double expected = strtod(text.data(), &cEnd);
    double v = 0;
    const char* stop = textScanReal(begin, end, &v);
    if (stop - begin != cEnd - text.data()) abort();
    if (cEnd != text.data()) {
        if (signbit(v) != signbit(expected) || isnan(v) != isnan(expected)) abort();
        if (!isnan(v) && v != expected) abort();
    }
    long long expectedInt = strtoll(text.data(), &cEnd, 10);
    long long n = 0;
    stop = textScanInteger(begin, end, &n);
    if (stop - begin != cEnd - text.data()) abort();
    if (cEnd != text.data() && n != expectedInt) abort();

    // Numbers one after another, as records carry them: each one as strtod reads it from where
    // the last ended, rounded to a float.
    float floats[4], expectedFloats[4];
    int expectedCount = 0;
    for (char* from = text.data(); expectedCount < 4; ++expectedCount) {
        double d = strtod(from, &cEnd);
        if (cEnd == from) break;
        expectedFloats[expectedCount] = static_cast<float>(d);
        from = cEnd;
    }
    if (textScanFloats(begin, end, floats, 4) != expectedCount) abort();
    for (int i = 0; i < expectedCount; ++i) {
        if (isnan(floats[i]) != isnan(expectedFloats[i]) ||
            signbit(floats[i]) != signbit(expectedFloats[i]))
            abort();
        if (!isnan(floats[i]) && floats[i] != expectedFloats[i]) abort();
    }
    return 0;
}
