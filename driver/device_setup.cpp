#include "driver/device_setup.h"

#include "base/timebase.h"
#include "driver/dev_utils.h"
#include "driver/error_text.h"
#include "driver/framing.h"
#include "driver/memory.h"
#include "driver/recovery.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace {

constexpr double kDefaultClock = 2500000.0;
constexpr double kDefaultTick = 5.12e-5;
constexpr double kDefaultDelay = 3.65e-4;
constexpr double kDefaultStartCorrection = -0.00015;
constexpr double kDefaultEndCorrection = 1.5e-4;

// Listening windows: the pull receivers' longest window, and the limits of short push windows.
constexpr double kShortWindow = 0.021;
constexpr int kShortPushEnd = 250;
constexpr int kShortPushStart = 245;
constexpr int kByteLimit = 255;
// Tick counts are clamped to this before they become integers: far beyond any window byte,
// far inside an int.
constexpr double kTickLimit = 1.0e6;

constexpr int kGroupFraming = 1024;
constexpr int kGroupBits = 0x1800;

int ticks(double seconds, double tick) {
    double count = seconds / tick;
    if (isnan(count)) return 0;
    return static_cast<int>(std::clamp(count, -kTickLimit, kTickLimit));
}

// The longest length byte of a long push window: radio groups fit their slots.
int longLengthLimit(const SerDevice& d) {
    if (d.framing == kGroupFraming && d.firmware > 70) return 193;
    if (d.framing & kGroupBits) return 225;
    return kByteLimit;
}

SerReceiver& receiverOf(const SerHandle& h) {
    return h.device->setup.receivers[h.subIndex == 2 ? 1 : 0];
}

// The device's output period and samples per period (push receivers).
void outputTiming(const SerDevice&, double* period, int* samples) {
    *period = 0.0;
    *samples = 0;
}

void setWindow(const SerHandle& h, double start, double length) {
    SerReceiver& r = receiverOf(h);
    const SerDevice& d = *h.device;
    UrsWindowParams p = {};
    p.tick = r.timing.tick;
    p.delay = r.timing.delay;
    p.startCorrection = r.timing.startCorrection;
    p.endCorrection = r.timing.endCorrection;
    p.push = d.outputMode == SER_MODE_ASYNC_PUSH || d.outputMode == SER_MODE_SYNC_PUSH;
    outputTiming(d, &p.period, &p.samplesPerPeriod);
    p.longLengthLimit = longLengthLimit(d);
    serComputeReceiveWindow(&p, start, length, &r.window);
}


// ---- beacon hubs

constexpr int kRev1Limit = 1000;                  // numbers below: first-revision beacons
constexpr int kIndexedLimit = 10000;              // 1000-10000: index numbers of type-15 hubs
constexpr int kIndexesPerHub = 32;
constexpr int kIndexesPerCommand = 4;
constexpr int kMaskBytes = 3;
constexpr unsigned char kRev1Marker = 0x80;
constexpr double kBeaconTimeout = 0.003;
constexpr double kQueryTimeout = 0.05;
constexpr double kIdentifyWait = 0.005;
constexpr double kPollPause = 0.001;
constexpr int kHubsPerPort = 8;                   // bus addresses 0-7 carry hubs
constexpr int kTypeMaskHub = 9;
constexpr int kTypeIndexHub = 15;
// Failure thresholds of the communication check.
constexpr int kAsyncThreshold = 99;
constexpr int kPlainThreshold = 20;
constexpr int kBusThreshold = 70;

int failureThreshold(const SerDevice& d) {
    if (d.outputMode == SER_MODE_ASYNC_PUSH) return kAsyncThreshold;
    return d.framing ? kBusThreshold : kPlainThreshold;
}

SerDeviceList& hubs() { return serLists[SER_LIST_HUB]; }

int hubCount() { return std::clamp(hubs().deviceCount, 0, SER_MAX_HANDLES); }

SerDevice* hubAt(int i) {
    SerDevice* d = hubs().devices[i];
    return d && d->port ? d : nullptr;
}

bool portInRange(int index) {
    return index >= serDriver.firstPort && index <= serDriver.lastPort && index >= 0 &&
           index < SER_PORT_COUNT;
}

// Numbers of type-9 hubs are relative to the one hub beside a single-channel radio link, else
// to the first port of the range.
bool hubRelative() {
    return (hubs().flags & HUB_CLASS_RELATIVE) && hubCount() == 1 && !serDriver.embedded;
}

int numberOffset() {
    if (hubRelative()) {
        const SerDevice* only = hubAt(0);
        if (only) return only->port->index * 10000 + only->address * 100;
    }
    return serDriver.firstPort * 10000;
}

SerDevice* findHub(int portIndex, int address, int type, int features) {
    if (!portInRange(portIndex)) return nullptr;
    for (int i = 0; i < hubCount(); ++i) {
        SerDevice* d = hubAt(i);
        if (d && d->port->index == portIndex && d->address == address && d->type == type &&
            (d->setup.hub.features & features) == features)
            return d;
    }
    return nullptr;
}

SerDevice* findIndexHub(int number) {
    const int portIndex = number / 1000 + serDriver.firstPort - 1;
    if (!portInRange(portIndex)) return nullptr;
    for (int i = 0; i < hubCount(); ++i) {
        SerDevice* d = hubAt(i);
        if (d && d->port->index == portIndex && d->type == kTypeIndexHub) return d;
    }
    return nullptr;
}

// The type-9 hub of a number above 10000 and the bit of its beacon.
SerDevice* findMaskHub(int number, unsigned char* mask) {
    if (number > INT32_MAX - numberOffset()) return nullptr;
    int port = 0, hub = 0, group = 0, unit = 0;
    ursDecomposeBeaconID(number + numberOffset(), mask, &port, &hub, &group, &unit);
    if (port < 1 || port > serDriver.lastPort + 1 || hub < 1 || hub > 5 || group < 1 ||
        group > 7 || unit < 1 || unit > 3)
        return nullptr;
    return findHub(port - 1, hub - 1, kTypeMaskHub, HUB_FEATURE_MASKS);
}

// What one hub is to be sent.
struct HubEntry {
    SerDevice* hub;
    unsigned char bytes[kIndexesPerHub];   // index bytes, or the mask, or the first-revision number
    int count;                             // bytes in use
    int sent;                              // bytes already taken by the hub
    bool indexes;                          // index bytes, four per command
    bool done;
};

struct BeaconPlan {
    HubEntry entries[SER_MAX_HANDLES];
    int count;
};

HubEntry* entryFor(BeaconPlan& plan, SerDevice* hub) {
    for (int i = 0; i < plan.count; ++i)
        if (plan.entries[i].hub == hub) return &plan.entries[i];
    if (plan.count >= SER_MAX_HANDLES) return nullptr;
    HubEntry& e = plan.entries[plan.count++];
    e = HubEntry{};
    e.hub = hub;
    return &e;
}

// The next command of an entry: four index bytes, or the three mask or first-revision bytes.
int nextCommand(const HubEntry& e, unsigned char* command) {
    command[0] = SDP_CMD_CLASS;
    if (e.indexes) {
        for (int i = 0; i < kIndexesPerCommand; ++i)
            command[1 + i] = e.sent + i < e.count ? e.bytes[e.sent + i] : 0;
        return 1 + kIndexesPerCommand;
    }
    memcpy(command + 1, e.bytes, kMaskBytes);
    return 1 + kMaskBytes;
}

int takenPerCommand(const HubEntry& e) { return e.indexes ? kIndexesPerCommand : kMaskBytes; }

// Collects the replies of the commands sent in one round (report flag off).
void collectReplies(HubEntry* const* sent, int n, bool* good) {
    const int report = serTransport.report;
    serTransport.report = 0;
    for (int i = 0; i < n; ++i) good[i] = false;
    bool waiting = true;
    int results[SER_PORT_COUNT] = {};
    for (int i = 0; i < n; ++i) results[i] = SDP_PENDING;
    while (waiting) {
        waiting = false;
        for (int i = 0; i < n; ++i) {
            if (results[i] != SDP_PENDING) continue;
            results[i] = serGetReply(sent[i]->hub, nullptr);
            if (results[i] == SDP_PENDING) waiting = true;
        }
        if (waiting) iDelay(kPollPause);
    }
    for (int i = 0; i < n; ++i) good[i] = results[i] == 1;
    serTransport.report = report;
}

// A failed command: false once the hub has failed too often (its entry is then given up).
bool countFailure(HubEntry& e) {
    SerDevice& d = *e.hub;
    ++d.transactions;
    if (++d.failures <= failureThreshold(d)) return true;
    if (!d.framing) serRecordError("Device communication error for %s", d.name);
    d.failures = 0;
    d.transactions = 0;
    e.done = true;
    return false;
}

// Sends every entry, one hub per port at a time, until each is done or failed too often.
int sendPlan(BeaconPlan& plan) {
    int result = 1;
    for (;;) {
        HubEntry* sent[SER_PORT_COUNT];
        int n = 0;
        bool portBusy[SER_PORT_COUNT] = {};
        for (int i = 0; i < plan.count; ++i) {
            HubEntry& e = plan.entries[i];
            if (e.done) continue;
            const int port = e.hub->port->index;
            if (port < 0 || port >= SER_PORT_COUNT) {
                e.done = true;
                continue;
            }
            if (portBusy[port]) continue;
            portBusy[port] = true;
            unsigned char command[1 + kIndexesPerCommand];
            const int length = nextCommand(e, command);
            if (serSendCommand(e.hub, command, length, 0, kBeaconTimeout) == 1) {
                sent[n++] = &e;
            } else if (!countFailure(e)) {
                result = 0;
            }
        }
        if (n == 0) {
            bool left = false;
            for (int i = 0; i < plan.count; ++i) left = left || !plan.entries[i].done;
            if (!left) return result;
            continue;
        }
        bool good[SER_PORT_COUNT];
        collectReplies(sent, n, good);
        for (int i = 0; i < n; ++i) {
            HubEntry& e = *sent[i];
            if (!good[i]) {
                if (!countFailure(e)) result = 0;
                continue;
            }
            ++e.hub->transactions;
            e.sent += takenPerCommand(e);
            if (e.sent >= e.count) e.done = true;
        }
    }
}

int setRev1Beacon(int number) {
    if (hubs().flags & HUB_CLASS_REPORTED) {
        serRecordError("Rev 1 beacon %d can't be used with newer beacons", number);
        return 0;
    }
    static BeaconPlan plan;
    plan.count = 0;
    for (int i = 0; i < hubCount(); ++i) {
        SerDevice* d = hubAt(i);
        if (!d || !(d->setup.hub.features & HUB_FEATURE_REV1)) continue;
        HubEntry* e = entryFor(plan, d);
        if (!e) break;
        e->bytes[0] = static_cast<unsigned char>(number);
        e->bytes[1] = static_cast<unsigned char>(number >> 8);
        e->bytes[2] = kRev1Marker;
        e->count = kMaskBytes;
    }
    return sendPlan(plan);
}

// The beacon numbers of a mask hub (or a query reply), offset as the caller numbers them.
void appendMaskNumbers(const SerDevice& hub, const unsigned char* mask, int* total, int* written,
                       int* numbers) {
    int found[21];
    int n = 0;
    ursComposeBeaconId(mask, hub.port->index + 1, hub.address + 1, &n, found);
    const int offset = numberOffset();
    for (int i = 0; i < n; ++i) {
        ++*total;
        if (*written < SER_MAX_BEACONS) numbers[(*written)++] = found[i] - offset;
    }
}


// One hub's beacons for a listing: 1, or the failing read's result with the error text.
using HubLister = int (*)(SerDevice& hub, int* total, int* written, int* numbers);

int listHub(SerDevice& d, int* total, int* written, int* numbers) {
    if (d.type == kTypeIndexHub) {
        unsigned char beacons = 0;
        int result = serGetMem(&d, SDP_MEM_BEACONS, 1, &beacons);
        if (result != 1) {
            serRecordError("Failed to get beacon count for %s", d.name);
            return result;
        }
        const int base = (d.port->index - serDriver.firstPort + 1) * 1000;
        for (int k = 1; k <= beacons; ++k, ++*total)
            if (*written < SER_MAX_BEACONS) numbers[(*written)++] = base + k;
        return 1;
    }
    unsigned char mask[kMaskBytes] = {};
    int result = serGetMem(&d, SDP_MEM_BEACONS, kMaskBytes, mask);
    if (result != 1) {
        serRecordError("Failed to get beacon status for %s", d.name);
        return result;
    }
    appendMaskNumbers(d, mask, total, written, numbers);
    return 1;
}

int queryHub(SerDevice& d, int* total, int* written, int* numbers) {
    if (!(d.setup.hub.features & HUB_FEATURE_QUERY)) return 1;
    const unsigned char command = SDP_CMD_READ_RECEIVER;
    unsigned char mask[kMaskBytes] = {};
    int result = serTransact(&d, &command, 1, mask, kMaskBytes, kQueryTimeout);
    if (result != 1) {
        serRecordError("Beacon query failed for %s", d.name);
        return result;
    }
    appendMaskNumbers(d, mask, total, written, numbers);
    return 1;
}

// At most SER_MAX_BEACONS numbers are written; the count says how many were.
int listBeacons(int* count, int* numbers, HubLister lister) {
    serClearErrors();
    if (!count || !numbers) {
        serRecordError("Null beacon list");
        return 0;
    }
    if (hubCount() <= 0) {
        *count = -1;
        return 1;
    }
    int total = 0, written = 0;
    for (int i = 0; i < hubCount(); ++i) {
        SerDevice* d = hubAt(i);
        if (!d) continue;
        int result = lister(*d, &total, &written, numbers);
        if (result != 1) {
            *count = written;
            return result;
        }
    }
    if (total > written) serRecordError("Illegal beacon count %d", total);
    *count = written;
    return 1;
}

}  // namespace

extern "C" {

void serDefaultReceiverTiming(const SerDevice* device, UrsTimingRecord* timing) {
    if (!timing) return;
    memset(timing, 0, sizeof *timing);
    if (device) timing->identity = device->info.identity;
    timing->microphones[0].used = 1;
    timing->microphones[1].used = 1;
    timing->clock = kDefaultClock;
    timing->tick = kDefaultTick;
    timing->delay = kDefaultDelay;
    timing->startCorrection = kDefaultStartCorrection;
    timing->endCorrection = kDefaultEndCorrection;
}

void serComputeReceiveWindow(const UrsWindowParams* p, double start, double length,
                             UrsWindow* window) {
    if (!p || !window) return;
    const double tick = p->tick;
    int d, e, f;
    if (!p->push) {
        d = ticks(kShortWindow, tick);
        e = std::min(d, kByteLimit);
        f = kByteLimit;
    } else if (length > kShortWindow) {
        d = ticks((p->samplesPerPeriod - 1) * p->period, tick);
        e = std::min(d, kByteLimit);
        f = p->longLengthLimit;
    } else {
        d = kShortPushEnd;
        e = kShortPushStart;
        f = ticks(0.5 * p->period, tick);
    }
    if (p->push) window->beyondPeriod = length > p->period;
    const int a = ticks(p->delay + start + p->startCorrection, tick);
    const int b = ticks(p->delay + start + length + p->endCorrection, tick);
    int first = std::max(std::min(a, e), 0);
    int end = std::min(d, b - a + first);
    if (window->set) {
        first = std::min(first, window->start);
        end = std::max(end, window->start + window->length);
    }
    window->start = std::clamp(first, 0, kByteLimit);
    window->length = std::clamp(std::min(end - first, f), 0, kByteLimit);
    window->set = 1;
}

int serSetBeacons(int count, const int* numbers) {
    if (count == 0) return 1;
    if (hubCount() <= 0) {
        serRecordError("No %s available", hubs().name);
        return 0;
    }
    if (count < 0 || count > SER_MAX_BEACONS || !numbers) {
        serRecordError("Illegal beacon count %d", count);
        return 0;
    }
    if (count == 1 && numbers[0] < kRev1Limit) return setRev1Beacon(numbers[0]);

    static BeaconPlan plan;
    plan.count = 0;
    for (int i = 0; i < count; ++i) {
        const int number = numbers[i];
        if (number < kRev1Limit) {
            serRecordError("Beacon %d must be used alone", number);
            return 0;
        }
        if (number <= kIndexedLimit) {
            SerDevice* hub = findIndexHub(number);
            if (!hub) continue;
            HubEntry* e = entryFor(plan, hub);
            if (!e) continue;
            if (e->count >= kIndexesPerHub) {
                serRecordError("Too many beacons requested");
                return 0;
            }
            e->indexes = true;
            e->bytes[e->count++] = static_cast<unsigned char>(number % 1000);
            continue;
        }
        unsigned char mask[kMaskBytes];
        SerDevice* hub = findMaskHub(number, mask);
        if (!hub) continue;
        HubEntry* e = entryFor(plan, hub);
        if (!e) continue;
        for (int b = 0; b < kMaskBytes; ++b) e->bytes[b] |= mask[b];
        e->count = kMaskBytes;
    }
    return sendPlan(plan);
}

int serHubIdentify(int beacon, int mode) {
    serClearErrors();
    if (hubCount() <= 0) {
        serRecordError("No %s available", hubs().name);
        return 0;
    }
    if (beacon == -1) {
        const unsigned char value = static_cast<unsigned char>(mode);
        for (int i = 0; i < hubCount(); ++i) {
            SerDevice* d = hubAt(i);
            if (!d) continue;
            int result = serSetMem(d, SDP_MEM_CONTROL, 1, &value);
            if (result != 1) {
                serRecordError("Failed to set beacon LED mode for %s", d->name);
                return result;
            }
        }
        return 1;
    }
    if (mode == 0) return 1;
    const SerDevice* hub = nullptr;
    if (beacon >= kRev1Limit) {
        unsigned char mask[kMaskBytes];
        hub = beacon <= kIndexedLimit ? findIndexHub(beacon) : findMaskHub(beacon, mask);
        if (!hub) {
            serRecordError("Beacon %d not found", beacon);
            return 0;
        }
    }
    if (serSetBeacons(1, &beacon) != 1) {
        serRecordError("Failed to set beacon ID for %s", hub ? hub->name : hubs().name);
        return 0;
    }
    if (serSetTrigger(-1, 1) != 1) {
        serRecordError("Error triggering beacon hubs");
        return 0;
    }
    iDelay(kIdentifyWait);
    return 1;
}

int serHubListBeacons(int* count, int* numbers) { return listBeacons(count, numbers, listHub); }

int serHubQueryBeacons(int* count, int* numbers) { return listBeacons(count, numbers, queryHub); }

int serHubSetConfig(SerHandle* handle, const HubConfig* config) {
    if (!serCheckEntry(handle, SER_KIND_BIT(SER_KIND_HUB), 1,
                       "Can't set beacon hub config with supplied handle", 0))
        return 0;
    if (!config) {
        serRecordError("Null beacon hub config");
        return 0;
    }
    if (!handle && hubCount() <= 0) {
        serRecordError("No devices available");
        serRecordError("Failed to get beacon hub device list");
        return 0;
    }
    const int n = handle ? 1 : hubCount();
    for (int i = 0; i < n; ++i) {
        SerDevice* d = handle ? handle->device : hubAt(i);
        if (!d || !d->port) continue;
        const unsigned char chirp[2] = {static_cast<unsigned char>(config->chirpPattern),
                                        static_cast<unsigned char>(config->chirpPattern >> 8)};
        const unsigned char volume = static_cast<unsigned char>(config->volume);
        const unsigned char timer = static_cast<unsigned char>(config->beaconTimer);
        int result = serSetMem(d, SDP_MEM_BAUD_DIVIDER, 2, chirp);
        if (result != 1) {
            serRecordError("Failed to set beacon chirp pattern for %s", d->name);
            return result;
        }
        result = serSetMem(d, SDP_MEM_HUB_VOLUME, 1, &volume);
        if (result != 1) {
            serRecordError("Failed to set beacon volume for %s", d->name);
            return result;
        }
        result = serSetMem(d, SDP_MEM_HUB_TIMER, 1, &timer);
        if (result != 1) {
            serRecordError("Failed to set beacon timer for %s", d->name);
            return result;
        }
    }
    return 1;
}

int serSetReceiveWindow(SerHandle* handle, double start, double length) {
    if (!serCheckEntry(handle, SER_KIND_BIT(SER_KIND_URM) | SER_KIND_BIT(SER_KIND_SURM), 1,
                       "Can't set window for URM with supplied handle", 0))
        return 0;
    if (handle) {
        if (!handle->device) return 0;
        setWindow(*handle, start, length);
        return 1;
    }
    SerDeviceList& list = serLists[SER_LIST_URS];
    const int count = std::min(list.handleCount, SER_MAX_HANDLES);
    if (count <= 0) {
        serRecordError("No devices available");
        serRecordError("Failed to get device list for %s", list.name);
        return 0;
    }
    for (int i = 0; i < count; ++i)
        if (list.handles[i].device) setWindow(list.handles[i], start, length);
    return 1;
}

}  // extern "C"
