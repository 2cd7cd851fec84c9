// Frames, boresight, heading and compass of a station.
#include "track/frames.h"

#include <initializer_list>
#include <math.h>
#include <string.h>

#include "base/matrix.h"
#include "base/orientation.h"
#include "track/filter.h"
#include "track/imu.h"
#include "track/track_error.h"

namespace {

// Turns a station's filter orientation and position into the user's frames, and derives a compass
// heading from its magnetometer. The setters store angles, points or levels in the ItSensorSet
// record and rebuild the dependent matrices at once, so the two apply functions only multiply. Yaw
// boresight and alignment merge into one left-hand matrix, which must be rebuilt after either
// changes; inverse mounting and boresight act from the right. applyOrientTransformation saves the
// untransformed output that applyPosTransformation reads, so for one sample the orientation has to
// go first.
constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Null outside 0 to IT_SENSOR_COUNT - 1; the callers turn that into a result of 0 or a plain
// return before touching a record.
ItSensor* sensorAt(int index) {
    return index >= 0 && index < IT_SENSOR_COUNT ? &ItSensorSet[index] : nullptr;
}

void copy9(const double* from, double* to) { memcpy(to, from, 9 * sizeof(double)); }

// out = A B C D, all 3 x 3.
void product4(const double* A, const double* B, const double* C, const double* D, double* out) {
    double AB[9], ABC[9];
    qvmath::mul<3, 3, 3>(A, B, AB);
    qvmath::mul<3, 3, 3>(AB, C, ABC);
    qvmath::mul<3, 3, 3>(ABC, D, out);
}

// The post-filter takes the filter's orientation.
void resetPostFilter(ItSensor& s) {
    copy9(s.Cbn, s.ppfMatrix);
    copyVector(3, s.euler, s.ppfEuler);
}


// The orientation rebuilt from the filter Euler angles, and everything that follows it.
void rebuildFromEuler(ItSensor& s) {
    Euler2Cbn(s.euler, s.Cbn);
    transposeMatrix(3, 3, s.Cbn, s.Cnb);
    copy9(s.Cbn, s.output);
    copyVector(3, s.euler, s.outputEuler);
    resetPostFilter(s);
}

// The filter yaw becomes the compass yaw; only the orientation filter of inertial-only
// stations re-seeds, with fresh covariance and state.
void compassReseed(ItSensor& s) {
    s.yawComp = 2;
    if (!isKF_P0O6(&s)) return;
    ItFilterPInit(s.filter, s.tuning);
    ItFilterxhatInit(s.filter);
    // Only the yaw is replaced. Roll and pitch stay as the filter had them and level the field for
    // the compass; rebuildFromEuler then brings the matrices and the outputs into line with the
    // new yaw.
    s.euler[2] = magCompassYaw(&s, s.imu, s.euler[0], s.euler[1]);
    rebuildFromEuler(s);
}

}  // namespace

extern "C" {

void constructDefaultBoresightMatrix(int index) {
    ItSensor* s = sensorAt(index);
    if (!s) return;
    Euler2Cbn(s->mountingAngles, s->mounting);
    // Matrix and inverse are rebuilt together because magGetM enters the mounting frame with one
    // and leaves it with the other.
    inv3x3Matrix(s->mounting, s->mountingInv);
}

void constructBoresightMatrix(int index) {
    ItSensor* s = sensorAt(index);
    if (!s) return;
    double C[9];
    Euler2Cbn(s->boresightAngles, C);
    inv3x3Matrix(C, s->boresightInv);
}

void constructBoresightYawMatrix(int index) {
    ItSensor* s = sensorAt(index);
    if (!s) return;
    if (isKF_P0O6(s)) {
        // The stored angle is applied negated: a stored 0.5 turns the user frame by -0.5, which
        // brings a yaw of 0.5 to zero.
        const double angles[3] = {0.0, 0.0, -s->boresightYawAngle};
        Euler2Cbn(angles, s->yawBoresight);
    } else {
        copy9(kIdentity, s->yawBoresight);
    }
}

int constructAlignmentMatrix(int index, int) {
    ItSensor* s = sensorAt(index);
    if (!s) return 0;
    double F[9], A[9];
    Pos2Cbn(F, s->alignmentPoints[0], s->alignmentPoints[1], s->alignmentPoints[2]);
    int result = 1;
    // The inverse goes to a local matrix first, so a singular frame cannot leave a half-written
    // alignment behind.
    if (invGaussj3x3Matrix(F, A) == 0)
        copy9(A, s->alignment);
    else
        result = staRecordError(1007, "Failed to produce Alignment Reference Frame matrix");
    // The points as the alignment matrix now stands: the origin and the ends of its axes.
    double origin[3], zero[3] = {0, 0, 0}, xEnd[3], yEnd[3];
    copyVector(3, s->alignmentPoints[0], origin);
    Cbn2Pos(s->alignment, zero, xEnd, yEnd);
    vectorAdd(3, origin, xEnd, s->alignmentPoints[1]);
    vectorAdd(3, origin, yEnd, s->alignmentPoints[2]);
    copyVector(3, origin, s->alignmentOrigin);
    return result;
}

void constructOrientationTransformationMatrix(int index) {
    ItSensor* s = sensorAt(index);
    if (!s) return;
    qvmath::mul<3, 3, 3>(s->yawBoresight, s->alignment, s->transformation);
}

void constructTransformationMatrices(int index) {
    constructBoresightYawMatrix(index);
    constructAlignmentMatrix(index, 0);
    constructOrientationTransformationMatrix(index);
    constructBoresightMatrix(index);
}

int sensBoresight(int index, const double* angles) {
    ItSensor* s = sensorAt(index);
    if (!s) return 0;
    resetPostFilter(*s);
    if (angles) {
        copyVector(3, angles, s->boresightAngles);
    } else {
        double user[9];
        // The identity stands where the boresight would be, so the new angles are absolute and do
        // not build on the previous boresight. With the inverse of this matrix as boresight, the
        // user orientation at this moment becomes the identity.
        product4(s->transformation, s->Cbn, s->mountingInv, kIdentity, user);
        Cbn2Euler(user, s->boresightAngles);
    }
    constructBoresightMatrix(index);
    return 1;
}

int sensUnboresight(int index) {
    ItSensor* s = sensorAt(index);
    if (!s) return 0;
    resetPostFilter(*s);
    copy9(kIdentity, s->boresightInv);
    setVector(3, s->boresightAngles, 0.0);
    return 1;
}

int sensBoresightYaw(int index, const double* angle, int recordCompass) {
    ItSensor* s = sensorAt(index);
    if (!s) return 0;
    resetPostFilter(*s);
    if (recordCompass) s->compassBoresightYaw = s->compassYaw;
    if (angle) {
        s->boresightYawAngle = *angle;
    } else {
        // The present user yaw is taken out of the present yaw matrix, so repeated boresights
        // accumulate. With 0.5 stored and a remaining user yaw of 0.2, P turns by -0.2 - 0.5 =
        // -0.7 and 0.7 is stored; the rebuilt matrix then gives a user yaw of 0.
        double R[9], euler[3], Z[9], Zinv[9], P[9];
        product4(s->transformation, s->Cbn, s->mountingInv, s->boresightInv, R);
        const double yaw[3] = {0.0, 0.0, Cbn2Euler(R, euler)};
        Euler2Cbn(yaw, Z);
        inv3x3Matrix(Z, Zinv);
        qvmath::mul<3, 3, 3>(Zinv, s->yawBoresight, P);
        s->boresightYawAngle = -Cbn2Euler(P, euler);
    }
    constructBoresightYawMatrix(index);
    constructOrientationTransformationMatrix(index);
    return 1;
}

int sensUnboresightYaw(int index) {
    ItSensor* s = sensorAt(index);
    if (!s) return 0;
    resetPostFilter(*s);
    s->boresightYawAngle = 0.0;
    constructBoresightYawMatrix(index);
    constructOrientationTransformationMatrix(index);
    return 1;
}

int getSensorPPFLevel(int index) {
    ItSensor* s = sensorAt(index);
    return s ? s->enhancement : 0;
}

int setSensorPPFLevel(int index, int level) {
    ItSensor* s = sensorAt(index);
    if (!s) return 0;
    resetPostFilter(*s);
    copyVector(3, s->position, s->outputPosition);
    copyVector(3, s->position, s->ppfPosition);
    s->enhancement = static_cast<uint8_t>(level);
    // Level 0 smooths nothing; level 1 holds still outputs in a dead band; 2 and 3 follow the
    // filter by rate.
    constexpr uint8_t kSwitches[4][2] = {{1, 0}, {1, 1}, {0, 0}, {0, 0}};
    // Another level is stored above but leaves the switches and the post-filter state alone.
    if (level >= 0 && level <= 3) {
        s->ppfSwitch1 = kSwitches[level][0];
        s->ppfSwitch2 = kSwitches[level][1];
        imuPPFStateInit(s);
    }
    return 1;
}

int setSensorCompassLevel(int index, int level) {
    ItSensor* s = sensorAt(index);
    if (!s) return 0;
    switch (level) {
    case 2:
        compassReseed(*s);
        s->yawComp = 2;
        break;
    case 1:
        compassReseed(*s);
        // compassReseed has just set 2, so the level must be written after it.
        s->yawComp = 1;
        break;
    case 0:
        s->yawComp = 0;
        // Covariance and state start afresh, but the Euler angles are kept, so the yaw does not
        // jump when the compass is switched off.
        if (isKF_P0O6(s)) {
            ItFilterPInit(s->filter, s->tuning);
            ItFilterxhatInit(s->filter);
        }
        break;
    default:
        break;
    }
    return 1;
}

void applyOrientTransformation(ItSensor* s, const double* vector, double* out) {
    // Both pointers are needed for the vector form; with either one null the station's matrices
    // are transformed instead.
    if (vector && out) {
        double a[3], b[3];
        qvmath::mul3(s->transformation, vector, a);
        qvmath::mul3(s->mountingInv, a, b);
        qvmath::mul3(s->boresightInv, b, out);
        return;
    }
    copy9(s->output, s->savedOutput);
    // T X (M^-1 B) for the output and the three customer matrices; the identities of an
    // unmounted, unaligned station leave them as they are.
    double right[9];
    qvmath::mul<3, 3, 3>(s->mountingInv, s->boresightInv, right);
    // The comparison is bytewise: a matrix holding -0.0 does not count as plain and just takes the
    // multiplication.
    const bool leftPlain = memcmp(s->transformation, kIdentity, sizeof kIdentity) == 0;
    const bool rightPlain = memcmp(right, kIdentity, sizeof kIdentity) == 0;
    if (leftPlain && rightPlain) return;
    for (double* X : {s->output, s->customer[1], s->customer[0], s->customer[2]}) {
        double a[9];
        if (leftPlain)
            copy9(X, a);
        else
            qvmath::mul<3, 3, 3>(s->transformation, X, a);
        if (rightPlain)
            copy9(a, X);
        else
            qvmath::mul<3, 3, 3>(a, right, X);
    }
}

void applyPosTransformation(ItSensor* s, double* output, double* customer1, double* customer2, double* customer3,
                            const double* extra) {
    // The lever arm is a body-side offset, so it passes through the inverse mounting and the
    // orientation before the source position is added.
    double lever[3];
    vectorAdd(3, s->tipOffset, s->sensorOffsetTurned, lever);
    if (extra) vectorAdd(3, lever, extra, lever);
    // A (R M^-1 lever + source - origin).
    auto place = [&](const double* R, const double* source, double* out) {
        // With identity matrices, a lever of (0, 0, 0.1), a source of (1, 2, 3) and an origin of
        // (1, 0, 0), the result is (0, 2, 3.1).
        double RM[9], turned[3], p[3];
        qvmath::mul<3, 3, 3>(R, s->mountingInv, RM);
        qvmath::mul3(RM, lever, turned);
        vectorAdd(3, turned, source, p);
        vectorSubtract(3, p, s->alignmentOrigin, p);
        qvmath::mul3(s->alignment, p, out);
    };
    if (output) place(s->savedOutput, s->outputPosition, output);
    if (customer1) place(s->Cbn, s->position, customer1);
    if (customer2) place(s->savedOutput, s->positionCopy, customer2);
    if (customer3) place(s->savedOutput, s->ppfPosition, customer3);
}

void magGetM(ItSensor* s) {
    ItImu* imu = s->imu;
    if (!imu) return;
    if (!itIsNavChip(s->deviceType)) {
        const double dT = imu->temperature - imu->magCalTemperature;
        double m[3];
        for (int i = 0; i < 3; ++i) {
            // Raw counts are centred on 0x8000, then freed of a bias that is quadratic in the
            // temperature difference. For raw 33768, dT 10, bias 50, linear 2, quadratic 0.1 and
            // scale 1000: centred is 1000, the offset 20 + 50 + 10 = 80, and the component 0.92.
            const double centred = static_cast<double>(imu->raw[6 + i]) - 0x8000;
            const double offset = dT * imu->magLinear[i] + imu->magBias[i] + dT * dT * imu->magQuadratic[i];
            // A component without a calibration scale reads 0 rather than infinity.
            m[i] = imu->magScale[i] != 0.0 ? (centred - offset) / imu->magScale[i] : 0.0;
        }
        qvmath::mul3(imu->magMisalignInv, m, imu->field);
    }
    // The IMU's own alignment applies in the mounting frame.
    double v[3], w[3];
    // The field is corrected in place. For a NavChip it is also the input, so a second call on the
    // same sample would apply the alignment and the compass scale twice.
    qvmath::mul3(s->mounting, imu->field, v);
    vectorSubtract(3, v, imu->alignmentOffset, v);
    qvmath::mul3(imu->alignment, v, w);
    qvmath::mul3(s->mountingInv, w, imu->field);
    if (!imu->compassCalValid) return;
    for (int i = 0; i < 3; ++i) {
        const double scale = imu->compassScale[i];
        // A scale beyond 5 or of 0 is no calibration: the rest of the field stays as measured.
        if (!(fabs(scale) <= 5.0) || scale == 0.0) {
            imu->compassCalValid = 0;
            return;
        }
        imu->field[i] = (imu->field[i] - imu->compassOffset[i]) / scale;
    }
}

double magCompassYaw(ItSensor* s, ItImu* imu, double roll, double pitch) {
    // An external heading wins even without an IMU. With neither, the result is 0, which cannot be
    // told from a true heading of 0.
    if (s->externalHeadingOn) return s->externalHeading;
    if (!imu) return 0.0;
    if (!itIsNavChip(s->deviceType)) magGetM(s);
    const double* m = imu->field;
    const double sr = sin(roll), cr = cos(roll), sp = sin(pitch), cp = cos(pitch);
    // Roll and pitch turn the measured field into the horizontal plane before the angle is taken.
    // On a level station this reduces to atan2(-m[1], m[0]), so a field of (0, -0.2, 0.4) gives a
    // quarter turn, pi / 2.
    return atan2(m[2] * sr - m[1] * cr, m[0] * cp + m[1] * sr * sp + m[2] * cr * sp);
}

int magUpdateValues(ItSensor* s) {
    ItImu* imu = s->imu;
    if (!imu || (imu->presenceAccum & IT_PRESENT_MAG) != IT_PRESENT_MAG) return 0;
    // With an external heading the field magnitude and the dip keep their earlier values.
    if (s->externalHeadingOn) {
        s->compassYaw = s->externalHeading;
        return 1;
    }
    double euler[3];
    Cbn2Euler(s->Cbn, euler);
    s->compassYaw = magCompassYaw(s, imu, euler[0], euler[1]);
    s->fieldMagnitude = coordLength(imu->field);
    double n[3];
    qvmath::mul3(s->Cbn, imu->field, n);
    // The dip does not depend on the length of n, so the field need not be normalised first.
    s->dipAngle = atan2(n[2], sqrt(n[0] * n[0] + n[1] * n[1]));
    return 1;
}

}  // extern "C"
