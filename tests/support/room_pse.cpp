/*
 * Rebuilds the transducer database from a simulated room: it empties both lists, sets the
 * configuration word, then adds the fixed and the mobile transducers, stopping at the first
 * refusal. Handles land at the indexes of their source entries, so a test can go from a simulated
 * transducer to its database record.
 */
#include "support/room_pse.h"

#include <gtest/gtest.h>

namespace qvtest {

bool loadRoom(const qvsim::Room& room, const std::vector<const qvsim::StationRig*>& rigs, RoomHandles* handles) {
    RoomHandles local;
    RoomHandles& h = handles ? *handles : local;
    h.fixed.assign(room.fixed.size(), nullptr);
    h.mobile.assign(rigs.size(), {});
    for (int s = 0; s < 160; ++s) pseCreate(s);   // "Station already exists" after the first load
    EXPECT_EQ(pseClearFpses(), 1);
    EXPECT_EQ(pseClearMpses(-1), 1);
    const int32_t word = room.kind;
    EXPECT_EQ(pseSetConfig(&word), 1);
    for (size_t i = 0; i < room.fixed.size(); ++i) {
        // Skipped entries keep their null handle, so later indexes still match room.fixed.
        if (room.fixed[i].number <= 0) continue;
        PseInfo info = pseInfoOf(room.fixed[i], -1);
        if (!pseUnitizeNormal(&info) || !(h.fixed[i] = pseAddFpse(&info))) {
            ADD_FAILURE() << "fixed transducer " << i << ": " << pseGetLastErrorMsg();
            return false;
        }
    }
    for (size_t r = 0; r < rigs.size(); ++r)
        for (const qvsim::Transducer& t : rigs[r]->mobile) {
            PseInfo info = pseInfoOf(t, rigs[r]->station);
            PseHandle handle = nullptr;
            if (!pseUnitizeNormal(&info) || !(handle = pseAddMpse(&info))) {
                ADD_FAILURE() << "station " << rigs[r]->station << ": " << pseGetLastErrorMsg();
                return false;
            }
            // Appended only after success, so after a false return the lists hold the handles
            // added so far.
            h.mobile[r].push_back(handle);
        }
    return true;
}

}  // namespace qvtest
