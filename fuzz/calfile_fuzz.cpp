// Calibration images from device memory or a cache file: decoding must give a result or an
// error for any bytes, reading nothing past the layout of the image's revision, and whatever it
// decoded must write into every revision the writer knows and decode from there again.
#include "base/calimage.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define QV_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QV_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef QV_POISON
#define QV_POISON(p, n) ((void)(p), (void)(n))
#define QV_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QV_NOLOG", "1", 1);  // every refused image would be logged
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CalImage* const image = new CalImage;
    memset(image, 0, sizeof *image);
    memcpy(image->bytes, data, size < sizeof image->bytes ? size : sizeof image->bytes);

    // Only the header of an image without a layout may be read, else only its layout.
    const int layout = calGetFileSize(image);
    const size_t readable = layout > 0 ? static_cast<size_t>(layout) : 4;
    QV_POISON(image->bytes + readable, sizeof image->bytes - readable);
    ImuCal cal, strict, one{};
    const int decoded = calFileToCal(image, &cal, 0);
    if (calFileToCal(image, &strict, 1) && !decoded) abort();
    calFileToCalOne(image, &one, 0);
    calGetFileRev(image);
    calGetSerial(image);
    calGetCheckSum(image);
    QV_UNPOISON(image->bytes, sizeof image->bytes);

    static const int kWritten[] = {1, 10, 11, 12, 13, 24, 25, 26, 27, 28, 30};
    for (int rev : kWritten) {
        CalImage out;
        int n = 0;
        if (!calCalToFile(&cal, &out, &n, rev) || n != calGetFileSize(&out)) abort();
        ImuCal back = cal;
        if (!(rev == 13 ? calFileToCalOne(&out, &back, 0) : calFileToCal(&out, &back, 0))) abort();
        if (back.serial != (rev == 25 || rev == 27 ? (cal.serial & 0xFFFF) : cal.serial)) abort();
    }
    return 0;
}
