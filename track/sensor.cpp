// Sensor record defaults, the station configuration and the operational envelope.
#include "track/sensor.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "base/kalman.h"
#include "base/matrix.h"
#include "base/text.h"
#include "track/filter.h"
#include "track/frames.h"
#include "track/imu.h"
#include "track/track_error.h"
#include "track/track_status.h"

namespace {

constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

void setIdentity(double* M) { memcpy(M, kIdentity, sizeof kIdentity); }

// Doubles differ also when either is NaN; vectors and matrices compare bytewise.
bool differs(double a, double b) { return !(a == b); }
// Arrays bind here by reference, so sizeof covers all elements; a decayed pointer would compare
// only the address. Bytewise, 0.0 and -0.0 differ, while a NaN equals its own copy and does not
// count as a change.
template <typename T>
bool differs(const T& a, const T& b) {
    return memcmp(&a, &b, sizeof a) != 0;
}

// A value as the messages show it in single precision; values beyond its range show as
// infinities rather than converting out of range.
double single(double v) {
    if (v > FLT_MAX) return HUGE_VAL;
    if (v < -FLT_MAX) return -HUGE_VAL;
    return static_cast<float>(v);
}

// A double shown as an int: saturated at the int range, NaN as 0.
int saturatedInt(double v) {
    // NaN is sorted out first because converting it, like any value outside the int range, is
    // undefined.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

// The refused fields of one configuration call.
struct Refusals {
    // Collects fragments such as "tilt comp 3, " for a single error record at the end of
    // sensorSetConfig. accepted also decides whether the mode may be set to none.
    char text[900] = "";
    bool accepted = true;

#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void add(const char* format, ...) {
        char fragment[200];
        va_list args;
        va_start(args, format);
        textFormatV(fragment, sizeof fragment, format, args);
        va_end(args);
        textAppend(text, fragment);
        accepted = false;
    }
};

// An int field accepted in lo..hi.
bool inRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

void zero3(double* v) { setVector(3, v, 0.0); }

// The station starts afresh on its current mode: covariance, state and kinematics reset, the
// IMU back on its calibrated biases.
void restartFilter(ItSensor& s) {
    // The caller must make sure that filter and imu are not null. sensorSetConfig checks both and
    // calls this only after ItFilterInit has run for a new mode.
    KalmanFilter* kf = s.filter;
    memset(kf->resetFlags, 1, KF_SLOT_COUNT);
    ItFilterPInit(kf, s.tuning);
    ItFilterxhatInit(kf);
    memset(ItStatePool[s.index], 0, sizeof ItStatePool[s.index]);
    s.firstTimeUpdate = 1;
    zero3(s.previousSpecificForce);
    ItImu& imu = *s.imu;
    // The working biases drop whatever they had become and start from the calibrated ones.
    copyVector(3, imu.gyroBiasCal, imu.gyroBias);
    copyVector(3, imu.accelBiasCal, imu.accelBias);
    zero3(s.acceleration);
    zero3(s.previousAcceleration);
    zero3(s.velocity);
    zero3(s.previousVelocity);
    zero3(s.position);
    s.speedOfSound = IT_SPEED_OF_SOUND;
    setIdentity(s.Cbn);
    setIdentity(s.Cnb);
    zero3(s.euler);
    // Gets only the index, so it works on the table entry and must follow the resets above.
    constructTransformationMatrices(s.index);
    // sensorSetConfig sets ready before it restarts the filter, so a newly set-up mode gets its
    // presence state initialised here too.
    if (imu.ready == 1) {
        imu.presence = 0;
        imu.presenceAccum = 0;
        imuPPFStateInit(&s);
    }
}

void switchOff(ItSensor& s) {
    // The event has to be raised before the manager runs, as the manager receives nothing but the
    // sensor.
    s.events |= IT_EVENT_GO_LOST;
    transSwitchManager(&s);
}

}  // namespace

extern "C" {

void sensorInit(ItSensor* s, int index) {
    // Fields not set below start at zero, so the sensor begins switched off.
    memset(s, 0, sizeof *s);
    s->index = static_cast<uint16_t>(index);
    s->mode = IT_MODE_NONE;
    // Sensors past the station count have no IMU; code that uses imu has to allow for null.
    s->imu = index >= 0 && index < IT_STATION_COUNT ? &ItImuConst[index] : nullptr;
    s->sensitivity = 2;
    s->tiltComp = 1;
    s->tiltCompFactor = 2;
    s->lastCompassYaw = -999.0;
    s->filterYawAtCompass = -999.0;
    s->compassBoresightYaw = 10.0;
    s->compassTolerance = 0.52f;
    s->measNoiseFactor = 1.0;
    s->yawComp = 2;
    s->enhancement = 2;
    s->compassComp = 2;
    // The level matches the compassComp default just above. sensorSetConfig keeps the two together
    // in the same way.
    magSetTunePars(&s->dipTune, &s->strengthTune, 2);
    s->urmRejectionFactor = 4;
    // Lower bounds above the upper ones describe an empty range, for angles and positions alike.
    setVector(3, s->angleLower, 999999.875);
    setVector(3, s->angleUpper, -999999.875);
    setVector(3, s->positionLower, 999999.875);
    setVector(3, s->positionUpper, -999999.875);
    s->firstTimeUpdate = 1;
    // An index outside the table still gets a filled record, but the shared arrays are left alone.
    if (index >= 0 && index < IT_SENSOR_COUNT) memset(ItStatePool[index], 0, sizeof ItStatePool[index]);
    s->speedOfSound = IT_SPEED_OF_SOUND;
    s->rangeResidualLevel = 0.04f;
    s->distTol = 0.15f;
    s->firstSample = 1;
    if (index >= 0 && index < IT_SENSOR_COUNT) ItReferenceFlags[index] = 0;
    sensorResetAlignmentRefPoints(s);
    // The memset left these matrices all zero, which would turn every vector into zero; identity
    // makes each one neutral until it is built.
    double* const matrices[] = {s->ppfMatrix, s->Cbn,          s->Cnb,          s->output,
                                s->savedOutput, s->alignment, s->boresightInv, s->yawBoresight,
                                s->mountingInv, s->mounting,  s->transformation};
    for (double* M : matrices) setIdentity(M);
    setVector(3, s->envelopeMin, -200.0);
    setVector(3, s->envelopeMax, 200.0);
}

void sensorSetConstInit(void) {
    for (int i = 0; i < IT_SENSOR_COUNT; ++i) sensorInit(&ItSensorSet[i], i);
}

int sensorGetConfig(const ItSensor* s, StationConfig* c) {
    if (!s || !c) return 0;
    // Clears the struct first, so that IMU fields a sensor cannot supply read as zero.
    memset(c, 0, sizeof *c);
    c->on = s->on == 1;
    c->deviceType = static_cast<int32_t>(s->deviceType);
    c->mode = s->mode;
    c->enhancement = s->enhancement;
    c->tiltComp = s->tiltComp;
    c->tiltCompFactor = s->tiltCompFactor;
    c->yawComp = s->yawComp;
    c->prediction = s->positionPrediction;
    c->sensitivity = s->sensitivity;
    copyVector(3, s->sensorOffset, c->sensorOffset);
    copyVector(3, s->tipOffset, c->tipOffset);
    copyVector(3, s->mountingAngles, c->mountingAngles);
    copyVector(3, s->boresightAngles, c->boresightAngles);
    c->boresightYawAngle = s->boresightYawAngle;
    memcpy(c->alignmentPoints, s->alignmentPoints, sizeof c->alignmentPoints);
    copyVector(3, s->envelopeMin, c->envelopeMin);
    copyVector(3, s->envelopeMax, c->envelopeMax);
    c->distTol = s->distTol;
    c->detAlg = static_cast<int32_t>(s->detAlg);
    c->urmRejectionFactor = s->urmRejectionFactor;
    c->measNoiseFactor = s->measNoiseFactor;
    copyVector(3, s->referenceOffset, c->referenceOffset);
    copyVector(3, s->spareVector, c->spareVector);
    c->referenceStation = s->referenceStation;
    c->compassComp = s->compassComp;
    c->imuRejection = s->imuRejection;
    c->compassBoresightYaw = s->compassBoresightYaw;
    c->compassTolerance = s->compassTolerance;
    if (s->imu) {
        c->imuAlignmentOn = s->imu->alignmentOn;
        memcpy(c->imuAlignment, s->imu->alignment, sizeof c->imuAlignment);
        copyVector(3, s->imu->alignmentOffset, c->imuAlignmentOffset);
    } else {
        // Without an IMU the alignment reads as identity, the same as an alignment that is
        // switched off.
        setIdentity(&c->imuAlignment[0][0]);
    }
    return 1;
}

// Applies a configuration field by field. A bad field is refused and named while the good ones
// still take effect, so a return of 0 does not mean that nothing changed. c is written too: its on
// flag is cleared when the mode is refused or cannot be set up.
int sensorSetConfig(ItSensor* s, StationConfig* c) {
    // The helpers below take only the index and reach the sensor through the table, so a copy of a
    // table entry would end up half updated.
    if (!s || !c || s != &ItSensorSet[s->index]) return 0;
    StationConfig now;
    // This snapshot tells which fields changed. Most range checks run on changed fields only, so
    // passing back what sensorGetConfig returned triggers no refusals.
    if (!sensorGetConfig(s, &now)) return 0;
    const int index = s->index;
    Refusals refused;

    s->deviceType = static_cast<uint32_t>(c->deviceType);

    if (c->compassComp != now.compassComp) {
        if (inRange(c->compassComp, 0, 3)) {
            s->compassComp = static_cast<uint8_t>(c->compassComp);
            magSetTunePars(&s->dipTune, &s->strengthTune, c->compassComp);
        } else {
            refused.add("compass comp %d, ", c->compassComp);
        }
    }

    s->compassTolerance = c->compassTolerance;

    if (ItImu* imu = s->imu) {
        imu->alignmentOn = c->imuAlignmentOn;
        // Switching the alignment off discards the caller's matrix and offset, and a later
        // sensorGetConfig returns identity and zero.
        if (c->imuAlignmentOn) {
            memcpy(imu->alignment, c->imuAlignment, sizeof imu->alignment);
            copyVector(3, c->imuAlignmentOffset, imu->alignmentOffset);
        } else {
            setIdentity(imu->alignment);
            zero3(imu->alignmentOffset);
        }
    }

    s->imuRejection = static_cast<uint8_t>(c->imuRejection);

    if (c->urmRejectionFactor != now.urmRejectionFactor) {
        if (inRange(c->urmRejectionFactor, 2, 4))
            s->urmRejectionFactor = static_cast<uint8_t>(c->urmRejectionFactor);
        else
            refused.add("urmRejectionFactor %d, ", c->urmRejectionFactor);
    }

    if (differs(c->measNoiseFactor, now.measNoiseFactor)) {
        // NaN fails both comparisons and is refused; 5.0 itself is still accepted. The message
        // shows the value cut to an int, so 7.9 appears as 7.
        if (c->measNoiseFactor > 0.0 && c->measNoiseFactor <= 5.0)
            s->measNoiseFactor = c->measNoiseFactor;
        else
            refused.add("measNoiseFactor %d, ", saturatedInt(c->measNoiseFactor));
    }

    if (c->tiltComp != now.tiltComp) {
        if (inRange(c->tiltComp, 0, 1))
            s->tiltComp = static_cast<uint8_t>(c->tiltComp);
        else
            refused.add("tilt comp %d, ", c->tiltComp);
    }

    if (c->tiltCompFactor != now.tiltCompFactor) {
        if (inRange(c->tiltCompFactor, 0, 4))
            s->tiltCompFactor = static_cast<uint8_t>(c->tiltCompFactor);
        else
            refused.add("tilt comp factor %d, ", c->tiltCompFactor);
    }

    if (c->yawComp != now.yawComp) {
        if (inRange(c->yawComp, 0, 2))
            setSensorCompassLevel(index, c->yawComp);
        else
            refused.add("yaw comp. %d, ", c->yawComp);
    }

    if (c->enhancement != now.enhancement) {
        if (inRange(c->enhancement, 0, 3))
            setSensorPPFLevel(index, c->enhancement);
        else
            refused.add("enhancement %d, ", c->enhancement);
    }

    if (differs(c->prediction, now.prediction)) {
        // One configured value feeds both predictions. Written this way round, the test also
        // refuses NaN.
        if (c->prediction >= 0.0) {
            s->positionPrediction = c->prediction;
            s->orientationPrediction = c->prediction;
        } else {
            refused.add("prediction %.3f, ", single(c->prediction));
        }
    }

    if (c->sensitivity != now.sensitivity) {
        if (inRange(c->sensitivity, 0, 3))
            s->sensitivity = static_cast<uint8_t>(c->sensitivity);
        else
            refused.add("sensitivity %d, ", c->sensitivity);
    }

    const bool mountingChanged = differs(c->mountingAngles, now.mountingAngles);
    if (mountingChanged) {
        copyVector(3, c->mountingAngles, s->mountingAngles);
        constructDefaultBoresightMatrix(index);
    }
    // The turned offset is the product of mounting matrix and offset, so a change to either calls
    // for it. It must come after constructDefaultBoresightMatrix, or it would use the mounting
    // from before the change.
    if (mountingChanged || differs(c->sensorOffset, now.sensorOffset)) {
        copyVector(3, c->sensorOffset, s->sensorOffset);
        qvmath::mul3(s->mounting, s->sensorOffset, s->sensorOffsetTurned);
    }

    copyVector(3, c->tipOffset, s->tipOffset);
    copyVector(3, c->referenceOffset, s->referenceOffset);
    copyVector(3, c->spareVector, s->spareVector);
    s->referenceStation = static_cast<uint8_t>(c->referenceStation);
    // The flag table mirrors the sensor's reference station, so both have to be written together.
    ItReferenceFlags[index] = s->referenceStation;

    if (differs(c->boresightAngles, now.boresightAngles)) sensBoresight(index, c->boresightAngles);

    if (differs(c->boresightYawAngle, now.boresightYawAngle)) sensBoresightYaw(index, &c->boresightYawAngle, 0);

    if (differs(c->alignmentPoints, now.alignmentPoints)) {
        // The points must be in the record before the matrix is built, since the builder is given
        // only the index.
        memcpy(s->alignmentPoints, c->alignmentPoints, sizeof s->alignmentPoints);
        if (!constructAlignmentMatrix(index, 0)) refused.add("alignment matrix, ");
        constructOrientationTransformationMatrix(index);
    }

    copyVector(3, c->envelopeMin, s->envelopeMin);
    copyVector(3, c->envelopeMax, s->envelopeMax);

    if (differs(c->distTol, now.distTol)) {
        if (c->distTol > 0.0)
            s->distTol = c->distTol;
        else
            refused.add("dist tol %.3f, ", single(c->distTol));
    }

    if (c->detAlg != now.detAlg) {
        if (inRange(c->detAlg, 0, 1))
            s->detAlg = static_cast<uint32_t>(c->detAlg);
        else
            refused.add("det alg %d, ", c->detAlg);
    }

    int result = 1;
    // The mode comes last because leaving for IT_MODE_NONE is granted only if no earlier field was
    // refused.
    const bool modeChanged = c->mode != now.mode;
    if (modeChanged) {
        const int mode = c->mode;
        bool allowed = false;
        bool runSetUp = false;
        if (!inRange(mode, -1, 4)) {
            refused.add("mode %d, ", mode);
        } else if (mode == IT_MODE_NONE) {
            // Mode none contradicts a request to be on, so the two together are refused.
            if (c->on)
                refused.add("mode OFF, ");
            else if (refused.accepted)
                runSetUp = true;
            else
                refused.add("mode %d (MPSE count), ", mode);
        } else if (mode == IT_MODE_INERTIAL) {
            // Purely inertial operation is accepted only for a station without MPSEs; the mode
            // that falls through to the last checks needs at least two.
            if (s->mpseCount == 0)
                allowed = true;
            else
                refused.add("mode %d (MPSE count), ", mode);
        } else if (mode == IT_MODE_ULTRASONIC || mode == IT_MODE_ULTRASONIC_ENGINE) {
            refused.add("mode QUASEL not supported, ");
        } else if (mode == IT_MODE_DUAL) {
            refused.add("mode DUAL not supported, ");
        } else if (s->mpseCount <= 1) {
            refused.add("mode %d (MPSE count), ", mode);
        } else if (!s->imu || !(s->imu->accelMask & 0x4)) {
            // The only fragment without a closing comma and space, which the trimming at the end
            // allows for.
            refused.add("mode Fusion (accel triad required)");
        } else {
            allowed = true;
        }
        if (allowed || runSetUp) {
            // ItFilterInit gets nothing but the sensor, so the new mode has to be stored first.
            s->mode = static_cast<int8_t>(mode);
            const int setUp = ItFilterInit(s);
            if (setUp != 1) {
                // The set-up's own code becomes the return value, unless a refused field turns it
                // into 0 below. Clearing c->on makes the switch further down take the station off.
                result = setUp;
                c->on = 0;
            } else if (mode == IT_MODE_ULTRASONIC || mode == IT_MODE_ULTRASONIC_ENGINE) {
                s->imuModel = 0;
                if (s->imu) s->imu->ready = 0;
            } else {
                s->imuModel = 1;
                s->ready = 1;
                if (s->imu) s->imu->ready = 1;
            }
        } else {
            // A refused mode leaves s->mode as it was, but the station is switched off all the
            // same.
            c->on = 0;
        }
    }
    if (!refused.accepted) result = 0;

    // Read only now, because the mode handling may have cleared c->on.
    const bool on = c->on != 0;
    // A mode change restarts a station that is already on. With mode and on flag unchanged the
    // filter runs on undisturbed.
    if (modeChanged || on != (s->on == 1)) {
        if (on && s->filter && s->imu)
            restartFilter(*s);
        else
            switchOff(*s);
        s->on = on ? 1 : 0;
    }

    // A failed set-up without refused fields leaves the text empty, and then nothing is recorded
    // here.
    if (result != 1 && strlen(refused.text) > 1) {
        // Every fragment but one ends in ", "; only that separator is cut.
        const size_t length = strlen(refused.text);
        // "tilt comp 3, mode 7, " becomes "tilt comp 3, mode 7".
        if (length >= 2 && refused.text[length - 2] == ',' && refused.text[length - 1] == ' ')
            refused.text[length - 2] = '\0';
        staRecordError(1005, "Illegal config value(s) ignored: %s", refused.text);
    }
    return result;
}

void sensorResetAlignmentRefPoints(ItSensor* s) {
    // The origin and one point 2 along each of x and y: three points not on one line, so they span
    // a plane.
    const double points[3][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    memcpy(s->alignmentPoints, points, sizeof points);
}

int checkOperationalEnvelope(const ItSensor* s, const double* position) {
    // In inertial mode the envelope is not applied and any position passes.
    if (s->mode == IT_MODE_INERTIAL) return 1;
    for (int i = 0; i < 3; ++i)
        // A coordinate that is not a number lies inside no bounds.
        if (!(position[i] >= s->envelopeMin[i] && position[i] <= s->envelopeMax[i])) return 0;
    // The bounds themselves count as inside: with the default envelope 200.0 passes and 200.1 does
    // not.
    return 1;
}

}  // extern "C"
