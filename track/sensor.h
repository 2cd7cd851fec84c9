// The sensor record of a station: its defaults, and the station configuration through which
// the engine reads and changes a station's settings (each field validated with its own message
// fragment, each change with its side effects), and the operational envelope.
#pragma once

#include "track/itrack.h"
#include "track/station_config.h"

#ifdef __cplusplus
extern "C" {
#endif

void sensorInit(ItSensor* sensor, int index);
void sensorSetConstInit(void);   // every one of the 320 records
int sensorGetConfig(const ItSensor* sensor, StationConfig* config);
// Applies what differs from the current configuration. 1 when every field was accepted; else
// 0 (or the filter set-up's result) with station error 1005 listing the refused fields. A
// refused mode clears config->on.
int sensorSetConfig(ItSensor* sensor, StationConfig* config);
void sensorResetAlignmentRefPoints(ItSensor* sensor);
// 1 when the position lies in the operational envelope (always in inertial-only mode).
int checkOperationalEnvelope(const ItSensor* sensor, const double* position);

#ifdef __cplusplus
}
#endif
