/*
 * Routes time reads and delays through a table of function pointers, which iInitTime repoints at
 * the system clocks.
 */
#include "base/timebase.h"

namespace {

double notStartedTime() { return 0.0; }
void notStartedDelay(double) {}

}  // namespace

extern "C" {

// Statically filled, so calls before iInitTime find no null entry.
TimeSourceHooks timeSourceHooks = {notStartedTime, notStartedTime, notStartedDelay};

double iGetTime(void) { return timeSourceHooks.currentTime(); }

double iGetTimeRaw(void) { return timeSourceHooks.rawTime(); }

void iDelay(double seconds) { timeSourceHooks.delay(seconds); }

long iDate(void) { return 0; }

}  // extern "C"
