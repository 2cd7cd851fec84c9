// The choice of a tracker's kind from its family, interface, model code and engine flag, the
// one place that reads them.
#include "api/tracker_kinds.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Each case sets the four inputs on the same record and looks up its row. The expected name also
// serves as the trace text, so a failure tells which case it belongs to.
TEST(TrackerKinds, EachRecordFindsItsRow) {
    // line: own line of a precision-series tracker (S serial, T TCP, - none); then engine
    // stations, engine calls and configuration files.
    struct Case {
        int family, interfaceKind, model, engine;
        const char* kind;
        char line;
        int engineStations, engineCalls, configFiles;
    };
    // Neighbouring cases mostly differ in one input. A precision QV700 on a serial line has a
    // serial line of its own, but with the engine flag set it becomes a sensor-bus tracker without
    // one. A head tracker on a serial line is told apart by model: QVD_MODEL_ORVEX has a row of
    // its own, while QVD_MODEL_ORVEX2 there falls to "another head tracker".
    const Case cases[] = {
        {QVD_FAMILY_NONE, QVD_INTERFACE_SERIAL, 0, 0, "tracker in detection",
         '-', 0, 0, 0},
        {QVD_FAMILY_PRECISION, QVD_INTERFACE_SERIAL, QVD_MODEL_QV700, 0, "precision series on a serial line",
         'S', 0, 0, 1},
        {QVD_FAMILY_PRECISION, QVD_INTERFACE_TCP_CLIENT, QVD_MODEL_QV400, 0, "precision series over TCP",
         'T', 0, 0, 1},
        {QVD_FAMILY_PRECISION, QVD_INTERFACE_UDP_CLIENT, QVD_MODEL_QV700, 0, "precision-series broadcast source",
         '-', 0, 0, 1},
        {QVD_FAMILY_PRECISION, QVD_INTERFACE_USB_HID, QVD_MODEL_QV700, 0, "precision series on another interface",
         '-', 0, 0, 1},
        {QVD_FAMILY_PRECISION, QVD_INTERFACE_SERIAL, QVD_MODEL_QV700, 1, "sensor-bus tracker",
         '-', 1, 1, 1},
        {QVD_FAMILY_ORVEX, QVD_INTERFACE_SERIAL, QVD_MODEL_TESSELON3, 1, "sensor-bus head tracker",
         '-', 1, 0, 0},
        {QVD_FAMILY_BROADCAST, QVD_INTERFACE_SERIAL, QVD_MODEL_PATHMITE, 1, "sensor-bus device of another family",
         '-', 1, 0, 0},
        {QVD_FAMILY_ORVEX, QVD_INTERFACE_SERIAL, QVD_MODEL_ORVEX, 0, "Orvex head tracker on a serial line",
         '-', 0, 0, 0},
        {QVD_FAMILY_ORVEX, QVD_INTERFACE_USB_HID, QVD_MODEL_ORVEX2, 0, "Orvex head tracker on USB",
         '-', 0, 0, 0},
        {QVD_FAMILY_ORVEX, QVD_INTERFACE_SERIAL, QVD_MODEL_ORVEX2, 0, "another head tracker",
         '-', 0, 0, 0},
        {QVD_FAMILY_ORVEX, QVD_INTERFACE_UDP_CLIENT, QVD_MODEL_ORVEX2, 0, "head-tracker broadcast source",
         '-', 0, 0, 0},
        {QVD_FAMILY_BROADCAST, QVD_INTERFACE_UDP_CLIENT, QVD_MODEL_PATHMITE, 0, "broadcast source of another family",
         '-', 0, 0, 0},
        {QVD_FAMILY_BROADCAST, QVD_INTERFACE_SERIAL, QVD_MODEL_PATHMITE, 0, "unknown",
         '-', 0, 0, 0},
    };
    // One record serves all cases, so every case must set all four inputs or it would inherit
    // those of the case before.
    auto t = std::make_unique<TrackerRecord>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        t->hardware.family = c.family;
        t->hardware.interfaceKind = c.interfaceKind;
        t->hardware.model = c.model;
        t->hardware.engineDevice = c.engine;
        const TrackerKind* kind = trackerKindOf(t.get());
        // Asserted rather than expected, since the checks below dereference the pointer.
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(std::string(kind->name), c.kind);
        // Turns the table's letter into the constant: 'S' and 'T' name a line, and '-' falls
        // through to TRACKER_LINE_NONE.
        const int line = c.line == 'S' ? TRACKER_LINE_SERIAL
                         : c.line == 'T' ? TRACKER_LINE_TCP
                                         : TRACKER_LINE_NONE;
        EXPECT_EQ(kind->ownLine, line);
        EXPECT_EQ(kind->engineStations, c.engineStations);
        EXPECT_EQ(kind->engineCalls, c.engineCalls);
        EXPECT_EQ(kind->configFiles, c.configFiles);
        // Compares addresses, not contents: the lookup from the hardware record alone must return
        // the very same row as the lookup from the whole tracker record.
        EXPECT_EQ(trackerKindOfHardware(&t->hardware), kind);
        // every slot is filled: a kind without an operation has its failure result there
        EXPECT_TRUE(kind->requestUpdate && kind->service && kind->getTrackerConfig &&
                    kind->setTrackerConfig && kind->getStationConfig && kind->setStationConfig &&
                    kind->getStationInfo && kind->configure && kind->boresight &&
                    kind->resetHeading && kind->close && kind->allowCommand &&
                    kind->sendCommand && kind->saveConfig && kind->powerupConfig &&
                    kind->defaultsConfig && kind->applyConfiguration && kind->portWireless &&
                    kind->auxOutput && kind->boresightReferenced && kind->selfTest &&
                    kind->resetAngles);
    }
}

}  // namespace
