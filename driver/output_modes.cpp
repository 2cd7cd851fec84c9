/*
 * Turns a requested output mode and rate into periods and sample counts, and writes them to the
 * registers of a device and its radio link. Planning works on numbers alone: contextOf gathers the
 * driver's state, serPlanOutputMode computes a plan, and serSetOutputMode applies it. A full
 * configuration goes from serConfigureImuOutput through configureDevice for one or all listed
 * devices, and the list modes are recounted afterwards. The mode has to be set before the control
 * bits and the replay table, because both depend on the mode and saved register values it leaves
 * in the device.
 */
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
// Two framing bits, tested together with "any set"; the group-one framing below is compared as a
// whole value instead.
constexpr int kRadioGroupFraming = 0x1800;
constexpr int kGroupOneFraming = 1024;

// Synchronous cycles: samples per period and base period, the first row that applies.
struct SyncChoice {
    // Tested from the top of the table down; the first row that returns true decides.
    bool (*applies)(const SerOutputContext&);
    int samples;
    double base;
    double radioFactor;
};

bool radioGroupLinks(const SerOutputContext& c) { return (c.linkFlags & SER_RADIO_GROUPS) != 0; }
bool radioGroupMinis(const SerOutputContext& c) { return (c.miniFlags & SER_RADIO_GROUPS) != 0; }

// The order matters, because conditions overlap: radio-group mini trackers on a shared port
// satisfy both the third and the fourth row and must meet the third first to get the 1.122 factor.
// The last row accepts everything, so a choice is found in any context.
constexpr SyncChoice kSyncChoices[] = {
    {[](const SerOutputContext& c) { return (c.miniFlags & SER_MINI_FAST_RADIO) != 0; }, 3, 0.01,
     kDefaultRadioFactor},
    {[](const SerOutputContext& c) { return (c.linkFlags & SER_LINK_GROUP_1) && c.largestRadioSlot == 3; },
     3, 1.0 / 110, kDefaultRadioFactor},
    {[](const SerOutputContext& c) { return radioGroupMinis(c) && (c.imuFlags & SER_IMU_SHARED_PORT); },
     3, 0.01, kFastRadioFactor},
    {[](const SerOutputContext& c) {
         const bool bothImuFlags = (c.imuFlags & SER_IMU_JOYSTICK) && (c.imuFlags & SER_IMU_SHARED_PORT);
         // Mini trackers also stand in the IMU list, so miniCount < imuCount means that some other
         // device is in that list. The row then covers single-channel links, radio-group mini
         // trackers, receivers beside such devices without radio-group links, and radio-group
         // links with a slot above 1 or both IMU flags.
         return (c.linkFlags & SER_LINK_SINGLE) || radioGroupMinis(c) ||
                (!radioGroupLinks(c) && c.receiverCount > 0 && c.miniCount < c.imuCount) ||
                (radioGroupLinks(c) && (c.largestRadioSlot > 1 || bothImuFlags));
     },
     3, 1.0 / 120, kDefaultRadioFactor},
    {[](const SerOutputContext&) { return true; }, 4, 1.0 / 180, kDefaultRadioFactor},
};

// autoSync reports only the choice at the end, where a shared port forced synchronous push;
// synchronous push picked for mini trackers or the embedded unit leaves it 0.
int chooseAutomatic(const SerOutputContext& c, int& autoSync) {
    autoSync = 0;
    // With mini trackers or on the embedded unit, a navigation chip alone decides for asynchronous
    // push; the port and the preference flag are not looked at.
    if (c.miniCount > 0 || c.embedded) return c.navCount > 0 ? SER_MODE_ASYNC_PUSH : SER_MODE_SYNC_PUSH;
    if (!c.portShared || (c.imuFlags & SER_IMU_PREFER_ASYNC)) return SER_MODE_ASYNC_PUSH;
    autoSync = 1;
    return SER_MODE_SYNC_PUSH;
}

// int(x) of the rate step, kept within an int for rates that would make it overflow.
int wholeSteps(double x) {
    // Written as a negation so that a NaN also gives 0 steps; the limit in the next step avoids a
    // cast that is undefined for values outside int.
    if (!(x > 0)) return 0;
    return x >= 2147483647.0 ? 2147483647 : static_cast<int>(x);
}

bool radioLinked(const SerDevice& d) {
    return d.framing == kGroupOneFraming || (d.framing & kRadioGroupFraming) != 0;
}

// A snapshot of the driver's lists and the device, so that the planning itself needs no device.
// The flags and counts are those of the moment: a change to a list afterwards takes effect with
// the next call.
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
    // A device without a port counts as alone on its port.
    c.portShared = d.port ? d.port->shared : 0;
    c.largestRadioSlot = serDriver.stream.largestRadioSlot;
    return c;
}

// Writes a register of width bytes (little-endian) from value / divisor; the message names
// the register when the value cannot be made or the write fails.
bool writeRegister(SerDevice& d, int address, int width, double value, double divisor,
                   const char* message, int* stored = nullptr) {
    // Starts at 0 so that the bytes are defined even when no value can be made; the test below
    // then skips the write. For width 1 only the low byte is sent, and the value was already
    // limited to 255.
    int v = 0;
    const bool made = serRegisterValue(value, divisor, width == 2 ? 0xFFFF : 0xFF, &v) != 0;
    const unsigned char bytes[2] = {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>(v >> 8)};
    if (!made || serSetMem(&d, address, width, bytes) != 1) {
        serRecordError(message, d.name);
        return false;
    }
    // Gives the caller the rounded and limited value that the register really holds, set only
    // after a successful write.
    if (stored) *stored = v;
    return true;
}

// The transmitter and receiver of a radio-linked device stream at the device's rate in radio
// time: the transmitter repeats each cycle's samples in its slot of the port's radio slots.
bool writeRadioRegisters(SerDevice& d, const SerOutputPlan& plan) {
    SerDevice* tx = d.transmitter;
    SerDevice* rx = d.receiver;
    // The radio runs slower than the device by the plan's factor: a period of 1/180 s (5.56 ms)
    // with factor 1.217 becomes 6.76 ms on the link.
    const double radioPeriod = plan.period * plan.radioFactor;
    // Both ends count in the transmitter's timer ticks. Without a transmitter the tick is 0, which
    // serRegisterValue refuses as a divisor, so the receiver's period write then fails with its
    // error text.
    const double tick = tx ? tx->probe.timerResolution : 0.0;
    // At least one slot, since the slot time is the radio period divided by this number.
    const int slots = serDriver.stationsPerPort > 0 ? serDriver.stationsPerPort : 1;
    // Asynchronous push plans 0 samples per period; the link still has to carry each sample once.
    const double repeats = plan.samplesPerPeriod > 0 ? plan.samplesPerPeriod : 1;
    if (tx) {
        if (!writeRegister(*tx, SDP_MEM_HUB_VOLUME, 1, repeats, 1.0, "Failed to set repeat count for %s") ||
            !writeRegister(*tx, SDP_MEM_NAV_REGISTERS, 2, radioPeriod, tick, "Failed to set read period for %s") ||
            !writeRegister(*tx, SDP_MEM_NAV_REGISTERS + 2, 2, radioPeriod / slots, tick,
                           "Failed to set slot time for %s"))
            return false;
    }
    if (rx) {
        // The receiver's period register is one byte wide, the transmitter's two, so the same
        // period saturates at 255 ticks here and at 65535 there.
        if (!writeRegister(*rx, SDP_MEM_HUB_VOLUME, 1, repeats, 1.0, "Failed to set read count for %s") ||
            !writeRegister(*rx, SDP_MEM_NAV_REGISTERS, 1, radioPeriod, tick, "Failed to set read period for %s"))
            return false;
    }
    return true;
}

// Channel-select bits, the flags-word bits they stand for and their items in reply order.
struct Channel {
    // One row is the smallest unit the device can switch: flags bit k stands for item 529 + k, so
    // 0x038 (bits 3 to 5) means items 532, 533 and 534, and they go on or off together.
    int select;
    int flags;
    int items[3];
    int count;
};
// The row order is also the reply order, as serChannelItems walks the table from the top.
constexpr Channel kChannels[] = {
    {0x01, 0x003, {529, 530}, 2},      {0x02, 0x004, {531}, 1}, {0x04, 0x038, {532, 533, 534}, 3},
    {0x08, 0x0C0, {535, 536}, 2},      {0x10, 0x100, {537}, 1}, {0x20, 0x200, {538}, 1},
};
// The time bit has no counterpart in the flags word, so it stands outside the table and
// configureDevice carries it over from the device.
constexpr int kTimeSelect = 0x40;
constexpr int kTimeItem = 542;
constexpr int kControlTimestamps = 0x08;
constexpr int kControlShared = 0x40;
constexpr int kMaxSampleCount = 16;
constexpr int kReplayEntries = 11;

bool between(int v, int low, int high) { return v >= low && v <= high; }

// Ports are compared by pointer over all device records, not just those of the IMU list.
bool sharesWithCamera(const SerDevice& d) {
    for (int i = 0; i < serDeviceCount; ++i) {
        const SerDevice& other = serDevices[i];
        if (other.port == d.port && (other.type == 18 || other.type == 19)) return true;
    }
    return false;
}

bool writeByte(SerDevice& d, int address, int value, const char* message) {
    const unsigned char byte = static_cast<unsigned char>(value);
    if (serSetMem(&d, address, 1, &byte) == 1) return true;
    serRecordError(message, d.name);
    return false;
}

// The register replay table of a transmitter: its own streaming registers and the device's,
// which it writes to the device again after a radio restart.
bool writeReplayTable(SerDevice& d, SerDevice& tx) {
    // The transmitter's own registers are read back from it now, whereas the device's values come
    // from the saved copies. Those copies must be current, which is why configureDevice builds
    // this table last.
    static constexpr int kTxRegisters[] = {4, 14, 15, 16, 17, 18};
    unsigned char txValues[6] = {};
    for (int i = 0; i < 6; ++i)
        if (serGetMem(&tx, kTxRegisters[i], 1, &txValues[i]) != 1) return false;
    struct Entry {
        int type, reg, value;
    };
    const Entry entries[kReplayEntries] = {
        {tx.type, 4, txValues[0]},  {tx.type, 14, txValues[1]}, {tx.type, 15, txValues[2]},
        {tx.type, 16, txValues[3]}, {tx.type, 17, txValues[4]}, {tx.type, 18, txValues[5]},
        {d.type, 7, d.savedReadCount}, {d.type, 5, d.savedReadPeriod}, {d.type, 6, d.savedSampleCount},
        {d.type, 9, d.savedChannelSelect}, {d.type, 4, d.savedControl},
    };
    // The table is written in steps: its length first, then for each row the index followed by
    // three bytes of device type, register and value. A failure in between leaves the table partly
    // rewritten.
    if (!writeByte(tx, SDP_MEM_TX_REPLAY, kReplayEntries, "Failed to set RRT length for %s")) return false;
    for (int i = 0; i < kReplayEntries; ++i) {
        if (!writeByte(tx, SDP_MEM_TX_REPLAY + 1, i, "Failed to set RRT index for %s")) return false;
        const unsigned char entry[3] = {static_cast<unsigned char>(entries[i].type),
                                        static_cast<unsigned char>(entries[i].reg),
                                        static_cast<unsigned char>(entries[i].value)};
        if (serSetMem(&tx, SDP_MEM_TX_REPLAY + 2, 3, entry) != 1) {
            serRecordError("Failed to set RRT entry %d for %s", i, tx.name);
            return false;
        }
    }
    return true;
}

// Works through the steps in order and stops at the first failure; registers written before it
// keep their new values.
int configureDevice(SerDevice& d, int mode, int sampleCount, int channelFlags, double rate, int select) {
    int changed = 0;
    // Checked before anything is written, because the control step further down uses the receiver
    // without another test.
    if (radioLinked(d) && !d.receiver) {
        serRecordError("No receiver associated with %s", d.name);
        return 0;
    }
    // Comes first because it settles the actual mode: automatic is resolved to a push mode here,
    // and the steps below read d.outputMode, not the requested mode.
    if (serSetOutputMode(&d, mode, &changed, rate) != 1) {
        serRecordError("Failed to set mode for %s", d.name);
        return 0;
    }
    // The register is written only for a new count, and the stored count follows only after
    // success, so a failed write is tried again by the next call.
    if (d.sample.sampleCount != sampleCount) {
        if (!writeByte(d, SDP_MEM_SAMPLE_COUNT, sampleCount, "Failed to set sample count for %s")) return 0;
        d.sample.sampleCount = sampleCount;
        d.savedSampleCount = static_cast<unsigned char>(sampleCount);
    }
    // The time item stays as the device had it.
    select |= d.sample.channelSelect & kTimeSelect;
    const bool pushing = d.outputMode == SER_MODE_ASYNC_PUSH || d.outputMode == SER_MODE_SYNC_PUSH;
    // Synchronous push refuses samples that go backwards, except for a type 1 device that sends
    // the time item. The same value is passed on as noTimestamps, so the control bit 0x08 is
    // cleared exactly when this is set.
    d.sample.rejectBackwards = d.outputMode == SER_MODE_SYNC_PUSH && !(d.type == 1 && (select & kTimeSelect));
    const int control = serImuControlBits(d.control, d.stationType, d.firmware, pushing, d.sample.rejectBackwards,
                                          sharesWithCamera(d));
    if (!writeByte(d, SDP_MEM_CHANNEL_SELECT, select, "Failed to set channel select for %s")) return 0;
    d.savedChannelSelect = static_cast<unsigned char>(select);
    d.stream.channelFlags = channelFlags;
    int items[SER_MAP_MAX_ITEMS], count = 0;
    serChannelItems(select, items, &count);
    // The map has to match the channels just selected on the device, since it says where each word
    // of a reply is stored. The device's channelSelect is updated only once the map exists.
    if (serBuildSampleMap(&d, items, count) != 1) return 0;
    d.sample.channelSelect = static_cast<unsigned char>(select);
    d.sample.flags = static_cast<uint16_t>(channelFlags);
    if (!writeByte(d, SDP_MEM_CONTROL, control, "Failed to set control register for %s")) return 0;
    d.control = control;
    d.savedControl = static_cast<unsigned char>(control);
    if (radioLinked(d)) {
        SerDevice& rx = *d.receiver;
        // Starts from the receiver's own control value, so its other bits survive, but applies the
        // station type and firmware of the device behind it.
        const int rxControl = serImuControlBits(rx.control, d.stationType, d.firmware, pushing,
                                                d.sample.rejectBackwards, sharesWithCamera(d));
        if (!writeByte(rx, SDP_MEM_CONTROL, rxControl, "Failed to set control register for %s")) return 0;
        rx.control = rxControl;
    }
    // Only radio devices in synchronous push on a shared port need the table. By now the read
    // count, period, sample count, channels and control value have all been saved for it.
    if (d.outputMode == SER_MODE_SYNC_PUSH && radioLinked(d) && d.transmitter && d.port && d.port->shared &&
        !writeReplayTable(d, *d.transmitter))
        return 0;
    return 1;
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
    // Set before the early returns, so that even a plan without a push mode carries a usable
    // factor.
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
        // Pull and unknown modes keep zero periods; telling an illegal mode apart is left to the
        // caller.
        return;
    }
    plan->period = plan->basePeriod;
    // Negated so that a NaN rate also keeps the base period.
    if (!(rate > 0)) return;
    const double h = 1.0 / rate;
    // The 0.1 accepts a period just short of a whole multiple; otherwise the fraction is dropped.
    // In asynchronous push, 60 Hz is 3 base periods of 1/180 s, while 100 Hz is 1.8, gives k = 1
    // and so runs at 180 Hz.
    const int k = wholeSteps(h / plan->basePeriod + 0.1);
    // 250 Hz against a base of 1/180 s gives 0.72 + 0.1, hence 0 steps: the period is left at the
    // base period set above.
    if (k <= 0) {
        plan->rateResult = SER_RATE_TOO_HIGH;
        return;
    }
    if (plan->mode == SER_MODE_ASYNC_PUSH) {
        plan->period = k * plan->basePeriod;   // the nearest whole multiple of the base period
        return;
    }
    // The requested period is kept exactly and split into k parts. For 50 Hz and base 1/180 s, 3.6
    // + 0.1 gives k = 3, a period of 6.67 ms and 3 samples; with receivers, 0.027 s / 6.67 ms
    // gives 4.
    plan->period = h / k;
    const double samples = (c.receiverCount > 0 ? kReceiverWindow : h) / plan->period + 0.1;
    plan->samplesPerPeriod = wholeSteps(samples);
    // Happens when the period is long against the receiver window: 55 Hz on a 0.01 s base gives k
    // = 1, a period of 18.2 ms and 1.49 + 0.1, so a single sample.
    if (c.receiverCount > 0 && plan->samplesPerPeriod == 1) plan->rateResult = SER_RATE_NOT_SUPPORTED;
}

int serSetOutputMode(SerDevice* device, int mode, int* changed, double rate) {
    if (changed) *changed = 0;
    if (!device) return 0;
    SerDevice& d = *device;
    SerStreamState& s = d.stream;
    if (mode == SER_MODE_PULL) {
        const bool wasPushing = d.outputMode == SER_MODE_ASYNC_PUSH || d.outputMode == SER_MODE_SYNC_PUSH;
        // A read period of 0 ends the push. A device that was not pushing is only marked as pull,
        // without any traffic.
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
    // Refused before the device's fields or registers change. A rate that is too high, by
    // contrast, only leaves its text and goes on with the base period, so the call can still
    // return 1.
    if (plan.rateResult == SER_RATE_NOT_SUPPORTED) {
        serRecordError("Requested rate is not supported");
        return 0;
    }
    if (plan.rateResult == SER_RATE_TOO_HIGH) serRecordError("Requested rate is too high");
    if (plan.autoSync) serLists[SER_LIST_IMU].flags |= SER_IMU_AUTO_SYNC;

    // Has to be evaluated before the fields below are overwritten. When nothing differs, the
    // function returns without writing a register.
    const bool differs = d.outputMode != plan.mode || s.rate != rate || d.sample.outputPeriod != plan.period ||
                         s.samplesPerPeriod != plan.samplesPerPeriod;
    d.outputMode = plan.mode;
    s.basePeriod = plan.basePeriod;
    d.sample.outputPeriod = plan.period;
    s.samplesPerPeriod = plan.samplesPerPeriod;
    s.radioFactor = plan.radioFactor;
    s.rate = rate > 0 ? rate : 0.0;
    if (!differs) return 1;
    if (changed) *changed = 1;
    if (radioLinked(d) && !writeRadioRegisters(d, plan)) return 0;
    int readCount = 0, readPeriod = 0;
    // In asynchronous push the read count is written as 0. The period is counted in the device's
    // own ticks, so tickPeriod must be positive or the write fails.
    if (!writeRegister(d, SDP_MEM_READ_COUNT, 1, plan.samplesPerPeriod, 1.0, "Failed to set read count for %s",
                       &readCount) ||
        !writeRegister(d, SDP_MEM_READ_PERIOD, 1, plan.period, d.sample.tickPeriod, "Failed to set read period for %s",
                       &readPeriod))
        return 0;
    // Kept for the replay table, which hands these bytes to the transmitter.
    d.savedReadCount = static_cast<unsigned char>(readCount);
    d.savedReadPeriod = static_cast<unsigned char>(readPeriod);
    s.readPeriod = readPeriod;
    return 1;
}

// Each row must be matched in full: flags 0x007 cover the rows 0x003 and 0x004 and give select
// 0x03, whereas 0x005 covers only 0x004 and returns 0. The select value is stored even then, so
// the result must be checked.
int serChannelSelect(int channelFlags, int* select) {
    int s = 0, covered = 0;
    for (const Channel& c : kChannels) {
        if ((channelFlags & c.flags) != c.flags) continue;
        s |= c.select;
        covered |= c.flags;
    }
    if (select) *select = s;
    return s != 0 && covered == channelFlags ? 1 : 0;
}

// The caller's array needs room for 11 items: ten channel items and the time item. Without an
// array nothing is counted and count becomes 0.
int serChannelItems(int select, int* items, int* count) {
    int n = 0;
    for (const Channel& c : kChannels)
        if (select & c.select)
            for (int i = 0; i < c.count; ++i)
                if (items) items[n++] = c.items[i];
    if (select & kTimeSelect && items) items[n++] = kTimeItem;
    if (count) *count = n;
    return 1;
}

// Destinations are byte offsets from the start of SerDevice, two bytes per item. The builder runs
// first because it creates the entries that are redirected here, entry i belonging to items[i].
int serBuildSampleMap(SerDevice* device, const int* items, int count) {
    if (!device || serMapBuild(device, &device->maps.sample, SER_MAP_DATA, items, count, 0) != 1) return 0;
    SerImuSample& s = device->sample;
    s.itemCount = count;
    for (int i = 0; i < count; ++i) {
        const int item = items[i];
        s.items[i] = static_cast<uint16_t>(item);
        size_t destination;
        // Item 538 goes to the derived word and takes no place among the values, so the numbering
        // closes the gap: 537 lands at index 8 and 539 at index 9.
        if (item >= 529 && item <= 537) destination = offsetof(SerDevice, imu.values) + 2 * static_cast<size_t>(item - 529);
        else if (item >= 539 && item <= 541) destination = offsetof(SerDevice, imu.values) + 2 * static_cast<size_t>(item - 530);
        else if (item == 538) destination = offsetof(SerDevice, sample.derivedWord);
        else if (item == kTimeItem) destination = offsetof(SerDevice, sample.counter);
        else continue;
        device->maps.sample.entries[i].destination = static_cast<uint16_t>(destination);
        device->maps.sample.entries[i].width = 2;
    }
    return 1;
}

// Changes only bits 0x08 and 0x40 and passes the others through. Bit 0x40 is set but not cleared,
// so a device that once had it keeps it.
int serImuControlBits(int control, int stationType, int firmware, int pushing, int noTimestamps,
                      int sharesWithCamera) {
    const bool newer = between(stationType, 62, 65) || stationType == 20 || stationType == 21;
    // Suppressing the time stamps wins over the station type. Otherwise types 55 to 59 get the bit
    // with any firmware, and a newer type such as 62 from firmware 58 on; the rest keep what they
    // had.
    if (noTimestamps) control &= ~kControlTimestamps;
    else if (between(stationType, 55, 59) || (newer && firmware > 57)) control |= kControlTimestamps;
    if (pushing && sharesWithCamera && ((newer && firmware > 66) || between(stationType, 100, 129)))
        control |= kControlShared;
    return control;
}

int serConfigureImuOutput(SerDevice* deviceOrNull, int mode, int sampleCount, int channelFlags,
                          double rate) {
    // All arguments are checked before a device is touched, so an illegal request changes nothing.
    if (sampleCount < 1 || sampleCount > kMaxSampleCount) {
        serRecordError("Illegal IMU sample count specified");
        return 0;
    }
    if (mode < SER_MODE_PULL || mode > SER_MODE_SYNC_PUSH) {
        serRecordError("Illegal IMU output mode specified");
        return 0;
    }
    int select = 0;
    if (!serChannelSelect(channelFlags, &select)) {
        serRecordError("Illegal IMU channel select specified");
        return 0;
    }
    SerDeviceList& list = serLists[SER_LIST_IMU];
    int result = 1;
    if (deviceOrNull) {
        result = configureDevice(*deviceOrNull, mode, sampleCount, channelFlags, rate, select);
    } else {
        // Stops at the first device that fails; those before it stay configured in the new way.
        for (int i = 0; i < list.deviceCount && i < SER_MAX_HANDLES && result == 1; ++i)
            if (list.devices[i]) result = configureDevice(*list.devices[i], mode, sampleCount, channelFlags, rate, select);
    }
    // Runs after a failure too, since some devices may already have changed mode.
    serRecountOutputModes();
    return result;
}

// Compares each device with the first one of its list; a single difference or an empty place makes
// the whole list unset, as does an empty list.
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
                       (d->sample.outputPeriod != first->sample.outputPeriod ||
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
                    // The mark is set here and not taken back. contextOf reads it, so it can turn
                    // a later automatic choice from asynchronous to synchronous push.
                    list.devices[i]->port->shared = 1;
                    list.flags |= SER_IMU_SHARED_PORT;
                }
    }
}

}  // extern "C"
