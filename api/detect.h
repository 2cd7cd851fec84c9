// Finding and opening trackers: the first free record, the tracker's ini file, and the
// search over every kind of tracker in a fixed order as far as the port code allows (recorded
// data files, USB, serial ports 1-32 through the port map with its TCP and UDP entries, the
// sensor bus, UDP broadcasts). The first kind that answers fills the record with the device's
// identity, capabilities and settings. Everything prints its progress to standard output and
// the log. The exports QVD_OpenTracker and QVD_OpenAllTrackers are in qvtrak.h.
#pragma once
#include "api/tracker_table.h"

#ifdef __cplusplus
extern "C" {
#endif

// Port codes with a meaning of their own.
#define DETECT_PORT_ANY 0            // everything (sensor bus only while devices are unclaimed)
#define DETECT_PORT_EVERYTHING 333   // everything, whatever is unclaimed
#define DETECT_PORT_SENSOR_BUS 334   // sensor bus only
#define DETECT_PORT_KEEP_EMPTY 335   // sensor bus only; settings are not read back
#define DETECT_UDP_PORT_FIRST 5001   // the UDP ports searched with port code 0
#define DETECT_UDP_PORT_LAST 5005

// The first call of the process clears the handshake flags, starts the time base and fills the
// tracker table; later calls do nothing. Shared by every call that may come first.
void QVD_startLibrary(void);

// Detection proper on a record: 1 when a device was found and set up. notServer is 1 unless the
// caller declared itself the tracker server.
int QVD_openTracker(void* parent, TrackerRecord* tracker, int portCode, int infoScreen,
                    int verbose, int notServer);

// What a precision-series tracker of the record's model code and firmware version can do: its
// family, station and IMU counts and capability words, as detection sets them.
void QVD_setPrecisionCapabilities(HardwareInfo* hardware);

struct tm;
// Platform form: the local calendar time of now into the caller's own record (opens on several
// threads print their banners at once). 1 on success.
int detectLocalTime(struct tm* out);

#ifdef __cplusplus
}
#endif
