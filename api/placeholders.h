// Functions of modules that are not built yet, called here by their own names and signatures.
// Each is a placeholder in placeholders.cpp that returns its failure result (an empty version
// text, 0); when its module lands, its declaration moves to that module's header and its
// placeholder is deleted.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct TrackerRecord;

const char* itrackxGetVersion(void);
const char* itrackxGetBuildTime(void);

// The Orvex head tracker's heading reset: with flag, adds station 1's yaw to the heading
// offset; without, clears the offset. 1.
int OrvexResetHeading(struct TrackerRecord* tracker, int flag);

#ifdef __cplusplus
}
#endif
