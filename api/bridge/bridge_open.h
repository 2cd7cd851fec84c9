// The engine bridge's open, update and close: the only way from the tracker API into the
// engine. It holds the engine's station handles with a copy of each station's information and
// configuration, hands stations to tracker records at open, copies the engine's results into
// them at update, and closes the engine with the last tracker.
#pragma once
#include "api/tracker_table.h"
#include "engine/engine_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// port: 0 all ports, 1-32 one serial port, 33 and above the HID driver. 1 when a station (or
// an empty ultrasonic-inertial system) was given to the tracker; moreDevices may be null.
int ItrackxOpenDevice(TrackerRecord* tracker, int port, int notServer, int restoreAll,
                      int keepEmpty, int32_t* moreDevices);
// 1 new data copied, 2 nothing new or too early, 0 failure; updateCounter may be null.
int ItrackxUpdate(TrackerRecord* tracker, int32_t* updateCounter);
// 1 when any station updated with new data, else 2; handle may be null.
int ItrackxService(EngineStation* handle);
// 1 when the handle was known.
int ItrackxCloseDevice(EngineStation* handle);
void ItrackxCloseAll(void);

#ifdef __cplusplus
}
#endif
