/*
 * Looks up a port number in a text file of port assignments and works out what kind of device the
 * entry names. serutilGetDevString opens the first file that openPortMap finds and hands it to
 * portmapScan, which reads line by line until one matches. A positive port goes through
 * portmapMatchLine and classify; otherwise portmapMatchOrder looks for the order setting.
 * portmapDeviceNode is a separate step that turns a device string and its mapped port into a
 * device path.
 */
#include "base/portmap.h"

#include "base/text.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int kLineSize = PORTMAP_LINE_LIMIT + 1;

bool isDigitChar(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

const char* skipBlanks(const char* p) {
    while (isBlank(*p)) ++p;
    return p;
}

// Unsigned decimal digits at p, clamped to INT_MAX; null when p holds no digit.
const char* readDigits(const char* p, int* value) {
    if (!isDigitChar(*p)) return nullptr;
    long long v = 0;
    while (isDigitChar(*p)) {
        // Accumulation stops once v reaches INT_MAX, so v cannot overflow, but the remaining
        // digits are still passed over: 99999999999 stops at 9999999999 and is returned as
        // 2147483647.
        if (v < INT_MAX) v = v * 10 + (*p - '0');
        ++p;
    }
    *value = v > INT_MAX ? INT_MAX : static_cast<int>(v);
    return p;
}

// A number as the "%d" of a scanned line takes it: blanks, an optional sign, digits.
const char* readNumber(const char* p, int* value) {
    p = skipBlanks(p);
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int magnitude = 0;
    const char* end = readDigits(p, &magnitude);
    // The digits must follow the sign directly, so "- 5" is refused. On failure value is left as
    // it was.
    if (!end) return nullptr;
    *value = negative ? -magnitude : magnitude;
    return end;
}

// "<keyword> = <rest>" with optional blanks around '='; the rest after the blanks, or null.
const char* matchAssignment(const char* line, const char* keyword, int* number) {
    size_t n = strlen(keyword);
    if (strncmp(line, keyword, n) != 0) return nullptr;
    // The number stands between the keyword and '=', as in "port 3 = com1" or "port3=com1". It is
    // stored even when the '=' then turns out to be absent.
    const char* p = readNumber(line + n, number);
    if (!p) return nullptr;
    p = skipBlanks(p);
    if (*p != '=') return nullptr;
    return skipBlanks(p + 1);
}

// Cuts the trailing ":<digits>" and ":bluetooth" parts; the number of a cut ":<digits>" part,
// else 0.
int cutSuffixes(char* device) {
    int speed = 0;
    // Works from the right and stops at the first tail that is neither kind.
    // "/dev/rfcomm0:9600:bluetooth" loses both parts and gives 9600; with several numbers the
    // leftmost one cut wins.
    for (char* colon; (colon = strrchr(device, ':'));) {
        const char* tail = colon + 1;
        int number = 0;
        const char* end = readDigits(tail, &number);
        if (end && *end == '\0') {
            speed = number;
        } else if (strcmp(tail, "bluetooth") != 0) {
            break;
        }
        *colon = '\0';
    }
    return speed;
}

void classify(PortMapEntry* e, int port) {
    char* dev = e->device;
    e->mappedPort = port;
    e->type = PORTMAP_TYPE_SERIAL;
    e->auxiliary = 0;
    e->kind = 0;
    char* thirdDot = nullptr;
    int dots = 0;
    for (char* p = dev; *p && !thirdDot; ++p)
        if (*p == '.' && ++dots == 3) thirdDot = p;
    char* hostColon = thirdDot ? strchr(thirdDot, ':') : nullptr;

    if (dev[0] == '/') {
        // A device node, whatever dots and colons its name holds (by-path names do).
        char node[PORTMAP_DEVICE_SIZE];
        textCopy(node, dev);
        // The cut is made on a copy, so the device keeps its suffixes for the bluetooth test below
        // and for portmapDeviceNode, which cuts them itself.
        e->auxiliary = cutSuffixes(node);
    } else if (strncmp(dev, "com", 3) == 0) {
        int number = 0;
        if (readDigits(dev + 3, &number)) e->mappedPort = number;
    } else if (hostColon) {
        *hostColon = '\0';
        int number = 0;
        if (readDigits(hostColon + 1, &number)) {
            e->type = PORTMAP_TYPE_TCP;
            e->mappedPort = number;
        }
    } else if (isDigitChar(dev[0])) {
        readDigits(dev, &e->mappedPort);
        e->type = PORTMAP_TYPE_UDP;
    }
    if (e->type != PORTMAP_TYPE_SERIAL) return;
    if (dev[0] != '/') {
        // Takes the first colon that digits follow, so "com3:bluetooth:9600" gives 9600. Paths are
        // excluded because their own names may hold colons.
        for (const char* colon = strchr(dev, ':'); colon; colon = strchr(colon + 1, ':'))
            if (readDigits(colon + 1, &e->auxiliary)) break;
    }
    if (strstr(dev, "bluetooth")) e->kind = 2;
}

// Reads one line of at most PORTMAP_LINE_LIMIT characters without its line end; the rest of
// a longer line is skipped. 0 at the end of the file.
bool readLine(FILE* file, char (&line)[kLineSize]) {
    memset(line, 0, sizeof line);   // so that a line end read after a zero byte is still seen
    if (!fgets(line, kLineSize, file)) return false;
    // No line end in the buffer means a longer line or the end of the file. Skipping the rest
    // keeps the tail from being read as a line of its own.
    if (!memchr(line, '\n', sizeof line - 1)) {
        int c;
        while ((c = fgetc(file)) != EOF && c != '\n') {
        }
    }
    size_t len = strcspn(line, "\r\n");
    line[len] = '\0';
    return true;
}

FILE* openPortMap() {
    // The environment's directory comes first, then the current directory, then the fallback paths
    // until a null. A file that does not open just moves the search on; the caller closes the one
    // returned.
    const char* dir = getenv("QVPORTS_INI_DIR");
    if (dir && dir[0]) {
        size_t n = strlen(dir);
        const char* separator = (dir[n - 1] == '/' || dir[n - 1] == '\\') ? "" : "/";
        char path[4096];
        if (textFormat(path, "%s%s%s", dir, separator, PORTMAP_FILE_NAME))
            if (FILE* f = fopen(path, "r")) return f;
    }
    if (FILE* f = fopen(PORTMAP_FILE_NAME, "r")) return f;
    for (int i = 0; const char* path = portmapFallbackPath(i); ++i)
        if (FILE* f = fopen(path, "r")) return f;
    return nullptr;
}

}  // namespace

extern "C" {

int portmapDeviceNode(const char* device, int mappedPort, char* node, int size) {
    if (!device || !node || size < 1) return 0;
    if (strncmp(device, "com", 3) == 0) {
        // The number comes from mappedPort, not from the device text, and counts from 1: com3 is
        // /dev/ttyS2. The wider type keeps the subtraction from overflowing.
        long long index = static_cast<long long>(mappedPort) - 1;
        return textFormat(node, static_cast<size_t>(size), "/dev/ttyS%lld", index);
    }
    char path[PORTMAP_DEVICE_SIZE];
    textCopy(path, device);
    cutSuffixes(path);
    if (strlen(path) >= static_cast<size_t>(size)) return 0;
    return textCopy(node, static_cast<size_t>(size), path);
}

int portmapMatchLine(char* line, int port, PortMapEntry* entry) {
    if (!line || line[0] == '/') return 0;   // "//" lines are comments
    // Lowercases the caller's buffer up to the first '/', so "PORT1 = COM2" matches while the case
    // of a path such as /dev/ttyUSB0 survives.
    for (char* p = line; *p && *p != '/'; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    int number = 0;
    const char* word = matchAssignment(line, "port", &number);
    if (!word || *word == '\0' || number != port) return 0;
    size_t n = 0;
    while (word[n] && !isBlank(word[n])) ++n;
    PortMapEntry found{};
    // An overlong word is cut; found starts zeroed, so the last byte still ends the string.
    memcpy(found.device, word, n < sizeof found.device ? n : sizeof found.device - 1);
    classify(&found, port);
    if (entry) *entry = found;
    return 1;
}

int portmapMatchOrder(const char* line, int* order) {
    if (!line || line[0] == '/') return 0;
    // Unlike the port keyword, "order" may stand anywhere in the line but must be in lower case.
    const char* at = strstr(line, "order");
    int value = 0;
    if (!at) return 0;
    const char* p = skipBlanks(at + 5);
    if (*p != '=' || !readNumber(p + 1, &value)) return 0;
    if (order) *order = value;
    return 1;
}

int portmapScan(FILE* file, int port, int* order, PortMapEntry* entry) {
    if (!file || (port <= 0 && !order)) return 0;
    char line[kLineSize];
    // Reading starts at the file's current position and the first match wins, so later duplicates
    // have no effect.
    while (readLine(file, line)) {
        if (port > 0 ? portmapMatchLine(line, port, entry) : portmapMatchOrder(line, order))
            return 1;
    }
    return 0;
}

int serutilGetDevString(int port, int* order, int* fileFound, char* device, int* mappedPort,
                        int* entryType, int* auxiliary, int* kind) {
    // Defaults are set before the file is opened, so they hold on every failure. fileFound tells a
    // file that did not open from a port that is not listed; order and device have no default.
    if (fileFound) *fileFound = 0;
    if (mappedPort) *mappedPort = port;
    if (entryType) *entryType = PORTMAP_TYPE_NONE;
    if (kind) *kind = 0;
    if (auxiliary) *auxiliary = 0;
    FILE* file = openPortMap();
    if (!file) return 0;
    if (fileFound) *fileFound = 1;
    PortMapEntry entry{};
    int found = portmapScan(file, port, order, &entry);
    fclose(file);
    if (!found || port <= 0) return found;
    if (device) textCopy(device, PORTMAP_DEVICE_SIZE, entry.device);
    if (mappedPort) *mappedPort = entry.mappedPort;
    if (entryType) *entryType = entry.type;
    if (auxiliary) *auxiliary = entry.auxiliary;
    if (kind) *kind = entry.kind;
    return 1;
}

}  // extern "C"
