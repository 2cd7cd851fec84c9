// Conversions of station data and settings records: a station's current state into the three
// data records handed to applications (basic, full and extended), a basic record into a full
// one, Euler angles in degrees to and from quaternions, and the newer settings records to and
// from their older, shorter forms.
#pragma once
#include "api/tracker_table.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills each output record given (any may be null) from a station's state; aux (or null)
// fills the auxiliary words of the full record. quaternion: the station's AngleFormat is 2.
// Each output record is cleared first, so no field keeps stale bytes.
void QVD_copyData(const StationStateExt* state, const StationAuxWords* aux,
                  StationStateBasic* basic, StationData* full, StationStateExt* extended,
                  const HardwareInfo* hardware, int quaternion);
// The second form: a basic record into a full one (the UDP broadcast sends full records).
void QVD_copyDataFromBasic(const StationStateBasic* basic, StationData* full, int quaternion);

// Quaternion to Euler angles in degrees, in the order of the state.
void QuatToEuler(const float quaternion[4], float euler[3]);
// With convert, Euler angles in degrees to a quaternion; without, copies the four words.
void EulerToQuat(const float euler[4], float quaternion[4], int convert);

// The older settings records. The "to info" directions change only the fields that the older
// record carries and keep the rest of the given settings.
void QVD_trackerInfoToState(const TrackerInfo* info, TrackerStateInfo* state);
void QVD_trackerStateToInfo(const TrackerStateInfo* state, TrackerInfo* info);
void QVD_stationInfoToState(const StationInfo* info, StationStateInfo* state);
void QVD_stationStateToInfo(const StationStateInfo* state, StationInfo* info);
// The oldest data record; its bytes 12-15 stay as the caller had them.
void QVD_dataToLegacy(const StationData* data, StationDataLegacy* legacy);

#ifdef __cplusplus
}
#endif
