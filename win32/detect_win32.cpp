/*
 * Gives the current local time as calendar fields, returning 0 for a null out or a failed
 * conversion.
 */
#include "api/detect.h"

#include <time.h>

extern "C" {

int detectLocalTime(struct tm* out) {
    time_t now = time(nullptr);
    return out && localtime_s(out, &now) == 0 ? 1 : 0;
}

}  // extern "C"
