/*
 * Checks how the port map file qvports.ini is found and read, and what a port number turns into.
 * Most tests write a small map, look one port up and compare all the values the lookup hands back.
 * A line can name a serial device, a network address or a bare number, with an optional speed and
 * bluetooth mark behind a device. The later tests follow the device text on to the node that is
 * opened and to the kind of port reported.
 */
#include "base/portmap.h"
#include "base/serial.h"

#include "support/portmap_file.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The -1 in each field is a value the checks can tell from anything the lookup is expected to
// write, so an output left alone stays visible.
struct Lookup {
    int result = -1, fileFound = -1, mapped = -1, type = -1, auxiliary = -1, kind = -1, order = -1;
    std::string device;
};

Lookup lookUp(int port) {
    Lookup r;
    // The lookup leaves this text standing when the port has no usable line.
    char device[PORTMAP_DEVICE_SIZE] = "unchanged";
    r.result = serutilGetDevString(port, &r.order, &r.fileFound, device, &r.mapped, &r.type,
                                   &r.auxiliary, &r.kind);
    r.device = device;
    return r;
}

const std::string kLong(200, 'a');
const std::string kByPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.1.2:1.0-port0";

TEST(PortMap, ClassifiesEachKindOfLine) {
    struct Case {
        // Held as a string with its own length, because one of the maps contains a zero byte.
        std::string file;
        int port, result, type, mapped, auxiliary, kind;
        std::string device;
    };
    // Type 1 is a device, 3 a bare number and 4 an address with a number. The mapped value is the
    // number of a com name or of the socket, and otherwise the port itself. Text before the first
    // slash comes back in lower case, so COM6:Bluetooth carries the bluetooth mark, while in
    // /dev/rfcomm0:Bluetooth the capital survives and it does not. For the overlong path, the 13
    // characters of "port1 = /dev/" leave room for 114 of the 127.
    const Case cases[] = {
        {"PORT2 = COM7\n", 2, 1, 1, 7, 0, 0, "com7"},
        {"port1 = /dev/ttyUSB0:115200\n", 1, 1, 1, 1, 115200, 0, "/dev/ttyUSB0:115200"},
        {"port4 = 10.0.0.2:5000\n", 4, 1, 4, 5000, 0, 0, "10.0.0.2"},
        {"port5 = 5001\n", 5, 1, 3, 5001, 0, 0, "5001"},
        {"port6 = /dev/rfcomm0:bluetooth\n", 6, 1, 1, 6, 0, 2, "/dev/rfcomm0:bluetooth"},
        {"port6 = /dev/rfcomm0:Bluetooth\n", 6, 1, 1, 6, 0, 0, "/dev/rfcomm0:Bluetooth"},
        {"PORT6 = COM6:Bluetooth\n", 6, 1, 1, 6, 0, 2, "com6:bluetooth"},
        {"port3=com5:9600\n", 3, 1, 1, 5, 9600, 0, "com5:9600"},
        {"port9 = com\n", 9, 1, 1, 9, 0, 0, "com"},
        {"port7 = 10.0.0.2:\n", 7, 1, 1, 7, 0, 0, "10.0.0.2"},
        {"Port1 = /DEV/TtyUSB0\n", 1, 1, 1, 1, 0, 0, "/DEV/TtyUSB0"},
        {"Port1 = Dev/TTY\n", 1, 1, 1, 1, 0, 0, "dev/TTY"},
        {"port1 = com2\r\n", 1, 1, 1, 2, 0, 0, "com2"},
        {"port1 = com2 trailing words\n", 1, 1, 1, 2, 0, 0, "com2"},
        // Device paths stay paths whatever dots and colons their names hold.
        {"port8 = " + kByPath + "\n", 8, 1, 1, 8, 0, 0, kByPath},
        {"port8 = " + kByPath + ":115200\n", 8, 1, 1, 8, 115200, 0, kByPath + ":115200"},
        {"port8 = /dev/ttyUSB0:115200:bluetooth\n", 8, 1, 1, 8, 115200, 2,
         "/dev/ttyUSB0:115200:bluetooth"},
        // First line of the port decides; comments and other ports are skipped.
        {"port1 = com3\nport1 = com4\n", 1, 1, 1, 3, 0, 0, "com3"},
        {"// port1 = com3\nport1 = com4\n", 1, 1, 1, 4, 0, 0, "com4"},
        {"order = 2\nport12 = com3\nport1 = com4", 1, 1, 1, 4, 0, 0, "com4"},
        {"port2 = com3\n", 1, 0, 0, 1, 0, 0, "unchanged"},
        {"port1 =\nport1 com2\n", 1, 0, 0, 1, 0, 0, "unchanged"},
        {"", 1, 0, 0, 1, 0, 0, "unchanged"},
        // An overlong line is its first 127 characters; the rest is never a line of its own.
        {"port1 = /dev/" + kLong + "\n", 1, 1, 1, 1, 0, 0, "/dev/" + kLong.substr(0, 114)},
        {std::string(127, 'x') + "port3 = com4\nport3 = com5\n", 3, 1, 1, 5, 0, 0, "com5"},
        {std::string("a\0b\n", 4) + "port1 = com2\n", 1, 1, 1, 2, 0, 0, "com2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        qvtest::writePortMap(c.file);
        Lookup r = lookUp(c.port);
        EXPECT_EQ(r.result, c.result);
        // Finding the file and finding the port are reported apart: this is 1 even for an empty
        // map.
        EXPECT_EQ(r.fileFound, 1);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.mapped, c.mapped);
        EXPECT_EQ(r.auxiliary, c.auxiliary);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.device, c.device);
        // A lookup of a real port does not touch the order value, even when the file has an order
        // line.
        EXPECT_EQ(r.order, -1);
    }
}

TEST(PortMap, PortZeroOrBelowReadsTheOrderValue) {
    struct Case {
        std::string file;
        int port, result, order;
    };
    // The word may stand behind other text on its line, but needs an equals sign: a colon does not
    // count. Commented lines are passed over.
    const Case cases[] = {
        {"order = 2\n", 0, 1, 2},
        {"port1 = com2\n  the order=-5\n", -1, 1, -5},
        {"// order = 3\norder = 4\n", 0, 1, 4},
        {"port1 = com2\n", 0, 0, -1},
        {"order: 3\n", 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        qvtest::writePortMap(c.file);
        Lookup r = lookUp(c.port);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.fileFound, 1);
        EXPECT_EQ(r.order, c.order);
        // Even 0 and -1 come back unchanged as the mapped number.
        EXPECT_EQ(r.mapped, c.port);
        EXPECT_EQ(r.type, 0);
    }
    // Without a place for the value the order line is not looked for.
    qvtest::writePortMap("order = 2\n");
    // Shows that the file is still opened and reported although there is nothing else to deliver.
    int found = 0;
    EXPECT_EQ(serutilGetDevString(0, nullptr, &found, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(found, 1);
}

TEST(PortMap, FileIsLookedForInTheNamedFolderThenTheWorkingFolder) {
    namespace fs = std::filesystem;
    fs::path named = qvtest::workDir() / "named";
    fs::create_directories(named);
    // Two maps with different com numbers, so the mapped number tells which file was read.
    qvtest::writeFile(named / "qvports.ini", "port1 = com11\n");
    qvtest::writeFile(qvtest::workDir() / "qvports.ini", "port1 = com22\n");

    struct Case {
        std::string dir;
        int mapped;
    };
    // The folder works with or without a slash at its end. A folder without a map and an empty
    // setting both fall back to the working folder.
    const Case cases[] = {
        {named.string(), 11},
        {named.string() + "/", 11},
        {(qvtest::workDir() / "empty").string(), 22},
        {"", 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        // The setting changes between lookups in one process, so the lookup has to read it afresh.
        qvtest::setEnv("QVPORTS_INI_DIR", c.dir.c_str());
        Lookup r = lookUp(1);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.mapped, c.mapped);
    }
}

TEST(PortMap, MissingFileLeavesTheDefaults) {
    // Neither place has a map now. The outputs must still be filled with defaults, the port
    // standing for itself, while the device text is left alone.
    qvtest::setEnv("QVPORTS_INI_DIR", (qvtest::workDir() / "none").string().c_str());
    Lookup r = lookUp(3);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.fileFound, 0);
    EXPECT_EQ(r.mapped, 3);
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(r.auxiliary, 0);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.device, "unchanged");
    EXPECT_EQ(serutilGetDevString(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(PortMap, NamesTheDeviceNodeThatAPortOpens) {
    // 5 + 94 = 99 characters, the longest node name accepted here; one more is refused.
    const std::string path99 = "/dev/" + std::string(94, 'p');
    struct Case {
        std::string device;
        int mapped;
        // Points into strings declared before the table, which outlive it.
        const char* node;   // null: refused
    };
    // Com ports count from 1 and the nodes from 0, so com5 is ttyS4; a bare com takes the mapped
    // number 3 and becomes ttyS2. Speed and bluetooth marks are cut off before the length is
    // judged, so the 99 characters still fit with :115200 behind them. The colons inside the
    // by-path name are no marks and stay.
    const Case cases[] = {
        {"com5", 5, "/dev/ttyS4"},
        {"com", 3, "/dev/ttyS2"},
        {"com5:bluetooth", 5, "/dev/ttyS4"},
        {"/dev/ttyUSB0:115200", 1, "/dev/ttyUSB0"},
        {"/dev/rfcomm0:bluetooth", 1, "/dev/rfcomm0"},
        {"/dev/rfcomm0:115200:bluetooth", 1, "/dev/rfcomm0"},
        {"/dev/rfcomm0:Bluetooth", 1, "/dev/rfcomm0:Bluetooth"},
        {kByPath, 1, kByPath.c_str()},
        {path99, 1, path99.c_str()},
        {path99 + "q", 1, nullptr},
        {path99 + ":115200", 1, path99.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        char node[SERUTIL_PATH_SIZE] = "";
        int ok = portmapDeviceNode(c.device.c_str(), c.mapped, node, sizeof node);
        EXPECT_EQ(ok, c.node ? 1 : 0);
        if (c.node) {
            EXPECT_STREQ(node, c.node);
        }
    }
}

TEST(PortMap, PortKindComesFromTheMapWhileNoPortWasOpened) {
    qvtest::writePortMap("port1 = /dev/rfcomm0:bluetooth\nport2 = /dev/ttyUSB0\n"
                         "port3 = 10.0.0.2:5000\nport4 = 5001\nport5 = com6:bluetooth\n");
    struct Case {
        int index, usePortMap, kind;
    };
    // The index is one less than the port number, so index 4 is port5. With the map switched off,
    // or with an index of -1 or 32, the kind is 0.
    const Case cases[] = {
        {0, 1, 2}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {4, 1, 2},
        {5, 1, 0},   // file without an entry for the port
        {0, 0, 0}, {32, 1, 0}, {-1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(serutilGetType(c.index, c.usePortMap), c.kind);
    }
}

}  // namespace
