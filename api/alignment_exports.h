// The alignment, magnetic, ultrasonic, diagnostic, error-list and self-test exports. Most pass
// straight through: sensor-bus trackers to the engine bridge, precision-series trackers to the
// command layer, head trackers to their drivers. Alignment calls on kinds that have nothing to
// align return 1; the magnetic, diagnostic, error-list and ultrasonic calls return 0 for them.
#pragma once
#include "api/tracker_table.h"

#ifdef __cplusplus
extern "C" {
#endif

// Byte of StationUrsData that carries the tracker's records per second.
#define URS_RECORD_RATE_OFFSET 43724

int QVD_boresightReferenced(TrackerRecord* tracker, int station, float yaw, float pitch,
                            float roll);
int QVD_resetAngles(TrackerRecord* tracker, float yaw, float pitch, float roll);
int QVD_enterHeading(TrackerRecord* tracker, int station, float heading);

// Magnetic calibration and map of a sensor-bus station of family 1; 0 for any other tracker.
int QVD_stationMagCalStart(TrackerRecord* tracker, int station, int mode, float duration);
int QVD_stationMagCalStatus(TrackerRecord* tracker, MagCalStatusInfo* status, int station);
int QVD_stationMagCalCancel(TrackerRecord* tracker, int station);
int QVD_stationMagCalApply(TrackerRecord* tracker, int station);
int QVD_stationMagCalClear(TrackerRecord* tracker, int station);
int QVD_stationMagMapStart(TrackerRecord* tracker, int station, float duration);
int QVD_stationMagMapStatus(TrackerRecord* tracker, MagMapStatusInfo* status, int station);
int QVD_stationMagMapApply(TrackerRecord* tracker, int station, int unused1, int unused2,
                           float dip, float field);
int QVD_stationMagMapClear(TrackerRecord* tracker, int station);

int QVD_getErrorList(TrackerRecord* tracker, int32_t* count, int32_t* words, const char** texts);
int QVD_clearErrorList(TrackerRecord* tracker);
int QVD_getUrsData(TrackerRecord* tracker, int station, StationUrsData* data);
int QVD_getDiagData(TrackerRecord* tracker, int station, StationDiagData* data);
const char* QVD_selfTest(TrackerRecord* tracker, int test, int* length);

#ifdef __cplusplus
}
#endif
