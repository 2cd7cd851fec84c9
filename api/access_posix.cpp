/*
 * Fills the buffer from getrandom, which may deliver fewer bytes than asked or be interrupted by a
 * signal, so it loops until size bytes are in; any other error returns 0.
 */
#include "api/access.h"

#include <errno.h>
#include <sys/random.h>

extern "C" int accessRandomBytes(void* out, size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    size_t filled = 0;
    while (filled < size) {
        ssize_t n = getrandom(bytes + filled, size - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        filled += static_cast<size_t>(n);
    }
    return 1;
}
