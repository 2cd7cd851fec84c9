// Servicing a tracker inside the application's data calls: asking the device for an update
// where it must be asked, reading what arrived on its line (or through the engine bridge),
// keeping Euler angles in -180 to 180, running heading and boresight requests that waited for
// a station's first record, and the per-second rates. The data exports (qvtrak.h) hand out one
// record per station, from its ring when that runs, else from its current state. Owns the
// per-tracker clock offsets of QVD_GetTrackingDataAtTime and the last full record of each
// station.
#pragma once
#include "api/tracker_table.h"

#ifdef __cplusplus
extern "C" {
#endif

// The service step: nothing while the tracker is closed or busy.
void QVD_getTrackerData(TrackerRecord* tracker);
void QVD_requestTrackerUpdate(TrackerRecord* tracker);
// Reads whatever input the tracker's kind has waiting. 1 when the tracker is open.
int serviceTracker(TrackerRecord* tracker);
void checkOrientationRange(TrackerRecord* tracker);
// Services the tracker unless the halt flag is up, then stores one pointer per logged record,
// newest first; their number.
int QVD_getRecordLog(TrackerRecord* tracker, char** records);
// Forgets a tracker's clock offset and the records it handed out last; detection starts each
// tracker afresh.
void QVD_resetServiceState(TrackerRecord* tracker);

#ifdef __cplusplus
}
#endif
