#include "base/text.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <system_error>

extern "C" int textFormatV(char* dst, size_t size, const char* format, va_list args) {
    if (!dst || size == 0) return 0;
    int n = vsnprintf(dst, size, format, args);
    if (n < 0) {
        dst[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n) < size ? 1 : 0;
}

extern "C" int textFormat(char* dst, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int ok = textFormatV(dst, size, format, args);
    va_end(args);
    return ok;
}

extern "C" int textCopy(char* dst, size_t size, const char* src) {
    if (!dst || size == 0) return 0;
    if (!src) src = "";
    size_t n = strlen(src);
    int fit = n < size;
    if (!fit) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return fit;
}

extern "C" int textAppend(char* dst, size_t size, const char* src) {
    if (!dst || size == 0) return 0;
    size_t used = strnlen(dst, size);
    if (used == size) {  // not terminated: terminate at the end and report the cut
        dst[size - 1] = '\0';
        return 0;
    }
    return textCopy(dst + used, size - used, src);
}

// ---- Numbers --------------------------------------------------------------------------------

namespace {

// White space as the C locale has it.
bool cSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool decimalDigit(char c) { return c >= '0' && c <= '9'; }
bool hexDigitChar(char c) {
    return decimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// White space, then a sign: where the number's digits begin. Fixed-width fields are padded
// with blanks, which go first.
inline const char* skipSign(const char* p, const char* end, bool* negative) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // eight bytes at a time: the first that is not a blank shows in the lowest differing byte
    constexpr uint64_t kBlanks = 0x2020202020202020ull;
    while (end - p >= 8) {
        uint64_t word;
        memcpy(&word, p, sizeof word);
        if (const uint64_t differ = word ^ kBlanks) {
            p += __builtin_ctzll(differ) / 8;
            break;
        }
        p += 8;
    }
#endif
    while (p < end && *p == ' ') ++p;
    while (p < end && cSpace(*p)) ++p;
    *negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    return p;
}

// Digits and one point, at most 15 significant digits, with no exponent or hexadecimal mark
// after them: the mantissa and the power of ten are then exact doubles, and their quotient is
// rounded as a full decimal conversion rounds it. Null for anything else.
const char* plainDecimal(const char* p, const char* end, double* value) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    uint64_t mantissa = 0;
    int digits = 0, decimals = 0;
    bool point = false;
    for (; p < end; ++p) {
        if (decimalDigit(*p)) {
            if (++digits > 15) return nullptr;
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
            decimals += point;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!digits) return nullptr;
    if (p < end && (*p == 'e' || *p == 'E' || *p == 'x' || *p == 'X')) return nullptr;
    *value = static_cast<double>(mantissa) / kPow10[decimals];
    return p;
}

// A number the conversion found out of range lies far from 1 either way: its order of
// magnitude (decimal digits and a power of ten, or hexadecimal digits and a power of two) says
// which way.
bool tooLarge(const char* p, const char* end, bool hex) {
    long lead = 0, zeros = 0;
    bool point = false, significant = false;
    for (; p < end && (*p == '.' || (hex ? hexDigitChar(*p) : decimalDigit(*p))); ++p) {
        if (*p == '.') {
            point = true;
        } else if (!point) {
            if (significant || *p != '0') significant = true, ++lead;
        } else if (!significant) {
            if (*p == '0') ++zeros;
            else significant = true;
        }
    }
    long exponent = 0;
    if (p < end && (hex ? (*p == 'p' || *p == 'P') : (*p == 'e' || *p == 'E'))) {
        bool negative = false;
        const char* q = p + 1;
        if (q < end && (*q == '-' || *q == '+')) negative = *q++ == '-';
        for (; q < end && decimalDigit(*q); ++q)
            if (exponent < 100000000) exponent = exponent * 10 + (*q - '0');
        if (negative) exponent = -exponent;
    }
    long order = (lead > 0 ? lead - 1 : -(zeros + 1)) * (hex ? 4 : 1) + exponent;
    return order >= 0;
}

}  // namespace

extern "C" {

const char* textScanReal(const char* text, const char* end, double* value) {
    if (!text || !end || !value || end <= text) return text;
    bool negative;
    const char* p = skipSign(text, end, &negative);
    double v;
    const char* stop = plainDecimal(p, end, &v);
    if (!stop) {
        if (p == end || *p == '-' || *p == '+') return text;
        const bool hex = end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
                         (hexDigitChar(p[2]) || (p[2] == '.' && end - p > 3 && hexDigitChar(p[3])));
        const char* digits = hex ? p + 2 : p;
        std::from_chars_result r = std::from_chars(
            digits, end, v, hex ? std::chars_format::hex : std::chars_format::general);
        if (r.ec == std::errc::invalid_argument) return text;
        if (r.ec == std::errc::result_out_of_range) v = tooLarge(digits, r.ptr, hex) ? HUGE_VAL : 0.0;
        stop = r.ptr;
    }
    *value = negative ? -v : v;
    return stop;
}

const char* textScanInteger(const char* text, const char* end, long long* value) {
    if (!text || !end || !value || end <= text) return text;
    bool negative;
    const char* p = skipSign(text, end, &negative);
    const char* digits = p;
    unsigned long long magnitude = 0;
    bool overflow = false;
    for (; p < end && decimalDigit(*p); ++p) {
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (magnitude > (ULLONG_MAX - d) / 10) overflow = true;
        else magnitude = magnitude * 10 + d;
    }
    if (p == digits) return text;
    const unsigned long long limit = negative ? 0x8000000000000000ull : 0x7fffffffffffffffull;
    if (overflow || magnitude > limit) *value = negative ? LLONG_MIN : LLONG_MAX;
    else *value = static_cast<long long>(negative ? 0 - magnitude : magnitude);
    return p;
}

}  // extern "C"
