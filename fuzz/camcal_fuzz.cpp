// Camera calibration images: any 118 bytes give a record or an error without a read past the
// image, a decoded record writes and decodes again, and its dump stays inside the buffer.
#include "base/camcal.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

namespace {

void dump(const CamCal& cal, int textSize) {
    char* text = static_cast<char*>(malloc(static_cast<size_t>(textSize)));
    camCalPrint(&cal, text, textSize);
    if (!memchr(text, 0, static_cast<size_t>(textSize))) abort();
    free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* image = static_cast<uint8_t*>(calloc(CAM_CAL_SIZE, 1));  // exactly one image
    memcpy(image, data, size < CAM_CAL_SIZE ? size : CAM_CAL_SIZE);
    camCalGetFileSize(image);
    CamCal cal{};
    if (camCalFromFile(image, &cal)) {
        uint8_t* again = static_cast<uint8_t*>(malloc(CAM_CAL_SIZE));
        CamCal back;
        if (!camCalToFile(&cal, again) || !camCalFromFile(again, &back)) abort();
        free(again);
    }
    free(image);

    CamCal raw{};
    memcpy(&raw, data, size < sizeof raw ? size : sizeof raw);
    const int textSize = 1 + static_cast<int>(size % 2048);
    for (const CamCal* c : {&cal, &raw}) {
        dump(*c, textSize);
        dump(*c, 2048);
    }
    return 0;
}
