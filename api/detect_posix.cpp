/*
 * Writes the current local time into the caller's record, returning 0 on null or failure.
 */
#include "api/detect.h"

#include <time.h>

extern "C" {

int detectLocalTime(struct tm* out) {
    time_t now = time(nullptr);
    return out && localtime_r(&now, out) ? 1 : 0;
}

}  // extern "C"
