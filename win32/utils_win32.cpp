// Directory search over the system's find calls: one search at a time, the pattern as given
// (a relative one is taken from the working folder) under the system's wildcard rules.
#include "base/utils.h"

#include <windows.h>

#include <stdio.h>

namespace {

struct FileFind {
    HANDLE handle;   // INVALID_HANDLE_VALUE while no search is open
    WIN32_FIND_DATAA match;
};

FileFind gFind = {INVALID_HANDLE_VALUE, {}};

bool isOpen(void* handle) { return handle == &gFind && gFind.handle != INVALID_HANDLE_VALUE; }

}  // namespace

extern "C" {

void* fileFindOpen(const char* pattern) {
    if (gFind.handle != INVALID_HANDLE_VALUE) {
        printf("Nested fileFind operations not supported\n");
        return nullptr;
    }
    if (!pattern) return nullptr;
    HANDLE h = FindFirstFileA(pattern, &gFind.match);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    gFind.handle = h;
    return &gFind;
}

int fileFindNext(void* handle) {
    if (!isOpen(handle)) return 0;
    return FindNextFileA(gFind.handle, &gFind.match) ? 1 : 0;
}

const char* fileFindGetName(void* handle) { return isOpen(handle) ? gFind.match.cFileName : nullptr; }

void fileFindClose(void* handle) {
    if (!isOpen(handle)) return;
    FindClose(gFind.handle);
    gFind.handle = INVALID_HANDLE_VALUE;
}

}  // extern "C"
