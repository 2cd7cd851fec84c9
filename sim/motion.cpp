// The motion simulator: exact motions, IMU and navigation-chip samples, a clock by hand.
#include "sim/motion.h"

#include <math.h>
#include <string.h>

#include "base/matrix.h"
#include "base/orientation.h"
#include "base/timebase.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A term is amplitude * sin(2 pi * hertz * t + phase), with amplitude in radians in the angle
// tables and metres in the position tables, and phase in radians.
struct Sine { double amplitude, hertz, phase; };
// Head-motion mix: the turns peak near 200 deg/s, yaw 1.0 * 2 pi * 0.45 = 2.83 rad/s of it.
constexpr Sine kHeadAngles[3][2] = {
    {{0.20, 0.5, 2.0}, {0.04, 1.3, 0.3}},   // roll
    {{0.30, 0.3, 1.0}, {0.05, 1.1, 2.1}},   // pitch
    {{1.00, 0.45, 0.0}, {0.05, 1.7, 1.2}},  // yaw
};
constexpr Sine kHeadPosition[3] = {{0.01, 0.4, 0.0}, {0.008, 0.35, 1.0}, {0.006, 0.5, 2.0}};
constexpr Sine kWalkAngles[3] = {{0.02, 1.0, 0.0}, {0.03, 2.0, 0.5}, {0.3, 0.05, 0.0}};
constexpr double kWalkSpeed = 1.2;
constexpr Sine kWalkSway[2] = {{0.03, 1.0, 0.0}, {0.02, 2.0, 0.7}};   // east, down
constexpr double kRoundRadius = 1.2, kRoundSpeed = 1.0;

// Value, first and second derivative of a sum of sines.
void sines(const Sine* s, int n, double scale, double t, double* v, double* d, double* dd) {
    *v = *d = *dd = 0.0;
    for (int i = 0; i < n; ++i) {
        const double w = kTwoPi * s[i].hertz, a = scale * s[i].amplitude, x = w * t + s[i].phase;
        *v += a * sin(x);
        *d += a * w * cos(x);
        *dd -= a * w * w * sin(x);
    }
}

// Euler angles and their rates of the motions given by angles.
void anglesAt(const Motion& m, double t, double* e, double* rate) {
    double dd;
    for (int i = 0; i < 3; ++i) {
        double v, d;
        if (m.kind == MOTION_HEAD)
            sines(kHeadAngles[i], 2, m.scale, t, &v, &d, &dd);
        else
            sines(&kWalkAngles[i], 1, m.scale, t, &v, &d, &dd);
        // Because the sines have phases, the attitude at t = 0 need not be euler0: at scale 1 the
        // head's roll starts 0.20 sin 2.0 + 0.04 sin 0.3 = 0.194 rad away from it.
        e[i] = m.euler0[i] + v;
        rate[i] = d;
    }
    if (m.kind == MOTION_ROUND) {
        // Must match the angular speed in translation(), or heading and path drift apart. The
        // velocity there points a quarter turn ahead of the position angle, so the body faces
        // along the path, apart from the yaw swing, when euler0[2] is pi/2.
        const double turn = kRoundSpeed * m.scale / kRoundRadius;
        e[2] += turn * t;
        rate[2] += turn;
    }
}

// Body rates from Euler angles and their rates.
void bodyRates(const double* e, const double* de, double* w) {
    const double sr = sin(e[0]), cr = cos(e[0]), sp = sin(e[1]), cp = cos(e[1]);
    // Yaw rate acts about the vertical, so roll and pitch spread it over the body axes: at pitch 0
    // and roll 90 degrees a pure yaw rate appears wholly on body y. Nothing divides by cos(pitch),
    // so a vertical attitude needs no special case.
    w[0] = de[0] - de[2] * sp;
    w[1] = de[1] * cr + de[2] * cp * sr;
    w[2] = -de[1] * sr + de[2] * cp * cr;
}

// Turns a rotation vector (axis times angle) into R = I + sin(angle) K + (1 - cos(angle)) K^2, K
// being the cross-product matrix of the unit axis. For (0, 0, pi/2) the first row is (0, -1, 0).
void rodrigues(const double* v, double* R) {
    const double angle = coordLength(v);
    fillIdent(3, 3, R);
    // A zero vector has no axis to normalise; the identity already in R is the answer.
    if (angle == 0.0) return;
    const double k[3] = {v[0] / angle, v[1] / angle, v[2] / angle};
    const double K[9] = {0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0};
    double K2[9];
    qvmath::mul<3, 3, 3>(K, K, K2);
    const double s = sin(angle), c = 1.0 - cos(angle);
    for (int i = 0; i < 9; ++i) R[i] += s * K[i] + c * K2[i];
}

// Attitude and body rate at t.
void attitude(const Motion& m, double t, double* C, double* w) {
    if (m.kind == MOTION_HEAD || m.kind == MOTION_WALK || m.kind == MOTION_ROUND) {
        double e[3], de[3];
        anglesAt(m, t, e, de);
        Euler2Cbn(e, C);
        bodyRates(e, de, w);
        return;
    }
    double C0[9];
    Euler2Cbn(m.euler0, C0);
    if (m.kind == MOTION_TURN) {
        double v[3], R[9];
        scaleVector(3, m.axis, v, m.rate * t);
        rodrigues(v, R);
        // The turn is about a body axis, so R goes on the right of the start attitude. That axis
        // stays fixed in the body, which makes the body rate constant.
        qvmath::mul<3, 3, 3>(C0, R, C);
        scaleVector(3, m.axis, w, m.rate);
    } else {
        // Also the path for an unrecognised kind. The size is taken from C0 because C is only a
        // pointer here.
        memcpy(C, C0, sizeof C0);
        setVector(3, w, 0.0);
    }
}

// Position and its derivatives come from closed formulas, so they agree at any t without
// integration error. Kinds without a branch keep the zeros set first, and euler0 has no influence
// on the path.
void translation(const Motion& m, double t, double* p, double* v, double* a) {
    setVector(3, p, 0.0);
    setVector(3, v, 0.0);
    setVector(3, a, 0.0);
    if (m.kind == MOTION_HEAD) {
        for (int i = 0; i < 3; ++i) sines(&kHeadPosition[i], 1, m.scale, t, &p[i], &v[i], &a[i]);
    } else if (m.kind == MOTION_WALK) {
        p[0] = kWalkSpeed * m.scale * t;
        v[0] = kWalkSpeed * m.scale;
        for (int i = 0; i < 2; ++i) sines(&kWalkSway[i], 1, m.scale, t, &p[i + 1], &v[i + 1], &a[i + 1]);
    } else if (m.kind == MOTION_ROUND) {
        // The acceleration points to the centre with size radius * w^2, 0.833 m/s^2 at scale 1,
        // and grows with the square of the scale.
        const double w = kRoundSpeed * m.scale / kRoundRadius, c = cos(w * t), s = sin(w * t);
        p[0] = kRoundRadius * c;
        p[1] = kRoundRadius * s;
        v[0] = -kRoundRadius * w * s;
        v[1] = kRoundRadius * w * c;
        a[0] = -kRoundRadius * w * w * c;
        a[1] = -kRoundRadius * w * w * s;
        sines(&kWalkSway[1], 1, m.scale, t, &p[2], &v[2], &a[2]);
    } else if (m.kind == MOTION_ACCEL) {
        for (int i = 0; i < 3; ++i) {
            p[i] = 0.5 * m.accel[i] * t * t;
            v[i] = m.accel[i] * t;
            a[i] = m.accel[i];
        }
    }
}

// Uniform and normal numbers from a 64-bit state (splitmix64), the same on every build.
double uniform(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits fill a double's precision; the added half keeps the result above zero, so
    // the logarithm in normal() stays finite.
    return (static_cast<double>(z >> 11) + 0.5) * 0x1p-53;
}

// Box-Muller transform: each call takes two uniform numbers and uses only the cosine result, so no
// spare value has to be kept between calls.
double normal(uint64_t& state) {
    const double u = uniform(state), v = uniform(state);
    return sqrt(-2.0 * log(u)) * cos(kTwoPi * v);
}

// Rounds to the nearest count and clamps before the cast, since converting an out-of-range double
// is undefined: -3.2 gives 0 and 70000 gives 65535.
uint16_t word(double counts) {
    const double r = floor(counts + 0.5);
    return static_cast<uint16_t>(r < 0.0 ? 0.0 : r > 65535.0 ? 65535.0 : r);
}

// Physical triad x -> raw words through the inverse of value = M (raw - offset) / scale.
void toWords(const SensorCalBlock& b, const double* x, double dT, double centre, double sign, double noise,
             uint64_t& random, uint16_t* out) {
    double Minv[9], u[3];
    // A nonzero result from the inversion makes the triad pass through without misalignment.
    if (inv3x3Matrix(&b.misalign[0][0], Minv) != 0) fillIdent(3, 3, Minv);
    qvmath::mul3(Minv, x, u);
    for (int i = 0; i < 3; ++i) {
        const double temperatureTerm = dT * b.ltco[i] + dT * dT * b.qtco[i];
        double counts = u[i] * b.sf[i] + b.bias[i] + centre + sign * temperatureTerm;
        // nmax times the scale factor turns the noise value into counts, for example 0.004 * 5215
        // = 20.86 for the default gyro x axis at noise 1. With noise 0 nothing is drawn, so the
        // random state does not advance.
        if (noise > 0.0) counts += noise * fabs(b.nmax[i] * b.sf[i]) * normal(random);
        out[i] = word(counts);
    }
}

double clockNow;
TimeSourceHooks savedHooks;
bool clockInstalled;
double clockTime(void) { return clockNow; }
// A delay moves the hand clock forward instead of sleeping, so waits through the hook take no real
// time.
void clockDelay(double seconds) { clockNow += seconds; }

}  // namespace

extern "C" {

void motionTruth(const Motion* m, double t, MotionTruth* out) {
    attitude(*m, t, out->Cbn, out->rate);
    Cbn2Euler(out->Cbn, out->euler);
    // The angular acceleration by a central difference; exact for constant rates.
    const double h = 1e-5;
    // C only receives the attitudes at the neighbouring times, which are not needed; the rates
    // there give the difference.
    double C[9], w1[3], w0[3];
    attitude(*m, t + h, C, w1);
    attitude(*m, t - h, C, w0);
    for (int i = 0; i < 3; ++i) out->rateDot[i] = (w1[i] - w0[i]) / (2.0 * h);
    translation(*m, t, out->position, out->velocity, out->accel);
    // With z down, gravity is subtracted on z, so a body at rest has (0, 0, -g) before rotation
    // into the body frame.
    double f[3] = {out->accel[0], out->accel[1], out->accel[2] - MOTION_GRAVITY};
    double Cnb[9];
    transposeMatrix(3, 3, out->Cbn, Cnb);
    qvmath::mul3(Cnb, f, out->specificForce);
}

void motionField(const MotionTruth* truth, double dip, double strength, double* body) {
    // The field has no east part, so magnetic and navigation north coincide. Dip 1.1 and strength
    // 0.5 give about 0.227 north and 0.446 down.
    const double nav[3] = {strength * cos(dip), 0.0, strength * sin(dip)};
    double Cnb[9];
    transposeMatrix(3, 3, truth->Cbn, Cnb);
    qvmath::mul3(Cnb, nav, body);
}

void motionDefaultCal(ImuCal* cal) {
    memset(cal, 0, sizeof *cal);
    cal->serial = 4242;
    cal->revision = 26;
    cal->flags = CAL_FLAG_REFERENCE;
    cal->month = 5;
    cal->day = 14;
    cal->year = 2012;
    const double accelM[3][3] = {{1.0, 0.002, -0.001}, {-0.0015, 1.0, 0.001}, {0.001, -0.002, 1.0}};
    const double gyroM[3][3] = {{1.0, -0.003, 0.002}, {0.002, 1.0, -0.001}, {-0.001, 0.003, 1.0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            cal->accel.misalign[i][j] = accelM[i][j];
            cal->gyro.misalign[i][j] = gyroM[i][j];
            cal->mag.misalign[i][j] = i == j ? 1.0 : 0.0;
        }
        cal->accel.bias[i] = 32768.0 + (120.0 - 100.0 * i);
        cal->accel.sf[i] = 6400.0 - 20.0 * i;
        cal->accel.nmax[i] = 0.002;
        cal->accel.nsig[i] = 0.001;
        cal->gyro.bias[i] = 32768.0 + (210.0 - 150.0 * i);
        cal->gyro.sf[i] = 5215.0 - 10.0 * i;
        cal->gyro.nmax[i] = 0.004;
        cal->gyro.nsig[i] = 0.002;
        // The magnetometer bias stays 0 from the memset, because motionImuSample adds the
        // mid-range 32768 itself.
        cal->mag.sf[i] = 20000.0;
        cal->mag.nmax[i] = 0.002;
        cal->mag.nsig[i] = 0.0005;
        cal->compassScale[i] = 1.0;
    }
    cal->accel.ctmp = cal->gyro.ctmp = cal->mag.ctmp = 25.0;
    cal->refDip = 1.1;
    cal->refField = 0.5;
    cal->noiseA = cal->noiseB = 0.006;
}

int motionImuInit(MotionImu* imu, const ImuCal* cal, int revision, uint64_t seed) {
    memset(imu, 0, sizeof *imu);
    if (!calCalToFile(cal, &imu->image, &imu->imageSize, revision)) return 0;
    // Reading the image back makes samples use the values a station decodes, including any
    // rounding by the file format, rather than the caller's originals.
    if (!calFileToCal(&imu->image, &imu->cal, 0)) return 0;
    // Starting at the accelerometer's reference temperature cancels its temperature terms. Noise
    // and gyro bias are 0 after the memset, so a caller sets them after this call.
    imu->temperature = imu->cal.accel.ctmp;
    imu->dip = 1.1;
    imu->strength = 0.5;
    imu->flags = IMU_FLAG_ACCEL | IMU_FLAG_GYRO | IMU_FLAG_MAG | IMU_FLAG_DERIVED;
    imu->random = seed;
    return 1;
}

void motionImuSample(MotionImu* imu, const Motion* motion, double t, ImuDataRecord* out) {
    MotionTruth truth;
    motionTruth(motion, t, &truth);
    memset(out, 0, sizeof *out);
    const ImuCal& c = imu->cal;
    double g[3], w[3], field[3];
    // The accelerometer calibration works in units of g, so a level IMU at rest gives -1 on z.
    scaleVector(3, truth.specificForce, g, 1.0 / MOTION_GRAVITY);
    vectorAdd(3, truth.rate, imu->gyroBias, w);
    motionField(&truth, imu->dip, imu->strength, field);
    if (c.flags & CAL_FLAG_COMPASS)
        for (int i = 0; i < 3; ++i) field[i] = field[i] * c.compassScale[i] + c.compassOffset[i];
    const double T = imu->temperature;
    // The three triads draw from one random state in this order; changing it would change the
    // noise a given seed produces.
    toWords(c.accel, g, T - c.accel.ctmp, 0.0, 1.0, imu->noise, imu->random, &out->values[0]);
    // The gyro calibration adds its temperature terms to the raw words.
    toWords(c.gyro, w, T - c.gyro.ctmp, 0.0, -1.0, imu->noise, imu->random, &out->values[3]);
    toWords(c.mag, field, T - c.mag.ctmp, 32768.0, 1.0, imu->noise, imu->random, &out->values[6]);
    out->flags = imu->flags;
    out->derived = T;
    out->time = t;
}

void motionDropout(ImuDataRecord* record, int gyro) {
    for (int i = 0; i < 3; ++i) record->values[(gyro ? 3 : 0) + i] = 0;
}

void motionSpike(ImuDataRecord* record, int axis, int counts) {
    // The sum is formed in int so that it can leave the 16-bit range and be clamped instead of
    // wrapping: 65000 + 1000 gives 65535.
    const int v = record->values[axis] + counts;
    record->values[axis] = static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

void motionNavSample(const Motion* motion, double t, double dip, double strength, NavDataRecord* out) {
    MotionTruth truth;
    motionTruth(motion, t, &truth);
    memset(out, 0, sizeof *out);
    out->contentFlags = NAV_FLAG_INERTIAL | NAV_FLAG_MAG_X | NAV_FLAG_MAG_Y | NAV_FLAG_MAG_Z;
    // Specific force stays in m/s^2 here, unlike the g used for IMU words, and no noise or bias is
    // added.
    copyVector(3, truth.specificForce, out->accel);
    copyVector(3, truth.rate, out->rate);
    motionField(&truth, dip, strength, out->mag);
    out->time = t;
}

void motionClockInstall(double start) {
    // A repeated install only restarts the time; saving the hooks again would store the hand clock
    // as the one to restore.
    if (!clockInstalled) savedHooks = timeSourceHooks;
    clockInstalled = true;
    clockNow = start;
    timeSourceHooks.currentTime = clockTime;
    timeSourceHooks.rawTime = clockTime;
    timeSourceHooks.delay = clockDelay;
}

void motionClockSet(double t) { clockNow = t; }
void motionClockAdvance(double dt) { clockNow += dt; }

void motionClockRemove(void) {
    if (clockInstalled) timeSourceHooks = savedHooks;
    clockInstalled = false;
}

}  // extern "C"
