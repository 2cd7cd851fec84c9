// Pointer arguments are compared with the limit as whole addresses: on x86-64 a record placed
// just above a 4 GiB boundary, whose low 32 bits are below 1280, is a valid pointer.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>

#include "track/station.h"
#include "track/track_error.h"

namespace {

TEST(StationPointers, LowThirtyTwoBitsDoNotMakeAPointerInvalid) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "32-bit build";
    void* page = MAP_FAILED;
    for (uintptr_t gib = 4; gib < 64 && page == MAP_FAILED; ++gib) {
        void* want = reinterpret_cast<void*>(gib << 30 << 2);   // a multiple of 4 GiB
        page = mmap(want, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (page != MAP_FAILED && page != want) {
            munmap(page, 4096);
            page = MAP_FAILED;
        }
    }
    if (page == MAP_FAILED) GTEST_SKIP() << "no page at a 4 GiB boundary";
    staDestroy(-1);
    ASSERT_EQ(staCreate(1), 1);
    auto* config = reinterpret_cast<StationConfig*>(static_cast<char*>(page) + 64);
    ASSERT_LT(reinterpret_cast<uintptr_t>(config) & 0xFFFFFFFFu, 1280u);
    EXPECT_EQ(staGetConfig(1, config), 1) << staGetLastErrorMsg();
    EXPECT_EQ(config->mode, -1);
    EXPECT_EQ(config->compassBoresightYaw, 10.0);
    staDestroy(-1);
    munmap(page, 4096);
}

}  // namespace
