#include "base/text.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <system_error>

namespace {

// One conversion of a format, from its '%' to its letter.
struct Conversion {
    const char* end = nullptr;   // past the letter
    char letter = 0;
    char length[2] = {0, 0};     // h, hh, l, ll, j, z, t, L
    int stars = 0;               // '*' width and precision taken from the arguments
    bool starWidth = false;
    int width = 0;               // a width given in digits
};

bool floatingLetter(char c) {
    return c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G' || c == 'a' ||
           c == 'A';
}

// Reads the conversion at p ('%'); false for one this formatter does not know.
bool readConversion(const char* p, Conversion* c) {
    ++p;
    while (*p && strchr("-+ #0'", *p)) ++p;
    if (*p == '*') ++p, ++c->stars, c->starWidth = true;
    else
        for (; *p >= '0' && *p <= '9'; ++p)
            if (c->width < 100000) c->width = c->width * 10 + (*p - '0');
    if (*p == '.') {
        ++p;
        if (*p == '*') ++p, ++c->stars;
        else
            while (*p >= '0' && *p <= '9') ++p;
    }
    int n = 0;
    while (n < 2 && *p && strchr("hljztL", *p)) c->length[n++] = *p++;
    if (!*p || !strchr("diouxXcspnfFeEgGaA%", *p)) return false;
    c->letter = *p;
    c->end = p + 1;
    return true;
}

// Whether the format holds a floating conversion, and only conversions this formatter knows.
bool hasFloating(const char* format) {
    bool floating = false;
    for (const char* p = strchr(format, '%'); p; p = strchr(p, '%')) {
        Conversion c;
        if (!readConversion(p, &c)) return false;
        floating = floating || floatingLetter(c.letter);
        p = c.end;
    }
    return floating;
}

// The text formed so far in the caller's buffer, and whether any of it was cut.
struct Output {
    char* dst;
    size_t size;
    size_t used = 0;
    bool cut = false;
    char* at() { return dst + used; }
    size_t room() const { return size - used; }
    void literal(const char* s, size_t n) {
        if (n > room() - 1) n = room() - 1, cut = true;
        memcpy(at(), s, n);
        used += n;
        dst[used] = '\0';
    }
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
template <typename T>
int formatOne(char* dst, size_t size, const char* spec, int stars, const int* star, T value) {
    if (stars == 2) return snprintf(dst, size, spec, star[0], star[1], value);
    if (stars == 1) return snprintf(dst, size, spec, star[0], value);
    return snprintf(dst, size, spec, value);
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// A floating conversion just formed at the end of out in the C library's locale: its decimal
// point, whatever the locale writes for it, becomes '.'. Such a number is otherwise made of
// letters, digits, signs and blanks; a wider point leaves a width short, which is padded again.
void cDecimalPoint(Output& out, char* piece, const char* spec, int width) {
    auto plain = [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
               ch == '+' || ch == '-' || ch == ' ';
    };
    char* end = out.at();
    char* point = piece;
    while (point < end && plain(*point)) ++point;
    if (point == end) return;
    char* after = point;
    while (after < end && !plain(*after)) ++after;
    *point = '.';
    const size_t extra = static_cast<size_t>(after - point) - 1;
    if (extra == 0) return;
    memmove(point + 1, after, static_cast<size_t>(end - after));
    out.used -= extra;
    out.dst[out.used] = '\0';
    const size_t length = static_cast<size_t>(out.at() - piece);
    bool left = width < 0;
    const size_t wanted = static_cast<size_t>(width < 0 ? -static_cast<long>(width) : width);
    if (out.cut || length >= wanted) return;
    // padded as the conversion pads: blanks after, zeros after the sign and "0x", or blanks before
    const char* flags = spec + 1;
    bool zero = false;
    for (; *flags && strchr("-+ #0'", *flags); ++flags) {
        left = left || *flags == '-';
        zero = zero || *flags == '0';
    }
    // zeros only for a finite number ("inf" and "nan" are padded with blanks)
    zero = zero && !left && !strpbrk(piece, "nN");
    char* from = left ? out.at() : piece;
    char fill = zero ? '0' : ' ';
    if (zero) {
        if (*from == '+' || *from == '-' || *from == ' ') ++from;
        if (from[0] == '0' && (from[1] == 'x' || from[1] == 'X')) from += 2;
    }
    size_t pad = wanted - length;
    if (pad > out.room() - 1) pad = out.room() - 1, out.cut = true;
    memmove(from + pad, from, static_cast<size_t>(out.at() - from) + 1);
    memset(from, fill, pad);
    out.used += pad;
}

}  // namespace

// Floating numbers are written with a '.' whatever locale the application has chosen: what the
// library writes to a tracker or a file is read back in the C locale. Other conversions are the
// C library's own, one at a time.
extern "C" int textFormatV(char* dst, size_t size, const char* format, va_list args) {
    if (!dst || size == 0) return 0;
    if (!format || !hasFloating(format)) {
        int n = vsnprintf(dst, size, format ? format : "", args);
        if (n < 0) {
            dst[0] = '\0';
            return 0;
        }
        return static_cast<size_t>(n) < size ? 1 : 0;
    }
    Output out{dst, size};
    dst[0] = '\0';
    va_list rest;
    va_copy(rest, args);
    const char* p = format;
    while (*p) {
        const char* mark = strchr(p, '%');
        if (!mark) mark = p + strlen(p);
        out.literal(p, static_cast<size_t>(mark - p));
        if (!*mark) break;
        Conversion c;
        readConversion(mark, &c);  // every conversion was read once already
        p = c.end;
        if (c.letter == '%') {
            out.literal("%", 1);
            continue;
        }
        char spec[40];
        if (static_cast<size_t>(c.end - mark) >= sizeof spec) {
            va_end(rest);
            dst[0] = '\0';
            return 0;
        }
        memcpy(spec, mark, static_cast<size_t>(c.end - mark));
        spec[c.end - mark] = '\0';
        int star[2] = {0, 0};
        for (int i = 0; i < c.stars; ++i) star[i] = va_arg(rest, int);
        char* piece = out.at();
        const char l0 = c.length[0], l1 = c.length[1];
        int n = 0;
        if (floatingLetter(c.letter)) {
            n = l0 == 'L' ? formatOne(piece, out.room(), spec, c.stars, star, va_arg(rest, long double))
                          : formatOne(piece, out.room(), spec, c.stars, star, va_arg(rest, double));
        } else if (c.letter == 's' || c.letter == 'p') {
            n = formatOne(piece, out.room(), spec, c.stars, star, va_arg(rest, const void*));
        } else if (c.letter == 'n') {
            (void)va_arg(rest, void*);  // nothing is stored through a format
            continue;
        } else if (l0 == 'l' && l1 == 'l') {
            n = formatOne(piece, out.room(), spec, c.stars, star, va_arg(rest, long long));
        } else if (l0 == 'l' && c.letter != 'c') {
            n = formatOne(piece, out.room(), spec, c.stars, star, va_arg(rest, long));
        } else if (l0 == 'j') {
            n = formatOne(piece, out.room(), spec, c.stars, star, va_arg(rest, intmax_t));
        } else if (l0 == 'z') {
            n = formatOne(piece, out.room(), spec, c.stars, star, va_arg(rest, size_t));
        } else if (l0 == 't') {
            n = formatOne(piece, out.room(), spec, c.stars, star, va_arg(rest, ptrdiff_t));
        } else {
            n = formatOne(piece, out.room(), spec, c.stars, star, va_arg(rest, int));
        }
        if (n < 0) {
            va_end(rest);
            dst[0] = '\0';
            return 0;
        }
        if (static_cast<size_t>(n) >= out.room()) {
            out.cut = true;
            out.used = size - 1;
        } else {
            out.used += static_cast<size_t>(n);
        }
        if (floatingLetter(c.letter)) cDecimalPoint(out, piece, spec, c.starWidth ? star[0] : c.width);
    }
    va_end(rest);
    return out.cut ? 0 : 1;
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

constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The quotient mantissa / 10^decimals, both exact doubles, rounded once to a double. Where the
// division is made in the x87's 64-bit registers and then stored, it is rounded twice, and a
// quotient that lands on the midpoint between two doubles can then be stored one unit off; it
// is left to the full conversion (false).
inline bool roundedQuotient(uint64_t mantissa, int decimals, double* value) {
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ == 2 && LDBL_MANT_DIG == 64
    const long double q = static_cast<long double>(mantissa) / kPow10[decimals];
    uint64_t bits;
    memcpy(&bits, &q, sizeof bits);   // the 64-bit significand comes first
    if ((bits & 0x7ff) == 0x400) return false;
    *value = static_cast<double>(q);
#else
    *value = static_cast<double>(mantissa) / kPow10[decimals];
#endif
    return true;
}

// Digits and one point, at most limit digits, with no exponent or hexadecimal mark after them:
// the end of the number, its digits as a whole number and how many of them follow the point.
// Null for anything else.
const char* plainDigits(const char* p, const char* end, int limit, uint64_t* mantissa, int* decimals) {
    uint64_t m = 0;
    int digits = 0, k = 0;
    bool point = false;
    for (; p < end; ++p) {
        if (decimalDigit(*p)) {
            if (++digits > limit) return nullptr;
            m = m * 10 + static_cast<unsigned>(*p - '0');
            k += point;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!digits) return nullptr;
    if (p < end && (*p == 'e' || *p == 'E' || *p == 'x' || *p == 'X')) return nullptr;
    *mantissa = m;
    *decimals = k;
    return p;
}

// At most 15 digits: the mantissa and the power of ten are then exact doubles, and their
// quotient is rounded as a full decimal conversion rounds it. Null for anything else.
const char* plainDecimal(const char* p, const char* end, double* value) {
    uint64_t mantissa;
    int decimals;
    p = plainDigits(p, end, 15, &mantissa, &decimals);
    return p && roundedQuotient(mantissa, decimals, value) ? p : nullptr;
}

// At most 7 digits: the mantissa times the double nearest 10^-decimals, rounded to a float, is
// then the float nearest the double a full conversion gives (every mantissa below 10^7 with up
// to 7 decimals was checked), without a division. Null for anything else.
const char* shortDecimal(const char* p, const char* end, float* value) {
    static constexpr double kInversePow10[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};
    uint64_t mantissa;
    int decimals;
    p = plainDigits(p, end, 7, &mantissa, &decimals);
    if (p) *value = static_cast<float>(static_cast<double>(mantissa) * kInversePow10[decimals]);
    return p;
}

// Where a hexadecimal number ends: its digits and one point, then a power of two only where
// the mark and its sign are followed by a digit. The standard library's hexadecimal
// conversion takes a mark such as "p+-" as an empty power; the C conversion stops before it.
const char* hexNumberEnd(const char* p, const char* end) {
    bool point = false;
    for (; p < end && (hexDigitChar(*p) || (*p == '.' && !point)); ++p) point |= *p == '.';
    if (p == end || (*p != 'p' && *p != 'P')) return p;
    const char* q = p + 1;
    if (q < end && (*q == '-' || *q == '+')) ++q;
    if (q == end || !decimalDigit(*q)) return p;
    while (q < end && decimalDigit(*q)) ++q;
    return q;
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
        const char* limit = hex ? hexNumberEnd(digits, end) : end;
        std::from_chars_result r = std::from_chars(
            digits, limit, v, hex ? std::chars_format::hex : std::chars_format::general);
        if (r.ec == std::errc::invalid_argument) return text;
        if (r.ec == std::errc::result_out_of_range) v = tooLarge(digits, r.ptr, hex) ? HUGE_VAL : 0.0;
        stop = r.ptr;
    }
    *value = negative ? -v : v;
    return stop;
}

int textScanFloats(const char* text, const char* end, float* values, int count) {
    if (!text || !end || !values || end <= text) return 0;
    int n = 0;
    for (const char* p = text; n < count; ++n) {
        bool negative;
        float f;
        const char* stop = shortDecimal(skipSign(p, end, &negative), end, &f);
        if (stop) {
            values[n] = negative ? -f : f;
        } else {
            double d;
            stop = textScanReal(p, end, &d);
            if (stop == p) break;
            values[n] = static_cast<float>(d);
        }
        p = stop;
    }
    return n;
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
