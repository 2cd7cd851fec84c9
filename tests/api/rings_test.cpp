// Ring buffers of the three record sizes: set-up in library and caller memory, the writer's
// wrap-around and loss of the oldest unread record, the read-back order, queries, and memory
// that goes away when a record is reset.
#include "api/rings.h"

#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <functional>
#include <vector>

namespace {

// Describes one kind of ring so that the tests can run the same steps on all three. The member
// pointer finds the ring inside a station, and records are passed as void pointers because the
// three types differ.
struct Family {
    const char* name;
    uint32_t recordSize;
    StationRing StationRecord::*ring;
    size_t positionOffset;   // of the first position word in the record
    std::function<int(int, int, void*, uint32_t)> setup;
    std::function<int(int, int)> start, stop;
    std::function<int(int, int, void*, int32_t*, int32_t*)> query;
};

// Built once, on the first call, and then shared by reference. Set-up and query go through lambdas
// that cast to the record type the library call expects; start and stop take no record and are
// stored directly.
const std::vector<Family>& families() {
    static const std::vector<Family> all = {
        {"basic", sizeof(StationStateBasic), &StationRecord::basicRing,
         offsetof(StationStateBasic, position),
         [](int h, int s, void* m, uint32_t n) { return QVD_SetupRingBuffer(h, s, static_cast<StationStateBasic*>(m), n); },
         QVD_StartRingBuffer, QVD_StopRingBuffer,
         [](int h, int s, void* r, int32_t* w, int32_t* rd) { return QVD_QueryRingBuffer(h, s, static_cast<StationStateBasic*>(r), w, rd); }},
        {"extended", sizeof(StationStateExt), &StationRecord::extendedRing,
         offsetof(StationStateExt, position),
         [](int h, int s, void* m, uint32_t n) { return QVD_SetupRingBufferExtended(h, s, static_cast<StationStateExt*>(m), n); },
         QVD_StartRingBufferExtended, QVD_StopRingBufferExtended,
         [](int h, int s, void* r, int32_t* w, int32_t* rd) { return QVD_QueryRingBufferExtended(h, s, static_cast<StationStateExt*>(r), w, rd); }},
        {"full", sizeof(StationData), &StationRecord::fullRing, offsetof(StationData, position),
         [](int h, int s, void* m, uint32_t n) { return QVD_RingBufferSetup(h, s, static_cast<StationData*>(m), n); },
         QVD_RingBufferStart, QVD_RingBufferStop,
         [](int h, int s, void* r, int32_t* w, int32_t* rd) { return QVD_RingBufferQuery(h, s, static_cast<StationData*>(r), w, rd); }},
    };
    return all;
}

// Gives the tests one open tracker, handle 1 at index 0, with two stations. TearDown resets the
// record, which also releases the ring memory the library allocated during the test.
class Rings : public ::testing::Test {
protected:
    void SetUp() override {
        initTrackerTable();
        t = &trackerTable[0];
        t->open = 1;
        t->hardware.family = QVD_FAMILY_PRECISION;
        t->hardware.model = QVD_MODEL_QV400;
        t->hardware.interfaceKind = QVD_INTERFACE_SERIAL;
        t->hardware.maxStations = 2;
    }
    void TearDown() override { QVD_clearDeviceInfo(t); }

    // A new state of station 2 whose position x is value, handed to the writer.
    void write(float value) {
        t->stations[1].state.position[0] = value;
        t->stations[1].state.newData = 1;
        // Stations are numbered from 1 here, so 2 goes with index 1. Rings left running by an
        // earlier turn of a family loop may take this state too, so a test looks only at the ring
        // of its current family.
        QVD_serviceBuffers(t, 2);
    }
    StationRing& ring(const Family& f) { return t->stations[1].*f.ring; }
    // Copies the bytes instead of casting, since the record often sits in plain char storage.
    float positionOf(const Family& f, const void* record) {
        float v;
        memcpy(&v, static_cast<const char*>(record) + f.positionOffset, sizeof v);
        return v;
    }
    float take(const Family& f) {
        std::vector<char> out(f.recordSize);
        // Insists that a record is handed out. A test that expects a refusal calls ringBufferTake
        // directly.
        EXPECT_EQ(ringBufferTake(&ring(f), f.recordSize, out.data()), 1);
        return positionOf(f, out.data());
    }

    TrackerRecord* t = nullptr;
};

TEST_F(Rings, CallsRefuseBadHandlesAndStations) {
    for (const Family& f : families()) {
        SCOPED_TRACE(f.name);
        // Handles 0, 33 and the unopened 2 are tried with a valid station, then stations 0, 3 and
        // 9 with the valid handle. Station 3 is the first one past maxStations.
        for (auto [handle, station] : {std::pair{0, 1}, {33, 1}, {2, 1}, {1, 0}, {1, 3}, {1, 9}}) {
            SCOPED_TRACE(testing::Message() << handle << " " << station);
            EXPECT_EQ(f.setup(handle, station, nullptr, 4), 0);
            EXPECT_EQ(f.start(handle, station), 0);
            EXPECT_EQ(f.stop(handle, station), 0);
            EXPECT_EQ(f.query(handle, station, nullptr, nullptr, nullptr), 0);
        }
    }
}

TEST_F(Rings, AFullRingLosesItsOldestUnreadRecords) {
    for (const Family& f : families()) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(f.setup(1, 2, nullptr, 4), 1);
        EXPECT_EQ(ring(f).libraryOwned, 1);
        ASSERT_EQ(f.start(1, 2), 1);
        // Six writes into four slots go to 0, 1, 2, 3, 0, 1, so records 5 and 6 replace 1 and 2.
        // The newest is then at index 1 and the oldest unread one, record 3, at index 2.
        for (int i = 1; i <= 6; ++i) write(static_cast<float>(i));
        int32_t w = -1, r = -1;
        EXPECT_EQ(f.query(1, 2, nullptr, &w, &r), 1);
        EXPECT_EQ(w, 1);
        EXPECT_EQ(r, 2);
        // read back oldest first: records 3 to 6, then the newest again
        for (float expected : {3.0f, 4.0f, 5.0f, 6.0f, 6.0f}) EXPECT_EQ(take(f), expected);
        // the newest record was handed out: the next state overwrites it in place
        write(7);
        EXPECT_EQ(ring(f).writeIndex, 1);
        EXPECT_EQ(take(f), 7.0f);
    }
}

TEST_F(Rings, AReaderThatKeepsUpHoldsTheWriterOnOneSlot) {
    for (const Family& f : families()) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(f.setup(1, 2, nullptr, 3), 1);
        ASSERT_EQ(f.start(1, 2), 1);
        // Taking a record before the next arrives leaves nothing unread to protect, so the writer
        // reuses slot 0. Five writes into three slots therefore end with both indices at 0.
        for (int i = 1; i <= 5; ++i) {
            write(static_cast<float>(i));
            EXPECT_EQ(take(f), static_cast<float>(i));
        }
        EXPECT_EQ(ring(f).writeIndex, 0);
        EXPECT_EQ(ring(f).readIndex, 0);
    }
}

TEST_F(Rings, CallerMemoryTakesThePlaceOfLibraryMemory) {
    for (const Family& f : families()) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(f.setup(1, 2, nullptr, 8), 1);   // freed by the next set-up (the leak check sees it)
        // The block lives for one turn of the loop only. Returning to library memory before the
        // turn ends stops the ring, so later writes and TearDown do not touch a block that is
        // gone. The x bytes make the clearing visible.
        std::vector<char> mine(f.recordSize * 2, 'x');
        ASSERT_EQ(f.setup(1, 2, mine.data(), 2), 1);
        EXPECT_EQ(ring(f).memory, mine.data());
        EXPECT_EQ(ring(f).libraryOwned, 0);
        EXPECT_EQ(mine[0], 0);   // cleared by the set-up
        ASSERT_EQ(f.start(1, 2), 1);
        write(1);
        write(2);
        write(3);
        // With two slots, 1 goes to slot 0, 2 to slot 1, and 3 wraps round to replace 1.
        EXPECT_EQ(positionOf(f, mine.data()), 3.0f);
        EXPECT_EQ(positionOf(f, mine.data() + f.recordSize), 2.0f);
        // back to library memory: the caller's block is only forgotten
        ASSERT_EQ(f.setup(1, 2, nullptr, 2), 1);
        EXPECT_NE(ring(f).memory, mine.data());
        EXPECT_EQ(ring(f).libraryOwned, 1);
    }
}

TEST_F(Rings, StartNeedsMemoryAndSetUpStopsAndClears) {
    for (const Family& f : families()) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.start(1, 1), 0);   // never set up
        // A set-up for zero records is accepted; the refusal comes from start.
        ASSERT_EQ(f.setup(1, 1, nullptr, 0), 1);
        EXPECT_EQ(f.start(1, 1), 0);   // no records
        ASSERT_EQ(f.setup(1, 2, nullptr, 4), 1);
        ASSERT_EQ(f.start(1, 2), 1);
        write(1);
        write(2);
        EXPECT_EQ(f.stop(1, 2), 1);
        write(3);   // a stopped ring takes nothing and keeps what it holds
        // Two writes filled slots 0 and 1, so an index still at 1 shows that the third was
        // ignored.
        EXPECT_EQ(ring(f).writeIndex, 1);
        std::vector<char> out(f.recordSize);
        EXPECT_EQ(ringBufferTake(&ring(f), f.recordSize, out.data()), 0);   // nor hands out
        ASSERT_EQ(f.setup(1, 2, nullptr, 4), 1);
        EXPECT_EQ(ring(f).enabled, 0);
        // Set-up leaves the index at -1, and start moves it to 0, as the query test sees before
        // its first write.
        EXPECT_EQ(ring(f).writeIndex, -1);
    }
}

TEST_F(Rings, QueryReportsIndicesAndTheCurrentState) {
    for (const Family& f : families()) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(f.setup(1, 2, nullptr, 4), 1);
        ASSERT_EQ(f.start(1, 2), 1);
        // Starting from 7 shows that the zeros were written by the call.
        int32_t w = 7, r = 7;
        EXPECT_EQ(f.query(1, 2, nullptr, &w, &r), 1);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(r, 0);
        write(1);
        write(2);
        // Changes the state without calling the writer. The newest ring record still holds 2, so
        // 42 in the output identifies its source.
        t->stations[1].state.position[0] = 42;
        std::vector<char> out(f.recordSize);
        EXPECT_EQ(f.query(1, 2, out.data(), &w, nullptr), 1);
        EXPECT_EQ(w, 1);
        EXPECT_EQ(positionOf(f, out.data()), 42.0f);   // the state, not a ring record
        // Querying must not use up the new-data mark.
        EXPECT_EQ(t->stations[1].state.newData, 1);
    }
}

TEST_F(Rings, RecordCountsBeyondFourGigabytesAreRefused) {
    for (const Family& f : families()) {
        SCOPED_TRACE(f.name);
        // A valid ring is set up first so that the refused calls have something to lose: its
        // memory, ownership and size must all stay as they were.
        ASSERT_EQ(f.setup(1, 2, nullptr, 4), 1);
        void* before = ring(f).memory;
        EXPECT_EQ(f.setup(1, 2, nullptr, 0xffffffffu), 0);
        // This is the smallest count whose byte total no longer fits 32 bits. With records of 100
        // bytes it would be 42949673, or 4294967300 bytes, which would wrap to 4 and pass for a
        // tiny request.
        EXPECT_EQ(f.setup(1, 2, nullptr, 0xffffffffu / f.recordSize + 1), 0);
        EXPECT_EQ(ring(f).memory, before);
        EXPECT_EQ(ring(f).libraryOwned, 1);
        EXPECT_EQ(ring(f).size, 4u);
    }
}

TEST_F(Rings, ResettingARecordReleasesItsRings) {
    // All three rings are allocated before the single reset, which has to release them together.
    // TearDown then resets the same record again and must cope with rings already emptied.
    for (const Family& f : families()) ASSERT_EQ(f.setup(1, 2, nullptr, 16), 1);
    QVD_clearDeviceInfo(t);
    for (const Family& f : families()) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(ring(f).memory, nullptr);
        EXPECT_EQ(ring(f).size, 0u);
        EXPECT_EQ(ring(f).libraryOwned, 0);
    }
}

}  // namespace
