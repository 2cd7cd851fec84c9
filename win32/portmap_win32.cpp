// Windows places of the port map, and port discovery from the registry: what a COM port really
// is (a USB-to-serial adapter of a known chip, a port of a PCI serial card, or of the maker's
// PCI tracker built on that card), and the port map generated for the maker's PCI tracker.
#include "base/portmap.h"

#include "base/log.h"
#include "base/serial.h"
#include "base/text.h"
#include "base/timebase.h"
#include "win32/serial_win32.h"

#include <windows.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// portmapFallbackPath hands these out by index, in this order, and null past the last.
constexpr const char* kFallbacks[] = {"c:\\dev\\" PORTMAP_FILE_NAME, "c:\\" PORTMAP_FILE_NAME};

constexpr const char* kUsbVendor = "10c4";
constexpr const char* kUsbProduct = "ea60";
// The second form is the key of interface 0 on a device that has several interfaces.
constexpr const char* kUsbKeys[] = {"SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_%s&Pid_%s\\",
                                    "SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_%s&Pid_%s&Mi_00\\"};
constexpr const char* kPciKey = "SYSTEM\\CurrentControlSet\\Enum\\PCI\\";
constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM\\";
constexpr int kCardPorts = 8;
constexpr int kGroupPorts = 4;

// One card naming scheme: the value names of its ports and the root of its device instances.
struct CardScheme {
    // A printf format that takes the port number, 0 to 7.
    const char* valueName;
    const char* root;
};

constexpr CardScheme kSchemes[] = {
    {"\\Device\\Oxser%d", "SYSTEM\\CurrentControlSet\\Enum\\OXPCIMF\\"},
    {"\\Device\\OXMF%d", "SYSTEM\\CurrentControlSet\\Enum\\OXMF\\"},
};
constexpr const char* kPortClasses[] = {"%sPNP0501\\", "%s*PNP0501\\"};

// A registry key opened for reading, closed when it goes.
class Key {
public:
    Key(HKEY parent, const char* path) {
        // A failed parent gives an empty key, so keys can be opened in a chain and only the last
        // one tested; each read on an empty key returns false.
        if (!parent || RegOpenKeyExA(parent, path, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
    }
    ~Key() {
        if (key_) RegCloseKey(key_);
    }
    // A copy would close the same handle twice.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    explicit operator bool() const { return key_ != nullptr; }
    HKEY get() const { return key_; }

    // The name of the i-th subkey; false past the last.
    bool subkey(DWORD i, char* name, DWORD size) const {
        // size is a by-value copy that the call overwrites with the name's length, so the caller's
        // buffer size stays as it was.
        return key_ && RegEnumKeyExA(key_, i, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }
    bool text(const char* name, char* value, DWORD size) const {
        // Holds back one byte for the terminator, which a registry string may lack. A value too
        // long for the rest makes the query fail, and the result is false.
        DWORD type = 0, length = size - 1;
        if (!key_ || RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &length) !=
                         ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            return false;
        value[length < size ? length : size - 1] = '\0';
        return true;
    }
    bool number(const char* name, DWORD* value) const {
        DWORD type = 0, length = sizeof *value;
        return key_ &&
               RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &length) ==
                   ERROR_SUCCESS &&
               type == REG_DWORD;
    }

private:
    HKEY key_ = nullptr;
};

// The instance's "Device Parameters" PortName.
bool portNameOf(const Key& instance, char* name, DWORD size) {
    Key parameters(instance.get(), "Device Parameters");
    return parameters.text("PortName", name, size);
}

int comNumber(const char* name) {
    // "COM12" gives 12 and "com3" gives 3; a name such as "LPT1" gives -1.
    if (_strnicmp(name, "COM", 3) != 0 || !isdigit(static_cast<unsigned char>(name[3]))) return -1;
    return atoi(name + 3);
}

void upperCase(char* text) {
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (; *text; ++text) *text = static_cast<char>(toupper(static_cast<unsigned char>(*text)));
}

// One port of the card as the generator finds it.
struct CardPort {
    char comName[32];
    // The instance's UINumber, by which placeCardPorts sorts within a group.
    DWORD hardwareNumber;
    int enumerationOrder;   // -1 until found
};

// Finds the instances of the card's ports under root; false when one is missing.
bool findCardPorts(const char* root, CardPort (&ports)[kCardPorts]) {
    // Runs on across both port classes and also counts instances that match no port, so the orders
    // of any two ports can be compared.
    int order = 0;
    for (const char* classFormat : kPortClasses) {
        char path[256];
        textFormat(path, classFormat, root);
        Key portClass(HKEY_LOCAL_MACHINE, path);
        char instanceName[256];
        for (DWORD i = 0; portClass.subkey(i, instanceName, sizeof instanceName); ++i, ++order) {
            Key instance(portClass.get(), instanceName);
            char portName[32];
            if (!portNameOf(instance, portName, sizeof portName)) continue;
            for (CardPort& port : ports) {
                // Names must match exactly, and a port keeps the first instance found for it.
                if (port.enumerationOrder >= 0 || strcmp(port.comName, portName) != 0) continue;
                if (!instance.number("UINumber", &port.hardwareNumber)) return false;
                port.enumerationOrder = order;
                logFormat("Port Name: %s, Hardware Number: %d, Enumeration Order %d\n", port.comName,
                          static_cast<int>(port.hardwareNumber), order);
            }
        }
    }
    for (const CardPort& port : ports)
        if (port.enumerationOrder < 0) return false;
    return true;
}

// Places 1-8: the group that enumerates first, then the other, each by hardware number.
void placeCardPorts(const CardPort (&ports)[kCardPorts], const CardPort* (&places)[kCardPorts]) {
    // The first port of each group, 0 and 4, decides for the whole group.
    bool secondFirst = ports[kGroupPorts].enumerationOrder < ports[0].enumerationOrder;
    for (int group = 0; group < 2; ++group) {
        // With ports[4] at order 1 and ports[0] at order 6, secondFirst is true: group 0 takes
        // ports 4-7 and group 1 takes ports 0-3.
        const CardPort* base = &ports[(group == 0) == secondFirst ? kGroupPorts : 0];
        const CardPort** place = &places[group * kGroupPorts];
        for (int i = 0; i < kGroupPorts; ++i) place[i] = &base[i];
        // Insertion sort: hardware numbers 3, 1, 2, 0 end as 0, 1, 2, 3, and equal ones keep their
        // port order. Only pointers move, so ports must outlive places.
        for (int i = 1; i < kGroupPorts; ++i)
            for (int j = i; j > 0 && place[j]->hardwareNumber < place[j - 1]->hardwareNumber; --j) {
                const CardPort* t = place[j];
                place[j] = place[j - 1];
                place[j - 1] = t;
            }
    }
}

}  // namespace

extern "C" {

const char* portmapFallbackPath(int i) {
    return i >= 0 && i < static_cast<int>(sizeof kFallbacks / sizeof kFallbacks[0]) ? kFallbacks[i]
                                                                                    : nullptr;
}

int getComPortType(int port) {
    for (const char* format : kUsbKeys) {
        char path[256];
        textFormat(path, format, kUsbVendor, kUsbProduct);
        Key device(HKEY_LOCAL_MACHINE, path);
        char instanceName[256];
        for (DWORD i = 0; device.subkey(i, instanceName, sizeof instanceName); ++i) {
            Key instance(device.get(), instanceName);
            char portName[32];
            if (portNameOf(instance, portName, sizeof portName) && comNumber(portName) == port)
                return SERUTIL_KIND_USB_ADAPTER;
        }
    }
    return 0;
}

int pciMatchIDs(int vendorId, int subsystemVendorId) {
    char vendor[16], subsystem[24];
    textFormat(vendor, "VEN_%X", static_cast<unsigned int>(vendorId));
    // In a PCI key name the subsystem vendor stands right before the revision, so 0x1415 is looked
    // for as "1415&REV_".
    textFormat(subsystem, "%X&REV_", static_cast<unsigned int>(subsystemVendorId));
    Key pci(HKEY_LOCAL_MACHINE, kPciKey);
    char deviceName[256];
    for (DWORD i = 0; pci.subkey(i, deviceName, sizeof deviceName); ++i) {
        char upper[256];
        // %X prints upper-case digits, so the search runs on an upper-case copy. A subsystem
        // vendor of 0 accepts any subsystem.
        textCopy(upper, deviceName);
        upperCase(upper);
        if (!strstr(upper, vendor) || (subsystemVendorId != 0 && !strstr(upper, subsystem))) continue;
        Key device(pci.get(), deviceName);
        char instanceName[256];
        for (DWORD j = 0; device.subkey(j, instanceName, sizeof instanceName); ++j) {
            Key instance(device.get(), instanceName);
            Key control(instance.get(), "Control");   // present and started
            if (control) return 1;
        }
    }
    return 0;
}

// Writes the map only when all eight ports are named and found in the registry. The result is 1 on
// each path, so it does not tell whether a file was written.
int createCardPortsFile(void) {
    Key serialComm(HKEY_LOCAL_MACHINE, kSerialCommKey);
    CardPort ports[kCardPorts];
    const CardScheme* scheme = nullptr;
    for (int i = 0; i < kCardPorts; ++i) {
        // findCardPorts takes a negative order as not yet found, so this must be set before it
        // runs.
        ports[i].enumerationOrder = -1;
        ports[i].hardwareNumber = 0;
        bool found = false;
        for (const CardScheme& s : kSchemes) {
            char valueName[32];
            textFormat(valueName, s.valueName, i);
            if (!serialComm.text(valueName, ports[i].comName, sizeof ports[i].comName)) continue;
            // The scheme of the first port found gives the registry root for all eight.
            if (!scheme) scheme = &s;
            found = true;
            break;
        }
        if (!found) return 1;
    }
    if (!findCardPorts(scheme->root, ports)) return 1;
    const CardPort* places[kCardPorts];
    placeCardPorts(ports, places);
    // Opened only once all places are known, because "w" empties an existing map. The name has no
    // folder of its own here, unlike the fallbacks.
    FILE* file = fopen(PORTMAP_FILE_NAME, "w");
    if (!file) return 1;
    char now[64];
    iDateTime(now, 1, 0);
    fprintf(file, "// Automatically generated for QV-700 PCI Tracker (%s)\n", now);
    // Places 0 and 1 are the two lowest hardware numbers of the group that enumerates first, and
    // place 4 is the lowest of the other group; the remaining places get no entry.
    fprintf(file, "Port1=%s\n", places[0]->comName);
    fprintf(file, "Port2=%s\n", places[1]->comName);
    fprintf(file, "Port5=%s\n", places[4]->comName);
    fclose(file);
    return 1;
}

int pciGetCommCtrlConfig(int* config) {
    // Reports no configuration: config, when given, is set to 0, and so is the result.
    if (config) *config = 0;
    return 0;
}

int isaAccessAllowed(void) { return 0; }

}  // extern "C"
