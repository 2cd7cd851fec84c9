// Magnetic disturbance weighting: how far the orientation filters trust the magnetometer when
// the measured field departs from the reference. One tuning triple per quantity (dip angle in
// radians, field strength in the caller's units) turns each departure into a weight in 0..1.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Below threshold the weight falls linearly from 1 to weight; from there to 0 at limit.
typedef struct MagTunePars {
    double threshold;
    double weight;
    double limit;
} MagTunePars;

// The triples of a sensor type (1, 3, or the default for any other).
void magSetTunePars(MagTunePars* dip, MagTunePars* strength, int sensorType);
void magNoiseIndex(const MagTunePars* dip, const MagTunePars* strength, double* dipWeight,
                   double* strengthWeight, double dipAngle, double fieldStrength, double refDip,
                   double refStrength);

#ifdef __cplusplus
}
#endif
