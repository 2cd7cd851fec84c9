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

// The same for one station without the test framework (the benchmarks and the drivers they
// share with the tests use it): false when the database refuses a record.
inline bool loadRoomQuietly(const qvsim::Room& room, const qvsim::StationRig& rig, RoomHandles& h) {
    for (int s = 0; s < 160; ++s) pseCreate(s);
    const int32_t word = room.kind;
    if (!pseClearFpses() || !pseClearMpses(-1) || !pseSetConfig(&word)) return false;
    h.fixed.clear();
    h.mobile.assign(1, {});
    for (const qvsim::Transducer& t : room.fixed) {
        PseInfo info = pseInfoOf(t, -1);
        if (!pseUnitizeNormal(&info) || !(h.fixed.emplace_back(pseAddFpse(&info)))) return false;
    }
    for (const qvsim::Transducer& t : rig.mobile) {
        PseInfo info = pseInfoOf(t, rig.station);
        if (!pseUnitizeNormal(&info) || !(h.mobile[0].emplace_back(pseAddMpse(&info)))) return false;
    }
    return true;
}

// False (with a gtest failure) when the database refuses a record.
bool loadRoom(const qvsim::Room& room, const std::vector<const qvsim::StationRig*>& rigs,
              RoomHandles* handles = nullptr);

}  // namespace qvtest
