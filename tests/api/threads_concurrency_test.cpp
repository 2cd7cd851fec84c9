// Calls from several application threads: a close while other threads read, two readers of one
// tracker, guarded calls on two trackers at once, and 32 trackers opened, configured, read and
// closed from 32 threads. Run under ThreadSanitizer by the tsan preset.
#include "support/emulated_tracker.h"

#include "api/close.h"
#include "api/tracker_table.h"
#include "qvtrak.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using qvtest::EmulatedTracker;
using qvtest::eventually;
using qvtest::writePortMap;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so a change of the system time during a test cannot
// falsify the span.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// True only when the call succeeds and the first station carries the new-data mark; the marks of
// the other stations are ignored. A call that finds the tracker held by another thread succeeds
// with nothing new, so it counts as false here and callers poll again. `out` is written only on
// true.
bool newRecord(int handle, StationData* out = nullptr) {
    StationData data[QVD_MAX_STATIONS];
    if (QVD_GetTrackingData(handle, data) != 1 || !data[0].newData) return false;
    if (out) *out = data[0];
    return true;
}

// The emulator's profile is shared state, so it is changed under the emulator's lock, which is
// released on return.
void setRate(EmulatedTracker& tracker, double rate) {
    auto lock = tracker.emulator().lock();
    tracker.emulator().profile().recordRate = rate;
}

// Opens the emulated trackers on ports 1, 2, ... in turn.
void openAll(std::vector<std::unique_ptr<EmulatedTracker>>& trackers) {
    // Only the port map is written here, in one call with every entry: trackers[0] becomes port 1,
    // trackers[1] port 2. The callers still have to open each port themselves.
    std::vector<std::pair<int, std::string>> map;
    for (size_t i = 0; i < trackers.size(); ++i)
        map.emplace_back(static_cast<int>(i) + 1, trackers[i]->mapEntry());
    writePortMap(map);
}

// `stage` orders the two threads: 1 means the holder has taken the tracker, 2 lets it drop it.
// Between the two, a data call reports success without new data, while the configuration and ring
// calls report failure.
TEST(Threads, CallsOnATrackerThatAnotherThreadHoldsDoNotWait) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
    writePortMap({{1, tracker.mapEntry()}});
    const int handle = QVD_OpenTracker(nullptr, 1, 0, 0);
    ASSERT_EQ(handle, 1);
    std::atomic<int> stage{0};
    std::thread holder([&] {
        EXPECT_EQ(trackerUseTake(handle), TRACKER_USE_TAKEN);
        stage = 1;
        while (stage != 2) std::this_thread::yield();
        trackerUseDrop(handle, TRACKER_USE_TAKEN);
    });
    ASSERT_TRUE(eventually([&] { return stage == 1; }));
    StationData data[QVD_MAX_STATIONS];
    // Filled with a non-zero pattern, so that a newData of 0 proves the call wrote every station's
    // record.
    std::memset(data, 0x5a, sizeof data);
    EXPECT_EQ(QVD_GetTrackingData(handle, data), 1);   // success, and nothing new
    for (const StationData& d : data) EXPECT_EQ(d.newData, 0);
    StationInfo settings;
    EXPECT_EQ(QVD_GetStationConfig(handle, &settings, 1, 0), 0);
    EXPECT_EQ(QVD_RingBufferStart(handle, 1), 0);
    stage = 2;
    holder.join();
    // The holder has dropped its use before the join returns, so the call that was refused above
    // now succeeds.
    EXPECT_EQ(QVD_GetStationConfig(handle, &settings, 1, 0), 1);
    EXPECT_EQ(QVD_CloseTracker(handle), 1);
}

// Three threads each repeat a different kind of read while this thread closes the tracker. They go
// on with the same handle afterwards, so the close is met by calls in progress and followed by
// calls on a closed tracker.
TEST(Threads, CloseWaitsForTheReadsInProgressAndFreesWhatTheyUsed) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
    setRate(tracker, 200.0);
    writePortMap({{1, tracker.mapEntry()}});
    const int handle = QVD_OpenTracker(nullptr, 1, 0, 0);
    ASSERT_EQ(handle, 1);
    // Rings the library allocated, which the close frees under the readers' feet.
    ASSERT_EQ(QVD_RingBufferSetup(handle, 1, nullptr, 64), 1);
    ASSERT_EQ(QVD_RingBufferStart(handle, 1), 1);

    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    auto reader = [&](int kind) {
        StationData data[QVD_MAX_STATIONS];
        StationStateExt extended[QVD_MAX_STATIONS];
        while (!stop) {
            // The result is discarded because both outcomes are legitimate: success before the
            // close, failure after it.
            int r = 0;
            switch (kind) {
            case 0: r = QVD_GetTrackingData(handle, data); break;
            case 1: r = QVD_GetExtendedData(handle, extended); break;
            case 2: r = QVD_RingBufferQuery(handle, 1, data, nullptr, nullptr); break;
            }
            (void)r;
            ++calls;
        }
    };
    std::vector<std::thread> readers;
    for (int kind = 0; kind < 3; ++kind) readers.emplace_back(reader, kind);
    // The count is shared by the three readers. Waiting for it makes sure that reads are well
    // under way when the close begins.
    ASSERT_TRUE(eventually([&] { return calls > 300; }));
    EXPECT_EQ(QVD_CloseTracker(handle), 1);
    // Taken after the close has returned, so the next 300 calls show that reading goes on against
    // the closed handle.
    const int before = calls;
    ASSERT_TRUE(eventually([&] { return calls > before + 300; }));
    stop = true;
    for (std::thread& t : readers) t.join();
    StationData data[QVD_MAX_STATIONS];
    // A closed handle gives 0, unlike a tracker that is merely held, which gives 1 with nothing
    // new.
    EXPECT_EQ(QVD_GetTrackingData(handle, data), 0);
}

TEST(Threads, CloseWaitsOutATimedReadThatWaitsForItsRecord) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
    setRate(tracker, 0.001);   // no data record: the timed read waits all of its time
    writePortMap({{1, tracker.mapEntry()}});
    const int handle = QVD_OpenTracker(nullptr, 1, 0, 0);
    ASSERT_EQ(handle, 1);
    std::atomic<bool> started{false};
    std::thread timed([&] {
        StationData data[QVD_MAX_STATIONS];
        // Set just before the call, so the flag alone does not show that the read has begun; the
        // sleep of 100 ms below gives it time to get there.
        started = true;
        QVD_GetTrackingDataAtTime(handle, data, 0.0, 0.6);
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    EXPECT_EQ(QVD_CloseTracker(handle), 1);
    // The read lasts 0.6 s and about 0.1 s has gone by, so a close that waits takes about 0.5 s.
    // The bound of 0.3 s leaves room for scheduling, while a close that did not wait would return
    // far sooner.
    EXPECT_GT(secondsSince(start), 0.3);
    timed.join();
}

TEST(Threads, TwoReadersOfOneTrackerLoseNoRecords) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
    {
        auto lock = tracker.emulator().lock();
        tracker.emulator().profile().recordRate = 250.0;
        tracker.emulator().profile().stations[0].eulerRate[0] = 50.0f;
    }
    writePortMap({{1, tracker.mapEntry()}});
    const int handle = QVD_OpenTracker(nullptr, 1, 0, 0);
    ASSERT_EQ(handle, 1);
    // The record counters start again every second: held off here, so that they cover the
    // whole run however long a loaded machine makes it.
    trackerTable[0].rateWindowStart = HUGE_VAL;
    std::atomic<bool> stop{false};
    std::atomic<int> fresh{0};
    // The two readers share the records between them, so `fresh` only has to be above zero. Loss
    // is judged by the tracker's own counters instead.
    auto reader = [&] {
        while (!stop)
            if (newRecord(handle)) ++fresh;
    };
    std::thread a(reader), b(reader);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    stop = true;
    a.join();
    b.join();
    // The counters are read after both joins, so no reader can change them between the checks. A
    // record whose bytes were divided between two reads would count in recordCount but not in
    // goodRecordCount.
    const TrackerRecord& t = trackerTable[0];
    EXPECT_GT(fresh.load(), 0);
    EXPECT_GT(t.recordCount, 0);
    EXPECT_EQ(t.goodRecordCount, t.recordCount) << "records cut by interleaved reads";
    QVD_CloseTracker(handle);
}

// A guarded call raises the halt on entry and lowers it on leaving, and the halt is shared by all
// trackers. The overlapping calls on two handles must therefore balance: one raise too many would
// leave haltIsUp() at 1 after the joins.
TEST(Threads, GuardedCallsOnTwoTrackersLeaveHaltDown) {
    std::vector<std::unique_ptr<EmulatedTracker>> trackers;
    for (int i = 0; i < 2; ++i)
        trackers.push_back(std::make_unique<EmulatedTracker>(4.3f, 3, qvtest::recordRate(60)));
    openAll(trackers);
    ASSERT_EQ(QVD_OpenTracker(nullptr, 1, 0, 0), 1);
    ASSERT_EQ(QVD_OpenTracker(nullptr, 2, 0, 0), 2);
    std::atomic<int> failed{0};
    auto configure = [&](int handle) {
        for (int k = 0; k < 20; ++k) {
            StationInfo settings;
            TrackerInfo info;
            if (QVD_GetStationConfig(handle, &settings, 1, 0) != 1) ++failed;
            if (QVD_GetTrackerConfig(handle, &info, 0) != 1) ++failed;
            StationData data[QVD_MAX_STATIONS];
            QVD_GetTrackingData(handle, data);
        }
    };
    std::thread a(configure, 1), b(configure, 2);
    a.join();
    b.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(haltIsUp(), 0);
    for (int handle : {1, 2}) {
        SCOPED_TRACE(handle);
        // With the halt down, both trackers must deliver records again.
        EXPECT_TRUE(eventually([&] { return newRecord(handle); }));
    }
    EXPECT_EQ(QVD_CloseTracker(0), 1);
}

// The calls that copy out what a record holds wait out an open or a close on another thread, so
// every copy is of a whole record: the opened tracker's, or none.
TEST(Threads, InfoCallsDuringOpenAndCloseCopyWholeRecords) {
    EmulatedTracker tracker(4.3f, 3, qvtest::recordRate(60));
    writePortMap({{1, tracker.mapEntry()}});
    HardwareInfo expected{};
    std::atomic<int> current{0};             // the open handle, 0 while none is
    std::atomic<bool> stop{false};
    std::atomic<int> copies{0};
    std::atomic<int> torn{0};
    auto same = [&](const HardwareInfo& h) {
        // A copy taken while the record was half written would match in some of these fields and
        // differ in others. The text is compared by content, as each copy has its own array.
        return h.family == expected.family && h.model == expected.model && h.port == expected.port &&
               h.interfaceKind == expected.interfaceKind &&
               h.firmwareVersion == expected.firmwareVersion &&
               std::strcmp(h.modelText, expected.modelText) == 0;
    };
    auto reader = [&](int kind) {
        while (!stop) {
            // Between rounds, the record the next open is likely to take.
            const int handle = current != 0 ? current.load() : 1;
            HardwareInfo hardware;
            TrackerInfo info;
            TrackerStateInfo state;
            switch (kind) {
            case 0:
                if (QVD_GetSystemHardwareInfo(handle, &hardware) == 1) {
                    ++copies;
                    // A record without a family is a proper answer between rounds, when no tracker
                    // is open. Any other copy has to match `expected` in full.
                    if (hardware.family != QVD_FAMILY_NONE && !same(hardware)) ++torn;
                }
                break;
            // These two kinds only count their successful copies; the contents are not compared.
            case 1: if (QVD_GetCommInfo(handle, &info) == 1) ++copies; break;
            case 2: if (QVD_GetCommState(handle, &state) == 1) ++copies; break;
            }
        }
    };
    // The library starts with the first open; the readers come once it has.
    const int first = QVD_OpenTracker(nullptr, 1, 0, 0);
    ASSERT_GE(first, 1);
    // Filled before the readers start and not changed after that, so they can read it without a
    // lock.
    QVD_GetSystemHardwareInfo(first, &expected);
    ASSERT_EQ(QVD_CloseTracker(first), 1);
    std::vector<std::thread> readers;
    for (int kind = 0; kind < 3; ++kind) readers.emplace_back(reader, kind);
    int failed = 0;
    // Failures are noted in `failed` rather than asserted, because an ASSERT would return past the
    // running readers, and destroying a joinable std::thread ends the process.
    for (int round = 0; round < 3 && !failed; ++round) {
        const int handle = QVD_OpenTracker(nullptr, 1, 0, 0);
        if (handle < 1) {
            failed = round + 1;
            break;
        }
        current = handle;
        const int before = copies;
        if (!eventually([&] { return copies > before + 50; })) failed = round + 1;
        // Cleared before the close, so the readers fall back to handle 1 and can still meet the
        // record while it is being closed.
        current = 0;
        if (QVD_CloseTracker(handle) != 1) failed = round + 1;
    }
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(failed, 0) << "round " << failed;
    EXPECT_EQ(torn, 0);
    uint16_t open = 9;
    QVD_NumOpenTrackers(&open);
    EXPECT_EQ(open, 0);
}

// Each emulator reports its own index as the first angle of station 1, which lets thread i
// recognise its own tracker's data. Threads meet at a barrier after reading and close only then.
TEST(Threads, ThirtyTwoTrackersFromThirtyTwoThreadsAtOnce) {
    std::vector<std::unique_ptr<EmulatedTracker>> trackers;
    for (int i = 0; i < QVD_MAX_TRACKERS; ++i) {
        trackers.push_back(std::make_unique<EmulatedTracker>(4.3f, 2, qvtest::recordRate(60)));
        // The lock lasts until the end of this loop pass, so both profile changes are made under
        // it.
        auto lock = trackers.back()->emulator().lock();
        trackers.back()->emulator().profile().recordRate = 30.0;
        trackers.back()->emulator().profile().stations[0].euler[0] = static_cast<float>(i);
    }
    openAll(trackers);
    // What each thread got to: the step that failed, or "done". Every tracker stays open until
    // all threads have read theirs, so that the handles in use at once are seen to differ.
    std::vector<int> handles(QVD_MAX_TRACKERS, 0);
    std::vector<std::string> results(QVD_MAX_TRACKERS);
    std::atomic<int> arrived{0};
    auto step = [&](int i) -> std::string {
        // The probe waits 40 ms for the first answer, which an emulator among 64 busy threads
        // of a loaded machine can miss: then "not present", and the open is tried again.
        int handle = -1;
        // Port i + 1 belongs to emulator i, but the handle depends on the order in which the opens
        // finish, so it is stored rather than derived from i.
        for (int attempt = 0; attempt < 3 && handle < 1; ++attempt) handle = QVD_OpenTracker(nullptr, i + 1, 0, 0);
        handles[static_cast<size_t>(i)] = handle;
        if (handle < 1) return "open";
        StationInfo settings;
        if (QVD_GetStationConfig(handle, &settings, 1, 0) != 1) return "get";
        settings.prediction = 10 + i;
        if (QVD_SetStationConfig(handle, &settings, 1, 0) != 1) return "set";
        StationData d{};
        bool read = eventually([&] {
            // Neighbouring emulators differ by 1.0, so a tolerance of 0.01 cannot take another
            // tracker's record for this one's.
            return newRecord(handle, &d) && std::fabs(d.euler[0] - static_cast<float>(i)) < 0.01f;
        }, 20.0);
        return read ? "read" : "no data";
    };
    auto run = [&](int i) {
        std::string result = step(i);
        // Counted even when a step failed, otherwise the other threads would wait out the full 30
        // seconds.
        ++arrived;
        eventually([&] { return arrived == QVD_MAX_TRACKERS; }, 30.0);
        const int handle = handles[static_cast<size_t>(i)];
        if (result == "read") result = QVD_CloseTracker(handle) == 1 ? "done" : "close";
        // Each thread writes only its own element of vectors that are already full size, so no
        // lock is needed.
        results[static_cast<size_t>(i)] = result;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < QVD_MAX_TRACKERS; ++i) threads.emplace_back(run, i);
    for (std::thread& t : threads) t.join();
    // Handles run from 1 to QVD_MAX_TRACKERS, hence the extra element; the two range checks below
    // come before the handle is used as an index.
    std::vector<int> seen(QVD_MAX_TRACKERS + 1, 0);
    for (int i = 0; i < QVD_MAX_TRACKERS; ++i) {
        SCOPED_TRACE(i);
        const int handle = handles[static_cast<size_t>(i)];
        ASSERT_GE(handle, 1);
        ASSERT_LE(handle, QVD_MAX_TRACKERS);
        EXPECT_EQ(seen[static_cast<size_t>(handle)]++, 0) << "handle " << handle << " twice";
        EXPECT_EQ(results[static_cast<size_t>(i)], "done");
    }
    uint16_t open = 9;
    QVD_NumOpenTrackers(&open);
    EXPECT_EQ(open, 0);
}

}  // namespace
