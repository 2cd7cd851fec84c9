// Calibration loading, clamps, accelerometer and gyro processing and the rate filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/matrix.h"
#include "support/golden.h"
#include "track/imu.h"
#include "track/imu_cal.h"
#include "track/track_error.h"
#include "track_ref/track_ref.h"

namespace {

using trackref::near;
// Used as gyroMisalignInv so that each axis passes through on its own and expected rates can be
// worked out one axis at a time.
constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Zeroes the whole image before copying, so a golden file shorter than CalImage leaves a zero tail
// instead of stack garbage, and a longer one is cut at sizeof im.bytes.
CalImage image(const std::string& file) {
    const std::string bytes = qvtest::goldenBytes(file);
    CalImage im;
    std::memset(&im, 0, sizeof im);
    std::memcpy(im.bytes, bytes.data(), std::min(bytes.size(), sizeof im.bytes));
    return im;
}

TEST(ImuCalibration, ImagesLoadByRevision) {
    struct Case { const char* file; int result; uint16_t mask; int dual; };
    const Case cases[] = {{"rev21.bin", 1, 3, 1}, {"rev26.bin", 1, 7, 0}, {"rev24.bin", 1, 7, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        ItImu imu;
        imuInit(0, &imu);
        // A value that none of the cases expects, so the mask check below passes only if calEnter
        // really wrote the field. The dual-axis image gives mask 3 (two bits), the others 7 (three
        // bits).
        imu.accelMask = 5;
        const CalImage im = image(k.file);
        ASSERT_EQ(calEnter(0, &im, &imu, 0), k.result) << staGetLastErrorMsg();
        EXPECT_EQ(imu.accelMask, k.mask);
        EXPECT_EQ(imu.dualAxis, k.dual);
        // The image is decoded a second time, straight into a record, to give the values that
        // calEnter should have carried into the IMU.
        ImuCal cal;
        ASSERT_EQ(calFileToCal(&im, &cal, 0), 1);
        EXPECT_EQ(imu.serial, cal.serial);
        EXPECT_EQ(imu.gyroSens[1], cal.gyro.sf[1]);
        EXPECT_EQ(imu.gyroBias[2], cal.gyro.bias[2]) << "the working bias starts calibrated";
        // 0.045f is the lower limit of the clamp, so this holds whatever noise figure the image
        // carries.
        EXPECT_GE(imu.gyroClamp[0], 0.045f);
    }
}

TEST(ImuCalibration, RefusedImagesLeaveTheImuAsItWas) {
    ItImu imu, before;
    imuInit(3, &imu);
    // Makes the record differ from a freshly initialised one, so a refused load that merely reset
    // the IMU would also fail the comparison. The snapshot is taken with memcpy because memcmp
    // looks at padding bytes too.
    imu.gyroSens[0] = 77.0;
    std::memcpy(&before, &imu, sizeof imu);
    const CalImage rev1 = image("rev01.bin");
    EXPECT_EQ(calEnter(0, &rev1, &imu, 0), 0);
    EXPECT_EQ(staGetLastErrorCode(), 1008);
    EXPECT_STREQ(staGetLastErrorMsg(), "Can't use cal format 1\n");
    EXPECT_EQ(std::memcmp(&imu, &before, sizeof imu), 0);

    CalImage bad = image("rev26.bin");
    bad.bytes[0] ^= 0xFF;
    EXPECT_EQ(calEnter(0, &bad, &imu, 0), 0);
    EXPECT_EQ(staGetLastErrorCode(), 1008);
    EXPECT_STREQ(staGetLastErrorMsg(), calGetLastErrorMsg());
    EXPECT_EQ(std::memcmp(&imu, &before, sizeof imu), 0);
    // A strict load refuses what only a lenient one takes.
    const CalImage rev21 = image("rev21.bin");
    // The last argument selects the strict load. The same image is accepted with 0 in
    // ImagesLoadByRevision, so the refusal here comes from that argument alone.
    EXPECT_EQ(calEnter(0, &rev21, &imu, 1), 0);
    EXPECT_EQ(std::memcmp(&imu, &before, sizeof imu), 0);
}

// A calibration whose values are not finite would make the orientation NaN for good; a scale
// factor of infinity is what a zero word of the older images decodes to, and still loads.
TEST(ImuCalibration, ValuesThatAreNotFiniteAreRefused) {
    // Each case changes one value of an otherwise finite record through a captureless lambda,
    // which converts to a plain function pointer. The closing "finite" case changes nothing and
    // proves that the base record itself loads.
    struct Case { const char* name; void (*set)(ImuCal&); int result; };
    const Case cases[] = {
        {"accelerometer bias", [](ImuCal& c) { c.accel.bias[1] = INFINITY; }, 0},
        {"accelerometer temperature term", [](ImuCal& c) { c.accel.ltco[1] = INFINITY; }, 0},
        {"gyro misalignment", [](ImuCal& c) { c.gyro.misalign[0][1] = NAN; }, 0},
        {"magnetometer bias", [](ImuCal& c) { c.mag.bias[2] = NAN; }, 0},
        {"magnetometer scale", [](ImuCal& c) { c.mag.sf[1] = NAN; }, 0},
        {"reference dip", [](ImuCal& c) { c.refDip = NAN; }, 0},
        {"infinite scale", [](ImuCal& c) { c.gyro.sf[0] = INFINITY; }, 1},
        {"finite", [](ImuCal&) {}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ImuCal cal;
        std::memset(&cal, 0, sizeof cal);
        for (int i = 0; i < 3; ++i) {
            cal.accel.misalign[i][i] = cal.gyro.misalign[i][i] = cal.mag.misalign[i][i] = 1.0;
            cal.accel.bias[i] = cal.gyro.bias[i] = 32768.0;
            cal.accel.sf[i] = 6400.0;
            cal.gyro.sf[i] = 5215.0;
            cal.mag.sf[i] = 20000.0;
        }
        cal.refDip = 1.1;
        cal.refField = 0.5;
        cal.flags = CAL_FLAG_REFERENCE;
        k.set(cal);
        CalImage im;
        int size = 0;
        // Encoding has to succeed even for the bad values. The refusal under test belongs to
        // calEnter, which sees them only after they have gone through the revision 26 image.
        ASSERT_EQ(calCalToFile(&cal, &im, &size, 26), 1);
        ItImu imu, before;
        imuInit(3, &imu);
        std::memcpy(&before, &imu, sizeof imu);
        EXPECT_EQ(calEnter(0, &im, &imu, 0), k.result);
        // A successful load rewrites the IMU and sets no error, so the checks below apply to
        // refusals only.
        if (k.result) continue;
        EXPECT_EQ(staGetLastErrorCode(), 1008);
        EXPECT_STREQ(staGetLastErrorMsg(), "Calibration values are not finite\n");
        EXPECT_EQ(std::memcmp(&imu, &before, sizeof imu), 0);
    }
}

TEST(ImuCalibration, ClampsAndLevelThresholds) {
    ItImu imu;
    imuInit(0, &imu);
    gyrosCalcClamps(&imu, 0);
    // This is 0.06f widened to double. With a second argument of 0 the clamp is this fixed value,
    // so exact equality is expected.
    for (double c : imu.gyroClamp) EXPECT_EQ(c, 0.05999999865889549);

    struct Case { double noise; double clamp; };
    // The clamp is 1.3 times the noise, held between 0.045 and 0.2: noise 0 gives the lower limit,
    // 0.1 gives 0.13, and 1.0 would give 1.3 but stops at 0.2. The float suffixes matter, because
    // the expected values must carry the same rounding.
    for (const Case& k : {Case{0.0, 0.045f}, Case{0.1, 0.1 * 1.3f}, Case{1.0, 0.2f}}) {
        SCOPED_TRACE(k.noise);
        imuInit(0, &imu);
        std::memcpy(imu.gyroMisalignInv, kIdentity, sizeof kIdentity);
        for (int i = 0; i < 3; ++i) {
            imu.gyroNoise[i] = k.noise;
            imu.gyroSens[i] = 1000.0;
            // The added i gives each axis its own bias, so a swapped or repeated axis in levelBias
            // would show.
            imu.gyroBias[i] = 32768.0 + i;
            imu.accelNoise[i] = 0.01;
            // A negative scale checks that the raw noise is a magnitude: 0.01 * 6400 gives 64
            // counts, not -64.
            imu.accelScale[i] = -6400.0;
        }
        gyrosCalcClamps(&imu, 1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(imu.gyroClamp[i], k.clamp);
            double level = k.clamp;
            for (int n = 0; n < 4; ++n) {
                // Each level's threshold is the previous one divided by 1.85, starting from the
                // clamp. A clamp of 0.2 gives about 0.108, 0.058, 0.032 and 0.017.
                level /= 1.85f;
                EXPECT_DOUBLE_EQ(imu.gyroThreshold[n][i], level);
            }
            EXPECT_DOUBLE_EQ(imu.rawNoiseGyro[i], k.noise * 1000.0);
            EXPECT_DOUBLE_EQ(imu.rawNoiseAccel[i], 64.0);
            EXPECT_EQ(imu.levelBias[4][i], 32768.0 + i);
        }
    }
}

// A calibration record whose every value differs from every other.
ImuCal distinctCal() {
    ImuCal cal;
    std::memset(&cal, 0, sizeof cal);
    double next = 1.0;
    // The counter is captured by reference, so the sequence runs on across calls and no value
    // repeats. Steps of 0.25 are exact in binary, which lets the round trip be compared bit for
    // bit.
    auto fill = [&](double* v, int n) {
        for (int i = 0; i < n; ++i) v[i] = (next += 0.25);
    };
    // Fills a sensor block as 55 consecutive doubles starting at its first misalignment element,
    // so this count has to follow any change to the layout of SensorCalBlock.
    for (SensorCalBlock* b : {&cal.accel, &cal.gyro, &cal.mag}) fill(&b->misalign[0][0], 55);
    fill(cal.compassOffset, 3);
    fill(cal.compassScale, 3);
    fill(&cal.refDip, 1);
    fill(&cal.refField, 1);
    fill(cal.extension, CAL_EXTENSION_COUNT);
    fill(&cal.noiseA, 1);
    fill(&cal.noiseB, 1);
    cal.serial = 123456;
    cal.revision = 28;
    // The 0x6 bits lie outside the two named flags and check that other flag bits survive the trip
    // through the IMU.
    cal.flags = CAL_FLAG_COMPASS | CAL_FLAG_REFERENCE | 0x6;
    cal.deviceWord1 = 17;
    cal.deviceWord2 = -4;
    cal.month = 11;
    cal.day = 23;
    cal.year = 2011;
    return cal;
}

TEST(ImuCalibration, CalibrationRecordsRoundTripThroughTheImu) {
    const ImuCal cal = distinctCal();
    ItImu imu;
    imuInit(0, &imu);
    staCalToImu(&cal, &imu);
    EXPECT_EQ(imu.compassCalValid, 1);
    EXPECT_EQ(imu.magRefValid, 1);
    EXPECT_EQ(imu.accelBias[1], cal.accel.bias[1]);
    EXPECT_EQ(imu.gyroBias[2], cal.gyro.bias[2]);
    imu.gyroBias[2] += 5.0;   // the working values do not go back
    ImuCal back;
    staImuToCal(&imu, &back);
    EXPECT_EQ(std::memcmp(&cal, &back, sizeof cal), 0);
    // The compass flag is rebuilt from compassCalValid on the way back, so clearing that field
    // drops only this bit and leaves the reference flag and 0x6 in place.
    imu.compassCalValid = 0;
    staImuToCal(&imu, &back);
    EXPECT_EQ(back.flags, CAL_FLAG_REFERENCE | 0x6);
}

TEST(ImuCalibration, PrintsTheCalibrationReport) {
    ItImu imu;
    imuInit(0, &imu);
    const ImuCal cal = distinctCal();
    staCalToImu(&cal, &imu);
    testing::internal::CaptureStdout();
    printSensorCalData(&imu);
    const std::string text = testing::internal::GetCapturedStdout();
    // The report is compared byte for byte, including the missing line break between "information"
    // and "Sensor", so any change to the wording or spacing of printSensorCalData has to be
    // repeated here.
    std::string expected =
        "\nPrinting calibration file informationSensor Serial Number = 123456; "
        "Date of Calibration = 11 23 2011; File Rev = 28 \n";
    auto row = [&](const char* label, const double* v) {
        char line[128];
        std::snprintf(line, sizeof line, "%-14s%12.5lf %12.5lf %12.5lf\n", label, v[0], v[1], v[2]);
        expected += line;
    };
    // A matrix prints as three rows under the same label, one for each matrix row.
    for (int r = 0; r < 3; ++r) row("Accel Eps Inv", cal.accel.misalign[r]);
    row("Accel C0", cal.accel.bias);
    row("Accel K1", cal.accel.sf);
    row("Accel Noise", cal.accel.nmax);
    row("Accel Sigma", cal.accel.nsig);
    for (int r = 0; r < 3; ++r) row("Gyro Eps Inv", cal.gyro.misalign[r]);
    row("Gyro Bias", cal.gyro.bias);
    row("Gyro Sens", cal.gyro.sf);
    row("Gyro Noise", cal.gyro.nmax);
    row("Gyro Sigma", cal.gyro.nsig);
    for (int r = 0; r < 3; ++r) row("Mag Eps Inv", cal.mag.misalign[r]);
    row("Mag B", cal.mag.bias);
    row("Mag S", cal.mag.sf);
    row("Mag Noise", cal.mag.nmax);
    row("Mag Sigma", cal.mag.nsig);
    EXPECT_EQ(text, expected);
    // Checks the label padding against a literal, independently of the format string that the row
    // helper uses to build the expected text.
    EXPECT_NE(text.find("Accel K1         "), std::string::npos);
}

// An IMU whose gyro words are rates in counts: sensitivity s, bias b, identity misalignment.
void rateImu(ItImu& imu, double s, double b) {
    imuInit(0, &imu);
    std::memcpy(imu.gyroMisalignInv, kIdentity, sizeof kIdentity);
    for (int i = 0; i < 3; ++i) {
        imu.gyroSens[i] = s;
        imu.gyroBias[i] = imu.gyroBiasCal[i] = imu.gyroBiasCopy[i] = b;
        imu.gyroNoise[i] = 0.0;
    }
    gyrosCalcClamps(&imu, 1);
}

// Feeds one gyro sample. The gyro words sit in raw[3] to raw[5], behind the accelerometer words,
// and the time moves on by 5 ms before each update. Adaptation is off unless the caller asks for
// it.
void feedRaw(ItImu& imu, const int* raw, int adaptation = 0) {
    for (int i = 0; i < 3; ++i) imu.raw[3 + i] = static_cast<uint16_t>(raw[i]);
    imu.sampleTime += 0.005;
    gyrosUpdateRates(0, &imu, 1, adaptation);
}

TEST(RateFilter, RunningSumsAreBoxCarMeans) {
    ItImu imu;
    // Sensitivity 1 and bias 0 make the rates equal to the raw counts, so the reference means can
    // be compared directly.
    rateImu(imu, 1.0, 0.0);
    size_t check = 0;
    for (int k = 0; k < trackref::kRateStream; ++k) {
        feedRaw(imu, trackref::kRateRaw[k]);
        EXPECT_EQ(imu.ringIndex, (k + 1) % 257);
        // The reference rows must be in ascending sample order, since check moves on only after a
        // match. The count after the loop fails if a row was never reached, which would otherwise
        // pass unnoticed.
        if (check < std::size(trackref::kRateMeans) && trackref::kRateMeans[check].sample == k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(near(&imu.sums[0][0], &trackref::kRateMeans[check].means[0][0], 15, 1e-9));
            ++check;
        }
    }
    EXPECT_EQ(check, std::size(trackref::kRateMeans));
}

TEST(RateFilter, RingIndexWraps) {
    ItImu imu;
    rateImu(imu, 1.0, 0.0);
    const int raw[3] = {1, 2, 3};
    // The ring has 257 slots, so 256 samples bring the index to its last value and the next one
    // wraps it to 0. The mean must stay at the constant input across the wrap.
    for (int k = 0; k < 256; ++k) feedRaw(imu, raw);
    EXPECT_EQ(imu.ringIndex, 256);
    feedRaw(imu, raw);
    EXPECT_EQ(imu.ringIndex, 0);
    EXPECT_NEAR(imu.sums[4][2], 3.0, 1e-12);
}

TEST(RateFilter, BurstsInEitherSenseDropTheAdaptiveLevel) {
    for (int sign : {1, -1}) {
        SCOPED_TRACE(sign);
        ItImu imu;
        rateImu(imu, 1000.0, 32768.0);   // 1000 counts per rad/s
        const int still[3] = {32768, 32768, 32768};
        // The ring starts empty: the long means settle once it holds 256 samples.
        for (int k = 0; k < 300; ++k) feedRaw(imu, still);
        EXPECT_EQ(imu.adaptiveLevel, 4);
        // After 300 samples the count stands at the ring length, 257, and not at 300.
        EXPECT_EQ(imu.levelSamples, 257);
        // The clamp is 0.045 here, so the burst is 58 counts, or 0.058 rad/s: just beyond the
        // clamp in either direction.
        const int burst = static_cast<int>(1.3 * imu.gyroClamp[1] * 1000.0);
        const int fast[3] = {32768, 32768 + sign * burst, 32768};
        feedRaw(imu, fast);
        // One sample beyond the clamp is enough to drop from level 4 to 0, and the sample count
        // starts again at 1.
        EXPECT_EQ(imu.adaptiveLevel, 0);
        EXPECT_EQ(imu.levelSamples, 1);
        int previous = 0;
        for (int k = 0; k < 600; ++k) {
            feedRaw(imu, still);
            // Recovery may climb by one level per sample at most, though falling back is allowed.
            // The 600 samples leave time for the burst to pass out of the 257-slot ring and for
            // the level to return to 4.
            EXPECT_LE(imu.adaptiveLevel, previous + 1);
            previous = imu.adaptiveLevel;
        }
        EXPECT_EQ(imu.adaptiveLevel, 4);
    }
}

TEST(RateFilter, DeadZoneZeroesSmallOutputs) {
    ItImu imu;
    rateImu(imu, 1000.0, 32768.0);
    // With the clamp at 0.045 rad/s, the first two axes lie below it and the third above it, which
    // covers both signs of a suppressed rate and one that must pass unchanged.
    const int slow[3] = {32768 + 10, 32768 - 10, 32768 + 60};   // 0.01, -0.01, 0.06 rad/s
    for (int k = 0; k < 300; ++k) feedRaw(imu, slow, 1);
    const double* out = imu.levelRate[2];
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_NEAR(out[2], 0.06, 1e-9);
    // Ten samples suffice because the input has not changed: the true 0.01 reappears at once, so
    // the zeroing touches the output and not the running means.
    for (int k = 0; k < 10; ++k) feedRaw(imu, slow, 0);
    EXPECT_NEAR(imu.levelRate[2][0], 0.01, 1e-9) << "without adaptation nothing is zeroed";
    EXPECT_NEAR(imu.rate[1], -0.01, 1e-12);
}

TEST(Accelerometer, TiltFromGravity) {
    ItImu imu;
    imuInit(0, &imu);
    const double g = IT_GRAVITY;
    struct Case { double a[3]; double roll, pitch; int deviating; };
    const double s = std::sin(0.3), c = std::cos(0.3);
    // At rest the z axis reads -g. A roll of 0.3 shows as -g*sin(0.3) on y and a pitch of 0.3 as
    // +g*sin(0.3) on x. The last two cases have the wrong magnitude, so they return 1 but must
    // still give finite, level angles.
    const Case cases[] = {
        {{0, 0, -g}, 0.0, 0.0, 0},
        {{0, -g * s, -g * c}, 0.3, 0.0, 0},
        {{g * s, 0, -g * c}, 0.0, 0.3, 0},
        {{0, 0, -2 * g}, 0.0, 0.0, 1},
        {{0, 0, 0}, 0.0, 0.0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.a[2]);
        std::memcpy(imu.accel, k.a, sizeof k.a);
        // Set by hand because accelBubRollPitch is called here without the accelUpdate step that
        // goes before it in ZeroCalibrationGivesFiniteValues.
        imu.gravityDeviation = coordLength(k.a) - g;
        // Starting from 9 exposes an angle that was never written.
        double roll = 9, pitch = 9;
        EXPECT_EQ(accelBubRollPitch(&imu, &roll, &pitch), k.deviating);
        EXPECT_NEAR(roll, k.roll, 1e-12);
        EXPECT_NEAR(pitch, k.pitch, 1e-12);
    }
    imu.dualAxis = 1;
    // A ratio of 2 lies outside the domain of asin, so it is limited to 0.999 and the pitch comes
    // to about 1.526 rad. The last loop case left gravityDeviation at -g, yet a dual-axis unit is
    // expected to return 0.
    imu.accel[0] = 2 * g;
    imu.accel[1] = 0.0;
    double roll, pitch;
    EXPECT_EQ(accelBubRollPitch(&imu, &roll, &pitch), 0);
    EXPECT_EQ(pitch, std::asin(static_cast<double>(0.999f)));
    EXPECT_EQ(roll, 0.0);
}

TEST(Accelerometer, LeverArmCorrectionTreatsBothSensesAlike) {
    for (double w : {0.5, -0.5}) {
        SCOPED_TRACE(w);
        ItImu imu;
        imuInit(0, &imu);
        imu.accelOffsetsOn = 1;
        imu.accelPosition[1][1] = 0.1;
        imu.rate[0] = w;
        imu.sampleInterval = 0.01;
        accelUpdate(&imu, 22);   // a navigation chip keeps its vector
        // The correction is rate squared times arm, 0.5 * 0.5 * 0.1 = 0.025, so its sign must not
        // follow the sense of rotation.
        EXPECT_NEAR(imu.accel[1], 0.025, 1e-15);
        EXPECT_EQ(imu.accel[0], 0.0);
    }
}

TEST(Accelerometer, ZeroCalibrationGivesFiniteValues) {
    ItImu imu;
    imuInit(0, &imu);
    // Only raw words are set after imuInit and no calibration is loaded, so a division by an unset
    // scale or sensitivity would surface as infinity or NaN in the values checked below.
    for (int i = 0; i < 6; ++i) imu.raw[i] = static_cast<uint16_t>(30000 + 100 * i);
    imu.sampleTime = 0.01;
    accelUpdate(&imu, 0);
    gyrosUpdateRates(0, &imu, 1, 1);
    double roll, pitch;
    accelBubRollPitch(&imu, &roll, &pitch);
    for (double v : {imu.accel[0], imu.accel[2], imu.rate[0], imu.rate[2], imu.levelRate[3][1], roll, pitch,
                     imu.gravityDeviation})
        EXPECT_TRUE(std::isfinite(v));
    accelUpdate(&imu, 200);
    EXPECT_TRUE(std::isfinite(imu.accel[1]));
}

TEST(Gyro, CalibrationTermsAndOptions) {
    ItImu imu;
    imuInit(0, &imu);
    // The 0.1 feeds the y rate into x and the 2 doubles z, so both the row order of the product
    // and its diagonal are checked.
    const double M[9] = {1, 0.1, 0, 0, 1, 0, 0, 0, 2};
    std::memcpy(imu.gyroMisalignInv, M, sizeof M);
    for (int i = 0; i < 3; ++i) {
        imu.gyroSens[i] = 100.0;
        imu.gyroLinear[i] = 1.0;
        imu.gyroQuadratic[i] = 0.5;
        imu.gyroAsym[i] = 0.1;
    }
    imu.gyroAccelSens[0] = 0.01;
    imu.accel[0] = 2.0;
    const double bias[3] = {1000, 1000, 1000};
    double rates[3];
    // The two added 2s are linear 1.0 * 2.0 and quadratic 0.5 * 2.0 squared. This gives 1.04,
    // -0.96 and 0.54 before the matrix, and 0.944 for x after it. The asymmetry and acceleration
    // terms are set but have no effect yet.
    gyroApplyCal(&imu, bias, rates, 2.0, 1100, 900, 1050);   // u = (raw - 1000 + 2 + 2) / 100
    EXPECT_NEAR(rates[0], 1.04 + 0.1 * -0.96, 1e-12);
    EXPECT_NEAR(rates[2], 2 * 0.54, 1e-12);
    // Turns on both optional terms. Acceleration takes 0.01 * 2.0 off x, then asymmetry scales a
    // positive rate by 0.9 and a negative one by 1.1: x becomes 0.918 and y -1.056, so the matrix
    // gives 0.8124 for x.
    imu.calOptions = 0x6;
    gyroApplyCal(&imu, bias, rates, 2.0, 1100, 900, 1050);
    const double u0 = (1.04 - 0.02) * 0.9, u1 = -0.96 - 0.096;
    EXPECT_NEAR(rates[0], u0 + 0.1 * u1, 1e-12);
    EXPECT_NEAR(rates[1], u1, 1e-12);
}

}  // namespace
