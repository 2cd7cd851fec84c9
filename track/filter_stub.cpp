// Placeholders until the filter glue lands: no filter is made.
#include "track/filter.h"

extern "C" {

int ItFilterInit(ItSensor*) { return 0; }
void ItFilterPInit(KalmanFilter*, const double*) {}
void ItFilterxhatInit(KalmanFilter*) {}
int isKF_P0O6(const ItSensor*) { return 0; }

}  // extern "C"
