/*
 * Holds the static device model that the driver modules share, and hands out and checks the
 * handles in it. The class lists have their names from load, but no devices or handles until other
 * modules enter them. List operations give callers pointers into those lists, and a table
 * operation passes such a pointer through the entry check before using it.
 */
#include "driver/devices.h"

#include "driver/error_text.h"

#include <string.h>

namespace {

// A list without an entry in the table below would get a null name and class code 0.
struct ListName {
    const char* name;
    int classCode;
};

// In SER_LIST_... order.
constexpr ListName kListNames[SER_LIST_COUNT] = {
    {"generics", 6}, {"IMUs", 1},      {"URMs", 2},    {"petitor", 12}, {"hubs", 9},
    {"joysticks", 5}, {"links", 17},   {"cameras", 18}, {"PSECs", 19},  {"VSDP IMUs", 22},
};

constexpr SerDriverState kLoadState = {
    0,        // firstPort
    31,       // lastPort
    -1,       // signalPort
    0,        // sdpHardware
    0,        // embedded
    4,        // stationsPerPort
    1,        // timeoutFactor
    0,        // rescan
    0,        // timerFlag
    0,        // triggerMode
    -1,       // triggerPort
    nullptr,  // dioDevice
    0,        // dioOutput
    1,        // syncSource
    0.0,      // radioDelay
    {0},      // stream
    {},       // close
};

// Common body of the list operations; returns how many pointers it wrote, 0 for a NULL array.
int writeHandles(int which, SerHandle** handles) {
    SerDeviceList& list = serLists[which];
    int count = list.handleCount;
    // The limit is the size of both the list's own handle array and the caller's, so it bounds the
    // reads and the writes.
    if (count > SER_MAX_HANDLES) count = SER_MAX_HANDLES;
    if (count < 0 || !handles) return 0;
    // The pointers lead into static storage that the driver owns; callers must not free them.
    for (int i = 0; i < count; ++i) handles[i] = &list.handles[i];
    return count;
}

}  // namespace

extern "C" {

SerDriverState serDriver = kLoadState;
SerDevice serDevices[SER_MAX_DEVICES];
// Zero at load, so the entry check refuses every operation until devices are entered.
int serDeviceCount;
SerPort serPorts[SER_PORT_COUNT];
// Names and class codes are there from load, so messages name the class before any open.
#define SER_LIST_AT_LOAD(i) {{}, 0, {}, 0, kListNames[i].name, kListNames[i].classCode, 0, SER_MODE_UNSET, 0}
// Needs one entry per list: an omitted one would be zeroed, and mode 0 means pull, not unset.
SerDeviceList serLists[SER_LIST_COUNT] = {
    SER_LIST_AT_LOAD(0), SER_LIST_AT_LOAD(1), SER_LIST_AT_LOAD(2), SER_LIST_AT_LOAD(3),
    SER_LIST_AT_LOAD(4), SER_LIST_AT_LOAD(5), SER_LIST_AT_LOAD(6), SER_LIST_AT_LOAD(7),
    SER_LIST_AT_LOAD(8), SER_LIST_AT_LOAD(9),
};
#undef SER_LIST_AT_LOAD

// Leaves the old device pointers and handles in the arrays; only the counts tell which entries are
// in use.
void serResetLists(void) {
    for (int i = 0; i < SER_LIST_COUNT; ++i) {
        SerDeviceList& list = serLists[i];
        list.deviceCount = 0;
        list.handleCount = 0;
        list.name = kListNames[i].name;
        list.classCode = kListNames[i].classCode;
        list.started = 0;
        list.outputMode = SER_MODE_UNSET;
        list.flags = 0;
    }
}

int serCheckEntry(const SerHandle* handle, uint32_t kinds, int allowNull, const char* refusal,
                  int repeatRefusal) {
    serClearErrors();
    const char* reason = nullptr;
    bool repeat = repeatRefusal != 0;
    // Comes before the handle tests, so even an allowed NULL is refused on an empty bus.
    if (serDeviceCount <= 0) {
        reason = "No devices available";
    } else if (!handle) {
        if (allowNull) return 1;
        reason = "Null device handle";
        // A NULL handle records its reason alone, whatever repeatRefusal says.
        repeat = false;
    } else if (handle->magic != SER_HANDLE_MAGIC) {
        reason = "Invalid device handle";
    } else if (handle->kind < 0 || handle->kind > 31 ||
               !(kinds & SER_KIND_BIT(static_cast<unsigned>(handle->kind)))) {
        // The range test on the kind comes first because a shift by a negative count or by 32 and
        // more is undefined. With kinds 0x2 (IMU only), a kind of 22 gives bit 0x400000, which is
        // not in the mask, and ends here.
        serRecordError("%s", refusal ? refusal : "");
        return 0;
    } else {
        return 1;
    }
    serRecordError("%s", reason);
    // Recorded after the reason, which puts it in front in the combined text.
    if (repeat && refusal) serRecordError("%s", refusal);
    return 0;
}

int serGenList(SerHandle** handles) { return writeHandles(SER_LIST_GENERIC, handles); }
int serImuList(SerHandle** handles) { return writeHandles(SER_LIST_IMU, handles); }
int serUrsList(SerHandle** handles) { return writeHandles(SER_LIST_URS, handles); }
int serHubList(SerHandle** handles) { return writeHandles(SER_LIST_HUB, handles); }
// Drops the number written, so callers rely on the table's count.
void serJoyList(SerHandle** handles) { writeHandles(SER_LIST_JOYSTICK, handles); }
void serLinkList(SerHandle** handles) { writeHandles(SER_LIST_LINK, handles); }
void serCamList(SerHandle** handles) { writeHandles(SER_LIST_CAMERA, handles); }
void serPsecList(SerHandle** handles) { writeHandles(SER_LIST_PSEC, handles); }
void serNavList(SerHandle** handles) { writeHandles(SER_LIST_NAV, handles); }

// Both ends are included: the load values 0 and 31 give 32.
int serGetPortCount(void) { return serDriver.lastPort - serDriver.firstPort + 1; }

int serSendSeq(void) { return 1; }

int lcdGetInfo(LcdInfo* info) {
    if (info) {
        memset(info, 0, sizeof *info);
        info->status = -1;
        info->interfaceFlag = -1;
    }
    return 1;
}

}  // extern "C"
