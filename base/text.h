// Bounded text: the one way the library formats and copies into fixed buffers. Every result
// is terminated; a result that did not fit is cut and reported.
#pragma once
#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Formats into dst (size bytes, size >= 1). Returns 1 when the whole text fit, 0 when it was cut.
int textFormat(char* dst, size_t size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
int textFormatV(char* dst, size_t size, const char* format, va_list args);

// Copies src into dst (size bytes, size >= 1); a null src gives an empty text. 1 when it fit.
int textCopy(char* dst, size_t size, const char* src);

// Appends src to the text already in dst. 1 when it fit.
int textAppend(char* dst, size_t size, const char* src);

// Numbers read as strtod and strtoll (base 10) read them in the C locale, from text up to end
// and never past it, and without asking the locale: white space, a sign, then the number.
// Values out of range come out as those calls give them. The end of what was read, or text when
// no number begins there (the value is then untouched).
const char* textScanReal(const char* text, const char* end, double* value);
const char* textScanInteger(const char* text, const char* end, long long* value);

// Up to count numbers one after another, each read as textScanReal reads it and rounded to a
// float; the count read, which stops at the first place no number begins.
int textScanFloats(const char* text, const char* end, float* values, int count);

#ifdef __cplusplus
}

// Array forms, so that call sites cannot pass a wrong size.
template <size_t N, typename... Args>
inline int textFormat(char (&dst)[N], const char* format, Args... args) {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
    return textFormat(dst, N, format, args...);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}
template <size_t N>
inline int textCopy(char (&dst)[N], const char* src) { return textCopy(dst, N, src); }
template <size_t N>
inline int textAppend(char (&dst)[N], const char* src) { return textAppend(dst, N, src); }
#endif
