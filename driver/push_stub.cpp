// Placeholder until the push engines land: stopping push output fails, so a transaction on a
// streaming port is refused rather than mixed into the stream.
#include "driver/push.h"

extern "C" {

int serStopPush(SerPort*, int) { return 0; }

}  // extern "C"
