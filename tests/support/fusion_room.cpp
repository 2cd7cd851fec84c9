/*
 * Simulates a person walking a circle in a room with ultrasonic beacons and measures how well the
 * fusion filter follows. One loop over the inertial samples drives everything on a simulated
 * clock: every 25 ms a beacon chosen by the scheduler fires, and its ranges go to acquisition
 * while the station is lost or into a queue while it tracks. Each inertial sample then advances
 * the filter, which takes at most one queued range. From ten seconds after the first fix, the
 * exported pose is compared with the true one. The station, scheduler and acquisition state is
 * global, so it is destroyed before and after a run.
 */
#include "fusion_room.h"

#include <cmath>
#include <deque>
#include <vector>

#include "base/matrix.h"
#include "sim/motion.h"
#include "sim/room.h"
#include "room_pse.h"
#include "track/acquisition.h"
#include "track/scheduler.h"
#include "track/station.h"

namespace qvtest {
namespace {

constexpr double kCycle = 0.025;
constexpr double kPi = 3.141592653589793;
const double kCentre[3] = {2.0, 2.0, 1.1};   // the walk's circle in the default room

// A range waiting for its filter update. The time inside meas is the arrival of the sound, which
// may lie before the sample that finally enters it.
struct Pending {
    PseHandle fixed, mobile;
    RangeMeas meas;
};

// The true pose at t: the walk's attitude and its position round the room's centre.
void truthAt(const Motion& m, double t, qvsim::StationRig& rig, MotionTruth& truth) {
    motionTruth(&m, t, &truth);
    for (int i = 0; i < 9; ++i) rig.C[i] = truth.Cbn[i];
    for (int i = 0; i < 3; ++i) rig.position[i] = kCentre[i] + truth.position[i];
}

// Turns a beacon handle from the scheduler into the room's emitter index; -1 when the list does
// not hold it.
int indexOf(const std::vector<PseHandle>& list, PseHandle h) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == h) return static_cast<int>(i);
    return -1;
}

}  // namespace

FusionRoomResult fusionRoomTrack(int id, const FusionRoomRun& run) {
    FusionRoomResult result;
    const qvsim::Room room = qvsim::roomLayout("default");
    qvsim::StationRig rig = qvsim::stationRig("twoModules", id);
    RoomHandles handles;
    motionClockInstall(0.0);
    staDestroy(-1);
    schDestroy(-1);
    acqDestroy(-1);
    // Each early exit goes through here so that the simulated clock is not left installed for
    // later tests. Stations left over are destroyed at the start of the next run.
    auto fail = [&]() {
        result.failed = 1;
        motionClockRemove();
        return result;
    };
    if (staCreate(id) != 1 || !loadRoomQuietly(room, rig, handles) || staLoadPseConfig(id) != 1) return fail();
    if (schCreate(id, rig.type) != 1 || acqCreate(id, rig.type) != 1) return fail();
    ImuCal cal;
    motionDefaultCal(&cal);
    MotionImu imu;
    if (!motionImuInit(&imu, &cal, 26, run.seed)) return fail();
    imu.noise = run.imuNoise;
    if (staLoadImuCal(id, &imu.image, 0) != 1) return fail();
    StationConfig config;
    staGetConfig(id, &config);
    config.on = 1;
    config.mode = IT_MODE_FUSION;
    if (staSetConfig(id, &config) != 1) return fail();

    const Motion walk{MOTION_ROUND, {0, 0, kPi / 2}, {}, 0, {}, 1};
    qvsim::RangeNoise noise(run.seed, run.rangeNoise);
    MotionTruth truth;
    std::deque<Pending> pending;
    double nextCycle = 0.0;
    bool tracking = false;
    double sumPosition = 0, sumAngle = 0;
    const int count = static_cast<int>(run.seconds * run.hz);
    // Both ends are included: 10 s at 100 Hz makes 1001 samples, the last at t = 10. Time is
    // computed from k, not summed, so rounding does not build up.
    for (int k = 0; k <= count; ++k) {
        const double t = k / run.hz;
        motionClockSet(t);
        // The ultrasonic cycle: what the last beacon produced is read, the next one fires.
        if (t >= nextCycle) {
            // Advances from the planned time, not from t, so the mean rate holds when samples and
            // cycles do not line up: at 100 Hz the cycles run at 0, 0.03, 0.05 and 0.08 s.
            nextCycle += kCycle;
            int status = 1;
            double C[9], position[3];
            staGetStationState(id, &status, nullptr, nullptr, C, nullptr, position);
            // Status 1 means no valid pose, here and in the checks further down.
            const bool lost = status == 1;
            PseHandle beacon = nullptr;
            if (schGetPseeRequest(id, lost, position, C, &beacon) != 1) return fail();
            const int emitter = indexOf(handles.fixed, beacon);
            truthAt(walk, t, rig, truth);
            for (const qvsim::Reception& first : qvsim::roomFire(room, rig, emitter, t, noise)) {
                // The microphone hears the beacon where it is when the sound arrives.
                qvsim::StationRig moved = rig;
                MotionTruth later;
                truthAt(walk, t + first.timeOfFlight, moved, later);
                // The second firing serves only for its true ranges; a generator of its own keeps
                // it from drawing on the run's noise sequence.
                qvsim::RangeNoise quiet;
                double range = -1;
                for (const qvsim::Reception& r : qvsim::roomFire(room, moved, emitter, t, quiet))
                    if (r.mobileIndex == first.mobileIndex) range = r.trueRange + (first.range - first.trueRange);
                // Still -1 when the microphone no longer receives the beacon from the moved pose;
                // that reception is dropped.
                if (range <= 0) continue;
                PseHandle mobile = handles.mobile[0][first.mobileIndex];
                schEnterRangeMeas(id, range);
                if (lost) {
                    acqEnterRangeMeas(id, beacon, mobile, range, t + first.timeOfFlight);
                } else {
                    const double sos = 344.3999938964844;
                    // The filter is given flight time, not distance: 3.444 / 344.4 is 0.01 s.
                    pending.push_back({beacon, mobile, RangeMeas{0, 250, 0, range / sos, t + first.timeOfFlight}});
                }
            }
            if (lost) {
                double rpy[3];
                int deviating = 0;
                if (staGetRawOrientation(id, rpy, &deviating) != 1) return fail();
                double fix[3], orientation[9];
                // A strong gravity deviation skips the attempt but keeps the ranges: the walk's
                // bob deviates for part of every step, and emptying the ranges each time (as the
                // receiver service does) would never let a fix form.
                const int attempt = deviating ? 2 : acqAttempt(id, rpy, fix, orientation);
                if (attempt == 0) return fail();
                if (attempt == 1) {
                    if (staEnterState(id, orientation, fix, t) != 1) return fail();
                    // Only the first fix counts; a later one after a loss does not move the start
                    // of the accuracy window.
                    if (result.acquiredAt < 0) result.acquiredAt = t;
                    // Ranges queued before the loss belong to the old track and must not be
                    // entered into the newly set state.
                    pending.clear();
                }
            }
        }

        // Needed on every sample, since the cycle above sets the truth only when a beacon fires
        // and the comparison below reads it at t.
        truthAt(walk, t, rig, truth);
        ImuDataRecord sample;
        motionImuSample(&imu, &walk, t, &sample);
        const int entered = staEnterImuData(id, &sample, nullptr);
        if (entered == 0) return fail();
        // Samples that complete no filter step, or come while the station is not in state 3, skip
        // the update as well as the loss and accuracy counts.
        if (entered != 1 || ItStationState[id] != 3) continue;
        if (staUpdateTime(id) != 1) return fail();
        int status = 1;
        staGetStationState(id, &status, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (status != 1 && !pending.empty()) {
            // One pending range per update, as the receiver service enters them.
            const Pending p = pending.front();
            pending.pop_front();
            if (staEnterRangeMeas(id, p.fixed, p.mobile, &p.meas) != 1) return fail();
            if (staUpdateMeas(id, t) != 1) return fail();
            int rangeStatus = 0;
            staGetRangeMeasStatus(id, nullptr, &rangeStatus, nullptr);
            (rangeStatus == 2 || rangeStatus == 9 ? result.used : result.refused)++;
        }
        if (staUpdateExports(id) != 1) return fail();
        staGetStationState(id, &status, nullptr, nullptr, nullptr, nullptr, nullptr);
        // Counts the change from tracking to lost, so a long gap is one loss and the time before
        // the first fix is none.
        if (tracking && status == 1) ++result.losses;
        tracking = status != 1;
        if (result.acquiredAt >= 0 && t >= result.acquiredAt + 10.0) {
            double C[9], position[3];
            staGetStationState(id, nullptr, nullptr, nullptr, C, nullptr, position);
            sumPosition += distanceSquared(position, rig.position);
            // The angle of C truth': acos((trace - 1) / 2).
            double trace = 0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) trace += C[i * 3 + j] * truth.Cbn[i * 3 + j];
            // Rounding can push the cosine just past 1, where acos gives NaN, and one NaN would
            // spoil the whole sum. A trace of 3 is 0 degrees, a trace of 1 is 90.
            const double angle = std::acos(std::fmax(-1.0, std::fmin(1.0, (trace - 1) / 2))) * 180 / kPi;
            sumAngle += angle * angle;
            ++result.samples;
        }
    }
    // Without samples the RMS fields keep their initial values, so a caller should look at samples
    // first.
    if (result.samples > 0) {
        result.positionRms = std::sqrt(sumPosition / result.samples);
        result.orientationRms = std::sqrt(sumAngle / result.samples);
    }
    staDestroy(-1);
    schDestroy(-1);
    acqDestroy(-1);
    motionClockRemove();
    return result;
}

}  // namespace qvtest
