// Fills the transducer database from a simulated room and its stations the way the engine
// applies a configuration: the configuration word from the room's kind, every station created
// once, both lists emptied, the fixed transducers (numbers above 0) and each station's mobile
// ones added with unit normals. Handles come back in the rooms' own order.
#pragma once
#include <vector>

#include "sim/room.h"
#include "track/pse.h"

namespace qvtest {

struct RoomHandles {
    std::vector<PseHandle> fixed;                 // per Room::fixed entry (null when not added)
    std::vector<std::vector<PseHandle>> mobile;   // per rig, per StationRig::mobile entry
};

// The database record of a simulated transducer (normal as given); the benchmarks use it too.
inline PseInfo pseInfoOf(const qvsim::Transducer& t, int station) {
    PseInfo info;
    pseClearPseInfo(&info, nullptr);
    info.station = station;
    info.number = t.number;
    info.channel = t.channel;
    info.status = t.status;
    for (int k = 0; k < 3; ++k) {
        info.position[k] = t.position[k];
        info.normal[k] = t.normal[k];
    }
    info.angleLimit = t.angleLimit;
    return info;
}

// False (with a gtest failure) when the database refuses a record.
bool loadRoom(const qvsim::Room& room, const std::vector<const qvsim::StationRig*>& rigs,
              RoomHandles* handles = nullptr);

}  // namespace qvtest
