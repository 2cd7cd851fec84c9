// A station's sample input: the bytes become IMU and navigation-chip records (any presence
// bits, status words and raw words; finite derived values and times that repeat, step back and
// jump) and entry calls on inertial-only stations with and without a calibration. Besides the
// sanitizers, no output orientation may be other than finite.
#include <initializer_list>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/calimage.h"
#include "track/exports.h"
#include "track/station.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
    int16_t signedWord() { return static_cast<int16_t>(word()); }
};

// A calibration a sensor-bus IMU could carry.
void makeImage(CalImage* image) {
    ImuCal cal;
    memset(&cal, 0, sizeof cal);
    cal.serial = 77;
    cal.revision = 26;
    cal.flags = CAL_FLAG_REFERENCE;
    cal.month = 3;
    cal.day = 4;
    cal.year = 2012;
    for (SensorCalBlock* b : {&cal.accel, &cal.gyro, &cal.mag})
        for (int i = 0; i < 3; ++i) {
            b->misalign[i][i] = 1.0;
            b->bias[i] = b == &cal.mag ? 0.0 : 32768.0;
            b->sf[i] = b == &cal.accel ? 6400.0 : b == &cal.gyro ? 5215.0 : 20000.0;
            b->nmax[i] = 0.004;
        }
    cal.refDip = 1.1;
    cal.refField = 0.5;
    int size = 0;
    calCalToFile(&cal, image, &size, 26);
}

void check(int id) {
    StationExports e;
    if (staGetExports(id, nullptr, &e) != 1) return;
    for (double v : e.orientation)
        if (!isfinite(v)) abort();
    for (double v : e.euler)
        if (!isfinite(v)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const uint8_t setup = in.byte();
    const int id = setup % 4;
    staDestroy(-1);
    staCreate(id);
    StationConfig config;
    staGetConfig(id, &config);
    config.deviceType = (setup & 0x10) ? 150 : 0;
    config.imuRejection = (setup >> 5) & 3;
    staSetConfig(id, &config);
    if (setup & 0x4) {
        static CalImage image;
        static bool made = false;
        if (!made) makeImage(&image);
        made = true;
        staLoadImuCal(id, &image, 0);
    } else {
        staLoadImuCal(id, nullptr, 0);
    }
    config.on = 1;
    config.mode = 0;
    config.enhancement = (setup >> 3) & 1 ? 1 : 2;
    staSetConfig(id, &config);

    double time = 1.0;
    while (in.more()) {
        const uint8_t op = in.byte();
        time += in.signedWord() * 1e-4;   // repeats, steps back and jumps
        switch (op % 6) {
        case 0:
        case 1: {
            ImuDataRecord r;
            memset(&r, 0, sizeof r);
            r.flags = in.word();
            for (uint16_t& v : r.values) v = in.word();
            r.derived = in.signedWord() / 100.0;
            r.time = time;
            if (op % 6 == 0)
                staEnterImuData(id, &r, nullptr);
            else
                staUpdate(id, &r, nullptr, time);
            break;
        }
        case 2: {
            NavDataRecord n;
            memset(&n, 0, sizeof n);
            n.contentFlags = in.byte();
            for (double& v : n.accel) v = in.signedWord() / 1000.0;
            for (double& v : n.rate) v = in.signedWord() / 3000.0;
            for (double& v : n.mag) v = in.signedWord() / 30000.0;
            n.time = time;
            staUpdate(id, nullptr, &n, time);
            break;
        }
        case 3:
            staEnterHeading(id, in.signedWord() / 1000.0);
            break;
        case 4:
            staApplyTimeCorrection(id, time + static_cast<int8_t>(in.byte()) * 1e-3);
            break;
        default:
            staUpdateTime(id);
            staUpdateMeas(id, time);
            staUpdateExports(id);
            break;
        }
        check(id);
    }
    staDestroy(-1);
    return 0;
}
