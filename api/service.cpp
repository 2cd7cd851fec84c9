#include "api/service.h"

#include "api/close.h"
#include "api/record_log.h"
#include "api/records.h"
#include "api/rings.h"
#include "api/tracker_kinds.h"
#include "api/tracker_ops.h"
#include "base/log.h"
#include "base/orientation.h"
#include "base/timebase.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
// Beyond this gap the orientation is not carried forward to the wanted time.
constexpr double kLongestExtrapolation = 0.017;

// QVD_GetTrackingDataAtTime: the offset between the tracker's clock and library time, measured
// on the last read that saw a new record arrive, per tracker.
struct TimedRead {
    double offset;
    double lastWanted;
};
TimedRead timedReads[QVD_MAX_TRACKERS];

// The last full record each station handed out and the settings it was made with. The state's
// new-data word is 1 whenever a reader changed the state since it was last handed out, so while
// it is 0 a data call copies this record instead of converting the state again (the conversion
// works out the quaternion from the angles, and data calls come far faster than records). The
// other hand-outs clear the word too; they drop this record when they do. A tracker's records
// lie in station order, so that stations with nothing new go out in one copy.
struct FullRecordKey {
    int32_t valid;
    int32_t quaternion, family, interfaceKind, engineDevice;
};
struct FullRecordCache {
    StationData records[QVD_MAX_STATIONS];
    FullRecordKey keys[QVD_MAX_STATIONS];
};
FullRecordCache fullRecords[QVD_MAX_TRACKERS];

// Field by field: compared as bytes, a key built on the stack stalls on the store of its
// quaternion word before every comparison.
bool sameKey(const FullRecordKey& a, const FullRecordKey& b) {
    return a.valid == b.valid && a.quaternion == b.quaternion && a.family == b.family &&
           a.interfaceKind == b.interfaceKind && a.engineDevice == b.engineDevice;
}

void dropFullRecord(TrackerRecord* t, const StationRecord& s) {
    fullRecords[t->handle - 1].keys[&s - t->stations].valid = 0;
}

int quaternionFlag(const StationRecord& s) { return s.settings.angleFormat == 2 ? 1 : 0; }

// Records are copied through the C library's memcpy: the inline block move a compiler emits for
// a fixed size starts up slowly.
void* (*const volatile copyBytes)(void*, const void*, size_t) = memcpy;
void copyRecords(StationData* to, const StationData* from, int count) {
    if (count > 0) copyBytes(to, from, sizeof *to * static_cast<size_t>(count));
}

// The full hand-out: a station with a running ring takes its next ring record, one whose state
// is unchanged since its last hand-out takes the record made then, any other one is converted.
void handOutFull(TrackerRecord* t, StationData* out) {
    const HardwareInfo& hw = t->hardware;
    FullRecordCache& c = fullRecords[t->handle - 1];
    FullRecordKey key{1, 0, hw.family, hw.interfaceKind, hw.engineDevice};
    int unchangedFrom = 0;   // first station of the run of unchanged ones not yet copied
    for (int i = 0; i < QVD_MAX_STATIONS; ++i) {
        StationRecord& s = t->stations[i];
        key.quaternion = quaternionFlag(s);
        if (!s.fullRing.enabled && !s.state.newData && sameKey(c.keys[i], key)) continue;
        copyRecords(&out[unchangedFrom], &c.records[unchangedFrom], i - unchangedFrom);
        unchangedFrom = i + 1;
        if (s.fullRing.enabled && ringBufferTake(&s.fullRing, sizeof *out, &out[i])) continue;
        QVD_copyData(&s.state, &s.aux, nullptr, &out[i], nullptr, &hw, key.quaternion);
        s.state.newData = 0;
        c.keys[i] = key;
        copyRecords(&c.records[i], &out[i], 1);
        c.records[i].newData = 0;   // what the next hand-out of the same state carries
    }
    copyRecords(&out[unchangedFrom], &c.records[unchangedFrom], QVD_MAX_STATIONS - unchangedFrom);
}


// Every data export services the tracker once, unless an open, close or configuration call
// (or the application) holds the halt flag.
TrackerRecord* serviceForData(int handle, bool* serviced = nullptr) {
    TrackerRecord* t = QVD_exportTracker(handle);
    bool run = t && !haltIsUp() && t->open && !t->busy;
    if (run) QVD_getTrackerData(t);
    if (serviced) *serviced = run;
    return t;
}

// Euler angles above 180 or below -180 degrees, brought back once each way.
void wrapAngles(StationStateExt& state) {
    for (int k = 0; k < 3; ++k) {
        float& a = state.orientation[k];
        if (a > 180.0f) a -= 360.0f;
        if (a < -180.0f) a += 360.0f;
    }
}

// The angle check and the has-data mark of the service step in one pass over the stations;
// whether a deferred request waits is known at its end. Marking every station before the
// requests run is the same as marking each beside its own request: a request looks only at its
// own station, and reading records only ever sets the new-data word.
bool checkNewData(TrackerRecord* t) {
    int pending = 0;
    for (StationRecord& s : t->stations) {
        if (s.state.newData) {
            wrapAngles(s.state);
            s.hasData = 1;
        }
        pending |= s.deferredRequest;
    }
    return pending != 0;
}

void runDeferredRequests(TrackerRecord* t) {
    for (int i = 0; i < QVD_MAX_STATIONS; ++i) {
        StationRecord& s = t->stations[i];
        if (s.state.newData) s.hasData = 1;
        if (!s.deferredRequest || !s.hasData) continue;
        switch (s.deferredRequest) {
        case DEFERRED_BORESIGHT_CLEAR: QVD_boresight(t, i + 1, 0); break;
        case DEFERRED_BORESIGHT_SET: QVD_boresight(t, i + 1, 1); break;
        case DEFERRED_HEADING_RESET: QVD_resetHeading(t, i + 1); break;
        default: break;
        }
        s.deferredRequest = DEFERRED_NONE;
    }
}

void updateRates(TrackerRecord* t, double now) {
    double elapsed = now - t->rateWindowStart;
    if (elapsed >= 1.0) {
        TrackerInfo& info = t->tracker;
        info.dataCallRate = static_cast<int32_t>(floor(t->dataCallCount / elapsed + 0.5));
        info.recordRate = static_cast<int32_t>(floor(t->recordCount / elapsed + 0.5));
        info.engineUpdateRate = static_cast<float>(t->engineUpdateCount / elapsed);
        info.kbitRate = static_cast<float>(t->byteCount / elapsed * 0.01);
        info.timedReadRate = static_cast<float>(t->timedReadCount / elapsed);
        t->recordCount = t->goodRecordCount = t->dataCallCount = 0;
        t->engineUpdateCount = t->byteCount = t->timedReadCount = 0;
        t->rateWindowStart = now;
    }
    ++t->dataCallCount;
    t->lastDataCall = now;
}

// What a data call hands out while another call holds the tracker: records without new data.
template <typename Record>
int nothingNew(Record* out) {
    memset(out, 0, sizeof *out * QVD_MAX_STATIONS);
    return 1;
}

void splitTime(double time, int32_t* seconds, int32_t* microseconds) {
    double whole = floor(time);
    *seconds = static_cast<int32_t>(whole);
    *microseconds = static_cast<int32_t>((time - whole) * 1000000.0);
}

// One record per station: from the station's ring of this record size while it runs and holds
// records, else converted from the current state (whose new-data word is then cleared).
template <typename Record, typename Convert>
void handOut(TrackerRecord* t, Record* out, StationRing StationRecord::*ring, Convert convert) {
    for (int i = 0; i < QVD_MAX_STATIONS; ++i) {
        StationRecord& s = t->stations[i];
        StationRing& r = s.*ring;
        if (r.enabled && ringBufferTake(&r, sizeof(Record), &out[i])) continue;
        convert(s, &out[i], quaternionFlag(s));
        s.state.newData = 0;
    }
}

// Carries an Euler orientation (yaw, pitch, roll in degrees) forward by the body rates over dt.
void extrapolate(StationData& d, double dt) {
    double euler[3] = {d.euler[2] * kDegree, d.euler[1] * kDegree, d.euler[0] * kDegree};
    double C[9];
    Euler2Cbn(euler, C);
    double omega[3] = {d.angularVelocity[0] * dt, d.angularVelocity[1] * dt,
                       d.angularVelocity[2] * dt};
    updateOrientation(omega, C);
    Cbn2Euler(C, euler);
    d.euler[0] = static_cast<float>(euler[2] / kDegree);
    d.euler[1] = static_cast<float>(euler[1] / kDegree);
    d.euler[2] = static_cast<float>(euler[0] / kDegree);
}

}  // namespace

extern "C" {

void QVD_requestTrackerUpdate(TrackerRecord* t) { trackerKindOf(t)->requestUpdate(t); }

int serviceTracker(TrackerRecord* t) {
    if (!t->open) return 0;
    trackerKindOf(t)->service(t);
    return 1;
}

void checkOrientationRange(TrackerRecord* t) {
    for (StationRecord& s : t->stations)
        if (s.state.newData) wrapAngles(s.state);
}

void QVD_getTrackerData(TrackerRecord* t) {
    if (!t->open || t->busy) return;
    QVD_requestTrackerUpdate(t);
    serviceTracker(t);
    if (checkNewData(t)) runDeferredRequests(t);
    updateRates(t, iGetTime());
}

void QVD_resetServiceState(TrackerRecord* t) {
    timedReads[t->handle - 1] = TimedRead{};
    for (FullRecordKey& k : fullRecords[t->handle - 1].keys) k.valid = 0;
}

int QVD_GetTrackingData(int handle, StationData* data) {
    if (!data) return 0;
    TrackerUse use(handle);
    if (use.busy()) return nothingNew(data);
    bool serviced = false;
    TrackerRecord* t = serviceForData(handle, &serviced);
    if (!t) return 0;
    handOutFull(t, data);
    int32_t seconds, microseconds;
    splitTime(serviced ? t->lastDataCall : iGetTime(), &seconds, &microseconds);
    for (int i = 0; i < QVD_MAX_STATIONS; ++i) {
        data[i].callSeconds = seconds;
        data[i].callMicroseconds = microseconds;
    }
    return 1;
}

int QVD_GetData(int handle, StationStateBasic* data) {
    if (!data) return 0;
    TrackerUse use(handle);
    if (use.busy()) return nothingNew(data);
    TrackerRecord* t = serviceForData(handle);
    if (!t) return 0;
    const HardwareInfo* hw = &t->hardware;
    handOut(t, data, &StationRecord::basicRing, [t, hw](StationRecord& s, StationStateBasic* out, int q) {
        if (s.state.newData) dropFullRecord(t, s);
        QVD_copyData(&s.state, nullptr, out, nullptr, nullptr, hw, q);
    });
    return 1;
}

int QVD_GetExtendedData(int handle, StationStateExt* data) {
    if (!data) return 0;
    TrackerUse use(handle);
    if (use.busy()) return nothingNew(data);
    TrackerRecord* t = serviceForData(handle);
    if (!t) return 0;
    const HardwareInfo* hw = &t->hardware;
    handOut(t, data, &StationRecord::extendedRing, [t, hw](StationRecord& s, StationStateExt* out, int q) {
        if (s.state.newData) dropFullRecord(t, s);
        QVD_copyData(&s.state, nullptr, nullptr, nullptr, out, hw, q);
    });
    return 1;
}

int QVD_GetExtendedTrackerData(int handle, StationStateExt* data) {
    return QVD_GetExtendedData(handle, data);
}

int QVD_GetTrackerData(int handle, StationDataLegacy* data) {
    if (!data) return 0;
    TrackerUse use(handle);
    if (use.busy()) return nothingNew(data);
    StationData full[QVD_MAX_STATIONS];
    if (!QVD_GetTrackingData(handle, full)) return 0;
    for (int i = 0; i < QVD_MAX_STATIONS; ++i) QVD_dataToLegacy(&full[i], &data[i]);
    return 1;
}

int QVD_GetTrackerDataArrays(int handle, int station, float* euler, float* position,
                             int32_t* timeStamp) {
    if (station < 1 || station > QVD_MAX_STATIONS || !euler || !position || !timeStamp) return 0;
    TrackerUse use(handle);
    if (use.busy()) return 1;   // the arrays keep what they held
    StationData full[QVD_MAX_STATIONS];
    if (!QVD_GetTrackingData(handle, full)) return 0;
    const StationData& d = full[station - 1];
    memcpy(euler, d.euler, sizeof d.euler);
    memcpy(position, d.position, sizeof d.position);
    memcpy(timeStamp, &d.timeStamp, sizeof *timeStamp);   // the float's bit pattern
    return 1;
}

int QVD_GetTrackingDataAtTime(int handle, StationData* data, double wantedTime, double longestWait) {
    if (!data) return 0;
    TrackerUse use(handle);   // held through the wait: a close waits for all of it
    if (use.busy()) return nothingNew(data);
    TrackerRecord* t = QVD_exportTracker(handle);
    if (!t) return 0;
    TimedRead& timed = timedReads[handle - 1];
    double start = iGetTime();
    if (longestWait > 0) {
        // Wait for station 1's next new record: it first shows none, then one.
        bool sawNone = false;
        for (;;) {
            if (!QVD_GetTrackingData(handle, data)) return 0;
            if (!data[0].newData) {
                sawNone = true;
            } else if (sawNone) {
                ++t->timedReadCount;
                timed.offset = data[0].timeStamp - iGetTime();
                break;
            }
            if (iGetTime() - start >= longestWait) break;
        }
    } else if (!QVD_GetTrackingData(handle, data)) {
        return 0;
    }
    double offset = timed.offset;
    StationData& d = data[0];
    d.timeStamp = static_cast<float>(d.timeStamp - offset);
    if (!(offset > 0)) return 0;
    double dt = wantedTime - d.timeStamp;
    if (dt > 0 && dt < kLongestExtrapolation) extrapolate(d, dt);
    logFormat("%.4f\t%d\t%.4f\t%.4f\t%.4f\t%.4f\t\n", offset, t->timedReadCount,
              static_cast<double>(d.timeStamp), wantedTime, dt, wantedTime - timed.lastWanted);
    timed.lastWanted = wantedTime;
    return 1;
}

int QVD_GetCameraData(int handle, CameraData* data) {
    if (!data) return 0;
    TrackerUse use(handle);
    if (use.busy()) return nothingNew(data);
    TrackerRecord* t = QVD_exportTracker(handle);
    if (!t) return 0;
    for (int i = 0; i < QVD_MAX_STATIONS; ++i) data[i] = t->stations[i].aux.camera;
    return 1;
}

int QVD_getRecordLog(TrackerRecord* t, char** records) {
    if (!haltIsUp()) QVD_getTrackerData(t);
    int count = itComLogCount(t);
    for (int k = 0; k < count; ++k) {
        int index = (t->logWrite - 1 - k + 2 * TRACKER_RECORD_LOG_SIZE) % TRACKER_RECORD_LOG_SIZE;
        records[k] = t->recordLog[index];
    }
    return count;
}

int QVD_GetRecordLog(int handle, char** records) {
    if (handle < 1 || handle > QVD_MAX_TRACKERS || !records) return 0;
    TrackerUse use(handle);
    if (use.busy()) return 0;
    TrackerRecord* t = &trackerTable[handle - 1];
    if (!t->hardware.model) return 0;
    return QVD_getRecordLog(t, records);
}

float QVD_GetTime(void) {
    if (!trackerProcess.timeBaseStarted) {
        iInitTime(3);
        trackerProcess.timeBaseStarted = 1;
    }
    return static_cast<float>(iGetTime());
}

}  // extern "C"
