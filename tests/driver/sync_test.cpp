/*
 * Checks the sync input without a serial port: which source numbers it accepts, and what read and
 * set answer on and off the embedded base unit. Each test fills a fresh function table, but
 * settings live in the shared driver record, which the last test writes directly.
 */
#include "driver/device_tables.h"
#include "driver/devices.h"
#include "driver/error_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

SyncDevice filledSync() {
    SyncDevice sync = syncNullDevice;
    serSyncCreate(&sync);
    return sync;
}

TEST(SyncInput, SourceOutsideOneToThreeIsRefusedAndTheOldOneKept) {
    SyncDevice sync = filledSync();
    int source = 0;
    EXPECT_EQ(sync.getSource(&source), 1);
    EXPECT_EQ(source, 1);   // the value after load
    struct Case { int value; int result; const char* text; int after; };
    // The rows run in order on one device, so each kept value comes from earlier rows: 0 and 4
    // leave the 2 of the first row, and -1 leaves the 3.
    const Case cases[] = {{2, 1, "", 2}, {0, 0, "Illegal sync input source 0", 2},
                          {4, 0, "Illegal sync input source 4", 2}, {3, 1, "", 3},
                          {-1, 0, "Illegal sync input source -1", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        serClearErrors();
        int value = c.value;
        EXPECT_EQ(sync.setSource(&value), c.result);
        EXPECT_EQ(sync.lastError(), std::string(c.text));
        EXPECT_EQ(sync.getSource(&source), 1);
        EXPECT_EQ(source, c.after);
    }
    EXPECT_EQ(sync.setSource(nullptr), 0);
}

TEST(SyncInput, ReadsZeroAwayFromTheEmbeddedBaseUnit) {
    SyncDevice sync = filledSync();
    int state = 7;
    EXPECT_EQ(sync.read(&state), 1);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(sync.set(), 1);
}

TEST(SyncInput, OnTheEmbeddedBaseUnitNeedsASourceAndAnOpenSignalPort) {
    SyncDevice sync = filledSync();
    serDriver.embedded = 1;
    serDriver.signalPort = 0;
    int state = 7;
    EXPECT_EQ(sync.read(&state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_STREQ(sync.lastError(), "Can't read sync - port not open");

    serClearErrors();
    // Source 3 is accepted by setSource yet cannot be read here. The error is then the bare prefix
    // with no reason after it.
    serDriver.syncSource = 3;
    state = 7;
    EXPECT_EQ(sync.read(&state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_STREQ(sync.lastError(), "Can't read sync: ");

    serClearErrors();
    serDriver.syncSource = 1;
    // A negative port index gives the same error as port 0 that was never opened.
    serDriver.signalPort = -1;
    EXPECT_EQ(sync.read(&state), 0);
    EXPECT_STREQ(sync.lastError(), "Can't read sync - port not open");

    serClearErrors();
    EXPECT_EQ(sync.set(), 0);
    EXPECT_STREQ(sync.lastError(), "Can't set sync: ");
}

}  // namespace
