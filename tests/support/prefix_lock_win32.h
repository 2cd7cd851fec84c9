// One test at a time in the shared wine prefix: a named mutex that every wine process of the
// prefix sees, held by tests that write its registry or map its COM ports. ctest's resource
// lock orders the tests of one run; this also orders runs from other build folders.
#pragma once
#include <windows.h>

namespace qvtest {

class PrefixLock {
public:
    PrefixLock();    // waits for the prefix, failing the test after 100 s
    ~PrefixLock();
    PrefixLock(const PrefixLock&) = delete;
    PrefixLock& operator=(const PrefixLock&) = delete;

private:
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

}  // namespace qvtest
