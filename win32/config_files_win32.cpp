// Windows forms of the two file operations the configuration files need beyond the C runtime.
#include "api/config_files.h"

#include "base/text.h"

#include <stdlib.h>
#include <windows.h>

extern "C" {

int QVD_fullPath(const char* path, char* out, int size) {
    if (!path || !out || size < 1) return 0;
    char resolved[MAX_PATH];
    if (!_fullpath(resolved, path, sizeof resolved)) return 0;
    return textCopy(out, static_cast<size_t>(size), resolved);
}

// rename() does not replace an existing file here.
int QVD_replaceFile(const char* from, const char* to) {
    return from && to && MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 1
               : 0;
}

}  // extern "C"
