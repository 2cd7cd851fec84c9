// The service step's pieces that need no device: angle wrapping and the halt flag's guards.
#include "api/close.h"
#include "api/service.h"
#include "api/tracker_ops.h"
#include "support/config_tracker.h"

#include <gtest/gtest.h>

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

TEST(Guards, RestoreTheFlagsTheyFound) {
    qvtest::ConfigTracker tracker(1, QVD_FAMILY_PRECISION, QVD_MODEL_QV700, 2);
    TrackerRecord* t = tracker.record();
    t->open = 1;
    TrackerGuard outer, inner;
    trackerProcess.halt = 1;   // the application's halt
    ASSERT_EQ(trackerGuardEnter(t, 1, &outer), 1);
    EXPECT_EQ(t->busy, 1);
    EXPECT_EQ(trackerGuardEnter(t, 1, &inner), 0);   // busy: refused
    trackerGuardLeave(t, &outer);
    EXPECT_EQ(t->busy, 0);
    EXPECT_EQ(trackerProcess.halt, 1);
    trackerProcess.halt = 0;
    ASSERT_EQ(trackerGuardEnter(t, 2, &outer), 1);
    int32_t saved = haltRaise();
    haltRestore(saved);
    EXPECT_EQ(trackerProcess.halt, 1);
    trackerGuardLeave(t, &outer);
    EXPECT_EQ(trackerProcess.halt, 0);
    EXPECT_EQ(trackerGuardEnter(t, 3, &outer), 0);   // no such station
    t->open = 0;
    EXPECT_EQ(trackerGuardEnter(t, 1, &outer), 0);   // closed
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
