#include "base/text.h"

#include <stdio.h>
#include <string.h>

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
