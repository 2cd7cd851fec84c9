/*
 * Rates a measured magnetic field by turning its dip and strength departures from the reference
 * into two independent weights, using tuning rows picked by sensor type.
 */
#include "base/magweight.h"

#include <math.h>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Dip angles are kept as the single-precision value of their radian figure.
constexpr double degrees(double d) { return static_cast<float>(d * kPi / 180.0); }

struct MagTuneRow {
    int sensorType;   // 0: every type without a row of its own
    MagTunePars dip, strength;
};
constexpr MagTuneRow kTuneRows[] = {
    {1, {degrees(6), 0.8, degrees(12)}, {0.1, 0.8, 0.2}},
    {3, {degrees(2), 0.8, degrees(5)}, {0.03, 0.8, 0.08}},
    {0, {degrees(4), 0.8, degrees(8)}, {0.05, 0.8, 0.1}},
};

double weightOf(const MagTunePars& p, double departure) {
    const double d = fabs(departure);
    if (d < p.threshold) return (1.0 - p.weight) * (p.threshold - d) / p.threshold + p.weight;
    if (d < p.limit) return (1.0 - (d - p.threshold) / (p.limit - p.threshold)) * p.weight;
    return 0.0;
}

}  // namespace

extern "C" {

void magSetTunePars(MagTunePars* dip, MagTunePars* strength, int sensorType) {
    // The search has no bound but the type 0 row, which must therefore stay last.
    const MagTuneRow* row = kTuneRows;
    while (row->sensorType != 0 && row->sensorType != sensorType) ++row;
    *dip = row->dip;
    *strength = row->strength;
}

void magNoiseIndex(const MagTunePars* dip, const MagTunePars* strength, double* dipWeight,
                   double* strengthWeight, double dipAngle, double fieldStrength, double refDip,
                   double refStrength) {
    *dipWeight = weightOf(*dip, dipAngle - refDip);
    *strengthWeight = weightOf(*strength, fieldStrength - refStrength);
}

}  // extern "C"
