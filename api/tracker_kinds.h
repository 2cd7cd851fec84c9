// The kinds of tracker a record can hold, as one table of operations per kind: asking the
// device for an update, the service step's reading, the tracker's and its stations' settings,
// the station description, the last configuration step, boresight and heading reset, and the
// close. trackerKindOf is the one place that reads family, interface, model code and engine flag
// to choose; every caller goes through the row it returns. A kind without an operation has
// that operation's failure (or do-nothing) result in its slot.
#pragma once
#include "api/tracker_table.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TrackerKind {
    const char* name;
    void (*requestUpdate)(TrackerRecord* tracker);
    void (*service)(TrackerRecord* tracker);
    int (*getTrackerConfig)(TrackerRecord* tracker, TrackerInfo* info, int verbose);
    int (*setTrackerConfig)(TrackerRecord* tracker, TrackerInfo* info, int verbose);
    // The station's settings stay in the record; these bring them up to date with the device
    // or store the wanted ones.
    int (*getStationConfig)(TrackerRecord* tracker, StationInfo* settings, int station, int verbose);
    int (*setStationConfig)(TrackerRecord* tracker, StationInfo* settings, int station, int verbose,
                            int applyNow);
    int (*getStationInfo)(TrackerRecord* tracker, StationHardwareInfo* hardware, int station);
    int (*configure)(TrackerRecord* tracker, int verbose);
    int (*boresight)(TrackerRecord* tracker, int station, int set);
    int (*resetHeading)(TrackerRecord* tracker, int station);
    // Stops and releases what the kind holds; 1 when it had something to close.
    int (*close)(TrackerRecord* tracker);
    // The command set of a user script, and the saved configurations.
    int (*allowCommand)(TrackerRecord* tracker, const char* text);
    int (*sendCommand)(TrackerRecord* tracker, const char* text);
    int (*saveConfig)(TrackerRecord* tracker);
    int (*powerupConfig)(TrackerRecord* tracker);
    int (*defaultsConfig)(TrackerRecord* tracker);
    int (*applyConfiguration)(TrackerRecord* tracker, int verbose);
    int (*portWireless)(TrackerRecord* tracker, int station, PortWirelessInfo* info);
    int (*auxOutput)(TrackerRecord* tracker, int station, const uint8_t* bytes, int count);
    int (*boresightReferenced)(TrackerRecord* tracker, int station, float yaw, float pitch,
                               float roll);
    const char* (*selfTest)(TrackerRecord* tracker, int test, int* length);
    // The angle reset of the alignment exports: a heading reset for most kinds.
    int (*resetAngles)(TrackerRecord* tracker, float yaw, float pitch, float roll);
    int (*enterHeading)(TrackerRecord* tracker, int station, float heading);
    // The engine's own station of a valid station number, for its magnetic calibration and
    // map; null for kinds that have none.
    struct EngineStation* (*magneticStation)(TrackerRecord* tracker, int station);
    // The engine's error list, and its ultrasonic and diagnostic data of a valid station.
    int (*getErrorList)(TrackerRecord* tracker, int32_t* count, int32_t* words,
                        const char** texts);
    int (*clearErrorList)(TrackerRecord* tracker);
    int (*getUrsData)(TrackerRecord* tracker, int station, StationUrsData* data);
    int (*getDiagData)(TrackerRecord* tracker, int station, StationDiagData* data);
    // 1 when the tracker keeps a PSE table, which the ultrasonic-inertial system alone does.
    int (*hasPseTable)(const TrackerRecord* tracker);

    // What the kind is: the line of its own that a precision-series tracker talks over
    // (TRACKER_LINE_NONE for every other kind); 1 when the engine computes its stations; 1 when
    // the exports make the engine's own calls for it (family 1 on the sensor bus); 1 when it
    // reads and writes the per-tracker configuration files (family 1).
    int ownLine;
    int engineStations;
    int engineCalls;
    int configFiles;
} TrackerKind;

enum { TRACKER_LINE_NONE = 0, TRACKER_LINE_SERIAL, TRACKER_LINE_TCP };

const TrackerKind* trackerKindOf(const TrackerRecord* tracker);
// The same choice from a hardware description alone.
const TrackerKind* trackerKindOfHardware(const HardwareInfo* hardware);

#ifdef __cplusplus
}
#endif
