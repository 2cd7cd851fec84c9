// Functions of the modules being built beside these exports - the busy and halt guards, the
// tracker operations of detection and the precision-series command layer - called under their
// own names. Until they land, placeholders_pending.cpp defines each to return its failure
// result; the file goes when their headers arrive.
#pragma once
#include "api/tracker_table.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TrackerGuard {
    int32_t busy;
    int32_t halt;
} TrackerGuard;
int32_t haltRaise(void);
void haltRestore(int32_t previous);
int trackerGuardEnter(TrackerRecord* tracker, int station, TrackerGuard* saved);
void trackerGuardLeave(TrackerRecord* tracker, const TrackerGuard* saved);

int QVD_getStationHardwareInfo(TrackerRecord* tracker, StationHardwareInfo* hardware, int station);
int QVD_configureTracker(TrackerRecord* tracker, int verbose);
int QVD_boresight(TrackerRecord* tracker, int station, int set);
int QVD_resetHeading(TrackerRecord* tracker, int station);

int iSerialSendCommand(TrackerRecord* tracker, const char* text);
int iSerialAllowUserCommand(TrackerRecord* tracker, const char* text);
int iSerialApplyConfiguration(TrackerRecord* tracker, int verbose);
int iSerialGetPortWirelessInfo(TrackerRecord* tracker, int station, PortWirelessInfo* info);
int iSerialBoresightReferenced(TrackerRecord* tracker, int station, float yaw, float pitch,
                               float roll);
int iSerialAuxOutput(TrackerRecord* tracker, int station, const uint8_t* bytes, int count);
const char* iSerialSelfTest(TrackerRecord* tracker, int test, int* length);

int OrvexResetAngles(TrackerRecord* tracker, float yaw, float pitch, float roll);

#ifdef __cplusplus
}
#endif
