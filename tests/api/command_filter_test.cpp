// The command layer's bookkeeping that needs no line: the user-command filter and the
// configuration-changed flag that the commands raise and the apply commands clear.
#include "api/precision/command_layer.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks which user commands the filter lets through and how sent commands raise or clear
// configChanged. Every test starts from a fresh record made here with port 0, so sends fail and
// the tests watch the flag rather than a tracker. Both send paths are covered: itSendCommand with
// a formatted text and iSerialSendCommand with a user's text.
std::unique_ptr<TrackerRecord> precisionTracker() {
    auto t = std::make_unique<TrackerRecord>();
    t->hardware.family = QVD_FAMILY_PRECISION;
    t->hardware.model = QVD_MODEL_QV700;
    t->hardware.interfaceKind = QVD_INTERFACE_SERIAL;
    t->hardware.maxStations = 8;
    t->hardware.port = 0;           // no line: the sends fail, the bookkeeping still runs
    return t;
}

TEST(CommandFilter, RefusesCommandsThatSwitchTheLinesMode) {
    auto t = precisionTracker();
    for (const char* text : {"C", "c", "F", "f", "O1,2,4,1", "o", "U", "u", "Cx"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(iSerialAllowUserCommand(t.get(), text), 0);
    }
    // Cx is refused above while xC passes, so the first character decides. An empty text passes, a
    // null pointer does not.
    for (const char* text : {"MCe", "MS", "S", "P", "W", "l1,0", "MCI1,2", "", "xC"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(iSerialAllowUserCommand(t.get(), text), 1);
    }
    EXPECT_EQ(iSerialAllowUserCommand(t.get(), nullptr), 0);
    // Only a precision-series tracker on a line of its own takes user commands here.
    t->hardware.engineDevice = 1;
    EXPECT_EQ(iSerialAllowUserCommand(t.get(), "MS"), 0);
}

TEST(CommandFilter, ConfigurationCommandsRaiseTheFlagAndApplyClearsIt) {
    struct Case { const char* text; int before, after; };
    // MCI1 only asks and leaves the flag at 0, while MCI1,2 assigns and raises it. MConfigLockMode
    // also begins with MC but must not count as a change.
    const Case kCases[] = {
        {"MCe\r\n", 1, 0},           {"MCx\r\n", 1, 0},          {"MCC\r\n", 0, 1},
        {"MCc1\r\n", 0, 1},          {"MCf12\r\n", 0, 1},        {"MCi1,2\r\n", 0, 1},
        {"MCm\r\n", 0, 1},           {"MCI1\r\n", 0, 0},         {"MCI1,2\r\n", 0, 1},
        {"MCF1\r\n", 0, 0},          {"MCF1,2,3\r\n", 0, 1},     {"MCM1,2\r\n", 0, 0},
        {"MCM1,2,3\r\n", 0, 1},      {"MS\r\n", 1, 1},           {"MQ1,3\r\n", 0, 0},
        {"MConfigLockMode\r\n", 0, 0},
    };
    auto t = precisionTracker();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        t->configChanged = c.before;
        // The result is not checked, as the send fails without a line; the flag must change all
        // the same.
        itSendCommand(t.get(), "%s", c.text);
        EXPECT_EQ(t->configChanged, c.after);
    }
}

TEST(CommandFilter, UserApplyCommandClearsTheFlag) {
    auto t = precisionTracker();
    t->configChanged = 1;
    iSerialSendCommand(t.get(), "MCe");
    EXPECT_EQ(t->configChanged, 0);
}

TEST(CommandFilter, OverlongCommandIsRefusedWithoutTouchingTheFlag) {
    auto t = precisionTracker();
    // MCi1,2 raises the flag in the table above, so a flag still at 0 here shows that the length
    // is checked before the bookkeeping.
    std::string text = "MCi1," + std::string(COMMAND_TEXT_LIMIT, '1');
    EXPECT_EQ(itSendCommand(t.get(), "%s", text.c_str()), 0);
    EXPECT_EQ(t->configChanged, 0);
    EXPECT_EQ(iSerialSendCommand(t.get(), text.c_str()), 0);
    EXPECT_EQ(t->configChanged, 0);
}

}  // namespace
