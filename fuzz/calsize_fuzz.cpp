// The size, serial and checksum queries on any image, and the text dump of any record (NaN,
// infinities and 300-digit values included) into a buffer of any size: the text stays inside it.
#include "base/calimage.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QV_NOLOG", "1", 1);
    return 0;
}

namespace {

void dump(const ImuCal& cal, int textSize) {
    char* text = static_cast<char*>(malloc(textSize > 0 ? static_cast<size_t>(textSize) : 1));
    text[0] = 'x';
    calPrintBuf(&cal, text, textSize);
    if (textSize < 1 ? text[0] != 'x' : !memchr(text, 0, static_cast<size_t>(textSize))) abort();
    free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CalImage image{};
    memcpy(image.bytes, data, size < sizeof image.bytes ? size : sizeof image.bytes);
    const int layout = calGetFileSize(&image);
    if (layout < 0 || layout > 881) abort();
    calGetSerial(&image);
    calGetCheckSum(&image);

    ImuCal decoded;
    calFileToCal(&image, &decoded, 0);
    ImuCal raw{};
    memcpy(&raw, data, size < sizeof raw ? size : sizeof raw);
    const int textSize = static_cast<int>(size % 4096);
    for (const ImuCal* cal : {&decoded, &raw}) {
        dump(*cal, textSize);
        dump(*cal, 4096);
    }
    return 0;
}
