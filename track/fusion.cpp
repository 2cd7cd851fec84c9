// The fusion filter model and the screening of ranges.
#include "track/fusion.h"

#include <math.h>
#include <string.h>

#include "base/matrix.h"
#include "base/orientation.h"
#include "track/exports.h"
#include "track/filter.h"
#include "track/pse.h"
#include "track/sensor.h"
#include "track/track_error.h"

namespace {

// Predicts a 16-state error filter from IMU samples and corrects it with one ultrasonic range at a
// time. P10O6_Create fills the station's parameter table, builds the filter and installs both
// update functions. The time update writes the transition and noise matrices from the current
// orientation, rate and acceleration. The measurement update first has manageDistanceMeas screen
// the pending range; a status of 2 (used as it is) or 9 (used after adjustment) lets it through to
// build H, R and z, and the estimated errors are then fed back into the station.
constexpr int kStates = 16;

// Entries of the parameter table; the values are single-precision constants widened.
struct ParEntry { int index; double value; };
constexpr ParEntry kPar[] = {
    {13, 0.05235987901687622},   {16, 9.138523654896214e-7},  {17, 8.461594862982002e-8},
    {18, 0.000028851120835727494}, {19, 9.617039168131122e-9}, {20, 0.000024999998882412923},
    {21, 1.0000000949949049e-6}, {22, 2.500000237487262e-7},  {23, 2.500000237487262e-7},
    {24, 0.03046174150673521},   {25, 0.021638339498268273},  {30, 5.866488081689682e-8},
    {31, 0.0003000000142492354}, {32, 0.00020000000949949026}, {33, 33.79097135053257},
    {34, 0.030411876632397975},  {35, 0.0003046174150673521}, {36, 0.0006250000593718155},
    {37, 0.00022500002137385358}, {38, 9.000001570209963e-8}, {39, 9.000001570209963e-8},
    {44, 1.0000000949949049e-6}, {45, 1.0000000949949049e-6}, {46, 1.0000000949949049e-6},
    {47, 9.000001570209963e-8},  {48, 9.000001570209963e-8},  {49, 2.2500003925524907e-8},
    {50, 2.2500003925524907e-8},
};
// Facing-angle noise of the fixed transducer (entries 40 and 41, a / 2 each): none for the
// device types 70 to 99.
constexpr double kFixedFacingNoise = 4.500000427477072e-8;

// Initial variance per canonical slot group, from the table entries 35, 24, 36, 37, 25, 33.
constexpr int kInitialVarianceEntry[6] = {35, 24, 36, 37, 25, 33};

constexpr double kToDegrees = 57.2957763671875;
constexpr double kMaxRange = 10.0;

// Each station's own table, filled when its fusion filter is created.
double stationPar[IT_SENSOR_COUNT][P10O6_PAR_COUNT];

double defaultPar(int index) {
    for (const ParEntry& e : kPar)
        if (e.index == index) return e.value;
    // An entry missing from the table counts as 0, just as P10O6_InitPar leaves it.
    return 0.0;
}

void zeroState(KalmanFilter* kf, int) { memset(kf->Xhat, 0, sizeof(double) * kf->nx); }
int neverLost(KalmanFilter*) { return 0; }

void initCovariance(KalmanFilter* kf, const double*) {
    double diagonal[kStates];
    for (int j = 0; j < kStates; ++j) {
        const double d = defaultPar(kInitialVarianceEntry[j < 15 ? j / 3 : 5]);
        const double current = kf->P[j * kStates + j];
        // Confidence already earned survives a restart: a variance is kept if it is below the
        // default and its reset flag is clear. For a position state with default 0.000625, a
        // current 0.0001 stays while 0.01 falls back to the default. The diagonal is read before P
        // is cleared, and correlations are dropped.
        diagonal[j] = kf->covInitialised && current < d && !kf->resetFlags[j] ? current : d;
    }
    memset(kf->P, 0, sizeof(double) * kStates * kStates);
    for (int j = 0; j < kStates; ++j) kf->P[j * kStates + j] = diagonal[j];
}

// Columns of the non-zero elements of each row of F.
constexpr int kSparseF[kStates][7] = {
    {0, 3, 4, 5, -1}, {1, 3, 4, 5, -1}, {2, 3, 4, 5, -1}, {3, -1}, {4, -1}, {5, -1},
    {6, 9, -1}, {7, 10, -1}, {8, 11, -1},
    {1, 2, 9, 12, 13, 14, -1}, {0, 2, 10, 12, 13, 14, -1}, {0, 1, 11, 12, 13, 14, -1},
    {12, -1}, {13, -1}, {14, -1}, {15, -1},
};

// Q's 3 x 3 block at (k, k): C diag(d) C' added to it.
void addTurnedDiagonal(double* Q, int k, const double* C, const double* d) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (int m = 0; m < 3; ++m) sum += C[i * 3 + m] * d[m] * C[j * 3 + m];
            Q[(k + i) * kStates + k + j] += sum;
        }
}

double clampUnit(double x) { return x > 1.0 ? 1.0 : x < -1.0 ? -1.0 : x; }

// What the screening worked with, for the measurement update.
struct Screened {
    double range;
    double fixed[3], mobile[3], offset[3];
    double fixedAngle, mobileAngle;
};

int decide(ItSensor& s, uint32_t status, double range) {
    // The result is 1 for a refused range as well: a refusal is a decision, not an error, so
    // callers must look at the status.
    s.rangeStatus = status;
    s.lastRange = range;
    return 1;
}

}  // namespace

extern "C" {

void P10O6_InitPar(double* par, uint32_t deviceType) {
    memset(par, 0, sizeof(double) * P10O6_PAR_COUNT);
    par[2] = -IT_GRAVITY;
    for (const ParEntry& e : kPar) par[e.index] = e.value;
    const double a = deviceType >= 70 && deviceType < 100 ? 0.0 : kFixedFacingNoise;
    par[40] = a / 2.0;
    par[41] = a / 2.0;
}

// The table holds zeros until P10O6_Create has run for this station.
const double* P10O6_Par(const ItSensor* s) { return stationPar[s->index % IT_SENSOR_COUNT]; }

KalmanFilter* P10O6_Create(ItSensor* s) {
    P10O6_InitPar(stationPar[s->index % IT_SENSOR_COUNT], s->deviceType);
    KalmanFilter* kf = KFcreate(KF_P10O6, KF_IMP_SPARSE_F, kStates, 1, 0);
    if (!kf) return nullptr;
    for (int i = 0; i < kStates; ++i) kf->pool_idx[i] = i;
    KFmakeXlate(kf);
    // The unit diagonal is set only here; the time update rewrites off-diagonal blocks and relies
    // on it.
    fillIdent(kStates, kStates, kf->F);
    for (int r = 0; r < kStates; ++r) {
        int* row = kf->sparseF + r * kStates;
        for (int c = 0; c < kStates; ++c) row[c] = -1;
        for (int c = 0; c < 7 && kSparseF[r][c] >= 0; ++c) row[c] = kSparseF[r][c];
    }
    kf->resetState = zeroState;
    kf->lossTest = neverLost;
    kf->initCovariance = initCovariance;
    s->filter = kf;
    s->timeUpdate = P10O6_TimeUpdate;
    s->measUpdate = P10O6_MeasUpdate;
    ItFilterPInit(kf, s->tuning);
    ItFilterxhatInit(kf);
    return kf;
}

int P10O6_TimeUpdate(ItSensor* s) {
    KalmanFilter* kf = s->filter;
    if (!kf || !s->imu) return 0;
    const double* e = P10O6_Par(s);
    const ItImu& imu = *s->imu;
    double dt = s->sampleTime - s->filterTime;
    s->filterTime = s->sampleTime;
    // Catches a clock that ran backwards and a NaN. A step of 0 leaves F the identity and Q zero,
    // so nothing is predicted and no noise is added.
    if (!(dt >= 0.0)) dt = 0.0;
    const double* C = s->Cbn;
    double f[3];
    qvmath::mul3(C, imu.accel, f);
    if (s->firstTimeUpdate) {
        // Without a predecessor the force change is taken as zero, so the jerk noise below does
        // not start with a false leap.
        copyVector(3, f, s->previousSpecificForce);
        s->firstTimeUpdate = 0;
    }

    double* F = kf->F;
    // Cross-product matrix of the specific force: a tilt error misdirects it and so becomes a
    // velocity error. With f = (0, 0, -9.8) and dt = 0.01, an attitude error of 0.001 about y adds
    // 0.01 * 9.8 * 0.001 = 0.000098 to the x velocity error.
    const double fx[9] = {0, -f[2], f[1], f[2], 0, -f[0], -f[1], f[0], 0};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            F[i * kStates + 3 + j] = dt * C[i * 3 + j];
            F[(9 + i) * kStates + j] = dt * fx[i * 3 + j];
            F[(9 + i) * kStates + 12 + j] = dt * C[i * 3 + j];
        }
        F[(6 + i) * kStates + 9 + i] = dt;
    }

    double* Q = kf->Q;
    memset(Q, 0, sizeof(double) * kStates * kStates);
    const double* w = imu.rate;
    const double* a = imu.accel;
    const double w2 = qvmath::dot3(w, w), a2 = qvmath::dot3(a, a);
    // An angle error of 0.3 percent of the angle turned in this step; it is squared below to give
    // a variance.
    const double turn = 0.003 * sqrt(w2) * dt;
    const double drift = 3.0 * e[13] * fmax(0.00027777778, imu.biasDriftIndicator / 60.0);
    double n[3], m[3];
    for (int i = 0; i < 3; ++i) {
        // The axis's own rate is weighted by e[20] and the rates of the other two by e[21], since
        // w2 - w[i] * w[i] is the sum of their squares. The accelerometer line works alike.
        n[i] = (e[21] * (w2 - w[i] * w[i]) + e[20] * w[i] * w[i]) * dt;
        m[i] = (e[23] * (a2 - a[i] * a[i]) + e[22] * a[i] * a[i]) * dt;
        const double jerk = (f[i] - s->previousSpecificForce[i]) * dt * dt / 12.0;
        // In a 16 x 16 matrix stored by rows, i * 17 is the diagonal element i.
        Q[i * 17] = dt * e[16] + turn * turn;
        Q[(3 + i) * 17] = dt * e[17] + dt * drift * drift;
        Q[(6 + i) * 17] = jerk * jerk;
        Q[(9 + i) * 17] = (e[18] + 1e-10) * dt;
        Q[(12 + i) * 17] = dt * e[19];
    }
    Q[15 * 17] = dt * e[30];
    // Must follow the plain assignments above, which would overwrite what is added here. n and m
    // are per body axis, hence the turn by C.
    addTurnedDiagonal(Q, 0, C, n);
    addTurnedDiagonal(Q, 9, C, m);
    copyVector(3, f, s->previousSpecificForce);
    KFtimeUpdate(kf);
    return 1;
}

int transducerMissalignment(int mode, const double* Cbn, const PseInfo* mobile, const PseInfo* fixed,
                            const double* position, double* fixedAngle, double* mobileAngle) {
    double turned[3], sight[3];
    qvmath::mul3(Cbn, mobile->position, turned);
    // The sight runs from the mobile to the fixed transducer, so the fixed side needs the minus
    // sign below. For a fixed transducer 3 above the mobile one with normal (0, 0, -1), sight is
    // (0, 0, 1) and the fixed angle is acos(1) = 0.
    for (int i = 0; i < 3; ++i) sight[i] = fixed->position[i] - position[i] - turned[i];
    const double length = coordLength(sight);
    *fixedAngle = 0.0;
    *mobileAngle = 0.0;
    // Coincident transducers have no line of sight; rounding can also put the cosines just
    // outside -1..1.
    if (!(length > 0.0)) return 0;
    scaleVector(3, sight, sight, 1.0 / length);
    *fixedAngle = acos(clampUnit(-qvmath::dot3(sight, fixed->normal)));
    if (mode != IT_MODE_ULTRASONIC && mode != IT_MODE_ULTRASONIC_ENGINE) {
        double normal[3];
        qvmath::mul3(Cbn, mobile->normal, normal);
        *mobileAngle = acos(clampUnit(qvmath::dot3(sight, normal)));
    }
    return 1;
}

int manageDistanceMeas(ItSensor* s, double* rangeOut, double* fixedOut, double* mobileOut, double* offsetOut,
                       int predict, double* fixedAngle, double* mobileAngle) {
    if (!checkOperationalEnvelope(s, s->position)) s->events |= IT_EVENT_GO_LOST;
    // Only a pending range, status 6, is screened. Every decision overwrites that status, so a
    // range is not decided twice.
    if (s->rangeStatus != 6) return staRecordError(1001, "No measurement entered");
    PseInfo mobile, fixed;
    if (!pseGetPseInfo(s->mobilePse, &mobile))
        return staRecordError(pseGetLastErrorCode(), "Can't get info for MPSE: %s", pseGetLastErrorMsg());
    if (!pseGetPseInfo(s->fixedPse, &fixed))
        return staRecordError(pseGetLastErrorCode(), "Can't get info for FPSE: %s", pseGetLastErrorMsg());
    double range = s->range.timeOfFlight * s->speedOfSound;
    *rangeOut = range;
    copyVector(3, fixed.position, fixedOut);
    copyVector(3, mobile.position, offsetOut);
    if (!pseGetMpseState(s->mobilePse, s->Cbn, s->position, mobileOut, nullptr))
        return staRecordError(pseGetLastErrorCode(), "Can't get state for MPSE: %s", pseGetLastErrorMsg());
    // The residuals record how far a range got: the first before the geometry tests, the second
    // after them, the third after prediction and adjustment. Stages not reached stay 0.
    setVector(3, s->rangeResidual, 0.0);
    // Also refuses a time of flight that is not a number.
    if (!(range <= kMaxRange)) return decide(*s, 3, range);
    s->rangeResidual[0] = range - distance(fixedOut, mobileOut);

    if (!transducerMissalignment(s->mode, s->Cbn, &mobile, &fixed, s->position, fixedAngle, mobileAngle))
        return decide(*s, 3, range);
    double out[3];
    vectorSubtract(3, mobileOut, fixedOut, out);
    if (qvmath::dot3(out, fixed.normal) < 0.0) return decide(*s, 7, range);
    const double limit = EmittersFixed ? mobile.angleLimit : fixed.angleLimit;
    // The limit is in degrees, and 0 or less switches the test off. With a limit of 60, a mobile
    // angle of 1.1 radians is 63 degrees and gives status 8.
    if (limit > 0.0 && limit < *mobileAngle * kToDegrees) return decide(*s, 8, range);
    s->rangeResidual[1] = range - distance(fixedOut, mobileOut);

    if (predict == 1) {
        const double tau = s->range.time - s->measTime;
        double v[3], acc[3], predicted[3];
        for (int i = 0; i < 3; ++i) {
            // Small velocities and accelerations count as zero, so noise at rest does not move the
            // prediction. With tau 0.02, velocity 1 and acceleration 2, the position advances by
            // 0.02 + 0.0004.
            v[i] = fabs(s->velocity[i]) < 0.04 ? 0.0 : s->velocity[i];
            acc[i] = fabs(s->acceleration[i]) < 0.2 ? 0.0 : s->acceleration[i];
            predicted[i] = s->position[i] + tau * v[i] + tau * tau / 2.0 * acc[i];
        }
        double C[9];
        copyVector(9, s->Cbn, C);
        if (s->imu) {
            double rotation[3];
            scaleVector(3, s->imu->rate, rotation, tau);
            updateOrientation(rotation, C);
        }
        double turned[3];
        qvmath::mul3(C, mobile.position, turned);
        vectorAdd(3, turned, predicted, mobileOut);
    }

    const double r = range - distance(fixedOut, mobileOut);
    if (!(fabs(r) <= s->distTol)) return decide(*s, 3, range);
    const bool strong = s->range.signalLevel > 239;
    // Only strong signals feed the running residual level, and the current residual is already in
    // it when it is tested below: level 0.002 and r 0.01 give 0.0018 + 0.001 = 0.0028.
    if (strong) s->rangeResidualLevel = 0.9 * s->rangeResidualLevel + fabs(0.1 * r);
    uint32_t status = 2;
    if (fabs(r) >= 0.003) {
        // During the first 2 seconds in a state larger residuals pass unadjusted so the filter can
        // settle. The first one after that restarts the level at 0.04, giving a wide clamp of 0.16
        // that narrows as strong ranges come in.
        if (s->filterTime - s->stateEnteredTime < 2.0) {
            s->rangeClamp = 1;
        } else {
            if (s->rangeClamp) {
                s->rangeClamp = 0;
                s->rangeResidualLevel = 0.04f;
            }
            const double level = s->rangeResidualLevel;
            if (s->detAlg == 1) {
                if (fabs(r) > fmax(s->urmRejectionFactor * level, 0.004)) return decide(*s, 3, range);
            } else if (level < (strong ? 0.0015 : 0.003) && r > 0.006 && r < 0.012) {
                // With a quiet level, a residual between 0.006 and 0.012 is shifted by 0.009
                // instead of clamped: r = 0.01 becomes 0.001.
                range -= 0.009;
                status = 9;
            } else if (level < (strong ? 0.0015 : 0.003) && r < -0.006 && r > -0.012) {
                range += 0.009;
                status = 9;
            } else {
                // Otherwise the residual is cut to four times the level. With level 0.003 and r =
                // 0.02, M is 0.012, so the range shrinks by 0.008 and a residual of 0.012 remains.
                const double M = 4.0 * level;
                if (r > M) {
                    range -= r - M;
                    status = 9;
                } else if (r < -M) {
                    range += -(r + M);
                    status = 9;
                }
            }
        }
    }
    *rangeOut = range;
    s->rangeResidual[2] = range - distance(fixedOut, mobileOut);
    return decide(*s, status, range);
}

int P10O6_MeasUpdate(ItSensor* s) {
    KalmanFilter* kf = s->filter;
    if (!kf) return 0;
    Screened m;
    const int result = manageDistanceMeas(s, &m.range, m.fixed, m.mobile, m.offset, 1, &m.fixedAngle, &m.mobileAngle);
    if (result != 1) return result;
    if (s->rangeStatus != 2 && s->rangeStatus != 9) return 1;
    const double* e = P10O6_Par(s);
    const double* p = s->position;
    double L[3], d[3], lever[3], across[3];
    qvmath::mul3(s->Cbn, m.offset, L);
    for (int i = 0; i < 3; ++i) {
        d[i] = m.fixed[i] - p[i] - L[i];
        lever[i] = m.fixed[i] - p[i];
    }
    const double c = coordLength(d);
    if (!(c > 0.0)) return decide(*s, 3, m.range);
    // Sensitivity to rotation: L x d equals L x lever because L x L is zero. A transducer at the
    // body origin gives zero, so its range says nothing about attitude.
    qvmath::cross3(L, lever, across);
    double* H = kf->H;
    memset(H, 0, sizeof(double) * kStates);
    for (int i = 0; i < 3; ++i) {
        H[i] = across[i] / c;
        H[6 + i] = -d[i] / c;
    }
    H[15] = -c / s->speedOfSound;
    // The standard deviation grows linearly with distance: at c = 2 it is about 0.0004 + 0.0003 =
    // 0.0007.
    const double sigma = c * e[32] + e[31];
    const double vertical = (m.fixed[2] - p[2]) * H[15];
    // Zero when a transducer faces the other squarely and 0.5 at 60 degrees, so oblique ranges
    // weigh less in the correction.
    const double fixedFacing = 1.0 - cos(m.fixedAngle), mobileFacing = 1.0 - cos(m.mobileAngle);
    const double R = sigma * sigma + vertical * vertical * e[34] + e[38] +
                     fixedFacing * fixedFacing * (e[39] + e[40] + e[41] + e[42] + e[43]) +
                     (d[0] / c) * (d[0] / c) * e[44] + (d[1] / c) * (d[1] / c) * e[45] +
                     (d[2] / c) * (d[2] / c) * e[46] + e[47] +
                     mobileFacing * mobileFacing * (e[48] + e[49] + e[50] + e[51] + e[52]);
    kf->nz = 1;
    kf->R[0] = R * s->measNoiseFactor;
    // The innovation uses the adjusted range and the mobile position predicted to the time of the
    // range, as the screening did.
    kf->z[0] = m.range - distance(m.fixed, m.mobile);
    KFmeasUpdate(kf);
    applyErrorEstimates(s, kf);
    return 1;
}

}  // extern "C"
