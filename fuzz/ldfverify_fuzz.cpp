// Intel HEX images in: the bytes are the image text handed to the verifier whole, with no
// terminator after them.
#include "driver/data_files.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    // An exact-size copy, so that a read past the given length is seen by the sanitizer.
    std::vector<char> text(data, data + size);
    ldfVerify(text.data(), static_cast<int>(text.size()));
    return 0;
}
