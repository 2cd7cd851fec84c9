#include "driver/output_modes.h"

#include "driver/error_text.h"
#include "driver/framing.h"
#include "driver/memory.h"

#include <math.h>

namespace {

constexpr double kAsyncBase = 1.0 / 180;
constexpr double kAsyncBaseOld = 1.0 / 120;     // firmware 42 of station type 60
constexpr double kDefaultRadioFactor = 1.217;
constexpr double kFastRadioFactor = 1.122;
constexpr double kReceiverWindow = 0.027;       // seconds a receiver cycle needs
constexpr int kRadioGroupFraming = 0x1800;
constexpr int kGroupOneFraming = 1024;

// Synchronous cycles: samples per period and base period, the first row that applies.
struct SyncChoice {
    bool (*applies)(const SerOutputContext&);
    int samples;
    double base;
    double radioFactor;
};

bool radioGroupLinks(const SerOutputContext& c) { return (c.linkFlags & SER_RADIO_GROUPS) != 0; }
bool radioGroupMinis(const SerOutputContext& c) { return (c.miniFlags & SER_RADIO_GROUPS) != 0; }

constexpr SyncChoice kSyncChoices[] = {
    {[](const SerOutputContext& c) { return (c.miniFlags & SER_MINI_FAST_RADIO) != 0; }, 3, 0.01,
     kDefaultRadioFactor},
    {[](const SerOutputContext& c) { return (c.linkFlags & SER_LINK_GROUP_1) && c.largestRadioSlot == 3; },
     3, 1.0 / 110, kDefaultRadioFactor},
    {[](const SerOutputContext& c) { return radioGroupMinis(c) && (c.imuFlags & SER_IMU_SHARED_PORT); },
     3, 0.01, kFastRadioFactor},
    {[](const SerOutputContext& c) {
         const bool bothImuFlags = (c.imuFlags & SER_IMU_JOYSTICK) && (c.imuFlags & SER_IMU_SHARED_PORT);
         return (c.linkFlags & SER_LINK_SINGLE) || radioGroupMinis(c) ||
                (!radioGroupLinks(c) && c.receiverCount > 0 && c.miniCount < c.imuCount) ||
                (radioGroupLinks(c) && (c.largestRadioSlot > 1 || bothImuFlags));
     },
     3, 1.0 / 120, kDefaultRadioFactor},
    {[](const SerOutputContext&) { return true; }, 4, 1.0 / 180, kDefaultRadioFactor},
};

int chooseAutomatic(const SerOutputContext& c, int& autoSync) {
    autoSync = 0;
    if (c.miniCount > 0 || c.embedded) return c.navCount > 0 ? SER_MODE_ASYNC_PUSH : SER_MODE_SYNC_PUSH;
    if (!c.portShared || (c.imuFlags & SER_IMU_PREFER_ASYNC)) return SER_MODE_ASYNC_PUSH;
    autoSync = 1;
    return SER_MODE_SYNC_PUSH;
}

// int(x) of the rate step, kept within an int for rates that would make it overflow.
int wholeSteps(double x) {
    if (!(x > 0)) return 0;
    return x >= 2147483647.0 ? 2147483647 : static_cast<int>(x);
}

bool radioLinked(const SerDevice& d) {
    return d.framing == kGroupOneFraming || (d.framing & kRadioGroupFraming) != 0;
}

SerOutputContext contextOf(const SerDevice& d) {
    SerOutputContext c{};
    c.firmware = d.firmware;
    c.stationType = d.stationType;
    c.imuFlags = serLists[SER_LIST_IMU].flags;
    c.miniFlags = serLists[SER_LIST_MINI].flags;
    c.linkFlags = serLists[SER_LIST_LINK].flags;
    c.imuCount = serLists[SER_LIST_IMU].deviceCount;
    c.miniCount = serLists[SER_LIST_MINI].deviceCount;
    c.navCount = serLists[SER_LIST_NAV].deviceCount;
    c.receiverCount = serLists[SER_LIST_URS].deviceCount;
    c.embedded = serDriver.embedded;
    c.portShared = d.port ? d.port->shared : 0;
    c.largestRadioSlot = serDriver.stream.largestRadioSlot;
    return c;
}

// Writes a register of width bytes (little-endian) from value / divisor; the message names
// the register when the value cannot be made or the write fails.
bool writeRegister(SerDevice& d, int address, int width, double value, double divisor,
                   const char* message, int* stored = nullptr) {
    int v = 0;
    const bool made = serRegisterValue(value, divisor, width == 2 ? 0xFFFF : 0xFF, &v) != 0;
    const unsigned char bytes[2] = {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>(v >> 8)};
    if (!made || serSetMem(&d, address, width, bytes) != 1) {
        serRecordError(message, d.name);
        return false;
    }
    if (stored) *stored = v;
    return true;
}

// The transmitter and receiver of a radio-linked device stream at the device's rate in radio
// time: the transmitter repeats each cycle's samples in its slot of the port's radio slots.
bool writeRadioRegisters(SerDevice& d, const SerOutputPlan& plan) {
    SerDevice* tx = d.transmitter;
    SerDevice* rx = d.receiver;
    const double radioPeriod = plan.period * plan.radioFactor;
    const double tick = tx ? tx->stream.radioTick : 0.0;
    const int slots = serDriver.stationsPerPort > 0 ? serDriver.stationsPerPort : 1;
    const double repeats = plan.samplesPerPeriod > 0 ? plan.samplesPerPeriod : 1;
    if (tx) {
        if (!writeRegister(*tx, SDP_MEM_HUB_VOLUME, 1, repeats, 1.0, "Failed to set repeat count for %s") ||
            !writeRegister(*tx, SDP_MEM_NAV_REGISTERS, 2, radioPeriod, tick, "Failed to set read period for %s") ||
            !writeRegister(*tx, SDP_MEM_NAV_REGISTERS + 2, 2, radioPeriod / slots, tick,
                           "Failed to set slot time for %s"))
            return false;
    }
    if (rx) {
        if (!writeRegister(*rx, SDP_MEM_HUB_VOLUME, 1, repeats, 1.0, "Failed to set read count for %s") ||
            !writeRegister(*rx, SDP_MEM_NAV_REGISTERS, 1, radioPeriod, tick, "Failed to set read period for %s"))
            return false;
    }
    return true;
}

}  // namespace

extern "C" {

int serRegisterValue(double value, double divisor, int maxValue, int* out) {
    if (!(divisor > 0) || !isfinite(divisor) || !isfinite(value)) return 0;
    const double units = value / divisor + 0.5;
    int v = 0;
    if (units >= maxValue) v = maxValue;
    else if (units > 0) v = static_cast<int>(units);
    if (out) *out = v;
    return 1;
}

void serPlanOutputMode(const SerOutputContext* context, int mode, double rate, SerOutputPlan* plan) {
    if (!plan) return;
    *plan = SerOutputPlan{};
    plan->mode = mode;
    plan->radioFactor = kDefaultRadioFactor;
    if (!context) return;
    const SerOutputContext& c = *context;
    if (mode == SER_MODE_AUTOMATIC) plan->mode = chooseAutomatic(c, plan->autoSync);
    if (plan->mode == SER_MODE_ASYNC_PUSH) {
        plan->basePeriod = c.firmware == 42 && c.stationType == 60 ? kAsyncBaseOld : kAsyncBase;
    } else if (plan->mode == SER_MODE_SYNC_PUSH) {
        for (const SyncChoice& choice : kSyncChoices) {
            if (!choice.applies(c)) continue;
            plan->samplesPerPeriod = choice.samples;
            plan->basePeriod = choice.base;
            plan->radioFactor = choice.radioFactor;
            break;
        }
    } else {
        return;
    }
    plan->period = plan->basePeriod;
    if (!(rate > 0)) return;
    const double h = 1.0 / rate;
    const int k = wholeSteps(h / plan->basePeriod + 0.1);
    if (k <= 0) {
        plan->rateResult = SER_RATE_TOO_HIGH;
        return;
    }
    if (plan->mode == SER_MODE_ASYNC_PUSH) {
        plan->period = k * plan->basePeriod;   // the nearest whole multiple of the base period
        return;
    }
    plan->period = h / k;
    const double samples = (c.receiverCount > 0 ? kReceiverWindow : h) / plan->period + 0.1;
    plan->samplesPerPeriod = wholeSteps(samples);
    if (c.receiverCount > 0 && plan->samplesPerPeriod == 1) plan->rateResult = SER_RATE_NOT_SUPPORTED;
}

int serSetOutputMode(SerDevice* device, int mode, int* changed, double rate) {
    if (changed) *changed = 0;
    if (!device) return 0;
    SerDevice& d = *device;
    SerStreamState& s = d.stream;
    if (mode == SER_MODE_PULL) {
        const bool wasPushing = d.outputMode == SER_MODE_ASYNC_PUSH || d.outputMode == SER_MODE_SYNC_PUSH;
        if (wasPushing) {
            const unsigned char zero = 0;
            if (serSetMem(&d, SDP_MEM_READ_PERIOD, 1, &zero) != 1) {
                serRecordError("Failed to set read period for %s", d.name);
                return 0;
            }
            s.readPeriod = 0;
            d.savedReadPeriod = 0;
            if (changed) *changed = 1;
        }
        d.outputMode = SER_MODE_PULL;
        return 1;
    }
    const SerOutputContext context = contextOf(d);
    SerOutputPlan plan;
    serPlanOutputMode(&context, mode, rate, &plan);
    if (plan.mode != SER_MODE_ASYNC_PUSH && plan.mode != SER_MODE_SYNC_PUSH) {
        serRecordError("Illegal mode for %s", d.name);
        return 0;
    }
    if (plan.rateResult == SER_RATE_NOT_SUPPORTED) {
        serRecordError("Requested rate is not supported");
        return 0;
    }
    if (plan.rateResult == SER_RATE_TOO_HIGH) serRecordError("Requested rate is too high");
    if (plan.autoSync) serLists[SER_LIST_IMU].flags |= SER_IMU_AUTO_SYNC;

    const bool differs = d.outputMode != plan.mode || s.rate != rate || s.outputPeriod != plan.period ||
                         s.samplesPerPeriod != plan.samplesPerPeriod;
    d.outputMode = plan.mode;
    s.basePeriod = plan.basePeriod;
    s.outputPeriod = plan.period;
    s.samplesPerPeriod = plan.samplesPerPeriod;
    s.radioFactor = plan.radioFactor;
    s.rate = rate > 0 ? rate : 0.0;
    if (!differs) return 1;
    if (changed) *changed = 1;
    if (radioLinked(d) && !writeRadioRegisters(d, plan)) return 0;
    int readCount = 0, readPeriod = 0;
    if (!writeRegister(d, SDP_MEM_READ_COUNT, 1, plan.samplesPerPeriod, 1.0, "Failed to set read count for %s",
                       &readCount) ||
        !writeRegister(d, SDP_MEM_READ_PERIOD, 1, plan.period, s.tick, "Failed to set read period for %s",
                       &readPeriod))
        return 0;
    d.savedReadCount = static_cast<unsigned char>(readCount);
    d.savedReadPeriod = static_cast<unsigned char>(readPeriod);
    s.readPeriod = readPeriod;
    return 1;
}

void serRecountOutputModes(void) {
    static constexpr int kLists[] = {SER_LIST_IMU, SER_LIST_URS};
    for (int which : kLists) {
        SerDeviceList& list = serLists[which];
        int count = list.deviceCount < SER_MAX_HANDLES ? list.deviceCount : SER_MAX_HANDLES;
        const SerDevice* first = count > 0 ? list.devices[0] : nullptr;
        int mode = first ? first->outputMode : SER_MODE_UNSET;
        for (int i = 1; i < count && mode != SER_MODE_UNSET; ++i) {
            const SerDevice* d = list.devices[i];
            if (!d || d->outputMode != mode) {
                mode = SER_MODE_UNSET;
            } else if (mode == SER_MODE_SYNC_PUSH &&
                       (d->stream.outputPeriod != first->stream.outputPeriod ||
                        d->stream.samplesPerPeriod != first->stream.samplesPerPeriod)) {
                mode = SER_MODE_UNSET;
            }
        }
        list.outputMode = mode;
        if (which != SER_LIST_IMU) continue;
        for (int i = 0; i < count; ++i)
            for (int j = i + 1; j < count; ++j)
                if (list.devices[i] && list.devices[j] && list.devices[i]->port &&
                    list.devices[i]->port == list.devices[j]->port) {
                    list.devices[i]->port->shared = 1;
                    list.flags |= SER_IMU_SHARED_PORT;
                }
    }
}

}  // extern "C"
