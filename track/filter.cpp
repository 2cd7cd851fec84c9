// Filter glue and the orientation filter model of inertial-only stations.
#include "track/filter.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "base/magweight.h"
#include "base/matrix.h"
#include "base/orientation.h"
#include "track/exports.h"
#include "track/frames.h"
#include "track/fusion.h"
#include "track/imu_cal.h"
#include "track/track_error.h"

namespace {

// Default tuning: single-precision literals widened, as the tracking code holds them.
struct TuningEntry { int index; float value; };
// Indices missing here are zero after ItFilterInit clears the array, except 27 to 29, which it
// derives as the squares of 24 to 26. Entries 30 to 35 are the loss ratios that ItFilterPInit
// hands out by slot group.
constexpr TuningEntry kTuning[] = {
    {1, 0.03f},  {2, 0.1f},    {3, 0.8f},     {4, 10.0f},  {5, 1.0f},   {6, 0.034f}, {7, 0.005f},
    {8, 0.005f}, {9, 0.007f},  {19, 0.002f},  {20, 0.001f}, {24, 0.034f}, {25, 0.2f}, {26, 0.0174f},
    {30, 200.0f}, {31, 8.0f},  {32, 200.0f},  {33, 200.0f}, {34, 20.0f}, {35, 20.0f}, {36, 0.006f},
    {37, 0.5f},  {38, 0.005f},
};

// Per state index: the floor of the minimum covariance in the loss test.
constexpr float kMinCovarianceFloor[IT_SLOT_COUNT] = {1e-4f, 1e-4f, 1e-4f, 9e-6f, 9e-6f, 9e-6f, 2.5e-5f, 2.5e-5f,
                                                      2.5e-5f, 4e-4f, 4e-4f, 4e-4f, 9e-6f, 9e-6f, 9e-6f, 1e-4f};

// Canonical slot groups: attitude, rates, position, velocity, acceleration, speed of sound.
int slotGroup(int slot) { return slot < 15 ? slot / 3 : 5; }

constexpr double kCompassClamp = 0.17453292f;   // 10 degrees

// Brings an angle difference into plus or minus kPi by whole turns: 3.5 becomes about -2.783. A
// NaN passes through unchanged.
double wrapPi(double d) {
    constexpr double kPi = 3.1415927410125732;
    // Bounds the loops below to some 318 turns; a larger difference counts as no difference at
    // all.
    if (fabs(d) > 2000.0) return 0.0;
    while (d > kPi) d -= 2.0 * kPi;
    while (d < -kPi) d += 2.0 * kPi;
    return d;
}

void zeroSix(KalmanFilter* kf, int n) {
    for (int i = 0; i < n && i < kf->nx; ++i) kf->Xhat[i] = 0.0;
}
// The count passed in is ignored: six states at most are cleared, and zeroSix stops earlier if the
// filter has fewer.
void zeroStates(KalmanFilter* kf, int) { zeroSix(kf, 6); }
int alwaysLost(KalmanFilter*) { return 1; }
int neverLost(KalmanFilter*) { return 0; }

// Walks the canonical slots and looks up each one's state index in xlate. A slot the model does
// not carry reads 0, so out must hold IT_SLOT_COUNT values whatever the model's size.
void deliver(const KalmanFilter* kf, double* out, double (*value)(const KalmanFilter*, int)) {
    if (!kf || !out) return;
    for (int slot = 0; slot < IT_SLOT_COUNT; ++slot) {
        const int s = kf->xlate[slot];
        out[slot] = s >= 0 && s < kf->nx ? value(kf, s) : 0.0;
    }
}

// The orientation model's measurement context, read once per update.
struct Measure {
    ItSensor& s;
    ItImu& imu;
    KalmanFilter& kf;
    // biasUncertain is set when the variance of one of the states 3 to 5 exceeds 1e-5. It
    // strengthens the tilt correction, holds the compass noise factor at 1 and lets the still
    // measurement go first.
    bool accelComplete, compassValid, biasUncertain;
    double sinceFirst;
};

// Variance of the still measurement's rate noise.
double stillVariance(const Measure& m) {
    // The fallback interval keeps the division by dt below defined before a sample interval is
    // known.
    const double dt = m.s.sampleInterval > 0.0 ? m.s.sampleInterval : 0.1;
    const double h = m.imu.stillTime, r = m.imu.rateStillTime;
    const double w = coordLength(m.imu.rate);
    // Longer stillness lowers the variance and a larger rate raises it. With h = 1, r = 1 and no
    // rotation, base is 25 / 6.001, about 4.17; a rate of 0.03 halves the stillness term and gives
    // about 8.33. The 0.001 caps base at 25000 when both times are zero.
    const double base = r > 5.0 ? 0.1 : 25.0 / ((h + 5.0 * r) / ((w + 0.03) / 0.03) + 0.001);
    return (1.0 / dt) * base * 1e-6;
}

void setRowsZero(KalmanFilter& kf, int rows) { memset(kf.H, 0, sizeof(double) * rows * kf.nx); }

// Compares the measured gravity vector with the one the current attitude predicts, both in body
// axes. The third column of S is zero, so the measurement says nothing directly about the third
// attitude state; that is left to the compass. Columns 3 to 5 of H stay zero.
void tilt(Measure& m) {
    ItSensor& s = m.s;
    KalmanFilter& kf = m.kf;
    const double g = IT_GRAVITY;
    kf.nz = 3;
    setRowsZero(kf, 3);
    const double S[9] = {0, -g, 0, g, 0, 0, 0, 0, 0};
    double CS[9];
    qvmath::mul<3, 3, 3>(s.Cnb, S, CS);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) kf.H[r * 6 + c] = CS[r * 3 + c];
    const double down[3] = {0, 0, -g};
    double predicted[3], measured[3];
    qvmath::mul3(s.Cnb, down, predicted);
    // A dual-axis unit supplies only roll and pitch here, so the measured vector is rebuilt from
    // those two angles and the yaw the station already has.
    if (m.imu.dualAxis) {
        double e[3], C[9], Ct[9];
        accelBubRollPitch(&m.imu, &e[0], &e[1]);
        e[2] = s.euler[2];
        Euler2Cbn(e, C);
        transposeMatrix(3, 3, C, Ct);
        qvmath::mul3(Ct, down, measured);
    } else {
        copyVector(3, m.imu.accel, measured);
    }
    for (int i = 0; i < 3; ++i) kf.z[i] = measured[i] - predicted[i];
    double k;
    // During the first minute the high gain lets the attitude settle quickly, whatever tilt factor
    // is configured.
    if (m.sinceFirst < 60.0) {
        k = 8.0;
    } else {
        // The configured factor is halved and then shaped: 1 gives k = 0.25, 2 gives 1 and 4 gives
        // 8. Zero still leaves a weak correction of 0.05, which also keeps the divisions by k
        // defined.
        const double f = s.tiltCompFactor * 0.5;
        k = f == 0.0 ? 0.05 : f > 1.0 ? f * f * f : f * f;
    }
    double c;
    if (m.imu.dualAxis) {
        c = sqrt(stillVariance(m)) / k;
    } else if (m.imu.rateStillTime > 0.5) {
        // After half a second without rotation the motion part vanishes and only the tuning[28]
        // term is left in R.
        c = 0.0;
    } else {
        const double h = m.imu.stillTime;
        // The weight falls with the cube of the remaining time: 1 at no stillness, 0.125 after
        // half a second, 0 from one second on.
        const double w = h < 1.0 ? (1.0 - h) * (1.0 - h) * (1.0 - h) : 0.0;
        const double d = m.imu.gravityDeviation, mag = coordLength(m.imu.accel);
        // Rotation and departures of the accelerometer from pure gravity both widen the noise. The
        // gain k divides only the second part.
        c = w * m.imu.rateMagnitude + (fabs(d) + fabs(mag - g)) * 0.5 * 5.0 * w / k;
    }
    // While the rate states are unsettled the deviation is cut by 20, later by 5, so its share of
    // the variance drops by 400 or 25 and tilt pulls harder on the filter.
    if (m.biasUncertain) c /= m.sinceFirst < 30.0 ? 20.0 : 5.0;
    // A gain above 1 never pushes R below tuning[28], while a small gain inflates that floor: k =
    // 0.25 makes it 16 times larger. Both branches agree at k = 1.
    const double r = k > 1.0 ? c * c + s.tuning[28] : c * c + s.tuning[28] / (k * k);
    memset(kf.R, 0, sizeof(double) * 9);
    kf.R[0] = kf.R[4] = kf.R[8] = r;
}

// The compass residual and yaw-rate bookkeeping shared by both compass kinds; returns q.
double compassCommon(Measure& m) {
    ItSensor& s = m.s;
    KalmanFilter& kf = m.kf;
    // A scalar measurement; P0O6GAM_MeasUpdate puts nz back to 3 after the update.
    kf.nz = 1;
    setRowsZero(kf, 1);
    kf.H[2] = 1.0;
    // Wrapping comes before the clamp. A compass yaw of 3.1 against a filter yaw of -3.1 leaves a
    // residual of about 0.083; unwrapped, it would hit the clamp with the opposite sign.
    double z = -wrapPi(s.compassYaw - s.euler[2]);
    if (z > kCompassClamp) z = kCompassClamp;
    if (z < -kCompassClamp) z = -kCompassClamp;
    kf.z[0] = z;
    // -999 marks that there is no previous compass yaw to difference against. A still measurement
    // sets it, so the yaw rate restarts from zero afterwards.
    if (s.lastCompassYaw != -999.0) {
        // lastCompassTime must still hold the previous compass update here; P0O6GAM_MeasUpdate
        // moves it on only after this function has run.
        const double tau = s.sampleTime - s.lastCompassTime;
        const double rate = tau != 0.0 ? wrapPi(s.compassYaw - s.lastCompassYaw) / tau : 0.0;
        s.compassYawRate = rate;
        // First-order low-pass whose weight grows with the elapsed time: at tau = 0.05 the new
        // rate counts for 0.2 and the history for 0.8.
        s.compassYawRateFiltered = (1.0 - 4.0 * tau) * s.compassYawRateFiltered + 4.0 * tau * rate;
    } else {
        s.compassYawRate = 0.0;
        s.compassYawRateFiltered = 0.0;
    }
    s.lastCompassYaw = s.compassYaw;
    s.filterYawAtCompass = s.euler[2];
    // Compass noise grows with the variances of the first two attitude states. A sum of 2.5e-5
    // gives v = 1 and q = 1; a sum of 1e-4 gives 2 to the power 1.4, so q is about 7. Until ten
    // seconds have passed and the rate states have settled, q is fixed at 1.
    if (m.sinceFirst >= 10.0 && !m.biasUncertain) {
        const double v = pow(200.0 * sqrt(kf.P[0] + kf.P[7]), 1.4);
        return v * v;
    }
    return 1.0;
}

// False means that a weight is too small to use. Callers divide by the squares of both weights, so
// they must test the result first.
bool magWeights(const ItSensor& s, const ItImu& imu, double* w1, double* w2) {
    magNoiseIndex(&s.dipTune, &s.strengthTune, w1, w2, s.dipAngle, s.fieldMagnitude, imu.refDip, imu.refField);
    return *w1 >= 0.001 && *w2 >= 0.001;
}

// Uses the magnetic weights only with a valid reference, compensation on and no external heading.
// Weights of 0.5 each multiply the base variance q * e + e by 4.
void compass(Measure& m) {
    const double q = compassCommon(m);
    const double e = m.s.tuning[29];
    double w1, w2;
    if (m.imu.magRefValid && m.s.compassComp && !m.s.externalHeadingOn && magWeights(m.s, m.imu, &w1, &w2))
        m.kf.R[0] = (q * e + e) * (1.0 / (w1 * w1) + 1.0 / (w2 * w2)) / 2.0;
    else
        m.kf.R[0] = q * e + e;
}

void weightedCompass(Measure& m, double factor) {
    const double q = compassCommon(m);
    const double e = m.s.tuning[29];
    m.kf.R[0] = (q * e + e) * (factor > 0.0 ? factor : 1.0);
}

// At rest the true rate is zero, so the whole measured rate is taken as error and H maps it one to
// one onto states 3 to 5.
void still(Measure& m) {
    KalmanFilter& kf = m.kf;
    kf.nz = 3;
    setRowsZero(kf, 3);
    for (int i = 0; i < 3; ++i) kf.H[i * 6 + 3 + i] = 1.0;
    copyVector(3, m.imu.rate, kf.z);
    m.s.lastCompassYaw = -999.0;
    const double r = stillVariance(m) + m.s.tuning[27];
    memset(kf.R, 0, sizeof(double) * 9);
    kf.R[0] = kf.R[4] = kf.R[8] = r;
}

}  // namespace

extern "C" {

// Returns 1 when a filter was created and 0 when the mode has none or creation failed; an illegal
// or unimplemented mode returns what staRecordError gives. The create functions themselves store
// the filter and its two update callbacks in the station.
int ItFilterInit(ItSensor* s) {
    // The old filter goes first and the pointers are cleared, so a failed or skipped creation
    // leaves no callback that belongs to a destroyed filter.
    KFdestroy(s->filter);
    s->filter = nullptr;
    s->timeUpdate = nullptr;
    s->measUpdate = nullptr;
    memset(s->tuning, 0, sizeof s->tuning);
    for (const TuningEntry& e : kTuning) s->tuning[e.index] = e.value;
    s->trackStatus = 1;
    const int mode = s->mode;
    if (mode == IT_MODE_ULTRASONIC) {
        s->tuning[19] = 0.002f;
        s->tuning[20] = 0.004f;
    }
    if (s->deviceType == 62 && s->imu)
        s->tuning[6] = fmax(s->imu->gyroNoise[0], fmax(s->imu->gyroNoise[1], s->imu->gyroNoise[2]));
    if (itIsNavChip(s->deviceType)) {
        s->tuning[6] = 0.01f;
        s->tuning[24] = 0.01f;
        s->tuning[25] = 1.1f;
        s->tuning[9] = 0.0003f;
    }
    // Must follow every device override above, since the measurement models read the squares: with
    // tuning[25] at 1.1, tuning[28] becomes 1.21.
    for (int i = 24; i <= 26; ++i) s->tuning[i + 3] = s->tuning[i] * s->tuning[i];
    // The range test guards the table lookup below. The tuning has already been filled by then,
    // even for a rejected mode.
    if (mode < 0 || mode > 4) return staRecordError(1004, "Illegal mode %d", mode);
    // Model type by mode: 0 orientation, 1 ultrasonic only, 3 fusion; 2 has none.
    constexpr int kModel[5] = {KF_P0O6GAM, KF_P6O0, 0, KF_P10O6, -1};
    const int model = kModel[mode];
    if (model == 0) return 0;
    KalmanFilter* kf = nullptr;
    switch (model) {
    case KF_P0O6GAM:
        kf = P0O6GAM_Create(s);
        break;
    case KF_P6O0:
        kf = P6O0U_Create(s);
        break;
    case KF_P10O6:
        kf = P10O6_Create(s);
        break;
    default:
        return staRecordError(1004, "Unimplemented Kalman filter type\n");
    }
    return kf ? 1 : 0;
}

// Usable both for a new filter and to reinitialise a running one. Without a model-specific hook,
// the covariance is rebuilt as a pure diagonal.
void ItFilterPInit(KalmanFilter* kf, const double* tuning) {
    if (!kf) return;
    const int n = kf->nx;
    for (int j = 0; j < n; ++j) {
        // Starts far above a real variance, so the first ItFilterUpdateMinPDiag takes over the
        // actual value.
        kf->minCovariance[j] = 1e20;
        kf->lossRatio[j] = tuning[30 + slotGroup(kf->pool_idx[j])];
    }
    if (kf->initCovariance) {
        kf->initCovariance(kf, tuning);
    } else {
        const double defaults[6] = {tuning[1] * tuning[1], tuning[2] * tuning[2], tuning[3] * tuning[3],
                                    tuning[4] * tuning[4], tuning[5] * tuning[5], 1.4};
        double diagonal[IT_SLOT_COUNT];
        for (int j = 0; j < n && j < IT_SLOT_COUNT; ++j) {
            const int slot = kf->pool_idx[j];
            const double d = defaults[slotGroup(slot)];
            const double current = kf->P[j * n + j];
            const bool reset = slot >= 0 && slot < KF_SLOT_COUNT && kf->resetFlags[slot];
            // On a restart a variance already below the default is kept, so earned confidence
            // survives: for attitude, with a default of 9e-4, 1e-2 is lowered to 9e-4 while 1e-5
            // stays. The first initialisation and flagged slots take the default regardless.
            diagonal[j] = current > d || !kf->covInitialised || reset ? d : current;
        }
        // The diagonal was saved beforehand because this wipes it together with all cross terms.
        memset(kf->P, 0, sizeof(double) * n * n);
        for (int j = 0; j < n && j < IT_SLOT_COUNT; ++j) kf->P[j * n + j] = diagonal[j];
    }
    kf->covInitialised = 1;
}

void ItFilterxhatInit(KalmanFilter* kf) {
    if (!kf) return;
    for (int i = 0; i < kf->nx; ++i) kf->Xhat[i] = 0.0;
    if (kf->resetState) kf->resetState(kf, kf->nx);
}

void ItFilterDeliverXhat(const KalmanFilter* kf, double* out) {
    deliver(kf, out, [](const KalmanFilter* f, int s) { return f->Xhat[s]; });
}

void ItFilterDeliverPdiag(const KalmanFilter* kf, double* out) {
    deliver(kf, out, [](const KalmanFilter* f, int s) { return f->P[s * f->nx + s]; });
}

void ItFilterDeliverPdiagMin(const KalmanFilter* kf, double* out) {
    deliver(kf, out, [](const KalmanFilter* f, int s) { return f->minCovariance[s]; });
}

// Hands the estimate out once and then clears it, so the same correction cannot be applied twice.
// The states are cleared even when out is null.
void ItFilterApplyXhat(KalmanFilter* kf, double* out) {
    if (!kf) return;
    ItFilterDeliverXhat(kf, out);
    ItFilterZeroXhat(kf);
}

void ItFilterZeroXhat(KalmanFilter* kf) {
    if (!kf) return;
    for (int i = 0; i < kf->nx; ++i) kf->Xhat[i] = 0.0;
}

// Keeps the best variance each state has reached, which is the baseline for the ratio in
// ItFilterDetermineTrackLoss.
void ItFilterUpdateMinPDiag(KalmanFilter* kf) {
    if (!kf) return;
    for (int i = 0; i < kf->nx; ++i) kf->minCovariance[i] = fmin(kf->minCovariance[i], kf->P[i * kf->nx + i]);
}

// Returns 1 for lost. The orientation-only model always counts as lost, and other models get one
// second of grace after entering their state.
int ItFilterDetermineTrackLoss(ItSensor* s, KalmanFilter* kf, const double*) {
    if (!kf || kf->type == KF_P0O6GAM) return 1;
    if (s->filterTime - s->stateEnteredTime < 1.0) return 0;
    for (int slot = 0; slot < IT_SLOT_COUNT; ++slot) {
        const int j = kf->xlate[slot];
        if (j < 0 || j >= kf->nx) continue;
        // The floor stops a very small minimum from turning ordinary growth into a loss. With a
        // floor of 1e-4 and a limit of 200, a variance of 0.03 gives a ratio of 300 and reports
        // loss.
        const double ratio = kf->P[j * kf->nx + j] / fmax(kf->minCovariance[j], kMinCovarianceFloor[j % IT_SLOT_COUNT]);
        if (ratio > kf->lossRatio[j]) return 1;
    }
    if (s->filterTime - s->measTime > 2.0) return 1;
    return kf->lossTest ? kf->lossTest(kf) : 0;
}

int isKF_P0O6(const ItSensor* s) {
    return s && s->imu && s->imu->ready == 1 && s->filter && s->filter->type == KF_P0O6GAM;
}

void KFdisplayMatrix(const double* values, int rows, int columns) {
    if (!values) return;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) printf("%#12.8f ", static_cast<double>(static_cast<float>(values[r * columns + c])));
        printf("\n");
    }
    fflush(stdout);
}

// Scales compass noise by how far the yaw lies from the boresight yaw, and also stores the factor
// in the station. An invalid station or inactive check gives 1.
double staRangeMagNoise(int id) {
    if (!ItStationsCreated || id < 0 || id >= IT_STATION_COUNT || ItStationState[id] < 0) return 1.0;
    ItSensor& s = ItSensorSet[id];
    double factor = 1.0;
    if (s.compassComp && !s.externalHeadingOn && s.compassBoresightYaw != 10.0) {
        const double d = fabs(wrapPi(s.compassYaw - s.compassBoresightYaw));
        const double t = s.compassTolerance;
        // With a tolerance of 0.5, a deviation of 0.25 gives a factor of 4, and it climbs steeply
        // near the limit. Past the limit, -1 tells P0O6GAM_MeasUpdate to skip the compass.
        factor = t < d ? -1.0 : (t / (t - d)) * (t / (t - d));
    }
    s.compassNoiseFactor = factor;
    return factor;
}

// The hooks must be set before the two init calls, which consult initCovariance and resetState. On
// a failed allocation the station is left untouched.
KalmanFilter* P0O6GAM_Create(ItSensor* s) {
    KalmanFilter* kf = KFcreate(KF_P0O6GAM, KF_IMP_SPARSE_F, 6, 3, 0);
    if (!kf) return nullptr;
    kf->measPhase = 0;
    kf->initCovariance = nullptr;
    kf->resetState = zeroStates;
    kf->lossTest = alwaysLost;
    KFmakeXlate(kf);
    fillIdent(6, 6, kf->F);
    // Lists the columns of F that can be nonzero in each row, with -1 ending a row. It has to
    // cover the block that P0O6GAM_TimeUpdate writes; a new term in F needs an entry here.
    constexpr int kPattern[6][4] = {{0, 3, 4, 5}, {1, 3, 4, 5}, {2, 3, 4, 5}, {3, -1}, {4, -1}, {5, -1}};
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 6; ++c) kf->sparseF[r * 6 + c] = -1;
        for (int c = 0; c < 4 && kPattern[r][c] >= 0; ++c) kf->sparseF[r * 6 + c] = kPattern[r][c];
    }
    s->filter = kf;
    ItFilterPInit(kf, s->tuning);
    ItFilterxhatInit(kf);
    s->timeUpdate = P0O6GAM_TimeUpdate;
    s->measUpdate = P0O6GAM_MeasUpdate;
    return kf;
}

int P0O6GAM_TimeUpdate(ItSensor* s) {
    KalmanFilter* kf = s->filter;
    if (!kf || !s->imu) return 0;
    double dt = s->sampleTime - s->filterTime;
    s->filterTime = s->sampleTime;
    // Written as a negated test so that a NaN interval becomes zero as well as a negative one.
    if (!(dt >= 0.0)) dt = 0.0;
    // Couples the rate states into attitude: over dt, a body rate error turns into an angle error
    // through Cbn.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) kf->F[i * 6 + 3 + j] = dt * s->Cbn[i * 3 + j];
    // The drift term has a floor of 0.0003; device type 62 divides by ten after that, so its floor
    // is 0.00003.
    double e = fmax(0.0003, fabs(s->imu->biasDriftIndicator) * s->tuning[9]);
    if (s->deviceType == 62) e /= 10.0;
    const double root = s->tuning[6] * sqrt(dt), a = s->tuning[7], b = s->tuning[8];
    const double* w = s->imu->rate;
    memset(kf->Q, 0, sizeof(double) * 36);
    for (int i = 0; i < 3; ++i) {
        // The rate-proportional noise takes the signed rates.
        const double q = a * w[i] + b * (w[(i + 1) % 3] + w[(i + 2) % 3]) + root;
        kf->Q[i * 7] = q * q * dt;
        kf->Q[(i + 3) * 7] = e * e * dt;
    }
    KFtimeUpdate(kf);
    return 1;
}

// Runs at most one measurement per call and rotates between tilt, compass and still through
// measPhase, which persists between calls. A phase with nothing to offer falls through to the next
// within the same call.
int P0O6GAM_MeasUpdate(ItSensor* s) {
    KalmanFilter* kf = s->filter;
    ItImu* imu = s->imu;
    if (!kf || !imu) return 0;
    if (kf->measPhase < 0 || kf->measPhase > 2) return 0;
    Measure m{*s, *imu, *kf, false, false, false, s->sampleTime - s->firstSampleTime};
    m.accelComplete = (imu->presenceAccum & imu->accelMask) == imu->accelMask;
    m.compassValid = magUpdateValues(s) == 1;
    for (int i = 3; i < 6; ++i) m.biasUncertain = m.biasUncertain || kf->P[i * 7] > 1e-5;
    const bool tiltOn = m.accelComplete && s->tiltComp;
    enum Kind { None = -1, Tilt = 0, Compass = 1, Still = 2, Weighted = 4 } kind = None;
    double factor = 1.0;
    // A reference, so each assignment below changes where the next call begins.
    int& phase = kf->measPhase;

    if (phase == 0) {
        if (!tiltOn) {
            phase = 1;
        } else if (imu->dualAxis && s->Cbn[8] < 0.17) {
            // With unsettled rate states and a station at rest, the still measurement jumps the
            // queue, but at most once per 0.1 seconds so that tilt still gets its turn.
            phase = 1;
        } else if (m.biasUncertain && imu->stillTime > 0.2 && s->sampleTime - s->lastStillTime > 0.1) {
            phase = 2;
        } else {
            kind = Tilt;
        }
    }
    if (kind == None && phase == 1) {
        // Set in advance so that a rejected compass drops into the block below; an accepted one
        // resets the phase to 0 in the switch.
        phase = 2;
        if (m.compassValid && s->yawComp == 1) {
            factor = staRangeMagNoise(s->index);
            if (factor >= 0.0) kind = Weighted;
        } else if (m.compassValid && s->yawComp == 2) {
            double w1, w2;
            // The short circuit leaves w1 and w2 unset unless magWeights runs. When it does run,
            // weights that are too small rule the compass out.
            if (!imu->magRefValid || s->compassComp == 0 || s->externalHeadingOn || magWeights(*s, *imu, &w1, &w2))
                kind = Compass;
        }
    }
    if (kind == None && phase == 2) {
        if (imu->stillTime > 0.2) {
            kind = Still;
            s->lastStillTime = imu->sampleTime;
        } else if (tiltOn) {
            kind = Tilt;
        }
        phase = 0;
    }

    switch (kind) {
    case Tilt:
        tilt(m);
        phase = 1;
        // Consumes the accelerometer's presence bits, so accumulation starts again for the next
        // tilt update.
        imu->presenceAccum &= static_cast<uint16_t>(~IT_PRESENT_ACCEL);
        s->lastMeasTime = imu->sampleTime;
        break;
    case Compass:
    case Weighted:
        if (kind == Compass)
            compass(m);
        else
            weightedCompass(m, factor);
        phase = 0;
        imu->presenceAccum &= static_cast<uint16_t>(~IT_PRESENT_MAG);
        s->lastCompassTime = imu->sampleTime;
        break;
    case Still:
        still(m);
        phase = 0;
        break;
    // Whenever no measurement was found, the phase has come round to 0, so the next call starts
    // with tilt again.
    case None:
        return 1;
    }
    KFmeasUpdate(kf);
    // Must follow the measurement update directly: it moves the fresh error estimates into the
    // station's state, from which the next prediction and residuals are built.
    applyErrorEstimates(s, kf);
    kf->nz = 3;
    return 1;
}

KalmanFilter* P6O0U_Create(ItSensor* s) {
    KalmanFilter* kf = KFcreate(KF_P6O0, KF_IMP_SPARSE_F, 6, 1, 0);
    if (!kf) return nullptr;
    kf->resetState = zeroStates;
    kf->lossTest = neverLost;
    KFmakeXlate(kf);
    fillIdent(6, 6, kf->F);
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 6; ++c) kf->sparseF[r * 6 + c] = -1;
        // Column r alone in row r: F remains the identity set above, so the diagonal is all there
        // is.
        kf->sparseF[r * 6] = r;
    }
    s->filter = kf;
    ItFilterPInit(kf, s->tuning);
    ItFilterxhatInit(kf);
    // Placeholder callbacks: the time update reports success and the measurement update reports 0,
    // neither touching the filter.
    s->timeUpdate = [](ItSensor*) { return 1; };
    s->measUpdate = [](ItSensor*) { return 0; };
    return kf;
}

}  // extern "C"
