/* A caller that passes one record where the data call fills one per station. Compiled, not
 * run: gcc is expected to warn about the call (the header declares the output as an array of
 * QVD_MAX_STATIONS records). */
#include "qvtrak.h"

int readOne(int handle, StationData* out);

int readOne(int handle, StationData* out) {
    StationData one;
    int result = QVD_GetTrackingData(handle, &one);
    *out = one;
    return result;
}
