#include "track/arbitration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/matrix.h"
#include "sim/room.h"
#include "support/room_pse.h"

namespace {

std::string lastError() { return arbGetLastErrorMsg(); }

// Beacons of the room by number; each request is a station at a position asking for one.
class Arbitration : public testing::Test {
protected:
    qvsim::Room room;
    qvtest::RoomHandles handles;

    void load(const qvsim::Room& r) {
        room = r;
        ASSERT_TRUE(qvtest::loadRoom(room, {}, &handles));
    }
    void loadBeacons(const std::vector<std::vector<double>>& positions) {
        qvsim::Room r;
        int number = 1;
        for (const auto& p : positions) r.fixed.push_back({number++, -1, {p[0], p[1], p[2]}, {0, 0, -1}, 0, 1});
        load(r);
    }
    PseHandle beacon(int number) const { return number > 0 ? handles.fixed[number - 1] : nullptr; }
    int numberOf(PseHandle h) const {
        for (size_t i = 0; i < handles.fixed.size(); ++i)
            if (handles.fixed[i] == h) return static_cast<int>(i) + 1;
        return 0;
    }
};

TEST_F(Arbitration, SlotsNeedFixedEmitters) {
    qvsim::Room r = qvsim::roomLayout("receivers");
    load(r);
    EXPECT_EQ(arbCreate(0), 0);
    EXPECT_EQ(arbGetLastErrorCode(), 5008);
    EXPECT_EQ(lastError(), "Fixed emitters required\n");
    ArbConfig c;
    EXPECT_EQ(arbGetConfig(&c), 0);
    EXPECT_EQ(arbGetLastErrorCode(), 5003);
    EXPECT_EQ(lastError(), "No stations created\n");

    load(qvsim::roomLayout("default"));
    ASSERT_EQ(arbCreate(0), 1);
    ASSERT_EQ(arbGetConfig(&c), 1);
    EXPECT_EQ(c.tolerance, 0.25);
    EXPECT_EQ(c.nearDistance, 1.0);
    EXPECT_EQ(c.farDistance, 5.0);
    EXPECT_EQ(arbCreate(0), 0);
    EXPECT_EQ(arbGetLastErrorCode(), 5002);
    EXPECT_EQ(lastError(), "Station already exists\n");
    EXPECT_EQ(arbCreateSafe(0), 1);
    EXPECT_EQ(arbCreateSafe(1), 1);
    EXPECT_TRUE(arbRequests[1].created);
    EXPECT_EQ(arbGetConfig(nullptr), 0);
    EXPECT_EQ(arbGetLastErrorCode(), 5000);
    EXPECT_EQ(arbSetConfig(reinterpret_cast<const ArbConfig*>(1279)), 0);
    const ArbConfig wide{0.5, 2.0, 8.0};
    ASSERT_EQ(arbSetConfig(&wide), 1);
    ASSERT_EQ(arbGetCompCfg(&c), 1);
    EXPECT_EQ(c.farDistance, 8.0);
    EXPECT_EQ(arbGetCompCfg(nullptr), 0);
}

TEST_F(Arbitration, StationIdsOutsideTheTableAreRefused) {
    load(qvsim::roomLayout("default"));
    ASSERT_EQ(arbCreate(3), 1);
    const float p[3] = {1, 1, 1};
    for (int id : {-5, -1, 160, 100000}) {
        SCOPED_TRACE(id);
        arbGetResultSafe(3, nullptr, nullptr);   // sets a known text
        const std::string before = lastError();
        EXPECT_EQ(arbCreate(id), 0);
        EXPECT_EQ(arbCreateSafe(id), 0);
        EXPECT_EQ(arbEnterSlaveResults(id, 1), 0);
        EXPECT_EQ(lastError(), before);
        EXPECT_EQ(staMasterEnterSlaveArb(id, p, 1, 0), 0);
        const double q[3] = {1, 1, 1};
        EXPECT_EQ(arbEnterPseeRequest(id, q, beacon(1), 0), 0);
        EXPECT_EQ(arbGetLastErrorCode(), 5001);
        if (id != -1) {
            EXPECT_EQ(arbDestroy(id), 0);
            EXPECT_EQ(lastError(), "Station ID " + std::to_string(id) + " is not valid\n");
        }
    }
    const double q[3] = {1, 1, 1};
    EXPECT_EQ(arbEnterPseeRequest(4, q, beacon(1), 0), 0);
    EXPECT_EQ(lastError(), "Station has not been created\n");
    EXPECT_EQ(arbEnterPseeRequest(3, nullptr, beacon(1), 0), 0);
    EXPECT_EQ(arbGetLastErrorCode(), 5000);
    EXPECT_EQ(arbEnterPseeRequest(3, q, reinterpret_cast<PseHandle>(const_cast<double*>(q)), 0), 0);
    EXPECT_EQ(arbGetLastErrorCode(), 5007);
    EXPECT_EQ(lastError(), "Can't get beacon info: Invalid PSE ID supplied\n");
    EXPECT_EQ(arbDestroy(-1), 1);
    EXPECT_EQ(arbEnterPseeRequest(3, q, beacon(1), 0), 0);
    EXPECT_EQ(arbGetLastErrorCode(), 5003);
}

struct Request {
    int station;
    double position[3];
    int beacon;   // number
    int follow;
};
struct Result {
    int beacon, reason, overridden, granted;
};
struct Layout {
    const char* name;
    std::vector<std::vector<double>> beacons;   // numbered 1, 2, ...
    std::vector<Request> requests;              // in entry order, the same every cycle
    std::vector<std::vector<Result>> cycles;    // per cycle, per request
};

TEST_F(Arbitration, LayoutsGiveEachStationItsBeaconReasonAndCounters) {
    // R at the origin and P at (3, 0, 0) are between the near and the far distance; R asks
    // for beacon 1 (2 m above it) and is entered first, so P, entered later at equal priority,
    // ranks higher.
    const std::vector<std::vector<double>> rangeBeacons = {
        {0, 0, 2},      // 1: R's own, 2.0 m
        {1, 0, 1},      // 2: 1.41 m from R: R's own pulse would arrive later       -> 4
        {0, 2.1, 0},    // 3: 2.1 m from R, within the tolerance of its 2.0 m      -> 6
        {2.5, 0, 2},    // 4: R's, 3.20 m; only 2.06 m from P
        {6, 0, 2},      // 5: P's, 3.61 m from P: later than R's beacon 4 there    -> 5
        {3, 3.5, 0},    // 6: P's, 3.5 m; beacon 1 is 3.61 m from P                -> 7
        {3, 0, 2},      // 7: P's, 2 m; beacon 1 is 3.61 m from P, 7 is 3.61 m from R: compatible
    };
    auto pair = [](int r, int p) {
        return std::vector<Request>{{0, {0, 0, 0}, r, 0}, {1, {3, 0, 0}, p, 0}};
    };
    const Layout layouts[] = {
        {"6 m apart", {{0, 0, 2.5}, {6, 0, 2.5}},
         {{0, {0, 0, 1}, 1, 0}, {1, {6, 0, 1}, 2, 0}},
         {{{1, 1, 0, 1}, {2, 2, 0, 1}}, {{1, 1, 0, 2}, {2, 2, 0, 2}}}},
        {"0.5 m apart take turns", {{1, 1, 2.5}, {1.5, 1, 2.5}},
         {{0, {1, 1, 1}, 1, 0}, {1, {1.5, 1, 1}, 2, 0}},
         {{{2, 3, 1, 0}, {2, 2, 0, 1}}, {{1, 2, 0, 1}, {1, 3, 1, 0}}, {{2, 3, 1, 0}, {2, 2, 0, 1}}}},
        {"own range beyond the other beacon", rangeBeacons, pair(1, 2), {{{2, 4, 1, 0}, {2, 2, 0, 1}}}},
        {"own range near the other beacon", rangeBeacons, pair(1, 3), {{{3, 6, 1, 0}, {3, 2, 0, 1}}}},
        {"other range beyond this beacon", rangeBeacons, pair(4, 5), {{{5, 5, 1, 0}, {5, 2, 0, 1}}}},
        {"other range near this beacon", rangeBeacons, pair(1, 6), {{{6, 7, 1, 0}, {6, 2, 0, 1}}}},
        {"compatible", rangeBeacons, pair(1, 7), {{{1, 1, 0, 1}, {7, 2, 0, 1}}}},
        {"top request followed", {{0, 0, 2.5}, {8, 0, 2.5}},
         {{0, {0, 0, 1}, 1, 0}, {1, {8, 0, 1}, 2, 1}},
         {{{2, 3, 1, 0}, {2, 2, 0, 1}}}},
        {"top request followed with its own beacon", {{0, 0, 2.5}},
         {{0, {0, 0, 1}, 1, 0}, {1, {8, 0, 1}, 1, 1}},
         {{{1, 1, 0, 1}, {1, 2, 0, 1}}}},
        // R (entered first, lowest) is 0.5 m from the top T and takes T's beacon 2; with it R
        // would reach P's beacon 3 first (1.12 m against its 1.5 m), but 3 can't go back to a
        // tried beacon: no compatible beacon, everyone on T's.
        {"no compatible beacon", {{0.5, 0, 2.5}, {0, 0, 2.5}, {1.5, 0, 1.5}},
         {{0, {0.5, 0, 1}, 1, 0}, {1, {5.2, 0, 1}, 3, 0}, {2, {0, 0, 1}, 2, 0}},
         {{{2, 8, 1, 0}, {2, 9, 1, 0}, {2, 2, 0, 1}}}},
        {"single request", {{0, 0, 2.5}},
         {{4, {0, 0, 1}, 1, 0}},
         {{{1, 1, 0, 0}}, {{1, 1, 0, 0}}}},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        arbDestroy(-1);
        loadBeacons(l.beacons);
        for (const Request& r : l.requests) ASSERT_EQ(arbCreate(r.station), 1) << lastError();
        for (size_t c = 0; c < l.cycles.size(); ++c) {
            SCOPED_TRACE(testing::Message() << "cycle " << c + 1);
            for (const Request& r : l.requests)
                ASSERT_EQ(arbEnterPseeRequest(r.station, r.position, beacon(r.beacon), r.follow), 1) << lastError();
            ASSERT_EQ(arbArbitrate(), 1) << lastError();
            for (size_t i = 0; i < l.requests.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "station " << l.requests[i].station);
                const Result& want = l.cycles[c][i];
                PseHandle granted = nullptr;
                int reason = -1;
                ASSERT_EQ(arbGetResult(l.requests[i].station, &granted, &reason), 1) << lastError();
                EXPECT_EQ(numberOf(granted), want.beacon);
                EXPECT_EQ(reason, want.reason);
                const ArbRequest& slot = arbRequests[l.requests[i].station];
                EXPECT_EQ(slot.overridden, want.overridden);
                EXPECT_EQ(slot.granted, want.granted);
                if (granted != beacon(l.requests[i].beacon)) {
                    EXPECT_NEAR(slot.expectedRange, ::distance(slot.position, pseGetPseInfo(granted, nullptr)->position),
                                1e-12);
                }
            }
        }
    }
}

TEST_F(Arbitration, PriorityFavoursTheStarvedAndTheLaterEntry) {
    load(qvsim::roomLayout("default"));
    ArbRequest a{}, b{}, c{}, d{};
    a.overridden = 2;   // lost twice
    b.granted = 2;      // won twice
    c.overridden = 2;   // lost twice too, entered later
    d.granted = 1;
    ArbRequest* list[4] = {&a, &b, &c, &d};
    ASSERT_EQ(arbSort(list, 4), 1);
    EXPECT_EQ(list[0], &c);
    EXPECT_EQ(list[1], &a);
    EXPECT_EQ(list[2], &d);
    EXPECT_EQ(list[3], &b);
    EXPECT_EQ(arbSort(list, -1), 0);
    EXPECT_EQ(lastError(), "Sort failed\n");

    // The counters stop at their cap: station 1, entered later, wins each tie.
    ASSERT_EQ(arbCreate(0), 1);
    ASSERT_EQ(arbCreate(1), 1);
    const double p0[3] = {1, 1, 1}, p1[3] = {1.2, 1, 1};
    auto cycle = [&] {
        ASSERT_EQ(arbEnterPseeRequest(0, p0, beacon(1), 0), 1);
        ASSERT_EQ(arbEnterPseeRequest(1, p1, beacon(2), 0), 1);
        ASSERT_EQ(arbArbitrate(), 1);
    };
    arbRequests[0].overridden = arbRequests[1].overridden = ARB_COUNTER_CAP;
    cycle();
    EXPECT_EQ(arbRequests[0].overridden, ARB_COUNTER_CAP);
    EXPECT_EQ(arbRequests[1].granted, 1);
    arbRequests[0].overridden = arbRequests[1].overridden = 0;
    arbRequests[0].granted = arbRequests[1].granted = ARB_COUNTER_CAP;
    cycle();
    EXPECT_EQ(arbRequests[1].granted, ARB_COUNTER_CAP);
    EXPECT_EQ(arbRequests[0].overridden, 1);
    EXPECT_EQ(arbRequests[0].granted, 0);
}

TEST_F(Arbitration, OneCycleTakesOneRequestPerStation) {
    load(qvsim::roomLayout("default"));
    PseHandle granted = nullptr;
    int reason = 0;
    ASSERT_EQ(arbCreate(0), 1);
    ASSERT_EQ(arbCreate(1), 1);
    EXPECT_EQ(arbArbitrate(), 0);
    EXPECT_EQ(arbGetLastErrorCode(), 5004);
    EXPECT_EQ(lastError(), "No requests entered\n");
    const double p0[3] = {0.5, 0.667, 1}, p1[3] = {3.5, 3.333, 1};
    ASSERT_EQ(arbEnterPseeRequest(0, p0, beacon(1), 0), 1);
    EXPECT_EQ(arbGetResult(0, &granted, &reason), 0);
    EXPECT_EQ(arbGetLastErrorCode(), 5005);
    EXPECT_EQ(lastError(), "Arbitration not performed\n");
    EXPECT_EQ(arbGetResultSafe(0, &granted, &reason), 0);
    EXPECT_EQ(arbGetLastErrorCode(), 5005);   // untouched
    // A second request of the same station in the same cycle is ignored.
    ASSERT_EQ(arbEnterPseeRequest(0, p1, beacon(12), 1), 1);
    ASSERT_EQ(arbArbitrate(), 1);
    ASSERT_EQ(arbGetResult(0, &granted, nullptr), 1);
    EXPECT_EQ(granted, beacon(1));
    EXPECT_EQ(arbRequests[0].follow, 0);
    EXPECT_EQ(arbGetResult(1, &granted, &reason), 0);
    EXPECT_EQ(arbGetLastErrorCode(), 5004);
    EXPECT_EQ(lastError(), "Station did not enter request\n");
    EXPECT_EQ(arbGetResultSafe(1, &granted, &reason), 0);
    EXPECT_EQ(arbGetResult(0, nullptr, &reason), 0);
    EXPECT_EQ(arbGetLastErrorCode(), 5000);
    EXPECT_EQ(arbGetResultSafe(0, &granted, reinterpret_cast<int*>(4)), 0);
    EXPECT_EQ(arbGetLastErrorCode(), 5000);
    // The first request after an arbitration starts the next cycle.
    ASSERT_EQ(arbEnterPseeRequest(1, p1, beacon(12), 0), 1);
    EXPECT_EQ(arbRequests[0].beacon, nullptr);
    EXPECT_EQ(arbGetResultSafe(1, &granted, &reason), 0);
    // Results that came from elsewhere: the requests stand as entered.
    ASSERT_EQ(arbEnterPseeRequest(0, p0, beacon(3), 0), 1);
    ASSERT_EQ(arbComplete(), 1);
    ASSERT_EQ(arbGetResultSafe(0, &granted, &reason), 1);
    EXPECT_EQ(granted, beacon(3));
    EXPECT_EQ(reason, 0);
    ASSERT_EQ(arbGetResult(1, &granted, &reason), 1);
    EXPECT_EQ(granted, beacon(12));
    // Destroying a slot ends the cycle.
    ASSERT_EQ(arbDestroy(1), 1);
    EXPECT_EQ(arbGetResult(0, &granted, &reason), 0);
    EXPECT_EQ(arbGetLastErrorCode(), 5005);
    EXPECT_EQ(arbGetResult(1, &granted, &reason), 0);
    EXPECT_EQ(lastError(), "Station has not been created\n");
}

TEST_F(Arbitration, SlaveUnitsEnterRequestsByBeaconNumber) {
    load(qvsim::roomLayout("default"));
    const float p[3] = {2, 2, 1};
    PseHandle granted = nullptr;
    ASSERT_EQ(staMasterEnterSlaveArb(10, p, 5, 0), 1) << lastError();   // the slot is made
    EXPECT_TRUE(arbRequests[10].created);
    EXPECT_EQ(arbRequests[10].position[0], 2.0);
    ASSERT_EQ(staMasterEnterSlaveArb(11, p, -1, 1), 1);   // the first fixed transducer
    EXPECT_EQ(arbRequests[11].beacon, beacon(1));
    EXPECT_EQ(arbRequests[11].follow, 1);
    arbGetResultSafe(10, nullptr, nullptr);
    EXPECT_EQ(staMasterEnterSlaveArb(12, p, 99, 0), 0);   // no such beacon: no slot, no text
    EXPECT_FALSE(arbRequests[12].created);
    EXPECT_EQ(arbGetLastErrorCode(), 5000);
    EXPECT_EQ(staMasterEnterSlaveArb(12, nullptr, 1, 0), 0);

    // The slave unit's results count as granted or overridden cycles.
    ASSERT_EQ(arbEnterSlaveResults(10, 5), 1);
    EXPECT_EQ(arbRequests[10].granted, 1);
    ASSERT_EQ(arbEnterSlaveResults(10, 5), 1);
    EXPECT_EQ(arbRequests[10].granted, 2);
    ASSERT_EQ(arbEnterSlaveResults(10, 6), 1);
    EXPECT_EQ(arbRequests[10].granted, 0);
    EXPECT_EQ(arbRequests[10].overridden, 1);
    for (int number : {0, -3, 77}) ASSERT_EQ(arbEnterSlaveResults(10, number), 1);
    EXPECT_EQ(arbRequests[10].overridden, 1);
    EXPECT_EQ(arbEnterSlaveResults(40, 5), 1);   // no slot
    ASSERT_EQ(arbArbitrate(), 1);
    // Station 10 went without its beacon once: it ranks above station 11, which is beside it.
    ASSERT_EQ(arbGetResult(10, &granted, nullptr), 1);
    EXPECT_EQ(granted, beacon(5));
    ASSERT_EQ(arbGetResult(11, &granted, nullptr), 1);
    EXPECT_EQ(granted, beacon(5));

    // Without fixed transducers nothing can be entered, and no text says so.
    arbDestroy(-1);
    ASSERT_TRUE(qvtest::loadRoom(qvsim::Room{}, {}, nullptr));
    arbGetResultSafe(10, nullptr, nullptr);
    EXPECT_EQ(staMasterEnterSlaveArb(10, p, -1, 0), 0);
    EXPECT_EQ(staMasterEnterSlaveArb(10, p, 1, 0), 0);
    EXPECT_EQ(arbGetLastErrorCode(), 5000);
    EXPECT_EQ(arbEnterSlaveResults(10, 1), 0);   // the module was never made again
}

}  // namespace
