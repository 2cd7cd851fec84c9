// The accuracy scenario of an inertial-only station.
#include "sim/motion_scenario.h"

#include <math.h>

#include "sim/motion.h"
#include "track/exports.h"
#include "track/imu.h"
#include "track/station.h"

extern "C" {

MotionAccuracy motionStationAccuracy(int id, int navigationChip, double noise, double hz) {
    constexpr double kDeg = 180.0 / 3.141592653589793;
    MotionAccuracy result{0, 0, 0, -1};
    staDestroy(-1);
    motionClockInstall(0.0);
    StationConfig c;
    ImuCal cal;
    motionDefaultCal(&cal);
    MotionImu sim;
    motionImuInit(&sim, &cal, 26, 11);
    sim.noise = noise;
    // staGetConfig fills c, so it has to run before the fields below are changed; staSetConfig
    // then writes that configuration back with just those fields replaced.
    bool ready = staCreate(id) == 1 && staGetConfig(id, &c) == 1;
    if (navigationChip) {
        CompassCal compass{0, 0, {0, 0, 0}, {1, 1, 1}, sim.dip, sim.strength};
        ready = ready && staLoadImuCompassCal(id, &compass) == 1 && staLoadImuCal(id, nullptr, 0) == 1;
        c.deviceType = 150;
    } else {
        ready = ready && staLoadImuCal(id, &sim.image, 0) == 1;
    }
    c.on = 1;
    c.mode = 0;
    ready = ready && staSetConfig(id, &c) == 1;
    if (!ready) result.failedSample = 0;

    const Motion head{MOTION_HEAD, {0.05, -0.1, 0.3}, {}, 0, {}, 1};
    // At rest in the attitude where the head motion starts.
    MotionTruth start;
    // The still phase holds the head motion's attitude at time 0, so the angles do not jump when
    // the motion starts at 60 s.
    motionTruth(&head, 0.0, &start);
    const Motion still{MOTION_STILL, {start.euler[0], start.euler[1], start.euler[2]}, {}, 0, {}, 1};
    double sum[3] = {0, 0, 0};
    int n = 0;
    // With hz 100 this is 12000 and k runs from 0 to 12000 inclusive; samples 6000 to 12000 are
    // scored, so n ends at 6001. A failed setup gives -1, which skips the loop and leaves
    // failedSample at 0.
    const int samples = ready ? static_cast<int>(120 * hz) : -1;
    for (int k = 0; k <= samples; ++k) {
        const double t = k / hz;
        const bool moving = t >= 60.0;
        const Motion& m = moving ? head : still;
        const double tm = moving ? t - 60.0 : 0.0;
        motionClockSet(t);
        int r;
        if (navigationChip) {
            NavDataRecord nav;
            motionNavSample(&m, tm, sim.dip, sim.strength, &nav);
            // The sample was computed at motion time tm, which restarts at 60 s; the station is
            // given the running time t.
            nav.time = t;
            r = staUpdate(id, nullptr, &nav, t);
        } else {
            ImuDataRecord rec;
            motionImuSample(&sim, &m, tm, &rec);
            rec.time = t;
            r = staUpdate(id, &rec, nullptr, t);
        }
        // Only the first update may also return 2.
        if (r != 1 && !(k == 0 && r == 2)) {
            result.failedSample = k;
            break;
        }
        if (!moving) continue;
        StationExports e;
        staGetExports(id, nullptr, &e);
        MotionTruth truth;
        motionTruth(&m, tm, &truth);
        for (int i = 0; i < 3; ++i) {
            const double d = yaw_diff(e.euler[i], truth.euler[i]) * kDeg;
            sum[i] += d * d;
        }
        ++n;
    }
    staDestroy(-1);
    motionClockRemove();
    // A failure before the motion phase leaves the three errors at 0, so callers must check
    // failedSample before reading them.
    if (n > 0) {
        result.roll = sqrt(sum[0] / n);
        result.pitch = sqrt(sum[1] / n);
        result.yaw = sqrt(sum[2] / n);
    }
    return result;
}

}  // extern "C"
