// The simulated room of the ultrasonic systems, for tests and benchmarks: fixed transducers
// mounted in the room, stations that carry mobile transducers, and the ranges a fired
// transducer produces at every receiver that hears it. Pure computation on plain records of its
// own; the tests turn them into the library's transducer records.
//
// Frames: room coordinates in metres; a station's transducers are given in its body frame and
// turned into the room by the station's pose (Cbn body to room, row-major, and a position).
// Angles in degrees where a transducer's angle limit is concerned, as the library keeps them.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace qvsim {

constexpr double kSpeedOfSound = 344.4;   // m/s

// Which side emits: the library's transducer configuration word.
enum RoomKind : int {
    kBeaconsOnStations = 0,   // the stations carry the beacons, the room the microphones
    kBeaconsInRoom = 1,       // the room carries the beacons, the stations the microphones
};

// One transducer. For a fixed one the position and normal are room coordinates; for a mobile
// one body coordinates. An angle limit of 0 or less means "hears from every direction".
struct Transducer {
    int number = 0;           // PSE number
    int channel = -1;         // receiver channel or slot (-1 none)
    double position[3] = {0, 0, 0};
    double normal[3] = {0, 0, 1};
    double angleLimit = 0;    // degrees
    int status = 1;           // 1 to 3 valid
};

struct Room {
    std::string name;
    RoomKind kind = kBeaconsInRoom;
    double size[3] = {4, 4, 2.5};
    std::vector<Transducer> fixed;
};

// One station of the room: its mobile transducers and its pose.
struct StationRig {
    std::string name;
    int station = 0;          // the library's station id
    int type = 0;             // StationType handed to the scheduler and acquisition
    std::vector<Transducer> mobile;
    double C[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double position[3] = {0, 0, 0};
};

// Rooms of the layout table (see room.cpp): "default" is 4 x 4 x 2.5 m with 12 ceiling beacons
// facing down. Unknown names give an empty room of that name.
Room roomLayout(const std::string& name);
std::vector<std::string> roomLayoutNames();

// Stations of the rig table (see room.cpp), e.g. "four" (four microphones under four numbers),
// "twoModules" (two receiver modules of two microphones: numbers 1 1 2 2, channels 0 1 0 1).
StationRig stationRig(const std::string& name, int station = 0);
std::vector<std::string> stationRigNames();

// Group of the i-th mobile transducer: the index of its number among the rig's distinct
// numbers, in order of first appearance.
int rigGroup(const StationRig& rig, int i);
int rigGroupCount(const StationRig& rig);

// Sets the pose from roll, pitch, yaw (radians) and a position.
void rigSetPose(StationRig& rig, double roll, double pitch, double yaw, double x, double y, double z);

// The i-th mobile transducer's room position and room normal under the rig's pose.
void rigTransducerInRoom(const StationRig& rig, int i, double* position, double* normal);

// Seeded noise of the ranges, the same numbers on every platform.
class RangeNoise {
public:
    explicit RangeNoise(uint64_t seed = 1, double sigma = 0.0);
    double sigma() const { return sigma_; }
    double gaussian();   // standard normal
    double next() { return sigma_ > 0 ? sigma_ * gaussian() : 0.0; }

private:
    uint64_t state_;
    double sigma_;
    bool haveSpare_ = false;
    double spare_ = 0;
    uint64_t nextBits();
};

// What one receiver heard of a fired transducer.
struct Reception {
    int fixedIndex;           // index into Room::fixed
    int mobileIndex;          // index into StationRig::mobile
    double trueRange;         // metres, emitter to receiver
    double range;             // with noise
    double timeOfFlight;      // range / speed of sound
    double arrival;           // fire time + time of flight
    double offAxis;           // degrees between the receiver's normal and the emitter
    double level;             // signal level: 1 at 1 m straight on, falls with range and angles
};

// Fires one transducer at the given time and lists every receiver that hears it: in a room of
// kind kBeaconsInRoom `emitter` indexes Room::fixed and the rig's transducers listen; in a room
// of kind kBeaconsOnStations it indexes the rig's transducers and the room's listen. A receiver
// hears the emitter when the emitter lies within the receiver's angle limit. An index out of
// range hears nothing.
std::vector<Reception> roomFire(const Room& room, const StationRig& rig, int emitter, double time,
                                RangeNoise& noise);

// Angle in degrees between a normal and the direction from `from` to `to`.
double roomOffAxis(const double* normal, const double* from, const double* to);

}  // namespace qvsim
