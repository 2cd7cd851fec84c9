// Station objects, their life cycle and entry points.
#include "track/station.h"

#include <math.h>
#include <string.h>

#include "base/kalman.h"
#include "base/matrix.h"
#include "base/orientation.h"
#include "track/exports.h"
#include "track/filter.h"
#include "track/frames.h"
#include "track/imu.h"
#include "track/imu_cal.h"
#include "track/sensor.h"
#include "track/track_error.h"
#include "track/track_status.h"

namespace {

// Keeps the station tables, which share one index, and moves each station through a five-state
// life cycle. Apart from creation, destruction and PSE loading, the station entry points resolve
// their id with staFind. The sample, time and measurement steps then ask checkEvent before they
// work and call transition only after success. Configuring leads from state 0 to 1, and a complete
// starting set of data gives the initial orientation and state 2. From there a used sample leads
// to 3, the time update to 4 and the measurement update back to 2. staUpdate drives that cycle in
// one call and refreshes the exports last.
constexpr int kPendingLimit = 20;

// The values start at 1 because successor subtracts 1 to get the table column; a new event needs a
// new column in every row.
enum Event { Configure = 1, SampleEntered = 2, TimeUpdate = 3, MeasUpdate = 4, SwitchOff = 5 };

// Successor of each state (rows 0-4) on each event (columns 1-5); -1: refused.
constexpr int8_t kSuccessor[5][5] = {
    {1, -1, -1, -1, 0},
    {1, 2, -1, -1, 1},
    {2, 3, -1, -1, 1},
    {3, 3, 4, -1, 1},
    {4, 3, -1, 2, 1},
};

// A state of -1 (no station) or beyond the table also gives -1, so it is refused like a forbidden
// event. Example: TimeUpdate in state 3 reads row 3, index 2, and gives 4; in state 4 it gives -1,
// so a second time update needs another sample first.
int successor(int id, int event) {
    const int state = ItStationState[id];
    return state >= 0 && state < 5 ? kSuccessor[state][event - 1] : -1;
}

// Rule 4: 1 when the event may be driven, else the error.
int checkEvent(int id, int event) {
    // Zero counts as accepted, because state 0 is a real successor: SwitchOff in state 0 stays in
    // 0.
    if (successor(id, event) >= 0) return 1;
    return staRecordError(1001, "Cannot transition from state %d on event %d", ItStationState[id], event);
}

// A refused event leaves the state alone and reports nothing, so a caller that must report it asks
// checkEvent first. Configure and SwitchOff are accepted in all five states, which lets
// staSetConfig call this directly.
void transition(int id, int event) {
    const int next = successor(id, event);
    if (next >= 0) ItStationState[id] = next;
}

// Pointer arguments: null is allowed where the output is optional.
bool validOptional(const void* p) { return !p || !trackBadPointer(p); }

int badPointer() { return staRecordError(1000, "Invalid pointer supplied"); }

// Shared tail of the boresight and alignment calls: the change is already made when the pointer is
// checked, so a bad pointer reports an error without undoing it.
int optionalConfig(ItSensor& s, StationConfig* out) {
    if (!out) return 1;
    if (trackBadPointer(out)) return badPointer();
    return sensorGetConfig(&s, out);
}

// Makes everything derived from s.euler agree with it again after the angles were set directly.
// Cnb is the transpose of Cbn, so it must follow Cbn, and the output copies must follow both the
// angles and the matrix.
void rebuildOrientation(ItSensor& s) {
    Euler2Cbn(s.euler, s.Cbn);
    transposeMatrix(3, 3, s.Cbn, s.Cnb);
    memcpy(s.output, s.Cbn, sizeof s.output);
    copyVector(3, s.euler, s.outputEuler);
    resetPPFErrors(&s);
}

double wrap(double d) { return yaw_diff(d, 0.0); }

// Waiting for a complete sample.
int waiting(ItSensor& s) {
    // Counts calls that brought no usable sample. With the limit of 20, calls 1 to 20 return 2;
    // the 21st clears the count and returns the error, so a caller that goes on gets another 20
    // tries.
    if (++s.pending <= kPendingLimit) return 2;
    s.pending = 0;
    return staRecordError(1010, "Pending for IMU data for too long");
}

}  // namespace

extern "C" {

const char* itrackGetVersion(void) { return "1.23"; }
const char* itrackGetBuildTime(void) { return __DATE__ " " __TIME__; }

int staValidPointer(const void* p) { return !trackBadPointer(p) ? 1 : 0; }

// The checks run from the tables to the single station, because ItStationState may be read only
// once the tables exist and the id is in range. With usable set, a non-null result also guarantees
// a mode and a filter, which staUpdateTime and staDump rely on.
ItSensor* staFind(int id, int usable) {
    if (!ItStationsCreated) return staRecordError(1002, "No stations have been created"), nullptr;
    if (id < 0 || id >= IT_STATION_COUNT) return staRecordError(1002, "Station ID %d is not valid", id), nullptr;
    if (ItStationState[id] < 0) return staRecordError(1002, "Station has not been created"), nullptr;
    ItSensor& s = ItSensorSet[id];
    if (usable) {
        if (!s.ready) return staRecordError(1006, "Station is not ready"), nullptr;
        // A reference station stays usable while switched off.
        if (!s.on && !s.referenceStation) return staRecordError(1006, "Station is not on"), nullptr;
        // A mode whose filter could not be made is as good as none.
        if (s.mode == IT_MODE_NONE || !s.filter) return staRecordError(1006, "Station mode is invalid"), nullptr;
    }
    return &s;
}

int staCreate(int id) {
    if (id < 0 || id >= IT_STATION_COUNT) return staRecordError(1002, "Station ID %d is not valid", id);
    // The first creation sets up the whole tables, so it needs no check for an existing station.
    // Later ones reset only their own record, which may still hold the data of a destroyed
    // station, and leave the running stations untouched.
    if (!ItStationsCreated) {
        ItStationsCreated = 1;
        for (int32_t& state : ItStationState) state = -1;
        sensorSetConstInit();
        imuConstInit();
    } else if (ItStationState[id] != -1) {
        return staRecordError(1001, "Station already exists");
    } else {
        sensorInit(&ItSensorSet[id], id);
        imuInit(id, &ItImuConst[id]);
    }
    ItStationState[id] = 0;
    return 1;
}

int staDestroy(int id) {
    if (!ItStationsCreated) return 1;
    // The filter pointer is cleared after the filter is destroyed, so that staFind refuses the
    // record and a second destroy does not pass on the old pointer.
    auto destroy = [](int i) {
        ItStationState[i] = -1;
        KFdestroy(ItSensorSet[i].filter);
        ItSensorSet[i].filter = nullptr;
    };
    if (id == -1) {
        for (int i = 0; i < IT_STATION_COUNT; ++i)
            if (ItStationState[i] >= 0) destroy(i);
        // With the flag cleared, the next staCreate initialises all tables again.
        ItStationsCreated = 0;
        return 1;
    }
    if (id < 0 || id >= IT_STATION_COUNT) return staRecordError(1002, "Station ID %d is not valid", id);
    destroy(id);
    return 1;
}

int staLoadPseConfig(int id) {
    int32_t word = 0;
    if (!pseGetConfig(&word)) return staRecordError(1004, "Failed to get PSE component config: %s", pseGetLastErrorMsg());
    // This setting is shared by all stations and is taken over before the id is checked, so it
    // changes even when the id is then refused.
    EmittersFixed = word;
    if (id != -1 && (id < 0 || id >= IT_STATION_COUNT || !ItStationsCreated || ItStationState[id] < 0))
        return staRecordError(1002, "Station ID %d is not valid", id);
    // An id of -1 visits every index and skips the stations that do not exist; any other id makes
    // a single pass. Only the count is kept, and the handles are dropped.
    for (int i = id == -1 ? 0 : id; i <= (id == -1 ? IT_STATION_COUNT - 1 : id); ++i) {
        if (ItStationState[i] < 0 || !ItStationsCreated) continue;
        int count = 0;
        PseHandle handles[PSE_MAX_MPSES];
        if (!pseGetMpseHandle(i, -1, -1, &count, &handles))
            return staRecordError(1004, "Failed to get MPSE count: %s", pseGetLastErrorMsg());
        ItSensorSet[i].mpseCount = count;
    }
    return 1;
}

int staGetImuConfig(int id, ImuConfig* config) {
    ItSensor* s = staFind(id, 0);
    if (!s) return 0;
    if (trackBadPointer(config)) return badPointer();
    const ItImu* imu = s->imu;
    if (!imu) return staRecordError(1009, "Can't get IMU config - IMU not available");
    // Bit 2 of the mask is the third accelerometer axis: mask 7 reports 0 here and mask 3 reports
    // 1, the reverse of what staSetImuConfig writes.
    config->noAccelTriad = (imu->accelMask & 0x4) ? 0 : 1;
    config->accelOffsetsOn = imu->accelOffsetsOn;
    memcpy(config->accelPosition, imu->accelPosition, sizeof config->accelPosition);
    staImuToCal(imu, &config->cal);
    return 1;
}

int staSetImuConfig(int id, const ImuConfig* config) {
    ItSensor* s = staFind(id, 0);
    if (!s || !checkEvent(id, Configure)) return 0;
    if (trackBadPointer(config)) return badPointer();
    ItImu* imu = s->imu;
    if (!imu) return staRecordError(1009, "Can't set IMU config - IMU not available");
    if (config->noAccelTriad) {
        // Refused before anything is written, so the IMU keeps its former set-up.
        if (s->mode == IT_MODE_FUSION) return staRecordError(1008, "Accel triad required for Fusion mode");
        imu->accelMask = 3;
    } else {
        imu->accelMask = 7;
    }
    imu->accelOffsetsOn = config->accelOffsetsOn;
    memcpy(imu->accelPosition, config->accelPosition, sizeof imu->accelPosition);
    // A navigation chip keeps its present calibration: the one in config is ignored without an
    // error, while the mask and lever arms are still applied.
    if (!itIsNavChip(s->deviceType)) staCalToImu(&config->cal, imu);
    transition(id, Configure);
    return 1;
}

int staLoadImuCal(int id, const CalImage* image, int fromDevice) {
    ItSensor* s = staFind(id, 0);
    if (!s || !checkEvent(id, Configure)) return 0;
    ItImu* imu = s->imu;
    if (image) {
        if (trackBadPointer(image)) return badPointer();
        const int result = calEnter(s->deviceType, image, imu, fromDevice);
        if (result != 1) return result;
        if (s->mode == IT_MODE_FUSION && imu->dualAxis)
            return staRecordError(1008, "Accel triad required for Fusion mode");
    } else {
        // A null image means no calibration to load: all three accelerometer axes are enabled
        // again and the gyro clamps recomputed.
        imu->accelMask = 7;
        imu->dualAxis = 0;
        gyrosCalcClamps(imu, 0);
    }
    transition(id, Configure);
    s->firstSample = 1;
    return 1;
}

int staLoadImuCompassCal(int id, const CompassCal* cal) {
    ItSensor* s = staFind(id, 0);
    if (!s) return 0;
    if (trackBadPointer(cal)) return badPointer();
    ItImu* imu = s->imu;
    // Both marks are cleared first and set again only by usable values. A scale of 0, 0, 0 is
    // copied but leaves compassCalValid at 0, while one non-zero component is enough to set it.
    // The reference field is judged separately, so either mark can be set without the other.
    imu->compassCalValid = 0;
    imu->magRefValid = 0;
    copyVector(3, cal->offset, imu->compassOffset);
    copyVector(3, cal->scale, imu->compassScale);
    if (cal->scale[0] != 0.0 || cal->scale[1] != 0.0 || cal->scale[2] != 0.0) imu->compassCalValid = 1;
    imu->refDip = cal->refDip;
    imu->refField = cal->refField;
    if (cal->refField != 0.0) imu->magRefValid = 1;
    return 1;
}

int staSetConfig(int id, StationConfig* config) {
    ItSensor* s = staFind(id, 0);
    if (!s) return 0;
    if (trackBadPointer(config)) return badPointer();
    const int result = sensorSetConfig(s, config);
    // Leaves the life cycle where it was, even if some of the fields were accepted.
    if (result != 1) return result;
    if (config->on && config->mode != IT_MODE_NONE) {
        // Configure changes the state only from 0 to 1. A station with an imuModel is not moved
        // here and stays in state 0 until staSetImuConfig or staLoadImuCal drives the event.
        if (!s->imuModel) transition(id, Configure);
    } else {
        // Falls back to state 1 from states 2 to 4, so the station must find its initial
        // orientation again once it is switched on.
        transition(id, SwitchOff);
    }
    return 1;
}

int staGetConfig(int id, StationConfig* config) {
    ItSensor* s = staFind(id, 0);
    if (!s) return 0;
    if (trackBadPointer(config)) return badPointer();
    return sensorGetConfig(s, config);
}

// Presence bits collect over several calls until the state's required set is complete. Until then
// the result is 2, or an error once waiting runs out. When both records are given, nav is the one
// entered. Pointer, life-cycle and IMU-ready errors restart the waiting count.
int staEnterImuData(int id, ImuDataRecord* record, NavDataRecord* nav) {
    ItSensor* s = staFind(id, 1);
    if (!s) return 0;
    if (!record && !nav) return 0;
    if (!validOptional(record) || !validOptional(nav)) {
        s->pending = 0;
        return badPointer();
    }
    if (!checkEvent(id, SampleEntered)) {
        s->pending = 0;
        return 0;
    }
    ItImu& imu = *s->imu;
    if (imu.ready != 1) {
        s->pending = 0;
        return staRecordError(1006, "IMU not ready");
    }
    ImuDataRecord sample;
    if (record) {
        // Works on a copy, so that masking the magnetometer flag does not change the caller's
        // record.
        sample = *record;
        // A heading from outside stands in for the magnetometer.
        if (s->externalHeadingOn) sample.flags &= static_cast<uint16_t>(~IT_PRESENT_MAG);
    }
    if (imuEnter(s, nav ? nullptr : &sample, nav) != 1) return waiting(*s);
    if (nav) {
        uint16_t cycle = imu.presence;
        // Replaces the bits left by earlier records instead of adding to them. The result is also
        // written back into nav->status, so the caller's record is changed.
        if (nav->contentFlags & NAV_FLAG_INERTIAL) cycle = 0x3F;
        if ((nav->contentFlags & 0x70) == 0x70) cycle |= IT_PRESENT_MAG;
        imu.presence = cycle;
        imu.presenceAccum |= cycle;
        nav->status = cycle;
    } else {
        imu.presence |= sample.flags;
        imu.presenceAccum |= sample.flags;
    }
    // State 1 only gathers what the initial orientation needs: the enabled accelerometers, plus
    // the magnetometer in inertial mode with yaw compensation. Once complete, the bits are cleared
    // so that this data is not counted again for the first update, and filterTime starts at this
    // sample. The call still returns through waiting, because nothing has been integrated yet.
    if (ItStationState[id] == 1) {
        uint16_t required = imu.accelMask;
        if (s->mode == IT_MODE_INERTIAL && s->yawComp) required |= IT_PRESENT_MAG;
        if ((imu.presence & required) == required) {
            imuGetInitialOrientation(s);
            imu.presence = imu.presenceAccum = 0;
            s->filterTime = s->sampleTime;
            transition(id, SampleEntered);
        }
        return waiting(*s);
    }
    // Gyro data is needed in every mode, accelerometers only in fusion mode. In inertial mode a
    // sample is therefore used even if accelerometer axes are missing.
    uint16_t required = IT_PRESENT_GYRO;
    if (s->mode == IT_MODE_FUSION) required |= imu.accelMask;
    if ((imu.presence & required) != required) return waiting(*s);
    ItSensor* reference = sensorGetRef(s);
    imuRead(s, reference);
    imuUpdate(s, reference);
    // The accelerometer bits are dropped only as a full set. With mask 7 and presence bits 0 and 1
    // set, accel is false and both bits survive the masking below, so a later record need only
    // bring bit 2. The mask 0xFDC7 itself clears bits 3, 4, 5 and 9.
    const bool accel = (imu.presence & imu.accelMask) == imu.accelMask;
    imu.presence &= 0xFDC7;
    if (accel) imu.presence &= static_cast<uint16_t>(~IT_PRESENT_ACCEL);
    transition(id, SampleEntered);
    s->pending = 0;
    return 1;
}

// Accepted only in state 3, so at least one sample has been used since the last time update. A
// mode without a timeUpdate handler still advances to state 4.
int staUpdateTime(int id) {
    ItSensor* s = staFind(id, 1);
    if (!s || !checkEvent(id, TimeUpdate)) return 0;
    ItFilterUpdateMinPDiag(s->filter);
    transSwitchManager(s);
    if (s->timeUpdate) s->timeUpdate(s);
    transition(id, TimeUpdate);
    return 1;
}

int staUpdateMeas(int id, double time) {
    ItSensor* s = staFind(id, 1);
    if (!s || !checkEvent(id, MeasUpdate)) return 0;
    // Stored first, because the handler receives only the station and has no time argument.
    s->measTime = time;
    const int result = s->measUpdate ? s->measUpdate(s) : 0;
    // A failed or absent handler leaves state 4, from which either another measurement update or a
    // new sample is accepted.
    if (result != 1) return result;
    transition(id, MeasUpdate);
    return 1;
}

int staUpdateExports(int id) {
    ItSensor* s = staFind(id, 1);
    if (!s) return 0;
    updateExports(s);
    return 1;
}

int staUpdate(int id, ImuDataRecord* record, NavDataRecord* nav, double time) {
    if (!staFind(id, 0)) return 0;
    int result = 2;
    if (record || nav) {
        result = staEnterImuData(id, record, nav);
        if (result != 1) return result;
    }
    // A used sample always leaves state 3, so this test matters for calls without a record. They
    // finish the cycle if a sample was entered separately before, and otherwise return 2.
    if (ItStationState[id] != 3) return result;
    if ((result = staUpdateTime(id)) != 1) return result;
    if ((result = staUpdateMeas(id, time)) != 1) return result;
    return staUpdateExports(id);
}

int staEnterRangeMeas(int id, PseHandle emitter, PseHandle receiver, const RangeMeas* meas) {
    ItSensor* s = staFind(id, 1);
    if (!s) return 0;
    if (trackBadPointer(meas)) return badPointer();
    if (s->trackStatus == 1) return staRecordError(1001, "Can't accept range measurement while lost");
    s->rangeStatus = 6;
    // The pair is sorted by role: with fixed emitters the receiver is the mobile end, otherwise
    // the emitter is. The measurement is only stored here and replaces the previous one.
    s->mobilePse = EmittersFixed ? receiver : emitter;
    s->fixedPse = EmittersFixed ? emitter : receiver;
    s->range.status = meas->status;
    s->range.signalLevel = meas->signalLevel;
    s->range.timeOfFlight = meas->timeOfFlight;
    s->range.time = meas->time;
    s->lastMeasTime = meas->time;
    return 1;
}

// Accepted only while the station is lost. A result of 1 does not prove that the state was taken,
// since non-finite or out-of-envelope input also returns 1. Those tests come before the first
// write, so ignored input leaves the old orientation whole.
int staEnterState(int id, const double* orientation, const double* position, double time) {
    ItSensor* s = staFind(id, 1);
    if (!s) return 0;
    if (trackBadPointer(orientation) || trackBadPointer(position)) return badPointer();
    if (s->trackStatus != 1) return staRecordError(1001, "Can't accept new state while tracking");
    // A state that is not finite (a degenerate fix) changes nothing, like one outside the
    // envelope.
    for (int i = 0; i < 9; ++i)
        if (!isfinite(orientation[i])) return 1;
    for (int i = 0; i < 3; ++i)
        if (!isfinite(position[i])) return 1;
    if (!checkOperationalEnvelope(s, position)) return 1;
    memcpy(s->Cbn, orientation, sizeof s->Cbn);
    // The angles and the transpose are derived from the new matrix before imuReset runs, so the
    // three forms of the orientation agree by then.
    Cbn2Euler(s->Cbn, s->euler);
    transposeMatrix(3, 3, s->Cbn, s->Cnb);
    imuReset(s, position);
    resetPPFErrors(s);
    s->events |= IT_EVENT_STATE_ENTERED;
    s->stateEnteredTime = time;
    transSwitchManager(s);
    return 1;
}

int staEnterHeading(int id, double heading) {
    ItSensor* s = staFind(id, 1);
    if (!s) return 0;
    // A heading that is not a number would become the orientation for good: it changes nothing.
    if (!isfinite(heading)) return 1;
    const double angles[3] = {0.0, 0.0, heading};
    double Z[9], R[9], e[3];
    Euler2Cbn(angles, Z);
    // The heading is turned into a rotation about the third axis and combined with the mounting,
    // so that externalHeading can be compared directly with s->euler[2].
    qvmath::mul<3, 3, 3>(Z, s->mounting, R);
    s->externalHeading = Cbn2Euler(R, e);
    ItImu* imu = s->imu;
    // Marks the magnetometer as present, so an outside heading can satisfy the wait in state 1
    // when yaw compensation is on.
    imu->presence |= IT_PRESENT_MAG;
    imu->presenceAccum |= IT_PRESENT_MAG;
    // Only the first heading recomputes the initial orientation. From then on staEnterImuData
    // removes the magnetometer flag from raw records.
    if (!s->externalHeadingOn) {
        s->externalHeadingOn = 1;
        imuGetInitialOrientation(s);
    }
    s->externalHeadingOn = 1;
    // Only a large disagreement overwrites the yaw. From a yaw of 1.0, a heading of 1.2 changes
    // nothing here, while 1.5 replaces the yaw and rebuilds the matrices.
    if (fabs(wrap(s->externalHeading - s->euler[2])) > 0.35) {
        s->euler[2] = s->externalHeading;
        rebuildOrientation(*s);
    }
    return 1;
}

int staBoresight(int id, int flag, StationConfig* config) {
    ItSensor* s = staFind(id, 1);
    if (!s) return 0;
    // Flag 1 sets the boresight and 0 removes it; any other value changes nothing and just reads
    // back the configuration.
    if (flag == 1)
        sensBoresight(id, nullptr);
    else if (flag == 0)
        sensUnboresight(id);
    return optionalConfig(*s, config);
}

int staBoresightYaw(int id, int flag, StationConfig* config) {
    ItSensor* s = staFind(id, 1);
    if (!s) return 0;
    if (flag == 1)
        sensBoresightYaw(id, nullptr, s->yawComp == 1);
    else if (flag == 0)
        sensUnboresightYaw(id);
    return optionalConfig(*s, config);
}

int staResetAlignmentRef(int id, StationConfig* config) {
    ItSensor* s = staFind(id, 0);
    if (!s) return 0;
    sensorResetAlignmentRefPoints(s);
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(s->alignment, I, sizeof I);
    setVector(3, s->alignmentOrigin, 0.0);
    // Must follow the reset of alignment and origin, so that it sees the new values.
    constructOrientationTransformationMatrix(id);
    return optionalConfig(*s, config);
}

int staGetRawOrientation(int id, double* rpy, int* deviating) {
    ItSensor* s = staFind(id, 1);
    if (!s) return 0;
    if (trackBadPointer(rpy) || !validOptional(deviating)) return 0;
    ItImu* imu = s->imu;
    const int state = ItStationState[id];
    if (state == 3) accelUpdate(imu, s->deviceType);
    // Before the initial orientation exists the angles are zero and the call still succeeds;
    // deviating is then left unwritten.
    if (state < 2 || state > 4) {
        setVector(3, rpy, 0.0);
        return 1;
    }
    const int d = accelBubRollPitch(imu, &rpy[0], &rpy[1]);
    if (deviating) *deviating = d;
    // Uses the roll and pitch found just above, so the order matters. Without yaw compensation in
    // inertial mode the yaw is 0.
    rpy[2] = s->mode == IT_MODE_INERTIAL && s->yawComp ? magCompassYaw(s, imu, rpy[0], rpy[1]) : 0.0;
    return 1;
}

int staGetStationState(int id, int* status, int* still, double* speedOfSound, double* orientation, double* euler,
                       double* position) {
    ItSensor* s = staFind(id, 1);
    // An unusable station returns 1 with the outputs untouched, so the result alone does not show
    // that they were filled.
    if (!s) return 1;
    // All pointers are checked before the first write, so a bad one leaves every output unchanged.
    if (!validOptional(status) || !validOptional(still) || !validOptional(speedOfSound) ||
        !validOptional(orientation) || !validOptional(euler) || !validOptional(position))
        return badPointer();
    if (status) *status = static_cast<int>(s->trackStatus);
    if (still) *still = s->imu && s->imu->stillTime >= 0.1 ? 1 : 0;
    if (speedOfSound) *speedOfSound = s->speedOfSound;
    if (orientation) memcpy(orientation, s->Cbn, sizeof s->Cbn);
    if (euler) copyVector(3, s->euler, euler);
    if (position) copyVector(3, s->position, position);
    return 1;
}

int staGetRangeMeasStatus(int id, double* range, int* status, double* residuals) {
    ItSensor* s = staFind(id, 1);
    if (!s) return 1;
    if (!validOptional(range) || !validOptional(status) || !validOptional(residuals)) return badPointer();
    if (range) *range = s->lastRange;
    if (status) *status = static_cast<int>(s->rangeStatus);
    if (residuals) copyVector(3, s->rangeResidual, residuals);
    return 1;
}

int staApplyTimeCorrection(int id, double time) {
    ItSensor* s = staFind(id, 1);
    if (!s) return 0;
    const double dt = time - s->sampleTime;
    // Larger differences are ignored and still return 1. With a sample time of 10.000, a time of
    // 10.015 is applied as 0.015, while 10.030 does nothing.
    if (fabs(dt) < 0.02) applyTimeCorrection(s, dt);
    return 1;
}

int staDump(int id, const char* path) {
    ItSensor* s = staFind(id, 1);
    if (!s) return 0;
    if (trackBadPointer(path)) return badPointer();
    KFprintStateToFile(s->filter, path);
    return 1;
}

ItSensor* sensorGetRef(ItSensor* sensor) {
    // The flags are one byte per station, so the offset of the first byte equal to 1 is the
    // station index. With stations 3 and 7 flagged, station 7 gets 3 as its reference and station
    // 3 gets null, since a station is never its own reference.
    const void* first = memchr(ItReferenceFlags, 1, sizeof ItReferenceFlags);
    if (!first) return nullptr;
    ItSensor* r = &ItSensorSet[static_cast<const uint8_t*>(first) - ItReferenceFlags];
    return r == sensor ? nullptr : r;
}

}  // extern "C"
