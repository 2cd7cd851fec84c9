// Functions of the tracker kinds that later modules build - the engine bridge, the UDP
// broadcast client and the Orvex head tracker - called by detection, service and close under
// their own names. Until each module lands, placeholders_open.cpp
// defines it to find nothing and to return its failure result; its declaration then moves
// to that module's header and the placeholder is deleted.
#pragma once
#include "api/tracker_table.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EngineStation EngineStation;

// Engine bridge.
int ItrackxOpenDevice(TrackerRecord* tracker, int port, int notServer, int restoreAll,
                      int keepEmpty, int32_t* moreDevices);
int ItrackxUpdate(TrackerRecord* tracker, int32_t* updateCounter);
int ItrackxCloseDevice(EngineStation* handle);
void ItrackxCloseAll(void);
int ItrackxGetTrackerConfig(TrackerRecord* tracker, TrackerInfo* info);
int ItrackxSetTrackerConfig(TrackerRecord* tracker, TrackerInfo* info);
int ItrackxGetStationConfig(TrackerRecord* tracker, int station);
int ItrackxSetStationConfig(TrackerRecord* tracker, StationInfo* settings, int station);
int ItrackxGetStationInfo(EngineStation* handle, StationHardwareInfo* hardware);
int ItrackxBoresight(EngineStation* handle, int flag);
int ItrackxBoresightYaw(EngineStation* handle, int flag);

// Orvex head tracker on a serial line.
int OrvexOpen(TrackerRecord* tracker);
int OrvexRequestTrackerUpdate(TrackerRecord* tracker);
int serviceTracker_QVD_ORVEX_Continuous(TrackerRecord* tracker);
int serviceTracker_QVD_ORVEX_Polled(TrackerRecord* tracker);
int OrvexGetStationConfig(TrackerRecord* tracker, StationInfo* settings, int station);
int OrvexSetStationConfig(TrackerRecord* tracker, StationInfo* settings, int station);
int OrvexResetAngles(TrackerRecord* tracker, float yaw, float pitch, float roll);

#ifdef __cplusplus
}
#endif
