// POSIX forms of the two file operations the configuration files need beyond the C runtime.
#include "api/config_files.h"

#include "base/text.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" {

int QVD_fullPath(const char* path, char* out, int size) {
    if (!path || !out || size < 1) return 0;
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) return 0;
    return textCopy(out, static_cast<size_t>(size), resolved);
}

int QVD_replaceFile(const char* from, const char* to) {
    return from && to && rename(from, to) == 0 ? 1 : 0;
}

}  // extern "C"
