/*
 * Holds a named mutex while the object lives; failing to get it marks the test failed but does not
 * stop it.
 */
#include "support/prefix_lock_win32.h"

#include <gtest/gtest.h>

namespace qvtest {

PrefixLock::PrefixLock() : mutex_(CreateMutexA(nullptr, FALSE, "qvtrak-tests-wine-prefix")) {
    if (!mutex_) {
        ADD_FAILURE() << "cannot make the prefix lock";
        return;
    }
    DWORD waited = WaitForSingleObject(mutex_, 100000);
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;   // abandoned: its holder died
    if (!held_) ADD_FAILURE() << "the wine prefix stayed busy for 100 s";
}

PrefixLock::~PrefixLock() {
    // Only the owning thread can release a mutex, so destroy the lock on the thread that made it.
    if (held_) ReleaseMutex(mutex_);
    if (mutex_) CloseHandle(mutex_);
}

}  // namespace qvtest
