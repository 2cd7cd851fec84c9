// Numbers in text: the bounded scanners must read what strtod and strtoll read in the C locale,
// to the same end, and never look past the end they are given.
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
    return 0;
}
