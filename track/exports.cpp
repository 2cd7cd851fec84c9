// Error feedback of the station filters and the state pool.
#include "track/exports.h"

#include <math.h>
#include <string.h>

#include "base/matrix.h"
#include "base/orientation.h"
#include "track/filter.h"
#include "track/sensor.h"

namespace {

double clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// Gyro-bias corrections limited by the station's confidence in its compass-held yaw.
void limitBiasCorrections(ItSensor& s, const double* pool, double* c) {
    const ItImu& imu = *s.imu;
    const double h = imu.stillTime;
    const double s1 = fmax(pow(0.08 * fmin(h, 10.0), 2.0), 0.1);
    const double L = s.yawCorrectionLevel;
    const double share = L > 0.0 ? fmin(1.0, fmax(s1, 0.0004 / L)) : 1.0;
    const double k = share * share * share;
    const double Y = fmax(fabs(imu.biasDriftIndicator) * s.tuning[9], 0.0003) * 0.01 / 0.0003 * s.sampleInterval;
    for (int i = 0; i < 3; ++i) {
        const double v = k * pool[3 + i];
        c[i] = (v > 0.0 ? 1.0 : -1.0) * fmin(fabs(v), Y);
    }
}

void feedBackImu(ItSensor& s, KalmanFilter* kf, const double* pool) {
    ItImu& imu = *s.imu;
    const double dt = s.sampleInterval;
    s.yawCorrectionLevel = (1.0 - 3.0 * dt) * s.yawCorrectionLevel + 3.0 * dt * fabs(pool[2]);
    const bool orientationModel = kf && kf->type == KF_P0O6GAM;
    const double sinceFirst = s.sampleTime - s.firstSampleTime;
    double c[3] = {pool[3], pool[4], pool[5]};
    if (sinceFirst > 10.0 && orientationModel && s.yawComp) limitBiasCorrections(s, pool, c);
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
        if (orientationModel && sinceFirst > 60.0) {
            const double g = fmin(imu.stillTime / 6.0, 1.0);
            f = fmax(0.5 * dt, g * g);
        }
        for (int i = 0; i < 3; ++i) imu.gyroBiasDrift[i] = (imu.gyroBias[i] - imu.gyroBiasCopy[i]) * f;
        // Levels 0 to 4 relax towards the bias copy, the slow levels more gently.
        for (int n = 0; n < IT_RATE_LEVELS; ++n) {
            const double w = 5.0 / pow(n + 1.0, 1.600000023841858) * dt;
            for (int i = 0; i < 3; ++i) imu.levelBias[n][i] = imu.levelBias[n][i] * (1.0 - w) + w * imu.gyroBiasCopy[i];
        }
    }
    if (s.mode != IT_MODE_INERTIAL)
        for (int i = 0; i < 3; ++i) imu.accelBias[i] += pool[12 + i] / -9.80665 * imu.accelScale[i];
}

}  // namespace

extern "C" {

void applyErrorEstimates(ItSensor* s, KalmanFilter* kf) {
    if (!s || !kf) return;   // no estimate to apply
    double* pool = ItStatePool[s->index];
    ItFilterApplyXhat(kf, pool);
    for (int i = 0; i < 6; ++i) pool[i] = clamp(pool[i], -100.0, 100.0);
    const double r = pool[0], p = pool[1], y = pool[2];
    double E[9] = {1, y, -p, -y, 1, r, p, -r, 1};
    if (s->imu && s->index < IT_STATION_COUNT) feedBackImu(*s, kf, pool);
    if (s->mode != IT_MODE_INERTIAL) {
        for (int i = 0; i < 3; ++i) s->velocity[i] += pool[9 + i];
        s->speedOfSound += pool[15];
        if (kf && kf->type == KF_P10O6) {
            if (!(s->speedOfSound <= 354.3999938964844)) s->speedOfSound = 354.3999938964844;
            if (s->speedOfSound < 334.3999938964844) s->speedOfSound = 334.3999938964844;
        }
        double candidate[3];
        for (int i = 0; i < 3; ++i) candidate[i] = s->position[i] + pool[6 + i];
        if (checkOperationalEnvelope(s, candidate))
            copyVector(3, candidate, s->position);
        else
            s->events |= IT_EVENT_GO_LOST;
    } else if (s->yawComp == 0) {
        double e[3];
        Cbn2Euler(E, e);
        e[2] = 0.0;
        Euler2Cbn(e, E);
    }
    double C[9];
    qvmath::mul<3, 3, 3>(E, s->Cbn, C);
    memcpy(s->Cbn, C, sizeof C);
    reorthoganlizeCbn(s->Cbn);
    Cbn2Euler(s->Cbn, s->euler);
    transposeMatrix(3, 3, s->Cbn, s->Cnb);
}

void sensorDeliverStatePool(const ItSensor* s, double* out) {
    if (!s || !out) return;
    memcpy(out, ItStatePool[s->index], sizeof ItStatePool[s->index]);
}

}  // extern "C"
