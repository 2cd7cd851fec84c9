/*
 * Keeps rings of past records per station, with one set of functions serving all three record
 * types through a RingFamily description. Setup attaches memory and leaves the ring stopped, start
 * wipes and enables it, the writer then appends each new state, and ringBufferTake hands records
 * out from the oldest on. Write and read index point at the newest and the oldest held record, and
 * -1 means that nothing was written since setup or start. Whether a record was taken is told by
 * the new-data mark inside it, which writer and reader share. The exported calls return 0 while
 * the tracker is busy.
 */
#include "api/rings.h"

#include "api/close.h"
#include "api/records.h"
#include "api/service.h"
#include "base/log.h"

#include <initializer_list>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>


namespace {

// One of the three ring families of a station: its record size, where its ring sits in the
// station, and where a record keeps its new-data mark (byte 1, or the first word).
struct RingFamily {
    uint32_t recordSize;
    StationRing StationRecord::*ring;
    bool newDataWord;
};

constexpr RingFamily kBasic = {sizeof(StationStateBasic), &StationRecord::basicRing, false};
constexpr RingFamily kExtended = {sizeof(StationStateExt), &StationRecord::extendedRing, true};
constexpr RingFamily kFull = {sizeof(StationData), &StationRecord::fullRing, false};
// The order in which the writer serves a station's rings.
constexpr const RingFamily* kWriteOrder[] = {&kBasic, &kFull, &kExtended};

// The word is read through memcpy because the ring is plain bytes here, possibly the caller's, so
// neither its type nor its alignment is assumed.
bool newDataSet(const uint8_t* record, bool word) {
    if (!word) return record[1] != 0;
    int32_t v;
    memcpy(&v, record, sizeof v);
    return v != 0;
}

void setNewData(uint8_t* record, bool word, int32_t value) {
    if (word)
        memcpy(record, &value, sizeof value);
    else
        record[1] = static_cast<uint8_t>(value);
}

bool running(const StationRing& r) { return r.memory && r.size && r.enabled; }

// The index must lie in 0 to size - 1, as nothing is checked here. With 136-byte basic records,
// index 3 starts at byte 408.
uint8_t* recordAt(const StationRing& r, uint32_t recordSize, int32_t index) {
    return static_cast<uint8_t*>(r.memory) + static_cast<size_t>(index) * recordSize;
}

int ringFail() {
    logFormat("%s", "Failed to allocate ring buffer.\n");
    return 0;
}

StationRing* findRing(int handle, int station, const RingFamily& f) {
    TrackerRecord* t = QVD_exportTracker(handle);
    if (!t || !stationValid(t, station)) return nullptr;
    return &(t->stations[station - 1].*f.ring);
}

// Memory from the caller is only forgotten. The pointer is cleared in both cases, so a second call
// does nothing.
void freeOwned(StationRing& r) {
    if (r.libraryOwned && r.memory) free(r.memory);
    r.memory = nullptr;
    r.libraryOwned = 0;
}

// Null memory asks the library to allocate, or with zero records to give the ring up; otherwise
// the caller's block is used, which must hold the given number of records and outlive its use by
// the ring.
int setup(int handle, int station, void* memory, uint32_t records, const RingFamily& f) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    StationRing* r = findRing(handle, station, f);
    if (!r) return 0;
    // The byte count is held to 32 bits on every build, so that both builds refuse the same
    // absurd counts instead of the 64-bit one asking the system for terabytes.
    const uint64_t total = static_cast<uint64_t>(records) * f.recordSize;
    // Checked before the ring is touched, so a refused count leaves it as it was. For 136-byte
    // records 31580641 is the largest count that passes.
    if (total > UINT32_MAX) return ringFail();
    const size_t bytes = static_cast<size_t>(total);
    if (!memory) {
        if (records == 0) {
            freeOwned(*r);   // nothing to hold; realloc to 0 bytes would free behind our back
        } else {
            bool owned = r->libraryOwned && r->memory;
            // Only a block that the library allocated may go to realloc; with caller memory
            // attached, a new block is allocated and the caller's is left alone.
            void* block = owned ? realloc(r->memory, bytes) : malloc(bytes);
            if (!block) {
                // A failed reallocation leaves the old block in place, and it is still ours.
                if (!owned) r->libraryOwned = 0;
                // Size, indices and the enabled flag have not been changed yet, so the ring goes
                // on with its former memory and length.
                return ringFail();
            }
            r->memory = block;
            r->libraryOwned = 1;
        }
    } else {
        // The library's block has to go before the pointer is replaced, or nothing would be left
        // to free it by.
        freeOwned(*r);
        r->memory = memory;
    }
    r->size = records;
    r->writeIndex = -1;
    r->readIndex = -1;
    r->enabled = 0;
    // A caller may hand in memory with zero records; such a ring is attached but can be neither
    // started nor written.
    if (r->memory && r->size) memset(r->memory, 0, bytes);
    return 1;
}

int start(int handle, int station, const RingFamily& f) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    StationRing* r = findRing(handle, station, f);
    if (!r || !r->memory || !r->size) return 0;
    // Zeroing also clears each new-data mark. Starting a ring that already runs therefore drops
    // its unread records.
    memset(r->memory, 0, static_cast<size_t>(r->size) * f.recordSize);
    r->writeIndex = -1;
    r->readIndex = -1;
    r->enabled = 1;
    return 1;
}

int stop(int handle, int station, const RingFamily& f) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    StationRing* r = findRing(handle, station, f);
    if (!r) return 0;
    // Records and indices stay, but ringBufferTake refuses a stopped ring and the next start wipes
    // it, so unread records have to be taken before stopping.
    r->enabled = 0;
    return 1;
}

// Reports the indices and the station's current state; it takes nothing from the ring and leaves
// the new-data marks and the state's own new-data word alone.
template <typename Record>
int query(int handle, int station, Record* record, int32_t* writeIndex, int32_t* readIndex,
          const RingFamily& f) {
    TrackerUse use(handle);
    if (use.busy()) return 0;
    StationRing* r = findRing(handle, station, f);
    if (!r) return 0;
    // The indices are read before the tracker is serviced below, so records that arrive during
    // this call show in the returned record but not yet in the indices. An empty ring reports 0
    // and 0, the same as one holding a single record in slot 0.
    const bool empty = r->writeIndex == -1 || r->readIndex == -1;
    if (writeIndex) *writeIndex = empty ? 0 : r->writeIndex;
    if (readIndex) *readIndex = empty ? 0 : r->readIndex;
    TrackerRecord* t = getTrackerPtr(handle);
    if (!haltIsUp()) QVD_getTrackerData(t);
    if (record) {
        StationRecord& s = t->stations[station - 1];
        const int quaternion = s.settings.angleFormat == 2;
        StationStateBasic* basic = nullptr;
        StationData* full = nullptr;
        StationStateExt* extended = nullptr;
        // Record is exactly one of the three types and is recognised by its size, so the sizes
        // must stay different. The constexpr form matters: the branches not taken would assign
        // unrelated pointer types and not compile.
        if constexpr (sizeof(Record) == sizeof(StationStateBasic)) basic = record;
        if constexpr (sizeof(Record) == sizeof(StationData)) full = record;
        if constexpr (sizeof(Record) == sizeof(StationStateExt)) extended = record;
        QVD_copyData(&s.state, full ? &s.aux : nullptr, basic, full, extended, &t->hardware,
                     quaternion);
    }
    return 1;
}

void append(StationRecord& s, const TrackerRecord* t, const RingFamily& f) {
    StationRing& r = s.*f.ring;
    if (!running(r)) return;
    const int32_t size = static_cast<int32_t>(r.size);
    if (r.writeIndex >= size || r.readIndex >= size) r.writeIndex = -1;   // never left so
    // The first record goes to slot 0 and both indices point at it, so it is the newest and the
    // oldest at once.
    if (r.writeIndex == -1) {
        r.writeIndex = 0;
        r.readIndex = 0;
    } else if (newDataSet(recordAt(r, f.recordSize, r.writeIndex), f.newDataWord)) {
        // Nobody took the record at the write index: move on, and let the oldest unread
        // record go when the ring is full. A record already handed out is overwritten.
        r.writeIndex = (r.writeIndex + 1) % size;
        // With three slots, write at 2 and read at 0, write moves to 0, meets read, and read moves
        // to 1: slots 1, 2 and 0 are then held from oldest to newest, so a full ring uses every
        // slot.
        if (r.writeIndex == r.readIndex) r.readIndex = (r.readIndex + 1) % size;
    }
    uint8_t* at = recordAt(r, f.recordSize, r.writeIndex);
    const int quaternion = s.settings.angleFormat == 2;
    // Exactly one of the three outputs is non-null, chosen by the address of the family; a copy of
    // a RingFamily passed here would match none of them.
    QVD_copyData(&s.state, &f == &kFull ? &s.aux : nullptr,
                 &f == &kBasic ? reinterpret_cast<StationStateBasic*>(at) : nullptr,
                 &f == &kFull ? reinterpret_cast<StationData*>(at) : nullptr,
                 &f == &kExtended ? reinterpret_cast<StationStateExt*>(at) : nullptr,
                 &t->hardware, quaternion);
    // The conversion copies the state's own new-data value, which may be 0. The mark must be 1 all
    // the same, or the next append would take this record for one already handed out and overwrite
    // it.
    setNewData(at, f.newDataWord, 1);
}

}  // namespace

extern "C" {

int QVD_SetupRingBuffer(int handle, int station, StationStateBasic* memory, uint32_t records) {
    return setup(handle, station, memory, records, kBasic);
}
int QVD_StartRingBuffer(int handle, int station) { return start(handle, station, kBasic); }
int QVD_StopRingBuffer(int handle, int station) { return stop(handle, station, kBasic); }
int QVD_QueryRingBuffer(int handle, int station, StationStateBasic* record, int32_t* writeIndex,
                        int32_t* readIndex) {
    return query(handle, station, record, writeIndex, readIndex, kBasic);
}

int QVD_SetupRingBufferExtended(int handle, int station, StationStateExt* memory,
                                uint32_t records) {
    return setup(handle, station, memory, records, kExtended);
}
int QVD_StartRingBufferExtended(int handle, int station) {
    return start(handle, station, kExtended);
}
int QVD_StopRingBufferExtended(int handle, int station) { return stop(handle, station, kExtended); }
int QVD_QueryRingBufferExtended(int handle, int station, StationStateExt* record,
                                int32_t* writeIndex, int32_t* readIndex) {
    return query(handle, station, record, writeIndex, readIndex, kExtended);
}

int QVD_RingBufferSetup(int handle, int station, StationData* memory, uint32_t records) {
    return setup(handle, station, memory, records, kFull);
}
int QVD_RingBufferStart(int handle, int station) { return start(handle, station, kFull); }
int QVD_RingBufferStop(int handle, int station) { return stop(handle, station, kFull); }
int QVD_RingBufferQuery(int handle, int station, StationData* record, int32_t* writeIndex,
                        int32_t* readIndex) {
    return query(handle, station, record, writeIndex, readIndex, kFull);
}

void QVD_serviceBuffers(TrackerRecord* t, int station) {
    if (!t || station < 1 || station > QVD_MAX_STATIONS) return;
    StationRecord& s = t->stations[station - 1];
    for (const RingFamily* f : kWriteOrder) append(s, t, *f);
}

void stationRecordArrived(TrackerRecord* t, int station) {
    if (!t || station < 1 || station > QVD_MAX_STATIONS) return;
    // Set before the rings are served, and kept apart from their marks, so that a data call which
    // reads the state instead of a ring also learns of the record.
    t->stations[station - 1].state.newData = 1;
    QVD_serviceBuffers(t, station);
}

// The record size must be that of the ring's own family: it sets the distance between records as
// well as the place of the new-data mark.
int ringBufferTake(StationRing* r, uint32_t recordSize, void* out) {
    if (!r || !out || !running(*r) || r->readIndex < 0 ||
        r->readIndex >= static_cast<int32_t>(r->size))
        return 0;
    uint8_t* at = recordAt(*r, recordSize, r->readIndex);
    memcpy(out, at, recordSize);
    // Cleared after the copy, so the first hand-out carries the mark. Once the reader has caught
    // up, further calls return the same newest record with the mark at 0, and still give 1.
    setNewData(at, recordSize == sizeof(StationStateExt), 0);
    // At the newest record the index stays: the writer sees the cleared mark and puts the next
    // record into this same slot, where the reader finds it.
    if (r->readIndex != r->writeIndex)
        r->readIndex = (r->readIndex + 1) % static_cast<int32_t>(r->size);
    return 1;
}

void QVD_freeRingBuffers(TrackerRecord* t) {
    if (!t) return;
    for (StationRecord& s : t->stations) {
        for (StationRing* r : {&s.basicRing, &s.extendedRing, &s.fullRing}) {
            freeOwned(*r);
            // Has to follow freeOwned, which needs the pointer and the ownership flag. The indices
            // end at 0 and not -1, but without memory the ring does not count as running until
            // setup resets them.
            memset(r, 0, sizeof *r);
        }
    }
}

}  // extern "C"
