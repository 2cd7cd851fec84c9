/*
 * Checks what the sync input reads and reports while its signal port is open. SetUp opens a
 * pseudo-terminal as a serial port, points the shared driver record at it and fills the device's
 * function table. The tests then pick a source, set or break the modem lines and read the state.
 */
#include "base/serial.h"
#include "base/timebase.h"
#include "driver/device_tables.h"
#include "driver/devices.h"
#include "driver/error_text.h"

#include "support/modem_lines.h"
#include "support/pty.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <string>

namespace {

// The embedded base unit's signal port open on a pseudo-terminal, its lines served by the
// modem-line layer.
class SyncOnSignalPort : public testing::Test {
protected:
    void SetUp() override {
        iInitTime(0);
        // The helper counts ports from one and the serial layer from zero, so port 4 is index 3
        // below.
        pty_.mapToPort(4);
        ASSERT_EQ(serutilOpenPort(3, 115200, 1), 1) << serutilErrorMsg;
        serPorts[3].index = 3;
        serPorts[3].open = 1;
        serDriver.embedded = 1;
        serDriver.signalPort = 3;
        serSyncCreate(&sync_);
    }
    qvtest::PtyPair pty_;
    qvtest::ModemLines lines_;
    SyncDevice sync_ = syncNullDevice;
};

TEST_F(SyncOnSignalPort, ReadsTheLineOfTheSource) {
    struct Case { int source; int inputs; int state; };
    // Source 1 follows DSR and source 2 follows carrier detect. The rows with only the other line
    // raised expect 0.
    const Case cases[] = {
        {1, TIOCM_DSR, 1}, {1, TIOCM_CAR, 0}, {2, TIOCM_CAR, 1}, {2, TIOCM_DSR, 0},
        {1, 0, 0},         {2, TIOCM_CAR | TIOCM_DSR, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << c.source << " inputs " << c.inputs);
        int source = c.source;
        ASSERT_EQ(sync_.setSource(&source), 1);
        lines_.setInputs(c.inputs);
        // 7 is no valid state, so a read that leaves the variable untouched fails the check.
        int state = 7;
        EXPECT_EQ(sync_.read(&state), 1);
        EXPECT_EQ(state, c.state);
    }
}

TEST_F(SyncOnSignalPort, FailingLineReportsTheSerialError) {
    lines_.failReads(true);
    struct Case { int source; const char* start; };
    const Case cases[] = {{1, "Failed to read TTL sync: "}, {2, "Failed to read NTSC sync: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        serClearErrors();
        int source = c.source;
        sync_.setSource(&source);
        int state = 7;
        EXPECT_EQ(sync_.read(&state), 0);
        EXPECT_EQ(state, 0);
        std::string text = sync_.lastError();
        EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
        EXPECT_GT(text.size(), std::string(c.start).size());   // the serial layer's reason follows
    }
}

}  // namespace
