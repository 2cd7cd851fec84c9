// Error feedback, the state pool and the outputs of the stations.
#include "track/exports.h"

#include <array>
#include <math.h>
#include <string.h>

#include "base/matrix.h"
#include "base/orientation.h"
#include <initializer_list>

#include "base/timebase.h"
#include "track/filter.h"
#include "track/frames.h"
#include "track/imu.h"
#include "track/sensor.h"
#include "track/station.h"
#include "track/track_error.h"

namespace {

// Feeds the filter's error estimates back into a station and derives the values its callers read.
// applyErrorEstimates fills the station's row of ItStatePool and corrects IMU biases, velocity,
// position and attitude from it; updateExports then builds smoothed, banded and predicted outputs
// from the corrected state. The staGet calls convert the stored state into the caller's
// structures. Corrections therefore have to come before updateExports for a reader to see them in
// the outputs.
double clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// Finite and orthonormal to within 1e-3.
bool isRotation(const double* C) {
    double CCt[9];
    // A rotation times its transpose is the identity; indices 0, 4 and 8 are the diagonal. The
    // negated comparison also rejects values that are not numbers.
    qvmath::mulTrans<3, 3, 3>(C, C, CCt);
    for (int i = 0; i < 9; ++i)
        if (!(fabs(CCt[i] - (i % 4 == 0 ? 1.0 : 0.0)) < 1e-3)) return false;
    return true;
}

// Gyro-bias corrections limited by the station's confidence in its compass-held yaw.
void limitBiasCorrections(ItSensor& s, const double* pool, double* c) {
    const ItImu& imu = *s.imu;
    const double h = imu.stillTime;
    // Grows with the time at rest: 0.1 up to about 4 s, 0.16 at 5 s, and 0.64 from 10 s on.
    const double s1 = fmax(pow(0.08 * fmin(h, 10.0), 2.0), 0.1);
    const double L = s.yawCorrectionLevel;
    // A low yaw correction level lets the full correction through; a high one leaves a share that
    // is then cubed. At 5 s of rest and a level of 0.001 the share is 0.4 and k is 0.064. The test
    // for L avoids a division by zero.
    const double share = L > 0.0 ? fmin(1.0, fmax(s1, 0.0004 / L)) : 1.0;
    const double k = share * share * share;
    // Largest step for one axis in one sample. At the floor of 0.0003 it is 0.01 times the sample
    // interval, so 0.00005 at 5 ms; a larger drift indicator widens it in proportion.
    const double Y = fmax(fabs(imu.biasDriftIndicator) * s.tuning[9], 0.0003) * 0.01 / 0.0003 * s.sampleInterval;
    for (int i = 0; i < 3; ++i) {
        const double v = k * pool[3 + i];
        // Limits the size and keeps the sign.
        c[i] = (v > 0.0 ? 1.0 : -1.0) * fmin(fabs(v), Y);
    }
}

void feedBackImu(ItSensor& s, KalmanFilter* kf, const double* pool) {
    ItImu& imu = *s.imu;
    const double dt = s.sampleInterval;
    // Running mean of the yaw correction's size; at 10 ms each sample contributes 3 percent. It is
    // brought up to date before limitBiasCorrections reads it.
    s.yawCorrectionLevel = (1.0 - 3.0 * dt) * s.yawCorrectionLevel + 3.0 * dt * fabs(pool[2]);
    const bool orientationModel = kf && kf->type == KF_P0O6GAM;
    const double sinceFirst = s.sampleTime - s.firstSampleTime;
    double c[3] = {pool[3], pool[4], pool[5]};
    if (sinceFirst > 10.0 && orientationModel && s.yawComp) limitBiasCorrections(s, pool, c);
    // Comes after the limiting, so a reference station's gyro bias is left alone whatever the
    // filter estimates.
    if (s.referenceStation) setVector(3, c, 0.0);
    const bool nav = itIsNavChip(s.deviceType);
    for (int i = 0; i < 3; ++i) {
        if (nav) {
            imu.gyroBias[i] += c[i];
        } else {
            // Rates to raw counts; a missing calibration value converts to no correction.
            const double sens = imu.gyroSens[i], diagonal = imu.gyroMisalignInv[i * 4];
            imu.gyroBias[i] += sens != 0.0 && diagonal != 0.0 ? c[i] * sens / diagonal : 0.0;
        }
    }
    if (imu.rateFilterActive == 1) {
        double f = 1.0;
        // After the first minute with this filter type, only part of the bias difference passes on
        // as drift: a quarter after 3 s of rest, all of it from 6 s. The lower bound of half a
        // sample interval keeps it from stopping entirely while the sensor moves.
        if (orientationModel && sinceFirst > 60.0) {
            const double g = fmin(imu.stillTime / 6.0, 1.0);
            f = fmax(0.5 * dt, g * g);
        }
        for (int i = 0; i < 3; ++i) imu.gyroBiasDrift[i] = (imu.gyroBias[i] - imu.gyroBiasCopy[i]) * f;
        // Levels 0 to 4 relax towards the bias copy, the slow levels more gently.
        static const auto weights = [] {
            std::array<double, IT_RATE_LEVELS> w{};
            for (int n = 0; n < IT_RATE_LEVELS; ++n) w[n] = 5.0 / pow(n + 1.0, 1.600000023841858);
            return w;
        }();
        for (int n = 0; n < IT_RATE_LEVELS; ++n) {
            // Each level keeps 1 - w of its value and takes w of the copy. At 10 ms, w is 0.05 for
            // level 0 and about 0.0165 for level 1.
            const double w = weights[n] * dt;
            for (int i = 0; i < 3; ++i) imu.levelBias[n][i] = imu.levelBias[n][i] * (1.0 - w) + w * imu.gyroBiasCopy[i];
        }
    }
    // Division by standard gravity turns the estimate into g with the sign reversed, and the axis
    // scale brings it to the units of accelBias. Skipped in inertial mode, like the position and
    // velocity corrections.
    if (s.mode != IT_MODE_INERTIAL)
        for (int i = 0; i < 3; ++i) imu.accelBias[i] += pool[12 + i] / -9.80665 * imu.accelScale[i];
}

}  // namespace

extern "C" {

void applyErrorEstimates(ItSensor* s, KalmanFilter* kf) {
    if (!s || !kf) return;   // no estimate to apply
    double* pool = ItStatePool[s->index];
    ItFilterApplyXhat(kf, pool);
    // An estimate that is not a number (a filter whose covariance overflowed) corrects nothing.
    for (int i = 0; i < IT_SLOT_COUNT; ++i)
        if (!isfinite(pool[i])) pool[i] = 0.0;
    // Has to follow the removal of non-finite values, because a NaN fails both comparisons in
    // clamp and would pass through. Only the attitude and gyro bias entries are limited.
    for (int i = 0; i < 6; ++i) pool[i] = clamp(pool[i], -100.0, 100.0);
    const double r = pool[0], p = pool[1], y = pool[2];
    // First-order rotation for small angles: the identity plus the errors off the diagonal. A yaw
    // error of 0.01 puts 0.01 in E[1] and -0.01 in E[3].
    double E[9] = {1, y, -p, -y, 1, r, p, -r, 1};
    if (s->imu && s->index < IT_STATION_COUNT) feedBackImu(*s, kf, pool);
    if (s->mode != IT_MODE_INERTIAL) {
        for (int i = 0; i < 3; ++i) s->velocity[i] += pool[9 + i];
        s->speedOfSound += pool[15];
        if (kf && kf->type == KF_P10O6) {
            // Written as a negated comparison so that a value that is not a number also ends at
            // the upper limit.
            if (!(s->speedOfSound <= 354.3999938964844)) s->speedOfSound = 354.3999938964844;
            if (s->speedOfSound < 334.3999938964844) s->speedOfSound = 334.3999938964844;
        }
        // Tested before it is stored: a correction that would leave the envelope keeps the old
        // position and raises the lost event instead.
        double candidate[3];
        for (int i = 0; i < 3; ++i) candidate[i] = s->position[i] + pool[6 + i];
        if (checkOperationalEnvelope(s, candidate))
            copyVector(3, candidate, s->position);
        else
            s->events |= IT_EVENT_GO_LOST;
    } else if (s->yawComp == 0) {
        // Without yaw compensation in inertial mode the yaw part is taken out of the correction,
        // leaving roll and pitch.
        double e[3];
        Cbn2Euler(E, e);
        e[2] = 0.0;
        Euler2Cbn(e, E);
    }
    double C[9];
    // Built in a separate matrix, so a rejected result leaves the attitude untouched. The bias,
    // velocity and position corrections above have been made by then and stay.
    qvmath::mul<3, 3, 3>(E, s->Cbn, C);
    reorthoganlizeCbn(C);
    // E is a rotation only for small errors; a correction that leaves no rotation behind (the
    // re-orthogonalisation diverges for errors near the limit) is not applied.
    if (!isRotation(C)) return;
    memcpy(s->Cbn, C, sizeof C);
    // The Euler angles and the transpose are kept in step with Cbn; changing the matrix alone
    // would leave readers with two attitudes.
    Cbn2Euler(s->Cbn, s->euler);
    transposeMatrix(3, 3, s->Cbn, s->Cnb);
}

void sensorDeliverStatePool(const ItSensor* s, double* out) {
    if (!s || !out) return;
    // Copies the station's whole row, so out must have room for all of it.
    memcpy(out, ItStatePool[s->index], sizeof ItStatePool[s->index]);
}

}  // extern "C"

namespace {

constexpr double kPi = 3.1415927410125732;

void mul3(const double* M, const double* v, double* out) { qvmath::mul3(M, v, out); }

// The post-filtered output angles held in a band of width w while the sensor rests.
void bandStep(ItSensor& s, double w) {
    for (int i = 0; i < 3; ++i) {
        double angle = yaw_diff(s.outputEuler[i], 0.0);
        double& lower = s.angleLower[i];
        double& upper = s.angleUpper[i];
        // Moves the band by a full turn when the angle crosses the half-turn boundary. With a band
        // of 3.10 to 3.14 and a new angle of -3.13, the band becomes about -3.18 to -3.14, so the
        // change counts as about 0.01 and not as nearly a whole turn.
        if (angle < -kPi / 2 && upper > 0.0) {
            lower -= 2 * kPi;
            upper -= 2 * kPi;
        } else if (angle > kPi / 2 && upper < 0.0) {
            lower += 2 * kPi;
            upper += 2 * kPi;
        }
        // The band moves only when the angle leaves it, and the output is its middle. For a width
        // of 0.02 and a band of 0.00 to 0.02, an angle of 0.015 gives 0.01; 0.03 drags the band to
        // 0.01 to 0.03 and gives 0.02.
        if (angle > upper) {
            upper = angle;
            lower = angle - w;
        }
        if (angle < lower) {
            lower = angle;
            upper = angle + w;
        }
        s.outputEuler[i] = lower + w / 2;
    }
}

void orientationDeadBand(ItSensor& s) {
    const double w = s.tuning[36];
    // A station without an IMU is judged by the 2 s since its last state change alone.
    const bool moving = s.sampleTime - s.stateEnteredTime < 2.0 ||
                        (s.imu && s.imu->rateStillTime < fmin(s.tuning[37], 10.0));
    if (!moving) {
        // Centring the band on the present angles makes the first banded output equal to them, so
        // entering causes no jump.
        if (!s.deadBandActive) {
            s.deadBandActive = 1.0;
            for (int i = 0; i < 3; ++i) {
                s.angleLower[i] = s.outputEuler[i] - w / 2;
                s.angleUpper[i] = s.outputEuler[i] + w / 2;
            }
        }
        bandStep(s, w);
    } else if (s.deadBandActive) {
        bandStep(s, w);
        copyVector(3, s.outputEuler, s.ppfEuler);
        Euler2Cbn(s.ppfEuler, s.ppfMatrix);
        s.deadBandActive = 0.0;
    }
}

void updateOrientationOutputs(ItSensor& s) {
    double* pool = ItStatePool[s.index];
    memcpy(s.customer[0], s.Cbn, sizeof s.Cbn);
    memcpy(s.customer[1], s.Cbn, sizeof s.Cbn);
    switch (s.enhancement) {
    case 0:
        memcpy(s.output, s.Cbn, sizeof s.Cbn);
        memcpy(s.ppfMatrix, s.Cbn, sizeof s.Cbn);
        applyOrientPrediction(&s);
        break;
    case 1:
        applyOrientPPF(pool, &s, 0, 1);
        memcpy(s.output, s.ppfMatrix, sizeof s.output);
        Cbn2Euler(s.output, s.outputEuler);
        // The band works on angles, so the matrix is converted before it and rebuilt after it.
        // Prediction follows, which keeps predicted motion out of the band.
        orientationDeadBand(s);
        Euler2Cbn(s.outputEuler, s.output);
        applyOrientPredictionPPF(&s);
        break;
    default:
        if (s.enhancement == 2)
            applyOrientPPF(pool, &s, 1, 1);
        else
            applyOrientPPF(pool, &s, 0, 0);
        memcpy(s.output, s.ppfMatrix, sizeof s.output);
        applyOrientPredictionPPF(&s);
        break;
    }
    // No smoothing while the filter settles.
    if (s.sampleTime - s.firstSampleTime < 4.0) {
        memcpy(s.output, s.Cbn, sizeof s.Cbn);
        memcpy(s.ppfMatrix, s.Cbn, sizeof s.Cbn);
        setVector(3, s.ppfErrors, 0.0);
        Cbn2Euler(s.Cbn, s.ppfEuler);
    }
    applyOrientTransformation(&s, nullptr, nullptr);
    // Taken last, so that the angles match the matrix after the user transformation.
    Cbn2Euler(s.output, s.outputEuler);
}

void updatePositionOutputs(ItSensor& s) {
    copyVector(3, s.position, s.positionCopy);
    if (s.enhancement == 0) {
        copyVector(3, s.position, s.outputPosition);
        // Keeps the post filter's position current while it is off, so that switching enhancement
        // on later starts from here.
        copyVector(3, s.position, s.ppfPosition);
        return;
    }
    applyPosPPF(&s);
    copyVector(3, s.ppfPosition, s.outputPosition);
    if (!s.filter) return;
    // The band is half of tuning[38] wide and the output is its middle. With a width of 0.001 m
    // and a band of 1.000 to 1.001, a value of 1.0015 moves it to 1.0005 to 1.0015 and gives
    // 1.001.
    const double d = 0.5 * s.tuning[38];
    for (int k = 0; k < 3; ++k) {
        const double v = s.outputPosition[k];
        if (v > s.positionUpper[k]) {
            s.positionUpper[k] = v;
            s.positionLower[k] = v - d;
        }
        if (v < s.positionLower[k]) {
            s.positionLower[k] = v;
            s.positionUpper[k] = v + d;
        }
        s.outputPosition[k] = s.positionLower[k] + d / 2;
    }
}

// The station of an output call: 1 to go on; otherwise result holds the call's result (1 for
// a missing or unusable station, 0 for an invalid pointer).
bool outputStation(int id, const void* out, ItSensor** s, int* result) {
    *result = 1;
    *s = staFind(id, 1);
    // A null output pointer is treated like a missing station: the call returns 1 and writes
    // nothing.
    if (!*s || !out) return false;
    if (!staValidPointer(out)) {
        *result = staRecordError(1000, "Invalid pointer supplied");
        return false;
    }
    return true;
}

// The three positions in the user frame, or the filter position in inertial-only mode.
void userPositions(ItSensor& s, double* p0, double* p1, double* p2, double* p3, const double* extra) {
    // Destinations may be null; those are skipped.
    if (s.mode == IT_MODE_INERTIAL) {
        for (double* p : {p0, p1, p2, p3})
            if (p) copyVector(3, s.position, p);
        return;
    }
    applyPosTransformation(&s, p0, p1, p2, p3, extra);
}

}  // namespace

extern "C" {

void updateExports(ItSensor* s) {
    if (!s || s->index >= IT_STATION_COUNT) return;
    // Orientation needs at least two mobile transducers or an IMU; position needs one transducer
    // and a track status above 1. Outputs whose condition fails keep their last values up to the
    // position prediction, which runs in either case.
    if (s->mpseCount > 1 || s->imu) updateOrientationOutputs(*s);
    if (s->mpseCount > 0 && s->trackStatus > 1) updatePositionOutputs(*s);
    applyPosPrediction(s);
}

int staGetExports(int id, const double* extra, StationExports* out) {
    ItSensor* sp;
    int result;
    if (!outputStation(id, out, &sp, &result)) return result;
    ItSensor& s = *sp;
    memcpy(out->orientation, s.output, sizeof out->orientation);
    copyVector(3, s.outputEuler, out->euler);
    // Tested after the orientation is written: on a bad pointer the caller gets orientation,
    // angles, time and a zero still time, while the other fields stay as they were.
    if (extra && !staValidPointer(extra)) {
        staRecordError(1000, "Invalid pointer supplied");
        out->time = iGetTime();
        out->stillTime = 0.0;
        return 0;
    }
    userPositions(s, out->position, nullptr, nullptr, nullptr, extra);
    const ItImu* imu = s.imu;
    // Stands in for the IMU vectors of a station without one, so those outputs become zero instead
    // of staying unwritten.
    const double zero[3] = {0, 0, 0};
    const double* rate = imu ? imu->rate : zero;
    mul3(s.mounting, imu ? imu->accel : zero, out->accel);
    mul3(s.mounting, rate, out->rate);
    double turned[3];
    // Two steps in fixed order: first the saved output orientation, then the user transformation.
    mul3(s.savedOutput, rate, turned);
    mul3(s.transformation, turned, out->rateUser);
    mul3(s.mounting, imu ? imu->rateSecondary : zero, out->rateSecondary);
    // A sensitivity beyond the last filter level uses the last level and does not index past the
    // array.
    const int level = s.sensitivity < IT_RATE_LEVELS ? s.sensitivity : IT_RATE_LEVELS - 1;
    mul3(s.mounting, imu ? imu->levelRate[level] : zero, out->rateFiltered);
    mul3(s.transformation, s.acceleration, out->navAccel);
    mul3(s.transformation, s.velocity, out->velocity);
    mul3(s.mounting, imu ? imu->field : zero, out->field);
    out->compassYaw = s.compassYaw;
    qvmath::mul<3, 3, 3>(s.savedOutput, s.mountingInv, out->orientationRaw);
    out->time = imu ? imu->sampleTime : iGetTime();
    out->trackStatus = static_cast<int32_t>(s.trackStatus);
    out->sos = s.speedOfSound;
    out->stillTime = imu ? imu->stillTime : 0.0;
    return 1;
}

int staGetExportsKWRT(int id, const double* extra, ExportsKWRT* out) {
    ItSensor* sp;
    int result;
    if (!outputStation(id, out, &sp, &result)) return result;
    ItSensor& s = *sp;
    // The angles are filled in before extra is checked, so they are valid even when the call fails
    // on that pointer.
    for (int k = 0; k < 3; ++k) Cbn2Euler(s.customer[k], out->pairs[k].euler);
    if (extra && !staValidPointer(extra)) return staRecordError(1000, "Invalid pointer supplied");
    if (s.mode == IT_MODE_INERTIAL) {
        for (auto& pair : out->pairs) copyVector(3, s.position, pair.position);
        return 1;
    }
    applyPosTransformation(&s, nullptr, out->pairs[0].position, out->pairs[1].position, out->pairs[2].position,
                           extra);
    return 1;
}

int staGetFilterState(int id, CanonicalState* state, double* pool, double* pdiag, double* pdiagMin) {
    ItSensor* s = staFind(id, 1);
    if (!s) return 1;
    // All pointers are checked before anything is written, so a bad one leaves every destination
    // unchanged. A null pointer means that part is not wanted.
    for (const void* p : {static_cast<const void*>(state), static_cast<const void*>(pool),
                          static_cast<const void*>(pdiag), static_cast<const void*>(pdiagMin)})
        if (p && !staValidPointer(p)) return staRecordError(1000, "Invalid pointer supplied");
    // The values follow the order of the state pool: angles, rates, position, velocity,
    // acceleration and speed of sound at index 15.
    if (state) {
        const double zero[3] = {0, 0, 0};
        copyVector(3, s->euler, state->values);
        copyVector(3, s->imu ? s->imu->rate : zero, state->values + 3);
        copyVector(3, s->position, state->values + 6);
        copyVector(3, s->velocity, state->values + 9);
        copyVector(3, s->acceleration, state->values + 12);
        state->values[15] = s->speedOfSound;
    }
    if (pool) sensorDeliverStatePool(s, pool);
    if (pdiag) ItFilterDeliverPdiag(s->filter, pdiag);
    if (pdiagMin) ItFilterDeliverPdiagMin(s->filter, pdiagMin);
    return 1;
}

}  // extern "C"
