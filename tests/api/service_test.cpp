// The service step's pieces that need no device: angle wrapping, the halt flag's guards and the
// full hand-out over stations that changed, did not change, or run a ring.
#include "api/close.h"
#include "api/records.h"
#include "api/rings.h"
#include "api/service.h"
#include "api/tracker_ops.h"
#include "support/config_tracker.h"

#include <gtest/gtest.h>

#include <string.h>

TEST(Service, WrapsEulerAnglesOnceInEachDirection) {
    struct Case { float in, out; };
    const Case cases[] = {{190.0f, -170.0f}, {540.0f, 180.0f}, {-190.0f, 170.0f},
                          {-540.0f, -180.0f}, {180.0f, 180.0f}, {-180.0f, -180.0f}, {45.0f, 45.0f}};
    qvtest::ConfigTracker tracker(1, QVD_FAMILY_PRECISION, QVD_MODEL_QV700, 8);
    TrackerRecord* t = tracker.record();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        StationStateExt& s = t->stations[0].state;
        s.newData = 1;
        s.orientation[0] = s.orientation[1] = s.orientation[2] = c.in;
        t->stations[1].state.newData = 0;
        t->stations[1].state.orientation[0] = c.in;
        checkOrientationRange(t);
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(s.orientation[k], c.out);
        EXPECT_FLOAT_EQ(t->stations[1].state.orientation[0], c.in);   // no new data: untouched
    }
}

TEST(Guards, RestoreTheFlagsTheyFoundAndNestTheHalt) {
    qvtest::ConfigTracker tracker(1, QVD_FAMILY_PRECISION, QVD_MODEL_QV700, 2);
    TrackerRecord* t = tracker.record();
    t->open = 1;
    TrackerGuard outer, inner;
    QVD_Halt(1);   // the application's halt
    ASSERT_EQ(trackerGuardEnter(t, 1, &outer), 1);
    EXPECT_EQ(t->busy, 1);
    EXPECT_EQ(trackerGuardEnter(t, 1, &inner), 0);   // busy: refused
    trackerGuardLeave(t, &outer);
    EXPECT_EQ(t->busy, 0);
    EXPECT_EQ(haltIsUp(), 1);
    QVD_Halt(0);
    EXPECT_EQ(haltIsUp(), 0);
    ASSERT_EQ(trackerGuardEnter(t, 2, &outer), 1);
    haltRaise();
    haltLower();
    EXPECT_EQ(haltIsUp(), 1);   // the guard's own raise still holds
    QVD_Halt(1);
    QVD_Halt(0);                // the application cannot lower the library's raise
    EXPECT_EQ(haltIsUp(), 1);
    trackerGuardLeave(t, &outer);
    EXPECT_EQ(haltIsUp(), 0);
    EXPECT_EQ(trackerGuardEnter(t, 3, &outer), 0);   // no such station
    t->open = 0;
    EXPECT_EQ(trackerGuardEnter(t, 1, &outer), 0);   // closed
    EXPECT_EQ(haltIsUp(), 0);
}

TEST(Service, DeferredRequestsWaitForTheStationsFirstRecord) {
    // A head tracker keeps boresight and heading requests until its station delivered data.
    qvtest::ConfigTracker tracker(1, QVD_FAMILY_ORVEX, QVD_MODEL_ORVEX_LC, 2);
    TrackerRecord* t = tracker.record();
    t->open = 1;
    ASSERT_EQ(QVD_boresight(t, 1, 1), 1);
    ASSERT_EQ(QVD_resetHeading(t, 2), 1);
    EXPECT_EQ(t->stations[0].deferredRequest, DEFERRED_BORESIGHT_SET);
    EXPECT_EQ(t->stations[1].deferredRequest, DEFERRED_HEADING_RESET);
    for (int i = 0; i < 3; ++i) QVD_getTrackerData(t);
    EXPECT_EQ(t->stations[0].deferredRequest, DEFERRED_BORESIGHT_SET);   // no data: still pending
    t->stations[0].state.newData = 1;
    QVD_getTrackerData(t);
    EXPECT_EQ(t->stations[0].hasData, 1);
    EXPECT_EQ(t->stations[0].deferredRequest, DEFERRED_NONE);
    EXPECT_EQ(t->stations[1].deferredRequest, DEFERRED_HEADING_RESET);
    t->busy = 1;   // a busy tracker is not serviced at all
    t->stations[1].state.newData = 1;
    QVD_getTrackerData(t);
    EXPECT_EQ(t->stations[1].deferredRequest, DEFERRED_HEADING_RESET);
    t->busy = 0;
    QVD_getTrackerData(t);
    EXPECT_EQ(t->stations[1].deferredRequest, DEFERRED_NONE);
    EXPECT_EQ(t->dataCallCount, 5);   // the busy call did not count
}

namespace {

// A station's state converted afresh, as a data call that converts it hands it out.
StationData converted(const TrackerRecord* t, int i) {
    const StationRecord& s = t->stations[i];
    StationData d;
    QVD_copyData(&s.state, &s.aux, nullptr, &d, nullptr, &t->hardware,
                 s.settings.angleFormat == 2 ? 1 : 0);
    return d;
}

// Every station's record as expected, apart from the call's time stamp.
void expectRecords(const StationData* got, StationData* want) {
    for (int i = 0; i < QVD_MAX_STATIONS; ++i) {
        SCOPED_TRACE(i + 1);
        want[i].callSeconds = got[i].callSeconds;
        want[i].callMicroseconds = got[i].callMicroseconds;
        EXPECT_EQ(got[i].newData, want[i].newData);
        EXPECT_FLOAT_EQ(got[i].euler[0], want[i].euler[0]);
        EXPECT_EQ(memcmp(&got[i], &want[i], sizeof *got), 0);
    }
}

}  // namespace

TEST(Service, FullHandOutMatchesAFreshConversionWhateverChanged) {
    // A serial tracker on no port: each call reads nothing and only hands out. Its states hold
    // quaternions where a station asks for them.
    initTrackerTable();
    TrackerRecord* t = &trackerTable[0];
    t->open = 1;
    t->continuousMode = 1;
    t->hardware.family = QVD_FAMILY_PRECISION;
    t->hardware.model = QVD_MODEL_QV400;
    t->hardware.interfaceKind = QVD_INTERFACE_SERIAL;
    t->hardware.maxStations = QVD_MAX_STATIONS;
    auto setState = [t](int i, float value) {
        StationStateExt& st = t->stations[i].state;
        st.newData = 1;
        st.orientation[0] = value;
        st.orientation[1] = -value / 4;
        st.position[0] = value / 100;
        t->stations[i].aux.block[0] = value * 2;
    };
    for (int i = 0; i < QVD_MAX_STATIONS; ++i) setState(i, 10.0f * (i + 1));
    StationData ring[4]{};
    ASSERT_EQ(QVD_RingBufferSetup(1, 3, ring, 4), 1);
    ASSERT_EQ(QVD_RingBufferStart(1, 3), 1);   // running but empty: station 3 is converted

    StationData want[QVD_MAX_STATIONS], got[QVD_MAX_STATIONS];
    for (int i = 0; i < QVD_MAX_STATIONS; ++i) want[i] = converted(t, i);
    ASSERT_EQ(QVD_GetTrackingData(1, got), 1);
    expectRecords(got, want);

    // Station 5 changes, station 2 turns to quaternions, station 3's ring takes a record; the
    // others hand out what they handed out before, now without the new-data mark.
    setState(4, 77.0f);
    t->stations[1].settings.angleFormat = 2;
    setState(2, 33.0f);
    QVD_serviceBuffers(t, 3);
    for (int i = 0; i < QVD_MAX_STATIONS; ++i) want[i] = converted(t, i);
    want[2] = ring[t->stations[2].fullRing.writeIndex];
    ASSERT_EQ(QVD_GetTrackingData(1, got), 1);
    expectRecords(got, want);
    EXPECT_EQ(got[4].newData, 1);

    // Nothing new: the same records again, every one without the new-data mark.
    for (StationData& d : want) d.newData = 0;
    ASSERT_EQ(QVD_GetTrackingData(1, got), 1);
    expectRecords(got, want);
    QVD_clearDeviceInfo(t);
}
