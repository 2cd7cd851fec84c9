#include "track/scheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sim/room.h"
#include "support/room_pse.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string lastError() { return schGetLastErrorMsg(); }

// A room, its stations and one scripted ultrasonic cycle: the scheduler's request, the beacon
// fired in the room, the fired beacon entered back and every range the station's receivers
// heard. Beacons of the room layouts are numbered 1, 2, ... row by row (see sim/room.cpp).
class Scheduler : public testing::Test {
protected:
    qvsim::Room room;
    std::vector<qvsim::StationRig> rigs;
    qvtest::RoomHandles handles;
    qvsim::RangeNoise noise{1, 0.0};
    double now = 0;

    void load(const std::string& layout, const std::vector<std::string>& rigNames) {
        room = qvsim::roomLayout(layout);
        rigs.clear();
        for (size_t i = 0; i < rigNames.size(); ++i)
            rigs.push_back(qvsim::stationRig(rigNames[i], static_cast<int>(i)));
        reload();
    }
    void reload() {
        std::vector<const qvsim::StationRig*> p;
        for (const auto& r : rigs) p.push_back(&r);
        ASSERT_TRUE(qvtest::loadRoom(room, p, &handles));
        for (const auto& r : rigs) ASSERT_EQ(schCreate(r.station, r.type), 1) << lastError();
    }
    void setConfig(int noRepeat, int track, int acq) {
        const SchConfig c{noRepeat, track, acq};
        ASSERT_EQ(schSetConfig(&c), 1) << lastError();
    }
    static SchRecord& record(int station) {
        for (SchRecord& r : schHistories)
            if (r.station == station) return r;
        ADD_FAILURE() << "no record for station " << station;
        return schHistories[0];
    }
    PseHandle fixedNumber(int number) const { return handles.fixed[number - 1]; }
    // One cycle; returns the number of the beacon fired (0: none).
    int cycle(int rig, int lost, int* heard = nullptr) {
        qvsim::StationRig& s = rigs[rig];
        PseHandle beacon = nullptr;
        EXPECT_EQ(schGetPseeRequest(s.station, lost, s.position, s.C, &beacon), 1) << lastError();
        if (!beacon) return 0;
        const auto& list = room.kind == qvsim::kBeaconsInRoom ? handles.fixed : handles.mobile[rig];
        int emitter = -1;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == beacon) emitter = static_cast<int>(i);
        EXPECT_GE(emitter, 0);
        EXPECT_EQ(schEnterPsee(s.station, beacon), 1);
        const auto receptions = qvsim::roomFire(room, s, emitter, now, noise);
        for (const auto& r : receptions) EXPECT_EQ(schEnterRangeMeas(s.station, r.range), 1);
        if (heard) *heard = static_cast<int>(receptions.size());
        now += 0.05;
        return pseGetPseInfo(beacon, nullptr)->number;
    }
    std::vector<int> cycles(int rig, int lost, int n) {
        std::vector<int> fired;
        for (int i = 0; i < n; ++i) fired.push_back(cycle(rig, lost));
        return fired;
    }
};

TEST_F(Scheduler, ConfigurationIsRefusedOutsideItsRanges) {
    SchConfig c{6, 1, 1};
    const double p[3] = {0, 0, 0}, C[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(schGetPseeRequest(0, 0, p, C, nullptr), 0);   // the empty table holds no station 0
    EXPECT_EQ(schGetLastErrorCode(), 3009);
    EXPECT_EQ(schGetConfig(&c), 0);
    EXPECT_EQ(schGetLastErrorCode(), 3009);
    EXPECT_EQ(lastError(), "No stations created\n");
    EXPECT_EQ(schSetConfig(&c), 0);
    EXPECT_EQ(schGetLastErrorCode(), 3009);

    load("default", {"single"});
    ASSERT_EQ(schGetConfig(&c), 1);
    EXPECT_EQ(c.noRepeat, 6);
    EXPECT_EQ(c.trackAlg, 1);
    EXPECT_EQ(c.acqAlg, 1);
    struct Case {
        SchConfig config;
        const char* error;   // null: accepted
    };
    const Case cases[] = {
        {{1, 1, 1}, "Illegal no-repeat count\n"}, {{17, 1, 1}, "Illegal no-repeat count\n"},
        {{2, 1, 1}, nullptr},                     {{16, 2, 2}, nullptr},
        {{6, 0, 1}, "Illegal track algorithm\n"}, {{6, 3, 1}, "Illegal track algorithm\n"},
        {{6, 1, 0}, "Illegal acq. algorithm\n"},  {{6, 2, 3}, "Illegal acq. algorithm\n"},
        {{0, 0, 0}, "Illegal no-repeat count\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.config.noRepeat << " " << k.config.trackAlg << " " << k.config.acqAlg);
        SchConfig before, after;
        schGetConfig(&before);
        EXPECT_EQ(schSetConfig(&k.config), k.error ? 0 : 1);
        schGetConfig(&after);
        if (k.error) {
            EXPECT_EQ(schGetLastErrorCode(), 3003);
            EXPECT_EQ(lastError(), k.error);
            EXPECT_EQ(after.noRepeat, before.noRepeat);
            EXPECT_EQ(after.trackAlg, before.trackAlg);
        } else {
            EXPECT_EQ(after.noRepeat, k.config.noRepeat);
            EXPECT_EQ(after.trackAlg, k.config.trackAlg);
            EXPECT_EQ(after.acqAlg, k.config.acqAlg);
        }
    }
    EXPECT_EQ(schSetConfig(nullptr), 0);
    EXPECT_EQ(schGetConfig(reinterpret_cast<SchConfig*>(16)), 0);
}

TEST_F(Scheduler, RecordsGroupTheMicrophonesByNumber) {
    struct Case {
        const char* rig;
        std::vector<int> numbers;   // overrides the rig's numbers when given
        int ok, grouped, count1, count2, larger;
    };
    const Case cases[] = {
        {"four", {}, 1, 0, 0, 0, 0},
        {"pair", {}, 1, 0, 0, 0, 0},
        {"twoModules", {}, 1, 1, 2, 2, 0},
        {"triple", {4, 9, 9}, 1, 1, 1, 2, 1},
        {"twoModules", {3, 3, 3, 5}, 1, 1, 3, 1, 0},
        {"oneModuleOfThree", {}, 0, 0, 0, 0, 0},
        {"pair", {2, 2}, 0, 0, 0, 0, 0},
        {"four", {1, 2, 3, 1}, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rig);
        schDestroy(-1);
        room = qvsim::roomLayout("default");
        rigs = {qvsim::stationRig(c.rig, 2)};
        for (size_t i = 0; i < c.numbers.size(); ++i) {
            rigs[0].mobile[i].number = c.numbers[i];
            rigs[0].mobile[i].channel = static_cast<int>(i);
        }
        ASSERT_TRUE(qvtest::loadRoom(room, {&rigs[0]}, &handles));
        EXPECT_EQ(schCreate(2, 0), c.ok);
        SchRecord& r = record(2);
        EXPECT_EQ(r.grouped, c.grouped);
        if (!c.ok) {
            EXPECT_EQ(schGetLastErrorCode(), 3006);
            EXPECT_EQ(lastError(), "Unsupported MPSE configuration\n");
            const double p[3] = {2, 2, 1}, C[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            PseHandle b;
            EXPECT_EQ(schGetPseeRequest(2, 0, p, C, &b), 0);
            EXPECT_EQ(lastError(), "PSE config not complete\n");
            continue;
        }
        EXPECT_EQ(r.mobileCount, static_cast<int>(rigs[0].mobile.size()));
        EXPECT_EQ(r.fixedCount, 12);
        EXPECT_EQ(r.beaconCount, 12);
        EXPECT_EQ(r.beacons[0]->handle, handles.fixed[0]);
        EXPECT_EQ(r.receivers[0]->handle, handles.mobile[0][0]);
        if (c.grouped) {
            EXPECT_EQ(r.group1.count, c.count1);
            EXPECT_EQ(r.group2.count, c.count2);
            EXPECT_EQ(r.group1.number, rigs[0].mobile[0].number);
            EXPECT_EQ(r.group2Larger, c.larger);
            for (int m = 0; m < r.group1.count; ++m)
                EXPECT_EQ(r.receivers[r.group1.members[m]]->number, r.group1.number);
            for (int m = 0; m < r.group2.count; ++m)
                EXPECT_EQ(r.receivers[r.group2.members[m]]->number, r.group2.number);
        }
    }
}

TEST_F(Scheduler, BeaconsOnTheStationAreTheBeaconList) {
    load("receivers", {"beacons", "pair"});
    EXPECT_EQ(schConfigLcl.family7xx, 0);
    const SchRecord& r = record(0);
    EXPECT_EQ(r.beaconCount, 4);
    EXPECT_EQ(r.receiverCount, 12);
    EXPECT_EQ(r.grouped, 0);
    EXPECT_EQ(r.beacons[3]->handle, handles.mobile[0][3]);
    EXPECT_EQ(r.receivers[11]->handle, handles.fixed[11]);
    int channel = 7;
    EXPECT_EQ(schGetPserChannel(0, 1, nullptr, &channel), 1);
    EXPECT_EQ(channel, 0);
}

TEST_F(Scheduler, RequestNeedsFixedAndMobileTransducers) {
    load("default", {"single"});
    ASSERT_EQ(schCreate(5, 0), 1);   // a station without transducers
    const double p[3] = {2, 2, 1}, C[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    PseHandle b;
    EXPECT_EQ(schGetPseeRequest(5, 0, p, C, &b), 0);
    EXPECT_EQ(schGetLastErrorCode(), 3006);
    EXPECT_EQ(lastError(), "PSE config not complete\n");
    room.fixed.clear();
    schDestroy(-1);
    reload();
    EXPECT_EQ(schGetPseeRequest(0, 0, p, C, &b), 0);
    EXPECT_EQ(lastError(), "PSE config not complete\n");
    EXPECT_EQ(schGetPseeRequest(0, 0, nullptr, C, &b), 0);
    EXPECT_EQ(schGetPseeRequest(0, 0, p, reinterpret_cast<const double*>(8), &b), 0);
}

TEST_F(Scheduler, StationIdsOutsideTheTableAreRefused) {
    load("default", {"single"});
    for (int id : {-1, -2, 160, 1000}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(schCreate(id, 0), 0);
        EXPECT_EQ(schGetLastErrorCode(), 3001);
        EXPECT_EQ(lastError(), "Invalid station ID\n");
        int channel;
        EXPECT_EQ(schEnterRangeMeas(id, 1.0), 0);
        EXPECT_EQ(schGetPserChannel(id, 1, nullptr, &channel), 0);
    }
    int used = 0;
    for (const SchRecord& r : schHistories) used += r.station != -1;
    EXPECT_EQ(used, 1);
    EXPECT_EQ(schCreate(0, 0), 0);
    EXPECT_EQ(lastError(), "Station already created\n");
    EXPECT_EQ(schDestroy(7), 0);
    EXPECT_EQ(schGetLastErrorCode(), 3001);
    EXPECT_EQ(schDestroy(0), 1);
    EXPECT_EQ(schEnterPsee(0, nullptr), 0);
    for (int id = 0; id < 160; ++id) ASSERT_EQ(schCreate(id, 0), 1);
    EXPECT_EQ(schDestroy(-1), 1);
    EXPECT_EQ(schDestroy(-1), 1);   // not created any more: nothing to do
}

TEST_F(Scheduler, RecordsAreRebuiltFromTheCurrentDatabase) {
    EXPECT_EQ(schLoadPseConfig(-1), 0);
    EXPECT_EQ(schGetLastErrorCode(), 3009);
    load("default", {"single", "four"});
    rigs[1].type = 75;
    schDestroy(1);
    ASSERT_EQ(schCreate(1, 75), 1);
    room.fixed.push_back({40, -1, {2, 2, 2.5}, {0, 0, -1}, 0, 1});
    rigs[0].mobile.push_back({2, 0, {0, 0.1, 0}, {0, 0, 1}, 80, 1});
    std::vector<const qvsim::StationRig*> p{&rigs[0], &rigs[1]};
    ASSERT_TRUE(qvtest::loadRoom(room, p, &handles));
    ASSERT_EQ(schLoadPseConfig(-1), 1) << lastError();
    EXPECT_EQ(record(0).fixedCount, 13);
    EXPECT_EQ(record(0).mobileCount, 2);
    EXPECT_EQ(record(1).beacons[12]->handle, handles.fixed[12]);
    EXPECT_EQ(record(1).stationType, 75);
    EXPECT_EQ(schLoadPseConfig(0), 1);
    EXPECT_EQ(schLoadPseConfig(9), 0);
    EXPECT_EQ(schGetLastErrorCode(), 3001);
}

// Scripted request loops at one pose: the beacons fired, in order.
struct Scenario {
    const char* name;
    const char* layout;
    int noRepeat, track;
    double pose[6];   // roll, pitch, yaw, x, y, z
    double limit;     // the microphone's angle limit
    std::vector<int> fired;
};

TEST_F(Scheduler, TrackingChoosesTheCheapestEligibleBeacon) {
    const Scenario scenarios[] = {
        // Nearest first; a beacon fired within the last two requests waits.
        {"nearest with no-repeat 2", "default", 2, 1, {0, 0, 0, 0.5, 0.667, 1}, 80, {1, 2, 5, 1, 2, 5, 1}},
        // Four beacons, no-repeat 6: after all four the ring is cleared and the nearest comes back.
        {"all fired recently", "small", 6, 1, {0, 0, 0, 0.6, 0.7, 1}, 80, {1, 3, 2, 4, 1, 3, 2, 4, 1}},
        // 5 cm below beacon 1: it is never chosen.
        {"too close", "default", 2, 1, {0, 0, 0, 0.5, 0.667, 2.45}, 0, {2, 5, 6, 2, 5, 6}},
        // Beacons unheard (outside 80 degrees) counted no range: they stay ineligible.
        {"unheard", "default", 2, 1, {0, 0, 0, 0.5, 0.667, 2.45}, 80, {2, 5, 6, 3, 7, 9}},
        // Algorithm 2 weighs the angles: beacon 12 straight above, then by cost.
        {"angles", "default", 6, 2, {0, 0, 0, 3.5, 3.333, 1}, 80, {12, 11, 8, 7, 10}},
        // Facing down no beacon is seen: the fallback is the first beacon.
        {"facing away", "default", 6, 2, {kPi, 0, 0, 3.5, 3.333, 1}, 80, {1, 1, 1}},
        {"wide limit", "default", 6, 2, {0, 0, 0, 0.5, 0.667, 2.0}, 80, {1, 2, 5}},
        // Within 10 degrees only beacon 1 is seen, so it is used again and again.
        {"narrow limit", "default", 6, 2, {0, 0, 0, 0.5, 0.667, 2.0}, 10, {1, 1, 1}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        schDestroy(-1);
        room = qvsim::roomLayout(s.layout);
        rigs = {qvsim::stationRig("single", 0)};
        rigs[0].mobile[0].angleLimit = s.limit;
        qvsim::rigSetPose(rigs[0], s.pose[0], s.pose[1], s.pose[2], s.pose[3], s.pose[4], s.pose[5]);
        reload();
        setConfig(s.noRepeat, s.track, 1);
        EXPECT_EQ(cycles(0, 0, static_cast<int>(s.fired.size())), s.fired);
    }
}

TEST_F(Scheduler, EveryBeaconTooCloseFallsBackToTheFirst) {
    room.kind = qvsim::kBeaconsInRoom;
    room.fixed = {{7, -1, {1, 1, 2.5}, {0, 0, -1}, 0, 1}, {8, -1, {1.05, 1, 2.5}, {0, 0, -1}, 0, 1}};
    rigs = {qvsim::stationRig("single", 0)};
    rigs[0].mobile[0].angleLimit = 0;
    qvsim::rigSetPose(rigs[0], 0, 0, 0, 1.025, 1, 2.5);
    reload();
    EXPECT_EQ(cycles(0, 0, 3), (std::vector<int>{7, 7, 7}));
}

TEST_F(Scheduler, StationWithoutReceiversSeesNoBeacon) {
    load("default", {"single"});
    setConfig(6, 2, 1);
    SchRecord r = record(0);
    r.receiverCount = 0;
    const double p[3] = {3.5, 3.333, 1};
    int beacon = -5;
    EXPECT_EQ(schGet7xxPseeRequest(&r, 0, p, &beacon), 1);
    EXPECT_EQ(beacon, 0);
}

TEST_F(Scheduler, OnlyBeaconsOfStatusOneAreUsed) {
    load("default", {"single"});
    qvsim::rigSetPose(rigs[0], 0, 0, 0, 0.5, 0.667, 1);
    for (int n : {1, 2}) ASSERT_EQ(pseSetPseStatus(fixedNumber(n), 2), 1);
    setConfig(2, 1, 1);
    EXPECT_EQ(cycles(0, 0, 3), (std::vector<int>{5, 6, 3}));
    for (int n = 1; n <= 12; ++n) pseSetPseStatus(fixedNumber(n), 3);
    EXPECT_EQ(cycles(0, 0, 2), (std::vector<int>{1, 1}));   // none usable: the fallback
    EXPECT_EQ(cycles(0, 1, 2), (std::vector<int>{1, 1}));   // lost: no beacon qualifies, the nearest
}

TEST_F(Scheduler, GroupedStationListensWithEachMicrophoneBeforeTheBeaconChanges) {
    load("default", {"twoModules", "four"});
    qvsim::rigSetPose(rigs[0], 0, 0, 0, 2, 2, 1);
    qvsim::rigSetPose(rigs[1], 0, 0, 0, 2, 2, 1);
    setConfig(6, 1, 2);
    // Tracking: beacons 6 and 7 are equally near; the later one wins.
    EXPECT_EQ(cycle(0, 0), 7);
    EXPECT_EQ(cycle(1, 0), 7);
    std::vector<int> fired, channels1, channels2;
    for (int i = 0; i < 6; ++i) {
        fired.push_back(cycle(0, 1));
        int c1 = -9, c2 = -9;
        EXPECT_EQ(schGetPserChannel(0, 1, nullptr, &c1), 1);
        EXPECT_EQ(schGetPserChannel(0, 2, nullptr, &c2), 1);
        channels1.push_back(c1);
        channels2.push_back(c2);
    }
    EXPECT_EQ(fired, (std::vector<int>{7, 7, 8, 8, 9, 9}));
    EXPECT_EQ(channels1, (std::vector<int>{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(channels2, channels1);
    EXPECT_EQ(lostHistory[&record(0) - schHistories].lastChannel, 1);
    // Microphones with numbers of their own: the beacon changes every time.
    EXPECT_EQ(cycles(1, 1, 4), (std::vector<int>{7, 8, 9, 10}));
}

TEST_F(Scheduler, LostStationSearchesOutwardFromTheBeaconHeardBest) {
    load("default", {"single"});
    rigs[0].mobile[0].angleLimit = 0;
    schDestroy(-1);
    reload();
    setConfig(2, 1, 1);
    qvsim::rigSetPose(rigs[0], 0, 0, 0, 0.5, 0.667, 1);
    EXPECT_EQ(cycle(0, 0), 1);
    // Lost, and really under beacon 6: the search starts at the last tracked position, moves to
    // the beacon with the shortest mean range, widens its radius by 0.25 m, 0.5 m, ... each time
    // the next beacon lies outside it, and starts over from the nearest.
    qvsim::rigSetPose(rigs[0], 0, 0, 0, 1.5, 2, 1);
    EXPECT_EQ(cycles(0, 1, 11), (std::vector<int>{1, 2, 3, 2, 1, 3, 2, 1, 3, 6, 5}));
    const SchLostRecord& L = lostHistory[&record(0) - schHistories];
    EXPECT_EQ(L.found, 1);
    EXPECT_DOUBLE_EQ(L.margin, 0.5);
    EXPECT_NEAR(L.bestMean, 1.5, 1e-12);
    EXPECT_EQ(L.searchPosition[0], 1.5);
    EXPECT_EQ(L.searchPosition[1], 2.0);
}

TEST_F(Scheduler, ChangeBetweenTrackingAndLostClearsTheRing) {
    load("default", {"single"});
    qvsim::rigSetPose(rigs[0], 0, 0, 0, 0.5, 0.667, 1);
    cycles(0, 0, 3);
    const SchRecord& r = record(0);
    EXPECT_EQ(r.ringWrite, 2);
    cycle(0, 1);   // lost requests always take a new entry
    EXPECT_EQ(r.ringWrite, 1);
    EXPECT_EQ(r.ring[1].valid, 1);
    EXPECT_EQ(r.ring[0].beacon, -1);
    EXPECT_EQ(r.ring[2].beacon, -1);
    cycle(0, 1);
    EXPECT_EQ(r.ringWrite, 2);
    cycle(0, 0);
    EXPECT_EQ(r.ringWrite, 0);
}

TEST_F(Scheduler, BeaconsOnTheStationAreScoredByTheirAnglesToTheReceivers) {
    // One room microphone straight above the station; the station's beacons tilt away from it
    // about y. With scores far apart the two best alternate; when the second scores within 0.7
    // of the first it is preferred while it was not fired in the last two requests.
    struct Case {
        const char* name;
        double tilt[4];   // degrees
        std::vector<int> fired;
    };
    const Case cases[] = {
        {"far apart", {0, 45, 90, 180}, {1, 2, 1, 2, 1}},
        {"close scores", {40, 50, 90, 180}, {2, 1, 2, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        schDestroy(-1);
        room = qvsim::Room{};
        room.kind = qvsim::kBeaconsOnStations;
        room.fixed = {{1, -1, {2, 2, 2.5}, {0, 0, -1}, 70, 1}};
        rigs = {qvsim::stationRig("beacons", 0)};
        for (int i = 0; i < 4; ++i) {
            const double t = c.tilt[i] * kPi / 180;
            rigs[0].mobile[i].normal[0] = std::sin(t);
            rigs[0].mobile[i].normal[2] = std::cos(t);
        }
        qvsim::rigSetPose(rigs[0], 0, 0, 0, 2, 2, 1);
        reload();
        EXPECT_EQ(cycles(0, 0, static_cast<int>(c.fired.size())), c.fired);
        // Lost: the beacons take turns.
        const int last = c.fired.back();
        std::vector<int> turns;
        for (int i = 0; i < 4; ++i) turns.push_back((last + i - 1) % 4 + 1);
        EXPECT_EQ(cycles(0, 1, 4), turns);
    }
}

TEST_F(Scheduler, FewerThanThreeBeaconsOnTheStationTakeTurns) {
    room.kind = qvsim::kBeaconsOnStations;
    room.fixed = {{1, -1, {2, 2, 2.5}, {0, 0, -1}, 0, 1}};
    rigs = {qvsim::stationRig("pair", 0)};
    qvsim::rigSetPose(rigs[0], 0, 0, 0, 2, 2, 1);
    reload();
    EXPECT_EQ(cycles(0, 0, 4), (std::vector<int>{1, 2, 1, 2}));
}

TEST_F(Scheduler, ReservationsWaitForTheBeaconThatFired) {
    load("default", {"twoModules"});
    const qvsim::StationRig& s = rigs[0];
    qvsim::rigSetPose(rigs[0], 0, 0, 0, 2, 2, 1);
    ASSERT_EQ(schGetPseeRequest(0, 0, s.position, s.C, nullptr), 1);
    EXPECT_EQ(schGetPseeRequest(0, 0, s.position, s.C, nullptr), 0);
    EXPECT_EQ(schGetLastErrorCode(), 3008);
    EXPECT_EQ(lastError(), "No request entered since prior reservation\n");

    // The fired beacon takes the reservation's place.
    ASSERT_EQ(schEnterPsee(0, fixedNumber(5)), 1);
    const SchRecord& r = record(0);
    EXPECT_EQ(r.selected, 4);
    EXPECT_EQ(r.lastEntered, 4);
    EXPECT_EQ(r.ring[r.ringWrite].beacon, 4);
    EXPECT_EQ(r.reserved, 0);
    ASSERT_EQ(schEnterRangeMeas(0, 1.7), 1);
    EXPECT_EQ(r.ring[r.ringWrite].ranges, 1);

    // A request with an out handle while a reservation waits gets no beacon.
    ASSERT_EQ(schGetPseeRequest(0, 0, s.position, s.C, nullptr), 1);
    PseHandle beacon = fixedNumber(1);
    ASSERT_EQ(schGetPseeRequest(0, 0, s.position, s.C, &beacon), 1);
    EXPECT_EQ(beacon, nullptr);
    // No beacon fired for it (a null handle, then one not in the list): no channel to compare.
    for (PseHandle fired : {static_cast<PseHandle>(nullptr), handles.mobile[0][0]}) {
        ASSERT_EQ(schEnterPsee(0, fired), 1);
        EXPECT_EQ(r.lastEntered, -1);
        int channel = 5;
        EXPECT_EQ(schGetPserChannel(0, 1, nullptr, &channel), 1);
        EXPECT_EQ(channel, -1);
        EXPECT_EQ(schGetPserChannel(0, 2, handles.mobile[0][0], &channel), 1);
        EXPECT_EQ(channel, -1);
    }
    // Lost, search by distance from (2, 2, 1): beacons 6 and 7 are equally near, the first in
    // the list wins; a real beacon, and nothing marked for "no beacon".
    EXPECT_EQ(cycle(0, 1), 6);
    int tried = 0;
    for (int t : lostHistory[&r - schHistories].tried) tried += t;
    EXPECT_EQ(tried, 0);
    ASSERT_EQ(schGetPseeRequest(0, 1, s.position, s.C, nullptr), 1);   // lost: still chosen
    ASSERT_EQ(schEnterPsee(0, nullptr), 1);
    ASSERT_EQ(schGetPseeRequest(0, 1, s.position, s.C, &beacon), 1);
    EXPECT_NE(beacon, nullptr);
    // Cycling goes on to the first beacon when the reservation left no beacon selected.
    setConfig(6, 1, 2);
    ASSERT_EQ(schGetPseeRequest(0, 0, s.position, s.C, nullptr), 1);
    ASSERT_EQ(schEnterPsee(0, nullptr), 1);
    ASSERT_EQ(schGetPseeRequest(0, 1, s.position, s.C, &beacon), 1);
    EXPECT_EQ(beacon, fixedNumber(1));
}

TEST_F(Scheduler, RangesAreCountedIntoTheNewestRequest) {
    load("default", {"single"});
    qvsim::rigSetPose(rigs[0], 0, 0, 0, 2, 2, 1);
    PseHandle beacon;
    ASSERT_EQ(schGetPseeRequest(0, 0, rigs[0].position, rigs[0].C, &beacon), 1);
    const SchRecord& r = record(0);
    const SchLostRecord& L = lostHistory[&r - schHistories];
    for (double range : {1.0, 2.0, -0.5, std::nan(""), 0.0}) ASSERT_EQ(schEnterRangeMeas(0, range), 1);
    EXPECT_EQ(r.ring[r.ringWrite].ranges, 3);
    EXPECT_DOUBLE_EQ(L.meanRange, 1.0);
}

TEST_F(Scheduler, ChannelOfTheMicrophoneThatFacesTheBeaconBest) {
    load("default", {"twoModules"});
    // Microphones at y = +-0.125 (exact in binary), so a beacon at the station's y is at equal
    // angles to both members of a module.
    for (int i = 0; i < 4; ++i) rigs[0].mobile[i].position[1] = i % 2 ? -0.125 : 0.125;
    schDestroy(-1);
    reload();
    qvsim::rigSetPose(rigs[0], 0, 0, 0, 2, 2, 1);
    PseHandle beacon;
    ASSERT_EQ(schGetPseeRequest(0, 0, rigs[0].position, rigs[0].C, &beacon), 1);
    struct Case {
        int beacon, number, channel;
    };
    const Case cases[] = {
        {1, 1, 1}, {1, 2, 1},    // beacon at low y: the member at -0.125 faces it better
        {12, 1, 0}, {12, 2, 0},  // high y: the member at +0.125
        {7, 1, 0}, {6, 2, 0},    // at the station's y: equal angles, the first member
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.beacon << " " << c.number);
        int channel = -9;
        ASSERT_EQ(schGetPserChannel(0, c.number, fixedNumber(c.beacon), &channel), 1);
        EXPECT_EQ(channel, c.channel);
    }
    int channel = -9;
    EXPECT_EQ(schGetPserChannel(0, 3, nullptr, &channel), 0);
    EXPECT_EQ(schGetLastErrorCode(), 3007);
    EXPECT_EQ(lastError(), "PSE receiver number 3 not found\n");
    EXPECT_EQ(schGetPserChannel(0, 1, nullptr, nullptr), 0);
    // Without a handle the last entered beacon counts (7 from (2, 2, 1), at equal angles).
    EXPECT_EQ(schGetPserChannel(0, 1, nullptr, &channel), 1);
    EXPECT_EQ(channel, 0);
}

TEST_F(Scheduler, ChannelOfANumberedMicrophone) {
    room = qvsim::roomLayout("default");
    rigs = {qvsim::stationRig("four", 0)};
    for (int i = 0; i < 4; ++i) rigs[0].mobile[i].channel = 3 + i;
    reload();
    int channel = -9;
    ASSERT_EQ(schGetPserChannel(0, 2, nullptr, &channel), 1);
    EXPECT_EQ(channel, 4);
    EXPECT_EQ(schGetPserChannel(0, 9, nullptr, &channel), 0);
    EXPECT_EQ(lastError(), "PSE receiver number 9 not found\n");
}

TEST_F(Scheduler, BeaconStraightAlongTheNormalsIsSeen) {
    // The microphone points straight at beacon 1 and beacon 1 straight back; the unit vectors
    // (0.1, 0.2, 1.5) / |.| have a dot product of 1 + 2^-52 with themselves. Beacon 2 is listed
    // first and costs more.
    room.kind = qvsim::kBeaconsInRoom;
    room.fixed = {{2, -1, {1.5, 0.5, 2.5}, {0, 0, -1}, 0, 1}, {1, -1, {0.1, 0.2, 2.5}, {-0.1, -0.2, -1.5}, 0, 1}};
    rigs = {qvsim::stationRig("single", 0)};
    rigs[0].mobile[0].normal[0] = 0.1;
    rigs[0].mobile[0].normal[1] = 0.2;
    rigs[0].mobile[0].normal[2] = 1.5;
    qvsim::rigSetPose(rigs[0], 0, 0, 0, 0, 0, 1);
    reload();
    setConfig(6, 2, 1);
    EXPECT_EQ(cycle(0, 0), 1);
    const SchRecord& r = record(0);
    double d2 = -1, dir[3];
    EXPECT_NEAR(micToBeaconAngle(&r, 0, 1, &d2, dir), 0.0, 1e-7);
    EXPECT_DOUBLE_EQ(d2, 0.01 + 0.04 + 2.25);
}

}  // namespace
