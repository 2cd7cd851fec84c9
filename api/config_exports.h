// The configuration exports: tracker and station settings in their current and older forms,
// hardware, port and PSE information, saved configurations, user commands and scripts, and
// the auxiliary output. The internal operations below dispatch by tracker kind: sensor-bus
// trackers go to the engine bridge, precision-series trackers on a line of their own to the
// command layer, and the other kinds keep their settings in the record.
#pragma once
#include "api/tracker_table.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SCRIPT_LINE_LIMIT 135           // characters of a script line that are sent
#define SCRIPT_LINE_PAUSE 0.05          // seconds before each script line


// tracker null: number is a sensor-bus port; else a station of the tracker.
int QVD_getPortInfo(int port, PortInfo* info);
int QVD_getPortWirelessInfo(TrackerRecord* tracker, int number, PortWirelessInfo* info);

// PSE table of an ultrasonic-inertial sensor-bus tracker; the record keeps the engine's copy.
int QVD_getPseConfig(TrackerRecord* tracker, TrackerPseConfig* table);
int QVD_setPseConfig(TrackerRecord* tracker, const TrackerPseConfig* table);
int QVD_applyConfiguration(TrackerRecord* tracker, int verbose);

int QVD_configSave(TrackerRecord* tracker);
int QVD_configPowerup(TrackerRecord* tracker);
int QVD_configDefaults(TrackerRecord* tracker);

// User commands: whether the tracker takes the text as one, sending it, and the engine's own
// command set ("M*r<n>" no-repeat count, other "M..." PSE commands, "R<station>" and
// "A<station>,<nine values>" alignment reference).
int QVD_allowUserCommand(TrackerRecord* tracker, const char* text);
int QVD_sendCommand(TrackerRecord* tracker, const char* text);
int QVD_procConfigCmd(TrackerRecord* tracker, const char* text);
// The engine's forms of the power-up and default configurations of a family-1 sensor-bus
// tracker, under a raise of the halt of their own (the tracker kinds' table calls them).
int QVD_engineConfigPowerup(TrackerRecord* tracker);
int QVD_engineConfigDefaults(TrackerRecord* tracker);

int QVD_auxOutput(TrackerRecord* tracker, int station, const uint8_t* bytes, int count);

#ifdef __cplusplus
}
#endif
