// The record log of a tracker: the newest 49 raw records of its line, kept only while the SYSTEM
// KeepLog setting is on, as texts in a ring of 50 entries of 100 bytes inside the TrackerRecord.
#pragma once
#include "api/tracker_table.h"

#ifdef __cplusplus
extern "C" {
#endif

// Stores the bytes up to the first zero byte (at most 99) as the newest entry; when the ring is
// full the oldest entry gives way.
void itComLogAdd(TrackerRecord* tracker, const char* bytes, int length);
void itComLogClear(TrackerRecord* tracker);
// Entries held, 0-49.
int itComLogCount(const TrackerRecord* tracker);

#ifdef __cplusplus
}
#endif
