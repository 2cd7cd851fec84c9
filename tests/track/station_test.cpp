// Station objects: life cycle, the shared checks, samples, heading, outputs and entered
// states, driven through the entry points as the engine calls them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/matrix.h"
#include "base/orientation.h"
#include "base/timebase.h"
#include "sim/motion.h"
#include "track/exports.h"
#include "track/frames.h"
#include "track/imu.h"
#include "track/station.h"
#include "track/track_error.h"

namespace {

// Drives stations through their entry points and confirms the effect in the global tables
// ItStationState, ItSensorSet and ItImuConst. Because those tables outlive a test, the fixture
// destroys the stations before and after each one and runs on a clock the test sets. configure()
// loads the simulated calibration and switches a station on, which leaves it in state 1. sample()
// then sets the clock, builds a simulated record for the same time and passes it to staUpdate.
// Several tests write a table entry directly to reach a condition without a long run of samples.
constexpr double kNaN = NAN;

// The recorder ends its texts with a newline, so callers pass the text without one. Call this
// straight after the failing entry point, before another call can record its own error.
void expectError(int code, const std::string& text) {
    EXPECT_EQ(staGetLastErrorCode(), code);
    EXPECT_EQ(std::string(staGetLastErrorMsg()), text + "\n");
}

// A mode-0 station on a simulated IMU, configured in the engine's order.
class StationTest : public testing::Test {
protected:
    // sim must be initialised before configure() runs, because configure() loads sim.image as the
    // station's calibration.
    void SetUp() override {
        staDestroy(-1);
        motionClockInstall(0.0);
        ImuCal cal;
        motionDefaultCal(&cal);
        ASSERT_EQ(motionImuInit(&sim, &cal, 26, 3), 1);
    }
    void TearDown() override {
        staDestroy(-1);
        motionClockRemove();
    }
    // staGetConfig fills c first, so the fields not set here keep the station's own values. A
    // failed ASSERT leaves only this helper: the calling test carries on with a half-configured
    // station.
    void configure(int id, int enhancement = 2) {
        ASSERT_EQ(staCreate(id), 1);
        StationConfig c;
        ASSERT_EQ(staGetConfig(id, &c), 1);
        ASSERT_EQ(staLoadImuCal(id, &sim.image, 0), 1) << staGetLastErrorMsg();
        c.on = 1;
        c.mode = 0;
        c.enhancement = enhancement;
        ASSERT_EQ(staSetConfig(id, &c), 1) << staGetLastErrorMsg();
    }
    // The mask is ANDed with the record's flags: 0xFFFF keeps them as they are, IMU_FLAG_ACCEL
    // clears every other bit. In the tests below the result is 2 for the seeding sample or an
    // incomplete one, 1 for a normal update and 0 for an error.
    int sample(int id, double t, const Motion& m, uint16_t flags = 0xFFFF) {
        motionClockSet(t);
        ImuDataRecord r;
        motionImuSample(&sim, &m, t, &r);
        r.flags &= flags;
        return staUpdate(id, &r, nullptr, t);
    }
    MotionImu sim;
    Motion still{MOTION_STILL, {0.1, -0.2, 0.5}, {}, 0, {}, 1};
};

// State -1 marks a slot without a station and 0 one that is created but not configured. Only
// station 5 is created, yet entries 319 and 159 must be filled, so the first creation prepares the
// whole tables. Valid IDs run from 0 to 159; -1, which staDestroy takes as all stations, is
// refused here.
TEST_F(StationTest, CreateInitialisesOnceAndRefusesASecond) {
    ASSERT_EQ(staCreate(5), 1);
    EXPECT_EQ(ItStationState[5], 0);
    EXPECT_EQ(ItStationState[4], -1);
    EXPECT_EQ(ItStationState[300], -1);
    EXPECT_EQ(ItSensorSet[319].index, 319);
    EXPECT_EQ(ItImuConst[159].accelMask, 7);
    EXPECT_EQ(staCreate(5), 0);
    expectError(1001, "Station already exists");
    for (int id : {-1, 160, -2}) {
        EXPECT_EQ(staCreate(id), 0);
        expectError(1002, "Station ID " + std::to_string(id) + " is not valid");
    }
}

// Follows one station through the states: 1 configured, 2 seeded or measured, 3 sample entered, 4
// time updated. In the messages event 3 is staUpdateTime and event 4 is staUpdateMeas. A refused
// event must leave the state alone, or the next accepted call would fail.
TEST_F(StationTest, LifeCycleFollowsTheSuccessorTable) {
    configure(2);
    EXPECT_EQ(ItStationState[2], 1);
    EXPECT_EQ(staUpdateTime(2), 0);
    expectError(1001, "Cannot transition from state 1 on event 3");
    EXPECT_EQ(sample(2, 0.0, still), 2) << "the first complete sample seeds the orientation";
    EXPECT_EQ(ItStationState[2], 2);
    EXPECT_EQ(staUpdateTime(2), 0);
    expectError(1001, "Cannot transition from state 2 on event 3");
    EXPECT_EQ(staUpdateMeas(2, 0.0), 0);
    expectError(1001, "Cannot transition from state 2 on event 4");
    motionClockSet(0.01);
    ImuDataRecord r;
    motionImuSample(&sim, &still, 0.01, &r);
    EXPECT_EQ(staEnterImuData(2, &r, nullptr), 1);
    EXPECT_EQ(ItStationState[2], 3);
    EXPECT_EQ(staUpdateMeas(2, 0.01), 0);
    expectError(1001, "Cannot transition from state 3 on event 4");
    EXPECT_EQ(staUpdateTime(2), 1);
    EXPECT_EQ(ItStationState[2], 4);
    motionImuSample(&sim, &still, 0.02, &r);
    EXPECT_EQ(staEnterImuData(2, &r, nullptr), 1);
    EXPECT_EQ(ItStationState[2], 3) << "a sample goes straight from 4 to 3";
    EXPECT_EQ(staUpdateTime(2), 1);
    EXPECT_EQ(staUpdateMeas(2, 0.02), 1);
    EXPECT_EQ(ItStationState[2], 2);
    EXPECT_EQ(sample(2, 0.03, still), 1);
    // Switching off: event 5.
    StationConfig c;
    ASSERT_EQ(staGetConfig(2, &c), 1);
    c.on = 0;
    EXPECT_EQ(staSetConfig(2, &c), 1);
    EXPECT_EQ(ItStationState[2], 1);
    // Event 3 is refused in state 1 with code 1001 as well, as seen above. Getting 1006 here shows
    // that the on flag is checked before the event.
    EXPECT_EQ(staUpdateTime(2), 0);
    expectError(1006, "Station is not on");
}

TEST_F(StationTest, EveryStateAndEventThroughItsEntryPoint) {
    // Rows are states 0 to 4, columns events 1 to 5, and -1 means the event is refused. For
    // example kNext[3][2] is 4: event 3 in state 3 leads to state 4.
    constexpr int kNext[5][5] = {
        {1, -1, -1, -1, 0}, {1, 2, -1, -1, 1}, {2, 3, -1, -1, 1}, {3, 3, 4, -1, 1}, {4, 3, -1, 2, 1},
    };
    for (int state = 0; state < 5; ++state)
        for (int event = 1; event <= 5; ++event) {
            SCOPED_TRACE(testing::Message() << "state " << state << " event " << event);
            // gtest runs SetUp and TearDown once per test, so they are called by hand to give each
            // of the 25 pairs a fresh station.
            TearDown();
            SetUp();
            configure(2);
            // Written after configure(), so the station is on and has its filter in every state,
            // and only the transition can refuse the call.
            ItStationState[2] = state;
            int result = 0;
            ImuDataRecord r;
            StationConfig c;
            switch (event) {
            case 1:
                // A null image has to be accepted: column 1 of the table holds no -1, so event 1
                // must succeed in every state.
                result = staLoadImuCal(2, nullptr, 0);
                break;
            case 2:
                motionImuSample(&sim, &still, 0.0, &r);
                result = staEnterImuData(2, &r, nullptr);
                break;
            case 3:
                result = staUpdateTime(2);
                break;
            case 4:
                result = staUpdateMeas(2, 0.0);
                break;
            default:
                staGetConfig(2, &c);
                c.on = 0;
                result = staSetConfig(2, &c);
                break;
            }
            const int next = kNext[state][event - 1];
            if (next < 0) {
                EXPECT_EQ(result, 0);
                expectError(1001, "Cannot transition from state " + std::to_string(state) + " on event " +
                                      std::to_string(event));
                EXPECT_EQ(ItStationState[2], state);
            } else {
                // At least 1, not exactly 1, because entering the sample that seeds the
                // orientation returns 2.
                EXPECT_GE(result, 1) << staGetLastErrorMsg();
                EXPECT_EQ(ItStationState[2], next);
            }
        }
}

// After a seeding and a normal sample, the incomplete ones at 0.02 to 0.21 s are each answered
// with 2. The 21st, at 0.22 s, fails, and the complete one at 0.23 s works again, so the error
// does not stick to the station.
TEST_F(StationTest, IncompleteSamplesWaitTwentyTimes) {
    configure(3);
    ASSERT_EQ(sample(3, 0.0, still), 2);
    ASSERT_EQ(sample(3, 0.01, still), 1);
    for (int k = 1; k <= 20; ++k) EXPECT_EQ(sample(3, 0.01 + 0.01 * k, still, IMU_FLAG_ACCEL), 2) << k;
    EXPECT_EQ(sample(3, 0.22, still, IMU_FLAG_ACCEL), 0);
    expectError(1010, "Pending for IMU data for too long");
    EXPECT_EQ(sample(3, 0.23, still), 1);
}

TEST_F(StationTest, DestroyFreesTheFiltersAndStationsComeBack) {
    configure(4);
    configure(6);
    ASSERT_NE(ItSensorSet[4].filter, nullptr);
    EXPECT_EQ(staDestroy(4), 1);
    EXPECT_EQ(ItStationState[4], -1);
    EXPECT_EQ(ItSensorSet[4].filter, nullptr);
    EXPECT_EQ(staDestroy(4), 1) << "destroying a missing station succeeds";
    // A valid ID without a station succeeds, but an ID outside the range is an error. -1 is
    // missing from the list because it destroys all stations.
    for (int id : {-2, 160}) {
        EXPECT_EQ(staDestroy(id), 0);
        expectError(1002, "Station ID " + std::to_string(id) + " is not valid");
    }
    configure(4);
    EXPECT_EQ(staDestroy(-1), 1);
    EXPECT_EQ(ItSensorSet[6].filter, nullptr);
    EXPECT_EQ(staDestroy(-1), 1);
    // With no station left at all the message differs from the one for a single missing station,
    // and it comes before any complaint about the null pointer.
    EXPECT_EQ(staGetConfig(4, nullptr), 0);
    expectError(1002, "No stations have been created");
    configure(4);
}

TEST_F(StationTest, ChecksReportTheFirstFailure) {
    configure(1);
    ASSERT_EQ(staCreate(8), 1);   // created, never configured: not ready
    // The pointers made from 16 and 1279 lie below the limit of 1280 and must be refused by value.
    // A check that came too late would read or write through them and crash the test.
    StationConfig* bad = reinterpret_cast<StationConfig*>(16);
    ImuDataRecord* badRecord = reinterpret_cast<ImuDataRecord*>(1279);
    // Lookup before usability and pointers.
    EXPECT_EQ(staGetConfig(7, bad), 0);
    expectError(1002, "Station has not been created");
    EXPECT_EQ(staGetConfig(160, nullptr), 0);
    expectError(1002, "Station ID 160 is not valid");
    EXPECT_EQ(staGetConfig(-2, nullptr), 0);
    expectError(1002, "Station ID -2 is not valid");
    // Usability before pointers.
    EXPECT_EQ(staBoresight(8, 1, bad), 0);
    expectError(1006, "Station is not ready");
    EXPECT_EQ(staEnterImuData(8, badRecord, nullptr), 0);
    expectError(1006, "Station is not ready");
    // Pointers before the event: state 0 has no successor on event 2.
    ItStationState[1] = 0;
    EXPECT_EQ(staEnterImuData(1, badRecord, nullptr), 0);
    expectError(1000, "Invalid pointer supplied");
    // With a readable record the same call gets past the pointer check, so the refusal now
    // concerns the event.
    ImuDataRecord r{};
    r.flags = IMU_FLAG_GYRO;
    r.time = 1.0;
    EXPECT_EQ(staEnterImuData(1, &r, nullptr), 0);
    expectError(1001, "Cannot transition from state 0 on event 2");
    EXPECT_EQ(staGetConfig(1, reinterpret_cast<StationConfig*>(1279)), 0);
    expectError(1000, "Invalid pointer supplied");
    // The output calls: 1 for a missing or unusable station, 0 only for a bad pointer.
    StationExports e;
    // The result is 1 although nothing was delivered, so a caller learns of the missing station
    // only from the error code.
    EXPECT_EQ(staGetExports(9, nullptr, &e), 1);
    expectError(1002, "Station has not been created");
    int status = -1;
    EXPECT_EQ(staGetStationState(1, &status, reinterpret_cast<int*>(12), nullptr, nullptr, nullptr, nullptr), 0);
    expectError(1000, "Invalid pointer supplied");
    // The valid first pointer is still unwritten, so the pointers are checked before any output is
    // stored.
    EXPECT_EQ(status, -1);
    // A mode whose filter is missing makes the station unusable.
    KalmanFilter* kf = ItSensorSet[1].filter;
    ItSensorSet[1].filter = nullptr;
    EXPECT_EQ(staGetStationState(1, &status, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    expectError(1006, "Station mode is invalid");
    EXPECT_EQ(staUpdateTime(1), 0);
    // Put back so that the station holds its filter again and TearDown can free it.
    ItSensorSet[1].filter = kf;
    EXPECT_EQ(staGetStationState(1, &status, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(status, 1);
}

// Up to 3 s the exported angle must equal the filter's. After resting until 12 s, a small change
// of the filter orientation must not move the exported angle at all, hence the exact comparison
// with held.
TEST_F(StationTest, FirstExportsFollowTheFilterAndStillOutputsHold) {
    configure(2, 1);
    double t = 0.0;
    for (; t < 3.0; t += 0.01) ASSERT_GE(sample(2, t, still), 1);
    StationExports e;
    ASSERT_EQ(staGetExports(2, nullptr, &e), 1);
    double C[9];
    Euler2Cbn(ItSensorSet[2].euler, C);
    EXPECT_TRUE(std::fabs(e.euler[0] - ItSensorSet[2].euler[0]) < 1e-9) << "within 4 s the output is the filter's";
    EXPECT_EQ(e.time, ItImuConst[2].sampleTime);
    EXPECT_EQ(e.trackStatus, 1);
    // In mode 0 the position is the untransformed filter position.
    ItSensorSet[2].position[1] = 0.25;
    ASSERT_EQ(staGetExports(2, nullptr, &e), 1);
    EXPECT_EQ(e.position[1], 0.25);
    // Resting: small orientation noise leaves the banded angles where they are.
    for (; t < 12.0; t += 0.01) ASSERT_EQ(sample(2, t, still), 1);
    ASSERT_EQ(staGetExports(2, nullptr, &e), 1);
    const double held = e.euler[0];
    ItSensorSet[2].Cbn[5] += 0.002;   // a small disturbance of the filter orientation
    ASSERT_EQ(sample(2, t, still), 1);
    ASSERT_EQ(staGetExports(2, nullptr, &e), 1);
    EXPECT_EQ(e.euler[0], held);
}

TEST_F(StationTest, OutputPointerRules) {
    configure(2);
    for (double t = 0.0; t < 0.1; t += 0.01) sample(2, t, still);
    StationExports e;
    // The byte pattern makes untouched fields recognisable: a field the call does not write still
    // equals its copy in before.
    std::memset(&e, 0x5a, sizeof e);
    const StationExports before = e;
    // A null output pointer is accepted with result 1, while the small non-null address on the
    // next line is refused.
    EXPECT_EQ(staGetExports(2, nullptr, nullptr), 1);
    EXPECT_EQ(staGetExports(2, nullptr, reinterpret_cast<StationExports*>(200)), 0);
    expectError(1000, "Invalid pointer supplied");
    // The bad second argument gives 0, yet e is partly filled: orientation, stillTime and time are
    // written and the position is left alone. The result 0 therefore does not mean that the output
    // is unchanged.
    EXPECT_EQ(staGetExports(2, reinterpret_cast<double*>(64), &e), 0);
    EXPECT_EQ(std::memcmp(e.orientation, ItSensorSet[2].output, sizeof e.orientation), 0);
    EXPECT_EQ(e.stillTime, 0.0);
    EXPECT_EQ(e.time, iGetTime());
    EXPECT_EQ(std::memcmp(e.position, before.position, sizeof e.position), 0) << "no other field written";
    EXPECT_EQ(staGetExports(12, nullptr, &e), 1) << "never created";
    ExportsKWRT k;
    ASSERT_EQ(staGetExportsKWRT(2, nullptr, &k), 1);
    double euler[3];
    Cbn2Euler(ItSensorSet[2].customer[0], euler);
    EXPECT_EQ(k.pairs[0].euler[2], euler[2]);
    EXPECT_EQ(k.pairs[1].position[0], ItSensorSet[2].position[0]);
    CanonicalState state;
    double pool[16], pdiag[16], pmin[16];
    ASSERT_EQ(staGetFilterState(2, &state, pool, pdiag, pmin), 1);
    EXPECT_EQ(state.values[2], ItSensorSet[2].euler[2]);
    EXPECT_EQ(state.values[3], ItImuConst[2].rate[0]);
    EXPECT_EQ(state.values[15], ItSensorSet[2].speedOfSound);
    // The filter here has six states, so diagonal element 3 of its 6 by 6 covariance is at 3 * 6 +
    // 3 = 21. Entries the filter has no state for, such as 7, are reported as 0.
    EXPECT_EQ(pdiag[3], ItSensorSet[2].filter->P[21]);
    EXPECT_EQ(pdiag[7], 0.0);
    EXPECT_EQ(staGetFilterState(2, &state, reinterpret_cast<double*>(4), nullptr, nullptr), 0);
}

// The first heading re-seeds the yaw although it is only 0.2 rad away. After that the distance
// from the current yaw decides: yaw + 0.3 is 0.1 rad off and ignored, yaw + 1.0 is 0.8 rad off and
// taken over.
TEST_F(StationTest, ExternalHeadingReplacesADistantYaw) {
    configure(2);
    for (double t = 0.0; t < 0.1; t += 0.01) sample(2, t, still);
    const double yaw = ItSensorSet[2].euler[2];
    ASSERT_EQ(staEnterHeading(2, yaw + 0.2), 1);
    EXPECT_NEAR(ItSensorSet[2].euler[2], yaw + 0.2, 1e-3) << "re-seeded from the heading";
    ASSERT_EQ(staEnterHeading(2, yaw + 0.3), 1);
    EXPECT_NEAR(ItSensorSet[2].euler[2], yaw + 0.2, 1e-3) << "0.1 rad away: kept";
    ASSERT_EQ(staEnterHeading(2, yaw + 1.0), 1);
    EXPECT_NEAR(ItSensorSet[2].euler[2], yaw + 1.0, 1e-9);
    ASSERT_EQ(staEnterHeading(2, kNaN), 1);
    EXPECT_NEAR(ItSensorSet[2].euler[2], yaw + 1.0, 1e-9) << "not a number: nothing changes";
    EXPECT_EQ(magCompassYaw(&ItSensorSet[2], &ItImuConst[2], 0, 0), ItSensorSet[2].externalHeading);
    // Later magnetometer channels are ignored.
    ItImuConst[2].raw[6] = 1234;
    motionClockSet(0.2);
    ImuDataRecord r;
    motionImuSample(&sim, &still, 0.2, &r);
    ASSERT_EQ(staEnterImuData(2, &r, nullptr), 1);
    EXPECT_EQ(ItImuConst[2].raw[6], 1234);
}

// A request 0.0201 s before or after the newest sample returns 1 but leaves the output as it was;
// one 0.01 s ahead changes it. The result does not tell whether a correction was made. The station
// turns so that a correction shows in the output.
TEST_F(StationTest, TimeCorrectionOnlyNearTheNewestSample) {
    configure(2);
    Motion turn{MOTION_TURN, {0, 0, 0}, {0, 0, 1}, 1.0, {}, 1};
    for (double t = 0.0; t < 0.2; t += 0.01) sample(2, t, turn);
    ItSensor& s = ItSensorSet[2];
    double before[9];
    std::memcpy(before, s.output, sizeof before);
    EXPECT_EQ(staApplyTimeCorrection(2, s.sampleTime + 0.0201), 1);
    EXPECT_EQ(std::memcmp(before, s.output, sizeof before), 0);
    EXPECT_EQ(staApplyTimeCorrection(2, s.sampleTime - 0.0201), 1);
    EXPECT_EQ(std::memcmp(before, s.output, sizeof before), 0);
    EXPECT_EQ(staApplyTimeCorrection(2, s.sampleTime + 0.01), 1);
    EXPECT_NE(std::memcmp(before, s.output, sizeof before), 0);
}

TEST_F(StationTest, EnteredStatesAndRanges) {
    configure(2);
    for (double t = 0.0; t < 0.1; t += 0.01) sample(2, t, still);
    ItSensor& s = ItSensorSet[2];
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double bad[9] = {1, 0, 0, 0, kNaN, 0, 0, 0, 1};
    const double p[3] = {0.5, 0.5, 0.5}, nanP[3] = {0, kNaN, 0};
    double before[9];
    std::memcpy(before, s.Cbn, sizeof before);
    // Both calls return 1 although the state is dropped, so the unchanged matrix is the only sign
    // of it.
    EXPECT_EQ(staEnterState(2, bad, p, 1.0), 1);
    EXPECT_EQ(staEnterState(2, I, nanP, 1.0), 1);
    EXPECT_EQ(std::memcmp(before, s.Cbn, sizeof before), 0) << "a state that is not finite changes nothing";
    EXPECT_EQ(staEnterState(2, I, p, 1.0), 1);
    EXPECT_EQ(s.position[0], 0.5);
    EXPECT_EQ(s.Cbn[0], 1.0);
    EXPECT_EQ(s.stateEnteredTime, 1.0);
    EXPECT_EQ(s.trackStatus, 2u);
    EXPECT_EQ(staEnterState(2, I, p, 1.0), 0);
    expectError(1001, "Can't accept new state while tracking");
    // Sets the status back to lost by hand. A range measurement is refused in this status, whereas
    // a new state was refused while tracking.
    s.trackStatus = 1;
    RangeMeas m{0, 200, 0, 0.01, 2.0};
    EXPECT_EQ(staEnterRangeMeas(2, nullptr, nullptr, &m), 0);
    expectError(1001, "Can't accept range measurement while lost");
    EXPECT_EQ(staEnterState(2, reinterpret_cast<double*>(100), p, 1.0), 0);
    expectError(1000, "Invalid pointer supplied");
}

TEST_F(StationTest, NavigationRecordsPresenceWords) {
    ASSERT_EQ(staCreate(2), 1);
    // staSetConfig, which carries the same device type, runs only after both calibrations are
    // loaded, so the record is given the type directly.
    ItSensorSet[2].deviceType = 150;
    CompassCal cal{0, 0, {0, 0, 0}, {1, 1, 1}, 1.1, 0.5};
    ASSERT_EQ(staLoadImuCompassCal(2, &cal), 1);
    EXPECT_EQ(ItImuConst[2].compassCalValid, 1);
    EXPECT_EQ(ItImuConst[2].magRefValid, 1);
    ASSERT_EQ(staLoadImuCal(2, nullptr, 0), 1);
    StationConfig c;
    ASSERT_EQ(staGetConfig(2, &c), 1);
    c.on = 1;
    c.mode = 0;
    c.deviceType = 150;
    ASSERT_EQ(staSetConfig(2, &c), 1);
    NavDataRecord nav;
    motionNavSample(&still, 0.0, 1.1, 0.5, &nav);
    EXPECT_EQ(staEnterImuData(2, nullptr, &nav), 2);
    // The call reports in the caller's record what it found: nine bits here. Below, contentFlags
    // is cut to the inertial flag after sampling, and only the low six bits, 0x3F, remain.
    EXPECT_EQ(nav.status, 0x1FF);
    motionNavSample(&still, 0.01, 1.1, 0.5, &nav);
    nav.contentFlags = NAV_FLAG_INERTIAL;
    EXPECT_EQ(staEnterImuData(2, nullptr, &nav), 1);
    EXPECT_EQ(nav.status, 0x3F);
}

TEST_F(StationTest, TheReferenceStationIsTheFirstOneConfiguredSo) {
    configure(2);
    configure(5);
    EXPECT_EQ(sensorGetRef(&ItSensorSet[2]), nullptr);
    StationConfig c;
    ASSERT_EQ(staGetConfig(5, &c), 1);
    c.referenceStation = 1;
    ASSERT_EQ(staSetConfig(5, &c), 1);
    EXPECT_EQ(sensorGetRef(&ItSensorSet[2]), &ItSensorSet[5]);
    EXPECT_EQ(sensorGetRef(&ItSensorSet[5]), nullptr) << "a station is not its own reference";
    // Clearing the flag must end the role at once, so the lookup may not hold on to an earlier
    // answer.
    c.referenceStation = 0;
    ASSERT_EQ(staSetConfig(5, &c), 1);
    EXPECT_EQ(sensorGetRef(&ItSensorSet[2]), nullptr);
}

TEST_F(StationTest, TransducerConfigurationGivesTheMobileCount) {
    ASSERT_EQ(staCreate(2), 1);
    ASSERT_EQ(staCreate(3), 1);
    // The fixture resets only stations, so transducer data left by another test is cleared here
    // and again at the end.
    pseDestroy(-1);
    ASSERT_EQ(pseCreate(2), 1);
    for (int n = 0; n < 2; ++n) {
        PseInfo p;
        pseClearPseInfo(&p, nullptr);
        p.station = 2;
        p.number = n;
        p.status = 1;
        ASSERT_NE(pseAddMpse(&p), nullptr);
    }
    EXPECT_EQ(staLoadPseConfig(2), 1);
    EXPECT_EQ(ItSensorSet[2].mpseCount, 2);
    EXPECT_EQ(EmittersFixed, 1);
    // Station 3 exists as a station but has no pseCreate, so the count fails with the transducer
    // module's message inside the text.
    EXPECT_EQ(staLoadPseConfig(3), 0);
    expectError(1004, "Failed to get MPSE count: Station not created");
    // 7 is in range but was never created. This entry point calls it not valid, where staGetConfig
    // says that it has not been created.
    for (int id : {-2, 160, 7}) {
        EXPECT_EQ(staLoadPseConfig(id), 0);
        expectError(1002, "Station ID " + std::to_string(id) + " is not valid");
    }
    pseDestroy(-1);
}

TEST_F(StationTest, VersionTexts) {
    EXPECT_STREQ(itrackGetVersion(), "1.23");
    // The text changes with each build, so only its length is compared.
    EXPECT_EQ(std::strlen(itrackGetBuildTime()), 20u);
}

}  // namespace
