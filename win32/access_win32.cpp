/*
 * Fills a buffer from the system's preferred random generator and returns 1, or 0 when that fails.
 */
#include "api/access.h"

#include <windows.h>
#include <bcrypt.h>

extern "C" int accessRandomBytes(void* out, size_t size) {
    // A larger size would be cut by the ULONG cast.
    if (size > 0xFFFFFFFFu) return 0;
    NTSTATUS status = BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return status >= 0 ? 1 : 0;
}
