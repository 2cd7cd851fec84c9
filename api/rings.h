// Ring buffers of past station records: three per station (basic 136, extended 188 and full
// 444 bytes), each in memory the library allocates or the caller gives. The exports are declared
// in qvtrak.h; here are the writer, which appends a station's new state to every running ring,
// and the reader step with which the data calls take records out one by one.
#pragma once
#include "api/tracker_table.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The writer: appends the current state of station 1-8 to each of its running rings (basic,
// full, extended); when a ring is full its oldest unread record gives way.
void QVD_serviceBuffers(TrackerRecord* tracker, int station);
// The step every reader takes when a record of a station arrived and has been stored in its
// state (precision-series framer, HID reader, UDP receiver, and the engine bridge to come): the
// station's new-data word is set and its running rings take a copy. Each reader keeps its own
// record counts.
void stationRecordArrived(TrackerRecord* tracker, int station);

// The reader step of the data calls: copies the record at the read index out, clears its
// new-data field and advances the read index unless it has reached the write index. 1 when a
// record was copied; 0 for a ring that is not running or holds nothing.
int ringBufferTake(StationRing* ring, uint32_t recordSize, void* out);

// Frees the memory the library allocated for a tracker's rings and clears every ring record
// (caller memory is only forgotten). Runs when a record is reset.
void QVD_freeRingBuffers(TrackerRecord* tracker);

#ifdef __cplusplus
}
#endif
