/*
 * Shares a process-wide table of HID devices among tracker records and turns raw angle bytes into
 * station state. HID_OpenDevice checks the component version, fills the table when it is empty and
 * claims the first free head tracker; the record then carries that device's number, which
 * HID_CloseDevice needs to give the claim back. HID_decodeRecord hands the angle bytes of the
 * receive frame to HID_storeAngles.
 */
#include "api/hid/hid.h"

#include "api/names.h"
#include "api/orvex/orvex.h"
#include "base/text.h"
#include "base/timebase.h"
#include "base/utils.h"

#include <string.h>

namespace {

struct HidLayer {
    int initialised;                    // the HID component's version was checked
    int count;                          // devices found
    HidDeviceSlot devices[HID_MAX_DEVICES];
    int32_t claimed[HID_MAX_DEVICES];
};

HidLayer gHid;

// Leaves initialised set, so the next open searches again without repeating the version check.
void forgetDevices() {
    memset(gHid.devices, 0, sizeof gHid.devices);
    memset(gHid.claimed, 0, sizeof gHid.claimed);
    gHid.count = 0;
}

// Maps the signed 16-bit range onto plus or minus scale: raw 16384 with scale 180 gives 90, and a
// negative scale flips the sign.
float angle(const uint8_t* bytes, float scale) {
    int16_t raw;
    byteOrderINT16(bytes, &raw);
    return static_cast<float>(raw) * scale / 32768.0f;
}

}  // namespace

extern "C" {

const char* ihidGetVersion(void) { return "1.1"; }

const char* ihidGetBuildTime(void) { return __DATE__ " " __TIME__; }

int HID_OpenDevice(TrackerRecord* t) {
    if (!t) return 0;
    if (!gHid.initialised) {
        // A mismatch is reported on every call until the component matches.
        if (!QVD_checkComponentVersion(COMPONENT_IHID)) return 0;
        gHid.initialised = 1;
        forgetDevices();
    }
    // The search runs only while the table is empty; a filled one is kept until HID_CloseAll, so
    // devices that arrive later are not seen before then.
    if (gHid.count == 0) {
        int found = HID_findDevices(gHid.devices, HID_MAX_DEVICES);
        gHid.count = found < 0 ? 0 : (found > HID_MAX_DEVICES ? HID_MAX_DEVICES : found);
    }
    if (gHid.count == 0) {
        memset(gHid.claimed, 0, sizeof gHid.claimed);
        return 0;
    }
    for (int i = 0; i < gHid.count; ++i) {
        if (gHid.claimed[i] || gHid.devices[i].kind != HID_KIND_HEAD_TRACKER) continue;
        gHid.claimed[i] = 1;
        HardwareInfo& hw = t->hardware;
        // Numbered from 1, so that 0 can mean the record holds no device.
        t->hidDevice = i + 1;
        hw.family = QVD_FAMILY_ORVEX;
        hw.port = i + 1;
        hw.model = QVD_MODEL_ORVEX2;
        hw.engineDevice = 0;
        hw.interfaceKind = QVD_INTERFACE_USB_HID;
        textCopy(hw.modelText, QVD_SystemName(QVD_MODEL_ORVEX2));
        iDelay(0.05);
        return 1;
    }
    return 0;
}

int HID_CloseDevice(TrackerRecord* t) {
    if (!t || t->hidDevice < 1 || t->hidDevice > HID_MAX_DEVICES) return 0;
    gHid.claimed[t->hidDevice - 1] = 0;
    t->hidDevice = 0;
    return 1;
}

int HID_ResetHeading(TrackerRecord* t, int flag) { return OrvexResetHeading(t, flag); }

int HID_ResetAngles(TrackerRecord* t) { return HID_ResetHeading(t, 1); }

void HID_CloseAll(void) { forgetDevices(); }

void HID_storeAngles(StationRecord* station, const uint8_t angles[6]) {
    StationStateExt& s = station->state;
    s.orientation[0] = angle(angles, -180.0f) - station->headingOffset;
    s.orientation[1] = angle(angles + 2, 180.0f);
    s.orientation[2] = angle(angles + 4, -180.0f);
    s.position[0] = s.position[1] = s.position[2] = 0.0f;
    s.newData = 1;
}

void HID_decodeRecord(TrackerRecord* t) {
    HID_storeAngles(&t->stations[0], reinterpret_cast<const uint8_t*>(t->frame) + 5);
}

}  // extern "C"
