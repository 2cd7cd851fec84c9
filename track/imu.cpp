// Sample entry, calibration, integration, post-filter and prediction of a station's IMU.
#include "track/imu.h"

#include <math.h>
#include <string.h>

#include "base/matrix.h"
#include "base/orientation.h"
#include "base/timebase.h"
#include "track/filter.h"
#include "track/frames.h"
#include "track/imu_cal.h"
#include "track/track_error.h"
#include "track/track_status.h"

namespace {

// Slightly above the double value of pi, so wrap can return magnitudes up to this value, and a
// turn it removes is about 1.7e-7 rad more than 2 pi.
constexpr double kPi = 3.1415927410125732;   // pi in single precision
constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr double kDegrees = 180.0 / 3.141592653589793;

// Bounds an interval to 2e-6..0.1 s. Zero and negative differences become 2e-6, and a pause of 5 s
// counts as 0.1 s, which limits how far one sample can turn or move the station.
double clampInterval(double dt) {
    if (!(dt <= 0.1)) return 0.1;   // also NaN
    return dt < 2e-6 ? 2e-6 : dt;
}

double over(double value, double divisor) { return divisor != 0.0 ? value / divisor : 0.0; }

// fmod keeps the sign of the angle and leaves less than one turn, so a single correction is
// enough: 350 gives -10 and -190 gives 170.
double wrapDegrees(double angle) {
    double d = fmod(angle, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d < -180.0) d += 360.0;
    return d;
}

// The cutoff also bounds the loops to about 318 turns. For example 6.5 comes back as about 0.217.
// NaN fails the comparisons and is returned unchanged.
double wrap(double d) {
    if (fabs(d) > 2000.0) return 0.0;
    while (d > kPi) d -= 2.0 * kPi;
    while (d < -kPi) d += 2.0 * kPi;
    return d;
}

void zero3(double* v) { setVector(3, v, 0.0); }

double largestMagnitude(const double* v) { return fmax(fabs(v[0]), fmax(fabs(v[1]), fabs(v[2]))); }

// The rate-filter level the station's sensitivity selects.
const double* selectedLevel(const ItSensor& s) {
    // A sensitivity past the last level selects the last one. The rates themselves are written by
    // gyrosUpdateRates.
    const int level = s.sensitivity < IT_RATE_LEVELS ? s.sensitivity : IT_RATE_LEVELS - 1;
    return s.imu->levelRate[level];
}

// Keeps a fast and a slow average of the temperature and derives the drift indicator from the slow
// one, as change per minute. During the first 30 s the indicator follows each call after the
// first; later it changes once per window of more than 30 s, when the reference moves on.
void updateTemperature(ItImu& imu, double t) {
    const double T = imu.temperature;
    const bool first = imu.tempFirst != 0;
    if (first) {
        imu.tempFirst = 0;
        imu.tempRefTime = t;
        imu.tempRef = T;
        imu.tempFast = T;
        // The accumulator settles at 1000 times the temperature, so it is seeded there and the
        // slow average starts without a transient: 30 gives 30000, and 0.999 * 30000 + 30 is 30000
        // again.
        imu.tempAccum = T / 0.001;
        imu.biasDriftIndicator = 0.25;
        imu.tempComputing = 1;
    }
    imu.tempAccum = 0.999 * imu.tempAccum + T;
    imu.tempSlow = 0.001 * imu.tempAccum;
    imu.tempFast = 0.95 * imu.tempFast + 0.05 * T;
    const double elapsed = t - imu.tempRefTime;
    // The first call has no elapsed time and keeps the seeded 0.25. Later a rise of 0.2 over 40 s
    // gives 0.3 per minute.
    if ((elapsed > 30.0 || imu.tempComputing) && !first && elapsed != 0.0)
        imu.biasDriftIndicator = (imu.tempSlow - imu.tempRef) / elapsed * 60.0;
    if (elapsed > 30.0) {
        imu.tempRef = imu.tempSlow;
        imu.tempRefTime = t;
        imu.tempComputing = 0;
    }
}

// The sample clock of either record kind: the first sample, a re-seed after a pause of the
// host clock longer than gap, and the sample interval.
void advanceClock(ItSensor& s, double time, double gap, bool reseed) {
    // The pause is measured on the host clock, while the interval comes from the sample
    // timestamps. Without permission to re-seed, a long pause just advances the clocks and the old
    // orientation is kept.
    const double now = iGetTime();
    if (s.firstSample) {
        s.firstSample = 0;
        s.firstSampleTime = time;
    } else if (now - s.hostTime > gap && reseed) {
        s.lastCompassYaw = -999.0;
        s.firstSampleTime = time;
        imuGetInitialOrientation(&s);
    }
    s.hostTime = now;
    // Must be taken before sampleTime is overwritten. After a pause the clamp limits the next
    // integration step to 0.1 s.
    s.sampleInterval = clampInterval(time - s.sampleTime);
    s.sampleTime = time;
    s.imu->sampleTime = time;
}

int enterNav(ItSensor& s, const NavDataRecord& nav) {
    ItImu& imu = *s.imu;
    copyVector(3, nav.rate, imu.rate);
    copyVector(3, nav.accel, imu.accel);
    copyVector(3, nav.mag, imu.field);
    magGetM(&s);
    // Re-seeding needs inertial data in this record. When the initial yaw would come from
    // magCompassYaw, that is in inertial mode with yawComp on, the three bits of 0x70 must be set
    // as well.
    const bool reseed = (nav.contentFlags & NAV_FLAG_INERTIAL) &&
                        (s.mode != IT_MODE_INERTIAL || s.yawComp == 0 ||
                         (nav.contentFlags & 0x70) == 0x70);
    advanceClock(s, nav.time, 5.0, reseed);
    return 1;
}

// Screens a raw sample, then stores it. Spikes and all-zero triples are bridged with earlier data
// for a limited number of samples in a row. Work is done on a copy, so the caller's record is not
// altered by a substitution.
int enterImu(ItSensor& s, const ImuDataRecord& record) {
    ItImu& imu = *s.imu;
    ImuDataRecord r = record;
    const int L = s.imuRejection;
    double spikeLimit[3];
    int substitutions;
    if (L == 0) {
        setVector(3, spikeLimit, 0.0);
        substitutions = 1;
    } else if (L == 1) {
        setVector(3, spikeLimit, 20000.0);
        substitutions = 2;
    } else {
        // Higher rejection levels tighten the spike limit and allow longer bridging. With a scale
        // of 1000, level 3 gives 4000 / 2 = 2000 counts and 2 substitutions; level 7 gives about
        // 667 counts and 6. Level 0 does not replace spikes at all, it just bridges all-zero
        // triples.
        for (int i = 0; i < 3; ++i) spikeLimit[i] = fmin(fabs(imu.accelScale[i]) * 4.0 / (L - 1), 20000.0);
        substitutions = L - 1 < 6 ? L - 1 : 6;
    }

    bool spiked = false;
    for (int i = 0; i < 3; ++i) {
        const unsigned bit = 1u << i;
        if (!(r.flags & bit) || !imu.hasPrevious || !(imu.previousFlags & bit)) continue;
        const double value = r.values[i];
        const bool spike = fabs(value - imu.previousRaw[i]) > spikeLimit[i];
        spiked = spiked || spike;
        // A spiking value stays out of the running average until more than half the allowance is
        // used up, then it is let in so that the average can follow a real change. With 6
        // substitutions that is the fifth spike in a row.
        if (spike && imu.dropouts <= substitutions / 2.0) continue;
        // Each value has a weight of 1/16: an average of 1600 and a new value of 1616 give 1601.
        // The first value taken in becomes the average itself.
        imu.accelAverage[i] = imu.averageSeen[i] ? (15.0 * imu.accelAverage[i] + value) / 16.0 : value;
        imu.averageSeen[i] = 1;
    }

    // True when a triple has at least one present channel and its present words are all zero. A
    // triple that is wholly absent does not count as zero. Index 0 starts the accelerometer words,
    // index 3 the gyro words.
    auto allZero = [&](int first) {
        bool any = false;
        for (int i = first; i < first + 3; ++i) {
            if (!(r.flags & (1u << i))) continue;
            if (r.values[i] != 0) return false;
            any = true;
        }
        return any;
    };
    // A zero triple repeats the previous flags and words. Once the allowance is used up the sample
    // is refused before anything is stored or the sample clock moves, and the dropout count stays,
    // so further zero samples are refused until a nonzero one arrives.
    if (allZero(0) || allZero(3)) {
        // A rejected sample is not kept: the next one is compared with the last good one.
        if (!imu.hasPrevious || imu.dropouts >= substitutions) return staRecordError(1010, "IMU data rejected");
        ++imu.dropouts;
        r.flags = imu.previousFlags;
        memcpy(r.values, imu.previousRaw, sizeof r.values);
    } else if (!spiked || L == 0) {
        imu.dropouts = 0;
    } else if (imu.dropouts < substitutions) {
        // The present accelerometer axes are replaced together, even if just one of them spiked.
        // The conversion drops the fraction of the average.
        ++imu.dropouts;
        for (int i = 0; i < 3; ++i)
            if (r.flags & (1u << i)) r.values[i] = static_cast<uint16_t>(imu.accelAverage[i]);
    } else {
        // The jump has outlasted the allowance, so it is taken as the new level and stored as it
        // came. At level 1 two spikes in a row are replaced and the third is accepted.
        imu.dropouts = 0;
    }

    // Recorded after substitution, so the next sample is compared with what was actually stored
    // and not with the spike that was replaced.
    imu.previousFlags = r.flags;
    memcpy(imu.previousRaw, r.values, sizeof imu.previousRaw);
    imu.hasPrevious = 1;
    for (int k = 0; k < 9; ++k)
        if (r.flags & (1u << k)) imu.raw[k] = r.values[k];
    if (r.flags & IT_PRESENT_TEMP) imu.temperature = r.derived;
    // Here the flag bits run one ahead of the words: bit 10 covers word 9, up to bit 12 for word
    // 11. Absent channels keep their last value.
    for (int k = 10; k < 13; ++k)
        if (r.flags & (1u << k)) imu.raw[k - 1] = r.values[k - 1];
    imu.sampleTime = r.time;

    // The accelerometer axes must be present because the re-seed finds roll and pitch from
    // gravity. The magnetometer condition applies when yaw is taken from the compass, and it looks
    // at presenceAccum, not at this record's flags.
    const bool reseed = (r.flags & IT_PRESENT_ACCEL) == IT_PRESENT_ACCEL &&
                        (s.mode != IT_MODE_INERTIAL || s.yawComp == 0 ||
                         (imu.presenceAccum & IT_PRESENT_MAG) == IT_PRESENT_MAG);
    advanceClock(s, r.time, 2.0, reseed);
    return 1;
}

void crossInto(const double* a, const double* b, double* out) { qvmath::cross3(a, b, out); }

// Acceleration of a station carried by a moving reference platform.
void removeReferenceMotion(ItSensor& s, const ItSensor& ref) {
    // Expresses the station's acceleration relative to the turning, accelerating reference. No
    // IT_GRAVITY is added, unlike in the case without a reference: both specific forces contain
    // gravity and the subtraction cancels it.
    const ItImu& r = *ref.imu;
    double ar[3], t1[3], t2[3];
    copyVector(3, r.accel, ar);
    const double* offset = s.referenceOffset;
    if (offset[0] != 0.0 || offset[1] != 0.0 || offset[2] != 0.0) {
        crossInto(r.rateDot, offset, t1);
        crossInto(r.rate, offset, t2);
        double t3[3];
        crossInto(r.rate, t2, t3);
        // Moves the reference's acceleration by referenceOffset, using the tangential term and the
        // centripetal term of its rotation. A zero offset makes both vanish, so the products are
        // skipped.
        for (int i = 0; i < 3; ++i) ar[i] -= t1[i] + t3[i];
    }
    double a[3], wdp[3], wv[3], wp[3], wwp[3];
    qvmath::mul3(s.Cbn, s.imu->accel, a);
    crossInto(r.rateDot, s.position, wdp);
    crossInto(r.rate, s.velocity, wv);
    crossInto(r.rate, s.position, wp);
    crossInto(r.rate, wp, wwp);
    // Takes off the tangential, Coriolis and centripetal terms, then the reference's own
    // acceleration. Position and velocity are still those of the previous step, since imuUpdate
    // integrates them afterwards.
    for (int i = 0; i < 3; ++i) s.acceleration[i] = a[i] - wdp[i] - 2.0 * wv[i] - wwp[i] - ar[i];
}

// Must follow a change of Cbn: imuRead turns reference rates with Cnb, and the post-filter
// compares its angles with euler, so stale copies would mix two orientations.
void refreshOrientation(ItSensor& s) {
    Cbn2Euler(s.Cbn, s.euler);
    transposeMatrix(3, 3, s.Cbn, s.Cnb);
}

// The third customer matrix keeps the output; a prediction turns the output and the second
// customer matrix on by tau along the given rates.
void predictOrientation(ItSensor* s, const double* rates) {
    // Saved before the zero test, so this matrix holds the unpredicted output whether or not a
    // prediction is configured.
    memcpy(s->customer[2], s->output, sizeof s->output);
    const double tau = s->orientationPrediction;
    if (tau == 0.0) return;
    double rotation[3];
    scaleVector(3, rates, rotation, tau);
    updateOrientation(rotation, s->output);
    updateOrientation(rotation, s->customer[1]);
}

}  // namespace

extern "C" {

void imuInit(int index, ItImu* imu) {
    memset(imu, 0, sizeof *imu);
    imu->index = static_cast<uint8_t>(index);
    imu->started = 1;
    imu->biasDriftIndicator = 0.25;
    imu->accelMask = 7;
    imu->rateFilterActive = 1;
    imu->adaptiveSwitch = 1;
    imu->levelSamples = 1;
    imu->tempFirst = 1;
    // Starts large because gyrosUpdateRates keeps a running minimum here; a zero left by the
    // memset could not be lowered.
    imu->biasSuspicion = 999999.875;
    memcpy(imu->alignment, kIdentity, sizeof kIdentity);
}

void imuConstInit(void) {
    for (int i = 0; i < IT_STATION_COUNT; ++i) imuInit(i, &ItImuConst[i]);
}

int imuEnter(ItSensor* s, ImuDataRecord* imuRecord, NavDataRecord* navRecord) {
    if (!s->imu) return staRecordError(1004, "IMU not available");
    if (!imuRecord && !navRecord) return 0;
    // The navigation record wins when both are given. Its time must lie strictly after the last
    // accepted sample, so an equal timestamp is refused as a duplicate.
    const double time = navRecord ? navRecord->time : imuRecord->time;
    // A time that is not finite is invalid even for the first sample: it would refuse every
    // sample after it.
    if (!isfinite(time) || (!s->firstSample && !(time > s->sampleTime)))
        return staRecordError(1004, "Duplicate or invalid IMU data timestamp");
    return navRecord ? enterNav(*s, *navRecord) : enterImu(*s, *imuRecord);
}

// Turns the stored sample into acceleration and rates for imuUpdate. Since imuInit leaves ready at
// 0, nothing happens here until that flag has been set to 1.
void imuRead(ItSensor* s, ItSensor* reference) {
    ItImu* imu = s->imu;
    if (!imu || !(s->on == 1 || s->referenceStation) || !s->ready || !s->imuModel || imu->ready != 1) return;
    const bool nav = itIsNavChip(s->deviceType);
    const double t = imu->sampleTime - s->firstSampleTime;
    // Navigation chips use a fixed drift figure. If no temperature was seen yet, the figure falls
    // linearly from 0.9 to 0.15 over the first 300 s, passing 0.525 at 150 s.
    if (nav)
        imu->biasDriftIndicator = 0.1;
    else if (imu->presence & IT_PRESENT_TEMP)
        updateTemperature(*imu, t);
    else if (imu->tempFirst)
        imu->biasDriftIndicator = t < 300.0 ? 0.15 + 0.75 * (1.0 - t / 300.0) : 0.15;
    // Runs before the gyros because gyroApplyCal can correct the rates with this acceleration. In
    // turn accelUpdate works with the interval and rateDot left by the previous gyro pass.
    if ((imu->presence & imu->accelMask) == imu->accelMask) accelUpdate(imu, s->deviceType);
    gyrosUpdateRates(s->deviceType, imu, 1, s->enhancement == 2);
    if (nav)
        navUpdateStillTime(imu, s->sensitivity, s->tiltCompFactor, s->deviceType, imu->sampleInterval);
    else
        updateStillTime(imu, s->sensitivity, s->tiltCompFactor, imu->sampleInterval);
    // Turned into the station's frame and subtracted, so that Cbn integrates rotation relative to
    // the reference. It has to follow gyrosUpdateRates, whose rateDot therefore still comes from
    // the full rate.
    if (reference && reference->imu) {
        double w[3];
        qvmath::mul3(s->Cnb, reference->imu->rate, w);
        vectorSubtract(3, imu->rate, w, imu->rate);
    }
    imu->rateMagnitude = 0.95f * imu->rateMagnitude + 0.05f * coordLength(imu->rate);
}

// Advances the orientation first, then the post-filter, and then turns the acceleration with the
// new Cbn before integrating it. Changing this order would resolve gravity with an orientation one
// sample old.
void imuUpdate(ItSensor* s, ItSensor* reference) {
    ItImu* imu = s->imu;
    if (!imu || !(s->on == 1 || s->referenceStation) || !s->ready) return;
    if (imu->ready == 1) {
        const double dt = clampInterval(s->sampleInterval);
        double rotation[3];
        // Uses the mean of the last two rates: 0.1 and 0.3 rad/s over 0.01 s give 0.002 rad.
        for (int i = 0; i < 3; ++i) rotation[i] = (imu->previousRate[i] + imu->rate[i]) / 2.0 * dt;
        copyVector(3, rotation, imu->rotationVector);
        // A rotation that is not finite is left out, as it would spread through Cbn for good. The
        // bad rate still becomes previousRate, so the following step is left out too.
        if (isfinite(rotation[0]) && isfinite(rotation[1]) && isfinite(rotation[2]))
            updateOrientation(rotation, s->Cbn);
        // Repeated updates accumulate rounding, and refreshOrientation uses the transpose as the
        // inverse, which holds only for an orthonormal matrix.
        reorthoganlizeCbn(s->Cbn);
        refreshOrientation(*s);
        copyVector(3, imu->rate, imu->previousRate);
        imu->integrated = 1;
    }
    updateOrientationPPF(s);
    const bool accel = (imu->presence & imu->accelMask) == imu->accelMask;
    if (accel) {
        if (reference && reference->imu) {
            removeReferenceMotion(*s, *reference);
        } else {
            copyVector(3, s->acceleration, s->previousAcceleration);
            qvmath::mul3(s->Cbn, imu->accel, s->acceleration);
            // A level station at rest measures -IT_GRAVITY on z, so this sum leaves zero
            // acceleration.
            s->acceleration[2] += IT_GRAVITY;
        }
    }
    if (s->trackStatus >= 2 && s->mode == IT_MODE_FUSION && accel) {
        const double raw = imu->sampleTime - imu->lastIntegration;
        const double dt = clampInterval(raw);
        // When clamping changed the interval, the square is taken from a literal: in doubles 0.1 *
        // 0.1 is not exactly 0.01. An interval that was already at the bound is squared normally.
        const double dt2 = dt == 0.1 && !(raw == 0.1) ? 0.01 : dt == 2e-6 && !(raw == 2e-6) ? 4e-12 : dt * dt;
        copyVector(3, s->velocity, s->previousVelocity);
        for (int i = 0; i < 3; ++i) {
            s->velocity[i] += (s->previousAcceleration[i] + s->acceleration[i]) / 2.0 * dt;
            // Exact for an acceleration that changes linearly over the step, and it needs the
            // velocity from before the update above. From rest, accelerations 0 and 6 over 0.1 s
            // add 0.3 to the velocity and 0.01 to the position.
            s->position[i] += s->previousVelocity[i] * dt +
                              (2.0 * s->previousAcceleration[i] + s->acceleration[i]) / 6.0 * dt2;
        }
    }
    // Moves on even while nothing is integrated, so the first step after entering fusion mode
    // spans one sample and not the whole idle time.
    imu->lastIntegration = imu->sampleTime;
    motionDetect(s);
}

// Levels the station from its accelerometers. Identity matrices and zero angles are set first, so
// a station that is off or not ready keeps those when the function returns early.
void imuGetInitialOrientation(ItSensor* s) {
    memcpy(s->Cbn, kIdentity, sizeof kIdentity);
    memcpy(s->ppfMatrix, kIdentity, sizeof kIdentity);
    zero3(s->euler);
    zero3(s->ppfEuler);
    ItImu* imu = s->imu;
    if (s->on != 1 || !imu || imu->ready != 1) return;
    accelUpdate(imu, s->deviceType);
    double roll, pitch;
    accelBubRollPitch(imu, &roll, &pitch);
    const double yaw = s->yawComp && s->mode == IT_MODE_INERTIAL ? magCompassYaw(s, imu, roll, pitch) : 0.0;
    s->euler[0] = roll;
    s->euler[1] = pitch;
    s->euler[2] = yaw;
    Euler2Cbn(s->euler, s->Cbn);
    transposeMatrix(3, 3, s->Cbn, s->Cnb);
    memcpy(s->output, s->Cbn, sizeof s->output);
    copyVector(3, s->euler, s->outputEuler);
    // Must come after Cbn is final, because it copies Cbn into the post-filter. Otherwise the
    // post-filter would drift from the old orientation towards the new one.
    resetPPFErrors(s);
}

void imuReset(ItSensor* s, const double* position) {
    zero3(s->velocity);
    zero3(s->previousVelocity);
    zero3(s->acceleration);
    zero3(s->previousAcceleration);
    copyVector(3, position, s->position);
    // Filter and post-filter start at the same point, so applyPosPPF has no gap to close.
    copyVector(3, position, s->ppfPosition);
    imuResetBiases(s);
}

void imuResetBiases(ItSensor* s) {
    ItImu* imu = s->imu;
    if (!imu) return;
    double d[3];
    // Converts the bias shift from raw counts to m/s2. With a scale of 1000, a shift of 100 counts
    // is 0.98 and is kept; 150 counts is 1.47 and brings back the calibrated biases on all three
    // axes.
    for (int i = 0; i < 3; ++i) d[i] = over((imu->accelBias[i] - imu->accelBiasCal[i]) * 9.80665, imu->accelScale[i]);
    if (coordLength(d) > 1.4) copyVector(3, imu->accelBiasCal, imu->accelBias);
}

void imuPPFStateInit(ItSensor* s) {
    ItImu* imu = s->imu;
    if (!s->imuModel || !imu || s->enhancement == 0) return;
    imu->rateFilterActive = 1;
    // With the level biases equal to gyroBiasCopy, the bias spread in gyrosUpdateRates is zero and
    // does not raise its thresholds.
    for (int n = 0; n < IT_RATE_LEVELS; ++n) copyVector(3, imu->gyroBias, imu->levelBias[n]);
    copyVector(3, imu->gyroBias, imu->gyroBiasCopy);
    zero3(imu->gyroBiasDrift);
}

void updateOrientationPPF(ItSensor* s) {
    ItImu* imu = s->imu;
    if (s->enhancement == 0 || !imu || imu->ready != 1) {
        memcpy(s->ppfMatrix, s->Cbn, sizeof s->ppfMatrix);
        copyVector(3, s->euler, s->ppfEuler);
        return;
    }
    if (imu->ppfSeeded == 0) {
        memcpy(s->ppfMatrix, s->Cbn, sizeof s->ppfMatrix);
        copyVector(3, s->euler, s->ppfEuler);
        imu->ppfSeeded = 1;
    }
    // The step's angles: the filter's, except near a vertical pitch.
    const double pitchDegrees = wrapDegrees(s->euler[1] * kDegrees);
    const bool useFilter = (pitchDegrees > 0.0 && pitchDegrees < 80.0) || (pitchDegrees > -80.0 && pitchDegrees < 0.0);
    const double phi = useFilter ? s->euler[0] : s->ppfEuler[0];
    const double theta = useFilter ? s->euler[1] : s->ppfEuler[1];
    const int level = s->sensitivity < IT_RATE_LEVELS ? s->sensitivity : IT_RATE_LEVELS - 1;
    double w[3];
    for (int i = 0; i < 3; ++i) w[i] = 0.5 * (imu->levelRate[level][i] + imu->levelRatePrevious[level][i]);
    const double dt = s->sampleInterval;
    const double sp = sin(phi), cp = cos(phi);
    // Converts body rates into Euler angle rates. The roll and yaw terms grow steeply with pitch:
    // at 80 degrees tan is about 5.7 and 1 / cos about 5.8.
    s->ppfEuler[0] += (w[0] + tan(theta) * (sp * w[1] + cp * w[2])) * dt;
    s->ppfEuler[1] += (cp * w[1] - sp * w[2]) * dt;
    s->ppfEuler[2] += (sp * w[1] + cp * w[2]) / cos(theta) * dt;
    copyVector(3, imu->levelRate[level], imu->levelRatePrevious[level]);
    Euler2Cbn(s->ppfEuler, s->ppfMatrix);
}

void applyOrientPPF(double*, ItSensor* s, int motionOnly, int yawFlag) {
    ItImu* imu = s->imu;
    if (!imu || imu->ready != 1) {
        copyVector(3, s->euler, s->ppfEuler);
        memcpy(s->ppfMatrix, s->Cbn, sizeof s->ppfMatrix);
        return;
    }
    // (The filter's Euler angles are refreshed with every change of Cbn.)
    Cbn2Euler(s->ppfMatrix, s->ppfEuler);
    double e[3] = {roll_diff(s->euler[0], s->ppfEuler[0]), pitch_diff(s->euler[1], s->ppfEuler[1]),
                   yaw_diff(s->euler[2], s->ppfEuler[2])};
    // A zero error leaves the post-filter's yaw running on its rates alone, without a pull towards
    // the filter's yaw.
    if (!yawFlag || (isKF_P0O6(s) && s->yawComp != 2)) e[2] = 0.0;
    const double* level = selectedLevel(*s);
    const double d = largestMagnitude(level);
    const double dt = s->sampleInterval;
    const bool settling = s->sampleTime - s->stateEnteredTime < 2.0;
    const double filterPitch = s->euler[1] * kDegrees, ppfPitch = s->ppfEuler[1] * kDegrees;
    const bool level80 = filterPitch > -80.0 && filterPitch < 80.0 && ppfPitch > -80.0 && ppfPitch < 80.0;
    for (int i = 0; i < 3; ++i) {
        double step;
        if (settling) {
            step = 0.05 * e[i];
        } else {
            // The pull grows with motion, where a correction is hard to notice. Below twice the
            // clamp the axis counts as still: it is left alone if motionOnly is 1, otherwise it is
            // pulled at the floor value.
            double v = d + fabs(level[i]);
            const double G = 2.0 * imu->gyroClamp[i];
            if (v < G) {
                if (motionOnly == 1) continue;
                v = G;
            }
            double v8 = 8.0 * v, w;
            if (v8 > 5.0) {
                w = 20.0;
                v8 = 5.0;
            } else {
                w = 4.0 * v8;
            }
            // Below the cap the gain is 0.2 * v8 * v8 * dt and at the cap it is 5 * dt, so the two
            // meet at v8 = 5. At v = 0.25 the share is 0.8 * dt; at the cap with dt = 0.01 it is 5
            // percent of the error.
            step = w * dt * e[i] * 0.05 * v8;
        }
        if (level80) s->ppfEuler[i] += step;
    }
    Euler2Cbn(s->ppfEuler, s->ppfMatrix);
}

void applyPosPPF(ItSensor* s) {
    if (!s->filter) return;
    const ItImu* imu = s->imu;
    // Without an IMU the unit rates make the share 1 and the divisor 2, so each call closes half
    // the gap.
    double a = 10.0, b = 0.0;
    const double ones[3] = {1, 1, 1};
    const double* rates = ones;
    if (imu) {
        a = s->ppfSwitch1 == 1 ? fmax(imu->stillTime, 0.0) : fmax(imu->stillTime, 20.0);
        b = imu->rateStillTime;
        rates = imu->rate;
    }
    const double f = 0.3 * largestMagnitude(rates);
    const double o = 0.5 * largestMagnitude(s->velocity);
    for (int k = 0; k < 3; ++k) {
        const double p = s->position[k];
        // A gap above 0.5 is taken over at once instead of being smoothed, which leaves the step
        // below with nothing to do.
        if (fabs(p - s->ppfPosition[k]) > 0.5) {
            s->outputPosition[k] = p;
            s->ppfPosition[k] = p;
        }
        const double m = 0.5 * fabs(s->velocity[k]) + o + f;
        const double share = m > 0.1 ? 1.0 : fmax(m / 0.1, 0.0);
        // Motion opens the filter and long stillness closes it. With m = 0.05, a = 20 and b = 0,
        // 0.5 to the power 1.6 is 0.33, and divided by 3 that moves about 11 percent of the gap.
        // With m = 0 the position holds.
        s->ppfPosition[k] += (p - s->ppfPosition[k]) * pow(share, 1.6) / (0.1 * a + 1.0 + 0.5 * b);
    }
}

void resetPPFErrors(ItSensor* s) {
    memcpy(s->ppfMatrix, s->Cbn, sizeof s->ppfMatrix);
    Cbn2Euler(s->ppfMatrix, s->ppfEuler);
    zero3(s->ppfErrors);
}

void applyPosPrediction(ItSensor* s) {
    const double tau = s->positionPrediction;
    if (tau == 0.0 || s->mode != IT_MODE_FUSION) return;
    for (int i = 0; i < 3; ++i) {
        s->outputPosition[i] += tau * s->velocity[i];
        s->positionCopy[i] += tau * s->velocity[i];
    }
}

void applyOrientPrediction(ItSensor* s) {
    if (s->imu) predictOrientation(s, s->imu->rate);
}

void applyOrientPredictionPPF(ItSensor* s) {
    // These rates are zeroed under their threshold when adaptation is on, so the prediction of a
    // resting station adds no jitter.
    if (s->imu) predictOrientation(s, selectedLevel(*s));
}

void applyTimeCorrection(ItSensor* s, double dt) {
    if (dt == 0.0 || !s->imu) return;
    const double* rates = s->enhancement != 0 ? selectedLevel(*s) : s->imu->rate;
    double rotation[3], turned[9];
    // Starts from the saved output and stores the result back there, so successive corrections add
    // up. The turn is applied before the mounting and boresight products because the rates are in
    // the sensor's own axes.
    memcpy(turned, s->savedOutput, sizeof turned);
    scaleVector(3, rates, rotation, dt);
    updateOrientation(rotation, turned);
    // Only the output is turned and transformed again: the customer matrices already are.
    double a[9], b[9];
    memcpy(s->savedOutput, turned, sizeof turned);
    qvmath::mul<3, 3, 3>(s->transformation, turned, a);
    qvmath::mul<3, 3, 3>(a, s->mountingInv, b);
    qvmath::mul<3, 3, 3>(b, s->boresightInv, s->output);
    Cbn2Euler(s->output, s->outputEuler);
}

double roll_diff(double a, double b) { return wrap(a - b); }
double yaw_diff(double a, double b) { return wrap(a - b); }
double pitch_diff(double a, double b) { return a - b; }

int imuConvertToJoystick(int station, uint8_t* out) {
    if (station < 1 || station > IT_STATION_COUNT || !out) return 0;
    const ItImu& imu = ItImuConst[station - 1];
    uint8_t bits = 0;
    // Bits 0 to 5 take the top bit of the six words and bit 6 a negative temperature. Words 0 and
    // 4 with the top bit set and a temperature of -1 give 0x51.
    for (int k = 0; k < 6; ++k)
        if (imu.raw[k] & 0x8000) bits |= static_cast<uint8_t>(1u << k);
    if (imu.temperature < 0.0) bits |= 0x40;
    *out = bits;
    return 1;
}

}  // extern "C"
