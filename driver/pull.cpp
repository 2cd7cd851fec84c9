// IMU samples and the pull engine.
#include "driver/pull.h"

#include "base/timebase.h"

#include <string.h>

namespace {

constexpr int kMaxMissed = 20;              // missed samples counted from one counter step

// Where a data item of the sample map lands in the record: an index into its values, or one of
// the two raw words kept beside it.
enum : int { kDerivedWord = -1, kCounterWord = -2, kNotImu = -3 };

constexpr int recordIndex(int item) {
    if (item >= 529 && item <= 537) return item - 529;
    if (item >= 539 && item <= 541) return item - 530;
    if (item == 538) return kDerivedWord;
    if (item == 542) return kCounterWord;
    return kNotImu;
}
static_assert(recordIndex(537) == 8 && recordIndex(539) == 9 && recordIndex(541) == IMU_VALUES - 1);

constexpr bool summed(int item) { return item >= 529 && item <= 538; }
constexpr bool magnetic(int item) { return item >= 535 && item <= 537; }

}  // namespace

extern "C" int serConvertImuSample(SerDevice* device, ImuDataRecord* record) {
    if (!device || !record) return 0;
    SerImuSample& s = device->sample;
    ImuDataRecord out = device->imu;
    memset(out.unused, 0, sizeof out.unused);
    bool magPresent = false;
    bool timed = false;
    int count = s.itemCount < 0 ? 0 : s.itemCount > SER_MAX_MAP_ITEMS ? SER_MAX_MAP_ITEMS : s.itemCount;

    for (int i = 0; i < count; i++) {
        const int item = s.items[i];
        const int at = recordIndex(item);
        if (at == kNotImu) continue;
        if (at == kCounterWord) {
            timed = true;
            if (s.timeReset) {
                s.timeReset = 0;
            } else {
                int32_t step = int32_t(s.counter) - int32_t(s.previousCounter);
                if (step < 0) {
                    if (s.rejectBackwards && device->outputMode == SER_MODE_SYNC_PUSH) return 0;
                    step += 65536;
                }
                s.runningTime += step * s.tickPeriod;
                if (device->outputMode == SER_MODE_ASYNC_PUSH && !s.restart && s.outputPeriod > 0) {
                    int missed = int(step * s.tickPeriod / s.outputPeriod + 0.1) - 1;
                    if (missed > 0) device->failures += missed < kMaxMissed ? missed : kMaxMissed;
                }
                s.restart = 0;
            }
            out.time = s.runningTime;
            s.previousCounter = s.counter;
            continue;
        }
        // Sums and offsets in 32 bits; the record keeps the low 16 bits.
        uint32_t raw = at == kDerivedWord ? s.derivedWord : out.values[at];
        if (summed(item) && s.sampleCount >= 1 && s.sampleCount <= 15) raw = raw * 16u / uint32_t(s.sampleCount);
        if (magnetic(item)) {
            raw -= 0x8000u;
            magPresent = true;
        }
        if (at == kDerivedWord)
            out.derived = double(uint16_t(raw)) * s.scale + s.offset;
        else
            out.values[at] = uint16_t(raw);
    }

    if (!(s.channelSelect & SER_SELECT_TIME)) {
        if (device->outputMode == SER_MODE_ASYNC_PUSH || device->outputMode == SER_MODE_SYNC_PUSH) {
            out.time = s.runningTime;
            s.runningTime += s.outputPeriod;
        } else {
            out.time = iGetTime();
        }
    } else if (!timed) {
        out.time = s.runningTime;
    }

    out.flags = s.flags;
    if (magPresent && device->magRecords < 2) {
        out.flags = uint16_t(out.flags & ~IMU_FLAG_MAG);
        device->magRecords++;
    }
    memcpy(record, &out, sizeof out);
    return 1;
}
