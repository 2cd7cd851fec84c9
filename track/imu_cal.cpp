// Inertial calibration, accelerometer and gyro processing, and the rate filter.
#include "track/imu_cal.h"

#include <initializer_list>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "base/matrix.h"
#include "track/track_error.h"

namespace {

// A quotient by a calibration value that may be missing: 0 instead of infinity.
double over(double value, double divisor) { return divisor != 0.0 ? value / divisor : 0.0; }

// The lower bound matters because gyrosUpdateRates divides by the interval: equal or backward
// timestamps count as 2e-6 s, so the rate derivative does not divide by zero.
double clampInterval(double dt) {
    if (!(dt <= 0.1)) return 0.1;   // also NaN
    return dt < 2e-6 ? 2e-6 : dt;
}

// Rate-filter threshold of a level: level 0 is the clamp itself.
double threshold(const ItImu& imu, int level, int axis) {
    // Higher levels average longer and have lower thresholds, each 1.85 times below the one
    // before. A clamp of 0.1 gives about 0.054 for level 1 and 0.029 for level 2.
    return level == 0 ? imu.gyroClamp[axis] : imu.gyroThreshold[level - 1][axis];
}

// Copies the part of a block that the three sensors share. The asym, gsen and ctmp members are not
// handled here; staCalToImu copies them itself.
void copyBlock(const SensorCalBlock& b, double* misalign, double* bias, double* scale, double* linear,
               double* quadratic, double* noise, double* sigma, double (*terms)[3]) {
    memcpy(misalign, b.misalign, sizeof b.misalign);
    copyVector(3, b.bias, bias);
    copyVector(3, b.sf, scale);
    copyVector(3, b.ltco, linear);
    copyVector(3, b.qtco, quadratic);
    copyVector(3, b.nmax, noise);
    copyVector(3, b.nsig, sigma);
    // The order of these five rows is the storage order in calTerms. fillBlock must use the same
    // one, or a calibration written back would have its terms swapped.
    const double* rest[5] = {b.rwlk, b.brwk, b.brmp, b.biun, b.bint};
    for (int k = 0; k < 5; ++k) copyVector(3, rest[k], terms[k]);
}

// The inverse of copyBlock: a member added to one has to be added to the other for a calibration
// to survive the trip through the IMU record.
void fillBlock(SensorCalBlock& b, const double* misalign, const double* bias, const double* scale,
               const double* linear, const double* quadratic, const double* noise, const double* sigma,
               const double (*terms)[3]) {
    memcpy(b.misalign, misalign, sizeof b.misalign);
    copyVector(3, bias, b.bias);
    copyVector(3, scale, b.sf);
    copyVector(3, linear, b.ltco);
    copyVector(3, quadratic, b.qtco);
    copyVector(3, noise, b.nmax);
    copyVector(3, sigma, b.nsig);
    double* rest[5] = {b.rwlk, b.brwk, b.brmp, b.biun, b.bint};
    for (int k = 0; k < 5; ++k) copyVector(3, terms[k], rest[k]);
}

void printRow(const char* label, const double* v) {
    printf("%-14s%12.5lf %12.5lf %12.5lf\n", label, v[0], v[1], v[2]);
}

void printMatrix(const char* label, const double* M) {
    for (int r = 0; r < 3; ++r) printRow(label, M + 3 * r);
}

bool allFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!isfinite(v[i])) return false;
    return true;
}

// The values the processing adds, subtracts and multiplies by are finite. A scale factor may be
// infinite (a zero word of the older images decodes so, and divides to 0), but not NaN; any other
// value that is not finite would make the station's orientation NaN for good.
bool usableValues(const ImuCal& cal) {
    // The noise members are not tested here. A NaN in the gyro noise ends at the lower bound of
    // the clamp in gyrosCalcClamps, and an infinite one at a bound too.
    for (const SensorCalBlock* b : {&cal.accel, &cal.gyro, &cal.mag}) {
        for (double sf : b->sf)
            if (isnan(sf)) return false;
        if (!allFinite(&b->misalign[0][0], 9) || !allFinite(b->bias, 3) || !allFinite(b->ltco, 3) ||
            !allFinite(b->qtco, 3) || !allFinite(b->asym, 3) || !allFinite(&b->gsen[0][0], 9) ||
            !allFinite(&b->ctmp, 1))
            return false;
    }
    return allFinite(cal.compassOffset, 3) && allFinite(cal.compassScale, 3) && allFinite(&cal.refDip, 1) &&
           allFinite(&cal.refField, 1);
}

}  // namespace

extern "C" {

// Decodes into a local calibration and tests it completely before staCalToImu runs, so a refused
// image leaves the station's previous calibration in place. The result is 1 on success; failures
// go through staRecordError.
int calEnter(uint32_t, const CalImage* image, ItImu* imu, int strict) {
    ImuCal cal;
    if (!image || !imu) return staRecordError(1008, "Can't use cal format %d", 0);
    if (!calFileToCal(image, &cal, strict)) return staRecordError(1008, "%s", calGetLastErrorMsg());
    // The revision is checked before anything reaches the IMU record.
    if (cal.revision == 1) return staRecordError(1008, "Can't use cal format %d", 1);
    if (!usableValues(cal)) return staRecordError(1008, "Calibration values are not finite");
    staCalToImu(&cal, imu);
    // These revisions have two accelerometer axes. The mask of 3 lets imuRead accept samples
    // without the third axis and keeps accelUpdate from reading it, and dualAxis selects the
    // two-axis levelling in accelBubRollPitch.
    const bool dualAxis = cal.revision >= 20 && cal.revision <= 22;
    imu->accelMask = dualAxis ? 3 : 7;
    imu->dualAxis = dualAxis ? 1 : 0;
    // Needs the gyro noise, the misalignment and the bias that staCalToImu has just stored, so it
    // has to come last.
    gyrosCalcClamps(imu, 1);
    return 1;
}

void staCalToImu(const ImuCal* cal, ItImu* imu) {
    imu->serial = cal->serial;
    imu->revision = cal->revision;
    imu->deviceWord1 = cal->deviceWord1;
    imu->deviceWord2 = cal->deviceWord2;
    imu->calDate = createCalDate(cal->month, cal->day, cal->year);
    imu->calOptions = cal->flags;
    // The two validity bits get fields of their own, apart from calOptions. staImuToCal rebuilds
    // the bits from these fields, not from the stored options.
    imu->compassCalValid = (cal->flags & CAL_FLAG_COMPASS) ? 1 : 0;
    imu->magRefValid = (cal->flags & CAL_FLAG_REFERENCE) ? 1 : 0;
    copyBlock(cal->accel, imu->accelMisalignInv, imu->accelBiasCal, imu->accelScale, imu->accelLinear,
              imu->accelQuadratic, imu->accelNoise, imu->accelSigma, imu->calTerms[0]);
    copyVector(3, cal->accel.asym, imu->accelAsym);
    memcpy(imu->accelAccelSens, cal->accel.gsen, sizeof imu->accelAccelSens);
    imu->calTemperature = cal->accel.ctmp;
    // The working bias starts at the calibrated one, and the two are kept apart from here on:
    // imuResetBiases measures how far the working bias has moved and can return to the calibrated
    // one.
    copyVector(3, imu->accelBiasCal, imu->accelBias);
    copyBlock(cal->gyro, imu->gyroMisalignInv, imu->gyroBiasCal, imu->gyroSens, imu->gyroLinear,
              imu->gyroQuadratic, imu->gyroNoise, imu->gyroSigma, imu->calTerms[1]);
    copyVector(3, cal->gyro.asym, imu->gyroAsym);
    memcpy(imu->gyroAccelSens, cal->gyro.gsen, sizeof imu->gyroAccelSens);
    imu->gyroCalTemperature = cal->gyro.ctmp;
    // Likewise for the gyros: gyrosUpdateRates forms rate with the working bias and rateSecondary
    // with the calibrated one.
    copyVector(3, imu->gyroBiasCal, imu->gyroBias);
    // The magnetometer has a single bias field, so a later change to magBias also reaches a
    // calibration made by staImuToCal.
    copyBlock(cal->mag, imu->magMisalignInv, imu->magBias, imu->magScale, imu->magLinear, imu->magQuadratic,
              imu->magNoise, imu->magSigma, imu->calTerms[2]);
    copyVector(3, cal->mag.asym, imu->magAsym);
    memcpy(imu->magAccelSens, cal->mag.gsen, sizeof imu->magAccelSens);
    imu->magCalTemperature = cal->mag.ctmp;
    memcpy(imu->extension, cal->extension, sizeof imu->extension);
    copyVector(3, cal->compassOffset, imu->compassOffset);
    copyVector(3, cal->compassScale, imu->compassScale);
    imu->refDip = cal->refDip;
    imu->refField = cal->refField;
    imu->noiseA = cal->noiseA;
    imu->noiseB = cal->noiseB;
}

void staImuToCal(const ItImu* imu, ImuCal* cal) {
    memset(cal, 0, sizeof *cal);
    cal->serial = imu->serial;
    cal->revision = imu->revision;
    cal->deviceWord1 = imu->deviceWord1;
    cal->deviceWord2 = imu->deviceWord2;
    readCalDate(imu->calDate, &cal->month, &cal->day, &cal->year);
    // Clears both validity bits before setting them again from the IMU fields, so that a compass
    // calibration or reference dropped since loading does not come back through the old options.
    cal->flags = imu->calOptions & ~(CAL_FLAG_COMPASS | CAL_FLAG_REFERENCE);
    if (imu->compassCalValid == 1) cal->flags |= CAL_FLAG_COMPASS;
    if (imu->magRefValid == 1) cal->flags |= CAL_FLAG_REFERENCE;
    // Writes the calibrated bias and not the working one, so bias changes made while running do
    // not get into the calibration.
    fillBlock(cal->accel, imu->accelMisalignInv, imu->accelBiasCal, imu->accelScale, imu->accelLinear,
              imu->accelQuadratic, imu->accelNoise, imu->accelSigma, imu->calTerms[0]);
    copyVector(3, imu->accelAsym, cal->accel.asym);
    memcpy(cal->accel.gsen, imu->accelAccelSens, sizeof cal->accel.gsen);
    cal->accel.ctmp = imu->calTemperature;
    fillBlock(cal->gyro, imu->gyroMisalignInv, imu->gyroBiasCal, imu->gyroSens, imu->gyroLinear,
              imu->gyroQuadratic, imu->gyroNoise, imu->gyroSigma, imu->calTerms[1]);
    copyVector(3, imu->gyroAsym, cal->gyro.asym);
    memcpy(cal->gyro.gsen, imu->gyroAccelSens, sizeof cal->gyro.gsen);
    cal->gyro.ctmp = imu->gyroCalTemperature;
    fillBlock(cal->mag, imu->magMisalignInv, imu->magBias, imu->magScale, imu->magLinear, imu->magQuadratic,
              imu->magNoise, imu->magSigma, imu->calTerms[2]);
    copyVector(3, imu->magAsym, cal->mag.asym);
    memcpy(cal->mag.gsen, imu->magAccelSens, sizeof cal->mag.gsen);
    cal->mag.ctmp = imu->magCalTemperature;
    memcpy(cal->extension, imu->extension, sizeof cal->extension);
    copyVector(3, imu->compassOffset, cal->compassOffset);
    copyVector(3, imu->compassScale, cal->compassScale);
    cal->refDip = imu->refDip;
    cal->refField = imu->refField;
    cal->noiseA = imu->noiseA;
    cal->noiseB = imu->noiseB;
}

void printSensorCalData(const ItImu* imu) {
    uint16_t month, day, year;
    readCalDate(imu->calDate, &month, &day, &year);
    printf("\nPrinting calibration file information");
    // The cast matches the argument to %ld, whatever integer type the serial number has.
    printf("Sensor Serial Number = %ld; ", static_cast<long>(imu->serial));
    printf("Date of Calibration = %d %d %d; ", month, day, year);
    printf("File Rev = %d \n", imu->revision);
    printMatrix("Accel Eps Inv", imu->accelMisalignInv);
    printRow("Accel C0", imu->accelBiasCal);
    printRow("Accel K1", imu->accelScale);
    printRow("Accel Noise", imu->accelNoise);
    printRow("Accel Sigma", imu->accelSigma);
    printMatrix("Gyro Eps Inv", imu->gyroMisalignInv);
    printRow("Gyro Bias", imu->gyroBiasCal);
    printRow("Gyro Sens", imu->gyroSens);
    printRow("Gyro Noise", imu->gyroNoise);
    printRow("Gyro Sigma", imu->gyroSigma);
    printMatrix("Mag Eps Inv", imu->magMisalignInv);
    printRow("Mag B", imu->magBias);
    printRow("Mag S", imu->magScale);
    printRow("Mag Noise", imu->magNoise);
    printRow("Mag Sigma", imu->magSigma);
    // Output to a pipe or file is normally buffered in blocks, so without the flush the listing
    // could appear much later than the call.
    fflush(stdout);
}

// Sets the rates below which a gyro counts as still. Without a calibration the clamp is 0.06 on
// the three axes, and the function returns with thresholds and level biases as they were.
void gyrosCalcClamps(ItImu* imu, int fromCalibration) {
    if (!fromCalibration) {
        setVector(3, imu->gyroClamp, 0.06f);
        return;
    }
    for (int i = 0; i < 3; ++i) {
        // Noise times scale gives the noise in raw counts, the unit of the sample words.
        imu->rawNoiseAccel[i] = fabs(imu->accelNoise[i] * imu->accelScale[i]);
        imu->rawNoiseGyro[i] = fabs(imu->gyroNoise[i] * imu->gyroSens[i]);
        imu->rawNoiseMag[i] = fabs(imu->magNoise[i] * imu->magScale[i]);
    }
    for (int i = 0; i < 3; ++i) {
        double clamp = fabs(qvmath::dot3(imu->gyroMisalignInv + 3 * i, imu->gyroNoise)) * 1.3f;
        // The negated test also sends NaN to the lower bound, so the clamp ends up within
        // 0.045..0.2. A noise of 0.05 with an identity misalignment gives 0.065.
        if (!(clamp >= 0.045f)) clamp = 0.045f;
        if (clamp > 0.2f) clamp = 0.2f;
        imu->gyroClamp[i] = clamp;
        double level = clamp;
        for (int n = 0; n < 4; ++n) {
            // Averaging four times as many samples halves white noise, so dividing by 1.85 per
            // level stays slightly above that. A clamp of 0.065 gives about 0.035, 0.019, 0.010
            // and 0.0055.
            level /= 1.85f;
            imu->gyroThreshold[n][i] = level;
        }
    }
    for (int n = 0; n < IT_RATE_LEVELS; ++n) copyVector(3, imu->gyroBias, imu->levelBias[n]);
}

// Produces the specific force by one of three ways: bias and scale alone for types 200 and 201,
// the full temperature and misalignment model for other raw devices, and nothing for navigation
// chips, whose acceleration enterNav has already stored. The corrections below then apply to all
// of them.
void accelUpdate(ItImu* imu, uint32_t deviceType) {
    if (deviceType == 200 || deviceType == 201) {
        for (int i = 0; i < 3; ++i) imu->accel[i] = over(imu->raw[i] - imu->accelBias[i], imu->accelScale[i]);
    } else if (!itIsNavChip(deviceType)) {
        const double dT = imu->tempFast - imu->calTemperature;
        // A two-axis device leaves the third input at zero, so the misalignment product is still
        // defined.
        double v[3] = {0, 0, 0};
        const int axes = (imu->accelMask & 0x4) ? 3 : 2;
        for (int i = 0; i < axes; ++i) {
            // With a bias of 32768, coefficients of 2 and 0.1 and a temperature 10 above
            // calibration, the offset is 32768 + 20 + 10 = 32798 counts.
            const double offset = dT * imu->accelLinear[i] + imu->accelBias[i] + dT * dT * imu->accelQuadratic[i];
            v[i] = over(imu->raw[i] - offset, imu->accelScale[i]);
        }
        qvmath::mul3(imu->accelMisalignInv, v, imu->accel);
        scaleVector(3, imu->accel, imu->accel, IT_GRAVITY);
    }
    const double dt = imu->sampleInterval;
    if (imu->accelOffsetsOn) {
        // Rates too small to tell from noise move no accelerometer; both senses alike.
        double w[3], wd[3];
        for (int i = 0; i < 3; ++i) {
            // The rate derivative's limit depends on the interval because noise divided by a
            // shorter interval gets larger: at 0.005 s the limit is 15. The dt test avoids a
            // division by zero before the first gyro pass.
            w[i] = fabs(imu->rate[i]) < 0.05 ? 0.0 : imu->rate[i];
            wd[i] = dt > 0.0 && fabs(imu->rateDot[i]) < 0.075 / dt ? 0.0 : imu->rateDot[i];
        }
        const double(*r)[3] = imu->accelPosition;
        // Each sensing axis has its own row in accelPosition. The squared rates give back the
        // centripetal part along the axis and the bracket removes the tangential part, which
        // refers the reading to the common origin.
        imu->accel[0] += (w[1] * w[1] + w[2] * w[2]) * r[0][0] - (wd[1] * r[0][2] - wd[2] * r[0][1]);
        imu->accel[1] += (w[2] * w[2] + w[0] * w[0]) * r[1][1] - (wd[2] * r[1][0] - wd[0] * r[1][2]);
        imu->accel[2] += (w[0] * w[0] + w[1] * w[1]) * r[2][2] - (wd[0] * r[2][1] - wd[1] * r[2][0]);
    }
    // The weight follows the interval, giving a time constant near 0.1 s: 0.005 s gives 0.05. The
    // cap keeps the weight of the old value from going negative at long intervals.
    const double k = fmin(10.0 * dt, 1.0);
    imu->gravityDeviation = imu->gravityDeviation * (1.0 - k) + k * (coordLength(imu->accel) - IT_GRAVITY);
}

// Finds roll and pitch from the direction of gravity, with z at -IT_GRAVITY for a level station.
// It reads the results of accelUpdate, which has to run first. A return of 1 warns that motion is
// disturbing the measured gravity.
int accelBubRollPitch(const ItImu* imu, double* roll, double* pitch) {
    const double* a = imu->accel;
    if (imu->dualAxis) {
        // Without a third axis the full length of gravity has to be assumed. The limit keeps asin
        // in its domain and the pitch near 87.4 degrees at most, so the division by cos(pitch)
        // does not reach zero.
        const double limit = 0.999f;
        const double sx = fmax(-limit, fmin(limit, a[0] / IT_GRAVITY));
        const double sy = fmax(-limit, fmin(limit, -a[1] / IT_GRAVITY));
        *pitch = asin(sx);
        *roll = asin(sy) / cos(*pitch);
        return 0;
    }
    const double length = coordLength(a);
    if (length > 0.0) {
        *roll = atan2(-a[1] / length, -a[2] / length);
        *pitch = asin(fmax(-1.0, fmin(1.0, a[0] / length)));
    } else {
        *roll = 0.0;   // no gravity seen: level
        *pitch = 0.0;
    }
    // The smoothed deviation is tested, so one short knock does not necessarily raise the flag
    // while lasting acceleration does.
    return fabs(imu->gravityDeviation) > 1.54f ? 1 : 0;
}

// Converts one raw triple to rates with the bias the caller chooses, so the same model serves the
// working rates, the secondary rates and the averaged levels. It changes nothing in the IMU record
// apart from what rates may point to.
void gyroApplyCal(const ItImu* imu, const double* bias, double* rates, double dT, double rawX, double rawY,
                  double rawZ) {
    const double raw[3] = {rawX, rawY, rawZ};
    double u[3];
    for (int i = 0; i < 3; ++i) {
        u[i] = over(raw[i] - bias[i] + dT * imu->gyroLinear[i] + dT * dT * imu->gyroQuadratic[i], imu->gyroSens[i]);
        // Takes out the gyro's response to acceleration. It reads the acceleration of the current
        // sample, which is why imuRead calls accelUpdate beforehand.
        if (imu->calOptions & 0x2) u[i] -= qvmath::dot3(imu->gyroAccelSens + 3 * i, imu->accel);
        // Corrects a gain that differs between the two senses of rotation: with a value of 0.01,
        // +1 becomes 0.99 and -1 becomes -1.01.
        if (imu->calOptions & 0x4) u[i] -= fabs(u[i]) * imu->gyroAsym[i];
    }
    qvmath::mul3(imu->gyroMisalignInv, u, rates);
}

// Computes the current rates and their derivative, then box-car means of the samples, picks the
// averaging level that suits the motion and writes one filtered rate per sensitivity to levelRate.
// The post-filter and the predictions read those.
void gyrosUpdateRates(uint32_t deviceType, ItImu* imu, int selection, int adaptation) {
    const double dt = clampInterval(imu->sampleTime - imu->previousTime);
    imu->sampleInterval = dt;
    imu->previousTime = imu->sampleTime;
    const bool nav = itIsNavChip(deviceType);
    const double dT = imu->tempFast - imu->gyroCalTemperature;
    double sample[3];
    if (nav) {
        copyVector(3, imu->rate, imu->rateSecondary);
        // The chip's rate is kept before the bias comes off, since the means below subtract
        // gyroBiasCopy themselves. The subtraction is done in place, so a second call for the same
        // record would take the bias off twice.
        copyVector(3, imu->rate, sample);
        vectorSubtract(3, imu->rate, imu->gyroBias, imu->rate);
    } else {
        for (int i = 0; i < 3; ++i) sample[i] = imu->raw[3 + i];
        gyroApplyCal(imu, imu->gyroBias, imu->rate, dT, sample[0], sample[1], sample[2]);
        gyroApplyCal(imu, imu->gyroBiasCal, imu->rateSecondary, dT, sample[0], sample[1], sample[2]);
    }
    for (int i = 0; i < 3; ++i) {
        // Half of the old derivative is kept to calm the noise of differencing. From zero, a step
        // of 0.1 over 0.01 s gives 5 at first, not 10.
        imu->rateDot[i] = 0.5 * imu->rateDot[i] + 0.5 * (imu->rate[i] - imu->rateDotPrevious[i]) / dt;
        imu->rateDotPrevious[i] = imu->rate[i];
    }
    imu->slowZRate = (399.0 * imu->slowZRate + imu->rate[2]) / 400.0;
    imu->biasSuspicion = fmin(imu->biasSuspicion, fabs(imu->slowZRate));

    // Box-car means over 1, 4, 16, 64 and 256 samples as running sums over one ring.
    constexpr int kLags[IT_RATE_LEVELS] = {1, 4, 16, 64, 256};
    const int now = imu->ringIndex;
    for (int i = 0; i < 3; ++i) imu->ring[now][i] = static_cast<float>(sample[i]);
    for (int n = 0; n < IT_RATE_LEVELS; ++n) {
        const float* back = imu->ring[(now - kLags[n] + IT_RATE_RING) % IT_RATE_RING];
        // The new value is read back from the ring as a float, so the number added now is the very
        // one subtracted when it leaves the window. Adding the double instead would leave rounding
        // residue in the sums for good.
        for (int i = 0; i < 3; ++i)
            imu->sums[n][i] += (static_cast<double>(imu->ring[now][i]) - back[i]) / kLags[n];
    }
    imu->ringIndex = static_cast<int16_t>(now == IT_RATE_RING - 1 ? 0 : now + 1);
    // The ring and the sums are kept up to date even with the filter off, so the means are current
    // when it is switched on.
    if (!imu->rateFilterActive) return;

    for (int n = 0; n < IT_RATE_LEVELS; ++n) {
        if (nav)
            vectorSubtract(3, imu->sums[n], imu->gyroBiasCopy, imu->levelValue[n]);
        else
            gyroApplyCal(imu, imu->gyroBiasCopy, imu->levelValue[n], dT, imu->sums[n][0], imu->sums[n][1],
                         imu->sums[n][2]);
    }

    if (selection && imu->adaptiveSwitch == 1) {
        auto any = [&](int level, auto test) {
            for (int i = 0; i < 3; ++i)
                if (test(fabs(imu->levelValue[level][i]), i)) return true;
            return false;
        };
        int& level = imu->adaptiveLevel;
        const int p = level > 0 ? level - 1 : 0;
        // A clear movement in the unaveraged rate drops straight to level 0, which removes the lag
        // of averaging at once.
        if (any(0, [&](double v, int i) { return v > 1.2 * imu->gyroClamp[i]; })) {
            level = 0;
        } else if (level > 0 && any(level, [&](double v, int i) { return v > threshold(*imu, p, i); })) {
            // Moving up one level needs the means of this level and of the next to be under this
            // level's threshold on the three axes. The step down above uses that same threshold
            // one level later. NaN counts as not below and blocks the rise; level <= 3 keeps level
            // + 1 in range.
            --level;
        } else if (level <= 3 && !any(level, [&](double v, int i) { return !(v < threshold(*imu, level, i)); }) &&
                   !any(level + 1, [&](double v, int i) { return !(v < threshold(*imu, level, i)); })) {
            ++level;
        }
        imu->levelSamples = level >= 4 ? IT_RATE_RING : 1 << (2 * level);
    }

    double spread[3];
    // Measures how far the level biases disagree with the bias in use, as a rate with a factor of
    // 4. While they disagree, a small rate may be bias and not motion.
    for (int i = 0; i < 3; ++i) {
        double largest = 0.0;
        for (int n = 0; n < IT_RATE_LEVELS; ++n)
            largest = fmax(largest, fabs(imu->levelBias[n][i] - imu->gyroBiasCopy[i]));
        // A navigation chip's biases are already rates.
        spread[i] = 4.0 * (nav ? largest : over(largest, imu->gyroSens[i]));
    }
    for (int j = 0; j < IT_RATE_LEVELS; ++j) {
        // The sensitivity caps the averaging and the current motion can lower it further: at
        // adaptive level 2, sensitivity 4 reads the level 2 mean and sensitivity 1 the level 1
        // mean.
        const int m = j < imu->adaptiveLevel ? j : imu->adaptiveLevel;
        int t = m;
        // Moves to a larger threshold while the bias spread exceeds the present one. With a clamp
        // of 0.1 and a spread of 0.04, level 3 (0.016) and level 2 (0.029) are passed over and
        // level 1 (0.054) is used.
        while (t > 0 && (spread[0] > threshold(*imu, t, 0) || spread[1] > threshold(*imu, t, 1) ||
                         spread[2] > threshold(*imu, t, 2)))
            --t;
        for (int i = 0; i < 3; ++i) {
            double out = imu->levelValue[m][i];
            double c = 10.0 * dt;
            // With adaptation on, a rate under the threshold is output as zero, which holds a
            // resting station still. The pending bias correction is then fed in at half speed.
            if (adaptation && fabs(out) < threshold(*imu, t, i)) {
                out = 0.0;
                c = 5.0 * dt;
            }
            imu->levelRate[j][i] = out;
            // Moves a share of the pending drift into the bias and takes the same amount off the
            // drift, so their sum is preserved. This happens once per level and axis. With dt at
            // most 0.1 the share does not exceed 1, so the correction cannot overshoot.
            imu->gyroBiasCopy[i] += c * imu->gyroBiasDrift[i];
            imu->gyroBiasDrift[i] -= c * imu->gyroBiasDrift[i];
        }
    }
}

}  // extern "C"
