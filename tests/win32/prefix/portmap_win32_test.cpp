// Port kinds from the registry and the port map generated for the maker's PCI tracker, over
// keys that each test writes into the prefix's registry and removes again.
#include "base/portmap.h"
#include "base/serial.h"
#include "base/timebase.h"

#include "support/portmap_file.h"
#include "support/prefix_lock_win32.h"
#include "support/qvtest.h"
#include "support/registry_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::string kEnum = "SYSTEM\\CurrentControlSet\\Enum\\";
const std::string kSerialComm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Pads to four upper-case digits, the width the vendor takes at the end of a SUBSYS_ value: 0x1415
// gives "1415", 0x2A gives "002A".
std::string hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// The device text holds both the hardware ID and the instance, joined by a backslash, because
// PortName lies below the instance key.
void usbPort(qvtest::RegistryFixture& registry, const std::string& device, const std::string& port) {
    registry.setText(kEnum + "USB\\" + device + "\\Device Parameters", "PortName", port);
}

// A started card differs from a stopped one only by the Control subkey below its instance. The
// last four digits of the subsystem are its vendor, the first four its device.
void pciCard(qvtest::RegistryFixture& registry, const std::string& subsystem, bool started) {
    std::string key = kEnum + "PCI\\VEN_1415&DEV_9501&SUBSYS_" + subsystem + "&REV_01\\4&2a1b&0&00E0";
    registry.makeKey(started ? key + "\\Control" : key);
}

class PortKinds : public testing::Test {
protected:
    qvtest::PrefixLock prefix_;   // first made, last gone
    // Logging has to be on, since the test of the generated map reads qvtrak.log back.
    void SetUp() override { qvtest::unsetEnv("QV_NOLOG"); }
};

TEST_F(PortKinds, AUsbAdapterOfTheKnownChipIsKindOne) {
    qvtest::RegistryFixture registry;
    usbPort(registry, "Vid_10c4&Pid_ea60\\0001", "COM7");
    // The same chip with an interface suffix and another form of instance name has to match too.
    usbPort(registry, "Vid_10c4&Pid_ea60&Mi_00\\6&1f&0&0000", "COM8");
    usbPort(registry, "Vid_10c4&Pid_ea61\\0001", "COM9");   // another product
    // serutilGetType counts ports from 0, so index 6 is COM7. Its second argument is 0 here, which
    // leaves the port map out and the registry to decide.
    EXPECT_EQ(serutilGetType(6, 0), SERUTIL_KIND_USB_ADAPTER);
    EXPECT_EQ(serutilGetType(7, 0), SERUTIL_KIND_USB_ADAPTER);
    EXPECT_EQ(serutilGetType(8, 0), SERUTIL_KIND_PLAIN);
    // Index 32 is past the port table and still gives a plain kind instead of an error.
    EXPECT_EQ(serutilGetType(32, 0), SERUTIL_KIND_PLAIN);
    // This call takes the COM number itself, not the index: 7 is COM7.
    EXPECT_EQ(getComPortType(7), 1);
    EXPECT_EQ(getComPortType(70), 0);

    // The port map decides first: a socket entry is no adapter, a Bluetooth entry is Bluetooth.
    qvtest::writePortMap("port7 = 10.0.0.2:5000\nport8 = com8:bluetooth\n");
    // COM7 is still an adapter in the registry, so the plain kind can come only from its socket
    // entry in the map.
    EXPECT_EQ(serutilGetType(6, 1), SERUTIL_KIND_PLAIN);
    EXPECT_EQ(serutilGetType(7, 1), SERUTIL_KIND_BLUETOOTH);
    EXPECT_EQ(serutilGetType(9, 1), SERUTIL_KIND_PLAIN);   // a map without the port
}

std::atomic<double> gDelayed;
// Adds up the waits without sleeping, so the retries of an open cost the test no time.
void countingDelay(double seconds) { gDelayed = gDelayed + seconds; }

TEST_F(PortKinds, PortsOfAPciCardAreKindThreeOrFourButBluetoothStaysBluetooth) {
    qvtest::RegistryFixture registry;
    pciCard(registry, "00011415", false);   // not started: not there
    EXPECT_EQ(pciMatchIDs(0x1415, 0), 0);
    // No registry entry in this test names COM11, so its kind below changes only with the cards
    // present and the map.
    EXPECT_EQ(serutilGetType(10, 0), SERUTIL_KIND_PLAIN);

    pciCard(registry, "00000000", true);
    // A subsystem vendor of 0 matches any card of the vendor; another value must equal the card's
    // own, which is 0000 here.
    EXPECT_EQ(pciMatchIDs(0x1415, 0), 1);
    EXPECT_EQ(pciMatchIDs(0x1415, QV_MAKER_VENDOR_ID), 0);
    EXPECT_EQ(serutilGetType(10, 0), SERUTIL_KIND_PCI_CARD);
    // The first card stays in the registry beside this one, so the next kind shows that the
    // tracker card outranks an ordinary PCI card.
    pciCard(registry, "0001" + hex(QV_MAKER_VENDOR_ID), true);
    EXPECT_EQ(pciMatchIDs(0x1415, QV_MAKER_VENDOR_ID), 1);
    EXPECT_EQ(serutilGetType(10, 0), SERUTIL_KIND_TRACKER_CARD);

    qvtest::writePortMap("port11 = com11:bluetooth\nport12 = com12:bluetooth\n");
    EXPECT_EQ(serutilGetType(10, 1), SERUTIL_KIND_BLUETOOTH);
    // Opened through the map, the missing port is tried as a Bluetooth port: four times.
    iInitTime(3);
    // The hook is global and is put back by hand. Keep ASSERT macros out of the lines between,
    // because an early return would leave the counting delay in place for later tests.
    auto delay = timeSourceHooks.delay;
    timeSourceHooks.delay = countingDelay;
    EXPECT_EQ(serutilOpenPort(11, 115200, 1), 0);
    timeSourceHooks.delay = delay;
    EXPECT_GE(gDelayed, 1.5);
    EXPECT_EQ(serutilGetType(11, 1), SERUTIL_KIND_BLUETOOTH);
}

// An eight-port card: SERIALCOMM names and device instances, each port with its COM name, its
// place in the enumeration (class key and instance name) and its hardware number.
struct CardPort {
    const char* com;
    const char* portClass;   // "PNP0501" or "*PNP0501"
    const char* instance;
    int hardwareNumber;
};

// Writes each port in the places the generator needs: its COM name under SERIALCOMM, the same name
// as PortName below its instance, and UINumber on the instance itself. valueName is a printf
// format whose %d takes the port's position, so the fourth port becomes \Device\Oxser3. Without
// numbers, UINumber is left out.
void card(qvtest::RegistryFixture& registry, const char* valueName, const char* root,
          const std::vector<CardPort>& ports, bool withNumbers = true) {
    for (size_t i = 0; i < ports.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, valueName, static_cast<int>(i));
        registry.setText(kSerialComm, name, ports[i].com);
        std::string instance = kEnum + root + "\\" + ports[i].portClass + "\\" + ports[i].instance;
        registry.setText(instance + "\\Device Parameters", "PortName", ports[i].com);
        if (withNumbers) registry.setNumber(instance, "UINumber", static_cast<DWORD>(ports[i].hardwareNumber));
    }
}

// Makes the generated map comparable: a missing file gives "(none)", and the date in the heading
// becomes DATE. Line ends are folded first, since the date pattern needs the newline directly
// after the closing bracket.
std::string generated() {
    if (!std::filesystem::exists("qvports.ini")) return "(none)";
    std::string text = qvtest::readFile("qvports.ini");
    text = std::regex_replace(text, std::regex("\r\n"), "\n");   // a text file of the system's own
    return std::regex_replace(text, std::regex("Tracker \\(.*\\)\n"), "Tracker (DATE)\n");
}

TEST_F(PortKinds, TheGeneratedPortMapPlacesTheGroupThatEnumeratesFirst) {
    // The first four ports form the first group. Its lowest hardware numbers, 0 and 1, give
    // Port1=COM13 and Port2=COM11; the lowest of the second group, 4, gives Port5=COM17.
    const std::vector<CardPort> firstFirst = {
        {"COM10", "PNP0501", "00", 3}, {"COM11", "PNP0501", "01", 1}, {"COM12", "PNP0501", "02", 2},
        {"COM13", "PNP0501", "03", 0}, {"COM14", "PNP0501", "04", 7}, {"COM15", "PNP0501", "05", 5},
        {"COM16", "PNP0501", "06", 6}, {"COM17", "PNP0501", "07", 4}};
    // The PNP0501 ports enumerate before the *PNP0501 ones, though listed last here. Their lowest
    // numbers, 8 and 9, give COM25 and COM24 for Port1 and Port2, and number 0 of the other group
    // gives Port5=COM22. Sorting all eight by hardware number alone would put COM22 first.
    const std::vector<CardPort> secondFirst = {
        {"COM20", "*PNP0501", "00", 2}, {"COM21", "*PNP0501", "01", 3}, {"COM22", "*PNP0501", "02", 0},
        {"COM23", "*PNP0501", "03", 1}, {"COM24", "PNP0501", "00", 9}, {"COM25", "PNP0501", "01", 8},
        {"COM26", "PNP0501", "02", 11}, {"COM27", "PNP0501", "03", 10}};
    struct Case {
        const char* name;
        const char* valueName;
        const char* root;
        // A reference, so the port lists must outlive the table of cases.
        const std::vector<CardPort>& ports;
        const char* expected;
    };
    const Case cases[] = {
        {"first group first", "\\Device\\Oxser%d", "OXPCIMF", firstFirst,
         "// Automatically generated for QV-700 PCI Tracker (DATE)\nPort1=COM13\nPort2=COM11\nPort5=COM17\n"},
        {"second group first", "\\Device\\OXMF%d", "OXMF", secondFirst,
         "// Automatically generated for QV-700 PCI Tracker (DATE)\nPort1=COM25\nPort2=COM24\nPort5=COM22\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each round, so the keys of one card are gone before the next is written.
        qvtest::RegistryFixture registry;
        card(registry, c.valueName, c.root, c.ports);
        // Without this, a round that wrote no file could be judged by the map of the round before.
        std::filesystem::remove("qvports.ini");
        EXPECT_EQ(createCardPortsFile(), 1);
        EXPECT_EQ(generated(), c.expected);
    }
    std::string log = qvtest::readFile("qvtrak.log");
    EXPECT_NE(log.find("Port Name: COM13, Hardware Number: 0, Enumeration Order 3"), std::string::npos);
    // Four PNP0501 ports take orders 0 to 3, so the third *PNP0501 port, COM22, has order 4 + 2 =
    // 6.
    EXPECT_NE(log.find("Port Name: COM22, Hardware Number: 0, Enumeration Order 6"), std::string::npos);
}

TEST_F(PortKinds, AnIncompleteCardGivesNoPortMap) {
    const std::vector<CardPort> ports = {
        {"COM10", "PNP0501", "00", 3}, {"COM11", "PNP0501", "01", 1}, {"COM12", "PNP0501", "02", 2},
        {"COM13", "PNP0501", "03", 0}, {"COM14", "PNP0501", "04", 7}, {"COM15", "PNP0501", "05", 5},
        {"COM16", "PNP0501", "06", 6}, {"COM17", "PNP0501", "07", 4}};
    {
        qvtest::RegistryFixture registry;   // seven COM names
        // Dropping the last entry leaves out COM17, and with it hardware number 4.
        card(registry, "\\Device\\Oxser%d", "OXPCIMF", std::vector<CardPort>(ports.begin(), ports.end() - 1));
        // The result is 1 even when no map is written, so only the file tells the outcomes apart.
        EXPECT_EQ(createCardPortsFile(), 1);
        // Nothing in this test removes an older qvports.ini, so it relies on starting in a folder
        // without one.
        EXPECT_EQ(generated(), "(none)");
    }
    {
        qvtest::RegistryFixture registry;   // no hardware numbers
        card(registry, "\\Device\\Oxser%d", "OXPCIMF", ports, false);
        EXPECT_EQ(createCardPortsFile(), 1);
        EXPECT_EQ(generated(), "(none)");
    }
    qvtest::RegistryFixture registry;   // all there: the fixtures above left nothing behind
    card(registry, "\\Device\\Oxser%d", "OXPCIMF", ports);
    EXPECT_EQ(createCardPortsFile(), 1);
    // The same ports with nothing left out do give a map, which ties the two empty results above
    // to what was missing.
    EXPECT_NE(generated(), "(none)");
}

}  // namespace
