// Directory search over opendir and fnmatch, in the working folder.
#include "base/utils.h"

#include "base/text.h"

#include <dirent.h>
#include <fnmatch.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr size_t kNameLimit = 1000;

struct FileFind {
    DIR* dir;
    char pattern[kNameLimit];
    char name[kNameLimit];
};

// The one search state: its address serves as the handle, and a non-null dir marks a search in
// progress.
FileFind gFind = {nullptr, {0}, {0}};

}  // namespace

extern "C" {

// Success already holds the first match, so read the name before calling fileFindNext.
void* fileFindOpen(const char* pattern) {
    if (gFind.dir) {
        printf("Nested fileFind operations not supported");
        return nullptr;
    }
    if (!pattern || strlen(pattern) >= kNameLimit) return nullptr;
    gFind.dir = opendir(".");
    if (!gFind.dir) return nullptr;
    textCopy(gFind.pattern, pattern);
    if (!fileFindNext(&gFind)) {
        // Without this close, dir would stay set and every later open would be refused as nested.
        fileFindClose(&gFind);
        return nullptr;
    }
    return &gFind;
}

// Names come in directory order, unsorted. With no fnmatch flags, "*" also matches names that
// begin with a dot. After the last match the previous name remains stored.
int fileFindNext(void* handle) {
    FileFind* find = static_cast<FileFind*>(handle);
    if (find != &gFind || !gFind.dir) return 0;
    while (struct dirent* entry = readdir(gFind.dir)) {
        if (strlen(entry->d_name) >= kNameLimit) continue;
        if (fnmatch(gFind.pattern, entry->d_name, 0) == 0) {
            textCopy(gFind.name, entry->d_name);
            return 1;
        }
    }
    return 0;
}

const char* fileFindGetName(void* handle) {
    return handle == &gFind && gFind.dir ? gFind.name : nullptr;
}

void fileFindClose(void* handle) {
    if (handle != &gFind || !gFind.dir) return;
    closedir(gFind.dir);
    gFind.dir = nullptr;
    gFind.name[0] = '\0';
}

}  // extern "C"
