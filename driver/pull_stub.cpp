// Placeholder until the pull engine lands: converts nothing.
#include "driver/pull.h"

extern "C" int serConvertImuSample(SerDevice*, ImuDataRecord*) { return 0; }
