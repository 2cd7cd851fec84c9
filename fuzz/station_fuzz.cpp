// A station's sample input: the bytes become IMU and navigation-chip records (any presence
// bits, status words and raw words; finite derived values and times that repeat, step back and
// jump) and entry calls on inertial-only stations with and without a calibration, and on
// fusion stations also ranges (any status words and signal levels, finite times of flight of
// every size and sign, transducer handles of the database and arbitrary ones) and acquired
// states. Besides the sanitizers, no output orientation may be other than finite.
#include <initializer_list>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/calimage.h"
#include "base/orientation.h"
#include "track/exports.h"
#include "track/pse.h"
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

// Two fixed and two mobile transducers under the configuration word: enough for fusion mode.
PseHandle fixedPses[2], mobilePses[2];

void loadTransducers(int id, int32_t word) {
    for (int i = 0; i < 160; ++i) pseCreate(i);
    pseClearFpses();
    pseClearMpses(-1);
    pseSetConfig(&word);
    const double fixedAt[2][3] = {{1, 1, 2.5}, {3, 2, 2.5}}, mobileAt[2][3] = {{0.1, 0, 0}, {-0.1, 0, 0}};
    for (int i = 0; i < 2; ++i) {
        PseInfo f, m;
        pseClearPseInfo(&f, &m);
        f.number = i + 1;
        m.number = i + 1;
        f.status = m.status = 1;
        m.station = id;
        memcpy(f.position, fixedAt[i], sizeof f.position);
        memcpy(m.position, mobileAt[i], sizeof m.position);
        f.normal[2] = -1;
        m.normal[2] = 1;
        f.angleLimit = m.angleLimit = i == 0 ? 0 : 60;
        fixedPses[i] = pseAddFpse(&f);
        mobilePses[i] = pseAddMpse(&m);
    }
}

// A handle of the database or an arbitrary one.
PseHandle handleOf(uint8_t b) {
    switch (b % 6) {
    case 0: case 1: return fixedPses[b % 2 ? 1 : 0];
    case 2: case 3: return mobilePses[b % 2 ? 1 : 0];
    case 4: return nullptr;
    default: return reinterpret_cast<PseHandle>(static_cast<uintptr_t>(b) * 0x1111);
    }
}

double timeOfFlight(Reader& in) {
    const uint8_t kind = in.byte();
    const double v = in.signedWord();
    switch (kind % 4) {
    case 0: return v * 1e-6;    // -33 ms to +33 ms
    case 1: return 0.0;
    case 2: return v * 1e3;     // very large either way
    default: return v * 1e-7;
    }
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
    const bool fusion = setup & 0x40;
    if (fusion) {
        loadTransducers(id, setup >> 7);
        staLoadPseConfig(id);
    }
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
    config.mode = fusion ? 3 : 0;
    config.enhancement = (setup >> 3) & 1 ? 1 : 2;
    staSetConfig(id, &config);

    double time = 1.0;
    while (in.more()) {
        const uint8_t op = in.byte();
        time += in.signedWord() * 1e-4;   // repeats, steps back and jumps
        switch (op % 8) {
        case 0:
        case 1: {
            ImuDataRecord r;
            memset(&r, 0, sizeof r);
            r.flags = in.word();
            for (uint16_t& v : r.values) v = in.word();
            r.derived = in.signedWord() / 100.0;
            r.time = time;
            if (op % 8 == 0)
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
        case 6: {
            RangeMeas m;
            memset(&m, 0, sizeof m);
            m.status = in.word();
            m.signalLevel = in.word();
            const PseHandle emitter = handleOf(in.byte()), receiver = handleOf(in.byte());
            m.timeOfFlight = timeOfFlight(in);
            m.time = time + in.signedWord() * 1e-4;
            staEnterRangeMeas(id, emitter, receiver, &m);
            staUpdateMeas(id, time);
            staGetRangeMeasStatus(id, nullptr, nullptr, nullptr);
            break;
        }
        case 7: {
            double euler[3], C[9], position[3];
            for (double& v : euler) v = in.signedWord() / 10000.0;
            for (double& v : position) v = in.signedWord() / 10000.0 + 2.0;
            Euler2Cbn(euler, C);
            staEnterState(id, C, position, time);
            break;
        }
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
