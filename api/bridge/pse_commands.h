// The PSE constellation of an ultrasonic-inertial tracker as text commands: MCC clears the
// fixed entries, MCF sets one, MCf removes one, MCt enables or disables one; and the writer
// that saves the fixed entries as COMMANDS lines of the saved configuration file.
#pragma once
#include "qvtrak.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSE_FIXED_ENTRIES 300
#define PSE_STATION_BLOCKS 8
#define PSE_MOBILE_ENTRIES 8

// Applies one command to the table; limit is the number of fixed PSEs the tracker can hold.
// 1 when it was applied; 0 for a wrong syntax or index, and for MCt when no entry matched.
int QVD_procPseConfigCmd(TrackerPseConfig* table, const char* command, unsigned limit);

// Writes MCC, one MCF line per valid fixed entry (at most limit of them) and MCe as Command
// lines. 1, or 0 when a line could not be written.
int QVD_writePseConfig(const TrackerPseConfig* table, FILE* file, unsigned limit);

// PSE number -1, every other word 0; null is ignored.
void QVD_clearPseInfo(PseEntry* entry);

// Clears the mobile entries and mobile counts of the eight station blocks.
void QVD_clearMpses(TrackerPseConfig* table);

#ifdef __cplusplus
}
#endif
