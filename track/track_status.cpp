// Tracking status, motion detection and still detection.
#include "track/track_status.h"

#include <initializer_list>
#include <math.h>
#include <string.h>

#include "base/kalman.h"
#include "base/matrix.h"
#include "track/filter.h"
#include "track/imu.h"
#include "track/track_error.h"

namespace {

constexpr int kStatusCount = 6;
// Event n is bit n - 1 of the pending events and column n - 2 of the table below.
constexpr int kFirstEvent = 2;
// New status by current status (rows) and event 2 go lost, 3 state entered, 4 rotation still,
// 5 rotation started, 6 translation started, 7 translation stopped (columns).
constexpr uint8_t kStatusTable[kStatusCount][6] = {
    {1, 1, 1, 1, 1, 1}, {1, 2, 1, 1, 1, 1}, {1, 0, 3, 2, 2, 2},
    {1, 0, 3, 5, 4, 5}, {1, 0, 3, 4, 4, 5}, {1, 0, 3, 5, 4, 5},
};

// Motion detector state per sensor record.
struct MotionState {
    uint8_t translationMoving, translationStill, rotationMoving, rotationStill;
    uint8_t translating, rotationResting;
};
MotionState motion[IT_SENSOR_COUNT];

void count(uint8_t& up, uint8_t& reset) {
    if (up < 255) ++up;   // held at the top of the byte
    reset = 0;
}

// Rate-still limits of the sensitivities 0-3, and of any other: 1.5, 0.3, 0.1, 0.01 and 0.5 deg/s.
constexpr float kRateStillLimit[5] = {0.02617993950843811f, 0.005235988109747088f, 0.0017453293265699739f,
                                      0.00017453292615513907f, 0.008726646502812704f};

struct StillTest { double meanSigmas, referenceSigmas; };

// One still measure over n channels: running means, the test against means and references,
// and on a moving sample the references taken afresh (nine values: the channels and the
// magnetometer words).
bool stillSample(int& counter, double* mean, double* reference, const double* values, const double* sigma, int n,
                 StillTest test, const double* fresh) {
    bool still = true;
    for (int c = 0; c < n; ++c) {
        // counter is the number of samples already in the mean: with two samples at mean 1.0, a
        // value of 4.0 gives (2 * 1.0 + 4.0) / 3 = 2.0. The deviation is then taken from this new
        // mean.
        mean[c] = (counter * mean[c] + values[c]) / (counter + 1);
        // Written as negated comparisons so that a NaN counts as movement.
        if (!(fabs(values[c] - mean[c]) <= test.meanSigmas * sigma[c]) ||
            !(fabs(values[c] - reference[c]) <= test.referenceSigmas * sigma[c]))
            still = false;
    }
    if (!still) {
        // With the counter at 0 the next sample overwrites the old mean, so the mean itself needs
        // no clearing.
        counter = 0;
        memcpy(reference, fresh, 9 * sizeof(double));
    }
    return still;
}

void advanceStill(ItImu& imu, bool still, double dt) {
    if (!still) {
        imu.stillTime = 0.0;
        return;
    }
    ++imu.stillCount;
    imu.stillTime += dt;
    if (imu.stillTime > 10.0) {
        imu.stillTime = 10.0;
        --imu.stillCount;
    } else if (imu.stillTime > 2.0) {
        // At dt = 0.01 the count stays near 200, so each later sample enters the mean with a
        // weight of about 1/201.
        --imu.stillCount;   // the mean stops widening
    }
}

void advanceRateStill(ItImu& imu, bool still, double dt) {
    if (!still) {
        imu.rateStillTime = 0.0;
        return;
    }
    ++imu.rateStillCount;
    imu.rateStillTime = fmin(imu.rateStillTime + dt, 10.0);
    // Holds the count at 2, so from the third still sample on the mean takes one third of each new
    // value and follows quickly.
    if (imu.rateStillCount > 2) --imu.rateStillCount;
}

void becomeLost(ItSensor& s, KalmanFilter& kf) {
    ItFilterZeroXhat(&kf);
    imuResetBiases(&s);
    setVector(3, s.acceleration, 0.0);
    setVector(3, s.previousAcceleration, 0.0);
    setVector(3, s.velocity, 0.0);
    setVector(3, s.previousVelocity, 0.0);
    for (int slot = 9; slot <= 11; ++slot) kf.resetFlags[slot] = 1;
    s.rangeStatus = 0;
    // Slot 15 goes with the speed of sound: it is raised again only when the value is more than 15
    // away from the default, or NaN, and has to be put back.
    kf.resetFlags[15] = 0;
    if (kf.type == KF_P10O6 && !(fabs(s.speedOfSound - IT_SPEED_OF_SOUND) <= 15.0)) {
        s.speedOfSound = IT_SPEED_OF_SOUND;
        kf.resetFlags[15] = 1;
        staRecordError(1003, "SOS out of range. Check PSE configuration");
    }
}

void leaveLost(ItSensor& s, KalmanFilter& kf) {
    ItImu* imu = s.imu;
    // Without an IMU this stays false, so the bias copies below need no test of their own.
    const bool resetBiases =
        imu && (s.quickLosses > 2 || s.sampleTime - s.lossTime > 600.0 || imu->biasSuspicion > 0.3);
    for (int slot : {3, 4, 5, 12, 13, 14}) kf.resetFlags[slot] = resetBiases ? 1 : 0;
    if (resetBiases) {
        s.quickLosses = 0;
        copyVector(3, imu->accelBiasCal, imu->accelBias);
        copyVector(3, imu->gyroBiasCal, imu->gyroBias);
    }
    ItFilterPInit(&kf, s.tuning);
    // 0.6 is above the 0.3 limit tested above: unless it has dropped by the next recovery, the
    // biases are restored again.
    if (imu) imu->biasSuspicion = 0.6;
}

}  // namespace

extern "C" {

void transSwitchManager(ItSensor* s) {
    if (s->trackStatus != 1 && ItFilterDetermineTrackLoss(s, s->filter, s->tuning)) {
        s->lossTime = s->sampleTime;
        s->events |= IT_EVENT_GO_LOST;
        const double since = s->sampleTime - s->stateEnteredTime;
        // A loss less than 5 after the state was entered extends the run of quick losses that
        // leaveLost checks. A longer stay, or a clock that went back, starts the run again at 0.
        s->quickLosses = since >= 0.0 && since < 5.0 ? s->quickLosses + 1 : 0;
    }
    const uint32_t bits = s->events & 0x7Eu;
    // All bits are cleared, so the events that lose to the lowest one are dropped, not kept for
    // the next call: with go lost and rotation started both pending, only go lost takes effect.
    s->events = 0;
    if (!bits || s->trackStatus >= kStatusCount) return;
    int event = kFirstEvent;
    while (!(bits & (1u << (event - 1)))) ++event;
    // In status 3, rotation started is event 5, so row 3, column 3 gives status 5.
    const uint32_t status = kStatusTable[s->trackStatus][event - kFirstEvent];
    if (status == s->trackStatus) return;
    if (s->filter) {
        if (status == 1) becomeLost(*s, *s->filter);
        if (s->trackStatus == 1) leaveLost(*s, *s->filter);
    }
    s->trackStatus = status;
}

void motionDetect(ItSensor* s) {
    if (!s->imu || s->index >= IT_SENSOR_COUNT) return;
    MotionState& m = motion[s->index];
    const double* a = s->acceleration;
    const double* w = s->imu->rate;
    // One axis over its limit makes a moving sample. Each count restarts when the opposite kind of
    // sample comes, so a state flips only after four in a row and a single spike raises no event.
    if (fabs(a[0]) > 0.5 || fabs(a[1]) > 0.5 || fabs(a[2]) > 0.5)
        count(m.translationMoving, m.translationStill);
    else
        count(m.translationStill, m.translationMoving);
    if (fabs(w[0]) > 0.04 || fabs(w[1]) > 0.04 || fabs(w[2]) > 0.04)
        count(m.rotationMoving, m.rotationStill);
    else
        count(m.rotationStill, m.rotationMoving);
    if (m.translating && m.translationStill == 4) {
        m.translating = 0;
        s->events |= IT_EVENT_TRANSLATION_STOPPED;
        return;
    }
    if (!m.translating && m.translationMoving == 4) {
        m.translating = 1;
        s->events |= IT_EVENT_TRANSLATION_STARTED;
        return;
    }
    if (m.rotationResting && m.rotationMoving == 4) {
        m.rotationResting = 0;
        s->events |= IT_EVENT_ROTATION_STARTED;
    } else if (!m.rotationResting && m.rotationStill == 4) {
        m.rotationResting = 1;
        s->events |= IT_EVENT_ROTATION_STILL;
    }
}

void updateStillTime(ItImu* imu, int sensitivity, int tiltCompFactor, double dt) {
    double values[9], sigma[6];
    for (int i = 0; i < 3; ++i) {
        // raw holds the accelerometer first, but the gyro goes first here, so that n = 3 tests the
        // gyro alone and stillMean[0..2] holds the means that stillTimeGyroBiasUpdate uses.
        values[i] = imu->raw[3 + i];
        values[3 + i] = imu->raw[i];
        values[6 + i] = imu->raw[6 + i];
        sigma[i] = imu->rawNoiseGyro[i];
        sigma[3 + i] = imu->rawNoiseAccel[i];
    }
    int n = 3;
    // The accelerometer joins only with all of its mask bits present and a factor below 3; a
    // dual-axis one leaves out its third channel.
    if ((imu->presence & imu->accelMask) == imu->accelMask && tiltCompFactor < 3) n = imu->dualAxis ? 5 : 6;
    const StillTest test{3.5, 7.0};
    const bool still = stillSample(imu->stillCount, imu->stillMean, imu->stillReference, values, sigma, n, test, values);
    advanceStill(*imu, still, dt);

    bool rateStill =
        stillSample(imu->rateStillCount, imu->rateStillMean, imu->rateStillReference, values, sigma, n, test, values);
    const double limit = kRateStillLimit[sensitivity >= 0 && sensitivity <= 3 ? sensitivity : 4];
    for (int i = 0; i < 3 && rateStill; ++i)
        if (fabs(imu->levelRate[4][i]) > limit) {
            // stillSample has accepted this sample, so its reset is repeated here; otherwise the
            // old mean and references would carry on.
            rateStill = false;
            imu->rateStillCount = 0;
            memcpy(imu->rateStillReference, values, sizeof values);
        }
    advanceRateStill(*imu, rateStill, dt);
}

void navUpdateStillTime(ItImu* imu, int, int, uint32_t deviceType, double dt) {
    double values[9] = {0};
    copyVector(3, imu->rate, values);
    copyVector(3, imu->accel, values + 3);
    copyVector(3, imu->field, values + 6);
    // Fixed sigmas are used here instead of the noise fields that updateStillTime reads: a rate
    // may stray 3.5 * 0.01 = 0.035 from its mean, or 0.07 on device type 150.
    const double rateSigma = deviceType == 150 ? 0.02 : 0.01, accelSigma = deviceType == 150 ? 0.2 : 0.04;
    const double sigma[6] = {rateSigma, rateSigma, rateSigma, accelSigma, accelSigma, accelSigma};
    const bool still =
        stillSample(imu->stillCount, imu->stillMean, imu->stillReference, values, sigma, 6, StillTest{3.5, 7.0}, values);
    advanceStill(*imu, still, dt);
    const bool rateStill = stillSample(imu->rateStillCount, imu->rateStillMean, imu->rateStillReference, values, sigma,
                                       6, StillTest{1.5, 2.0}, values);
    advanceRateStill(*imu, rateStill, dt);
}

void stillTimeGyroBiasUpdate(ItImu* imu, double a, double) {
    if (imu->stillTime <= 0.5) return;
    // advanceStill caps stillTime at 10, so d grows to a at most. With a = 0.02, a still time of 5
    // gives d = 0.01 and moves the bias 1 % of the way to the still mean.
    const double d = imu->stillTime * a / 10.0;
    for (int i = 0; i < 3; ++i) imu->gyroBias[i] = (1.0 - d) * imu->gyroBias[i] + d * imu->stillMean[i];
    if (imu->stillTime >= 10.0) imu->biasSettled = 1;
}

}  // extern "C"
