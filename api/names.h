// Names and versions: the model and family names, the library's version and build-time texts,
// the five component libraries with the versions this library expects of them, the printing
// helper that writes user messages to standard output and the log, and the server-role flag.
#pragma once
#include "qvtrak.h"

#ifdef __cplusplus
extern "C" {
#endif

// Component indexes into the library information table, in its order.
enum {
    COMPONENT_IBASE = 0,
    COMPONENT_IDRIVER = 1,
    COMPONENT_IHID = 2,
    COMPONENT_ITRACK = 3,
    COMPONENT_ITRACKX = 4
};

const char* QVD_getVersion(void);
const char* QVD_getBuildTime(void);

// 1 when the component reports the version this library expects of it. Otherwise prints
// "%-12s %-6s %s %s\n" (name, version found, its build time, "<Warning: version mismatch>")
// through QVD_printf and returns 0; also 0 for an index outside the table.
int QVD_checkComponentVersion(int component);

int QVD_callerIsServier(void);

#ifdef __cplusplus
}
#endif
