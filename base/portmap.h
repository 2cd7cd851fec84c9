// The port map "qvports.ini": what a serial port number 1-32 really is (another serial port,
// a device node, a TCP host, a UDP port) and the engine's order value, read afresh on every
// lookup. Also the port-discovery functions, which on Linux report that no such hardware exists.
#pragma once
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PORTMAP_FILE_NAME "qvports.ini"
#define PORTMAP_LINE_LIMIT 127
// A device text buffer handed to serutilGetDevString holds at least this many bytes.
#define PORTMAP_DEVICE_SIZE 128

// Entry types.
#define PORTMAP_TYPE_NONE 0
#define PORTMAP_TYPE_SERIAL 1
#define PORTMAP_TYPE_UDP 3
#define PORTMAP_TYPE_TCP 4

// One classified entry.
typedef struct PortMapEntry {
    char device[PORTMAP_DEVICE_SIZE];
    int mappedPort;
    int type;
    int auxiliary;   // the number after a ':' of a serial entry (its speed), else 0
    int kind;        // 2 for a serial entry that names "bluetooth", else 0
} PortMapEntry;

// Looks port up (port <= 0: the order value). Every out argument may be null; device holds
// PORTMAP_DEVICE_SIZE bytes. 1 when the entry (or the order line) was found.
int serutilGetDevString(int port, int* order, int* fileFound, char* device, int* mappedPort,
                        int* entryType, int* auxiliary, int* kind);

// Reads the open file from its current place as the lookup does: for port > 0 the first line
// of that port (1, entry filled), for port <= 0 the first order line (1, order filled).
int portmapScan(FILE* file, int port, int* order, PortMapEntry* entry);
// One line, without its line end: 1 and the entry when it is the given port's line. The line
// is lower-cased up to its first '/'.
int portmapMatchLine(char* line, int port, PortMapEntry* entry);
// 1 and the order value when the line is an order line.
int portmapMatchOrder(const char* line, int* order);
// The device node that a serial entry names, as the serial port layer opens it: "comN" is the
// default node of port N, a path is taken without the ":<digits>" and ":bluetooth" parts
// written after it. 0 when the node does not fit size bytes.
int portmapDeviceNode(const char* device, int mappedPort, char* node, int size);

// The place of the i-th fixed location after the working folder, or null past the last.
const char* portmapFallbackPath(int i);

// Port discovery. Linux: no special port types, no PCI card, nothing generated.
int getComPortType(int port);
int createCardPortsFile(void);
// 1 when a PCI device of the vendor (and, unless 0, of the subsystem vendor) is present.
int pciMatchIDs(int vendorId, int subsystemVendorId);
int pciGetCommCtrlConfig(int* config);
int isaAccessAllowed(void);

#ifdef __cplusplus
}
#endif
