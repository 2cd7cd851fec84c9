/*
 * Checks how far a magnetic measurement is trusted as its dip angle and field strength depart from
 * a reference. magSetTunePars fills one set of breakpoints for dip and one for strength according
 * to the sensor type, and magNoiseIndex turns the two departures into weights using them.
 */
#include "base/magweight.h"

#include <gtest/gtest.h>

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

TEST(MagneticWeight, TuningBySensorType) {
    struct Case { int type; double dip[3], strength[3]; };
    // Types 0 and -7 expect the figures of type 2, which serve as the fallback for unknown types.
    const Case cases[] = {{1, {6, 0.8, 12}, {0.1, 0.8, 0.2}},
                          {3, {2, 0.8, 5}, {0.03, 0.8, 0.08}},
                          {2, {4, 0.8, 8}, {0.05, 0.8, 0.1}},
                          {0, {4, 0.8, 8}, {0.05, 0.8, 0.1}},
                          {-7, {4, 0.8, 8}, {0.05, 0.8, 0.1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        MagTunePars dip, strength;
        magSetTunePars(&dip, &strength, c.type);
        // Angles are kept as the single-precision radian figure.
        EXPECT_EQ(dip.threshold, static_cast<double>(static_cast<float>(c.dip[0] * kDeg)));
        EXPECT_EQ(dip.weight, c.dip[1]);
        EXPECT_EQ(dip.limit, static_cast<double>(static_cast<float>(c.dip[2] * kDeg)));
        EXPECT_EQ(strength.threshold, c.strength[0]);
        EXPECT_EQ(strength.weight, c.strength[1]);
        EXPECT_EQ(strength.limit, c.strength[2]);
    }
}

// The weight is 1 without departure, falls linearly to the tuning weight at the threshold and
// on to 0 at the limit, whichever side of the reference the measurement lies.
TEST(MagneticWeight, WeightsFallThroughTheBreakpoints) {
    struct Case { int type; double dipDeparture, strengthDeparture, dipWeight, strengthWeight; };
    // For type 2, 2 degrees is half the threshold of 4, giving 1 - 0.2 / 2 = 0.9; 6 degrees is
    // midway between 4 and the limit of 8, giving 0.8 / 2 = 0.4.
    const Case cases[] = {
        {2, 0, 0, 1.0, 1.0},
        {2, 2 * kDeg, 0.025, 0.9, 0.9},
        {2, 4 * kDeg, 0.05, 0.8, 0.8},
        {2, -6 * kDeg, -0.075, 0.4, 0.4},
        {2, 8 * kDeg, 0.1, 0.0, 0.0},
        {2, 30 * kDeg, 5.0, 0.0, 0.0},
        {3, 3.5 * kDeg, 0.055, 0.4, 0.4},
        {1, 9 * kDeg, 0.15, 0.4, 0.4},
        {1, 3 * kDeg, -0.05, 0.9, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", dip " << c.dipDeparture / kDeg << " deg, strength "
                                        << c.strengthDeparture);
        MagTunePars dip, strength;
        magSetTunePars(&dip, &strength, c.type);
        const double refDip = 1.1, refStrength = 0.5;
        // Starting outside 0..1 makes a weight that was never written fail the comparison.
        double wDip = -1, wStrength = -1;
        magNoiseIndex(&dip, &strength, &wDip, &wStrength, refDip + c.dipDeparture, refStrength + c.strengthDeparture,
                      refDip, refStrength);
        // The tolerance absorbs the single-precision rounding of the angle breakpoints.
        EXPECT_NEAR(wDip, c.dipWeight, 1e-6);
        EXPECT_NEAR(wStrength, c.strengthWeight, 1e-6);
    }
}

}  // namespace
