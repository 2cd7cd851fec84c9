// Records over real lines: the emulated tracker streams over a pseudo-terminal and over
// loopback TCP, and the framer and decoder fill the station records; polled mode, motion,
// faults on a live line, the stalled output-list reply, and queries that wait for a reply.
#include "api/precision/record_framing.h"
#include "base/serial.h"
#include "base/serial_posix.h"
#include "base/timebase.h"
#include "driver/socket.h"
#include "support/emulated_tracker.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using qvtest::LineKind;
using qvtest::EmulatedTracker;

const char* kindName(LineKind k) { return k == LineKind::Pty ? "pty" : "tcp"; }

// Station 2 sets only a position and a yaw, so the tests expect its buttons, analogs and tracking
// status to read zero. That lets them catch station 1's inputs landing in the wrong station.
qvsim::TrackerProfile twoStations() {
    qvsim::TrackerProfile p;
    p.stationCount = 2;
    p.recordRate = 200;
    qvsim::StationProfile& s1 = p.stations[0];
    s1.position[0] = 0.5f;
    s1.position[1] = -0.25f;
    s1.position[2] = 1.0f;
    s1.euler[0] = 30;
    s1.euler[1] = -10;
    s1.euler[2] = 5;
    s1.buttons = 0x05;
    s1.analogs[0] = 12;
    s1.analogs[1] = 200;
    s1.trackingStatus = 7;
    qvsim::StationProfile& s2 = p.stations[1];
    s2.position[0] = 1.5f;
    s2.euler[0] = -90;
    return p;
}

bool has(const std::vector<int>& list, int code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}

// One row of the streaming test: the record format, then the output list as item codes in the
// order they are sent. Each list ends with 1, and the checks below look up the other codes to
// decide which fields to compare.
struct StreamCase {
    const char* name;
    bool binary, centimetres, microseconds;
    std::vector<int> list;
};

TEST(RecordLine, TheEmulatorStreamsAndTheStationsFill) {
    const StreamCase cases[] = {
        {"ascii inches", false, false, true, {2, 4, 1}},
        {"ascii centimetres, stamps, inputs", false, true, true, {2, 4, 21, 22, 23, 40, 1}},
        {"binary centimetres, stamps, inputs", true, true, false, {2, 4, 21, 22, 23, 40, 1}},
        {"binary inches, quaternion", true, false, true, {2, 11, 21, 1}},
        {"ascii packed items", false, true, false, {18, 19, 0, 21, 1}},
        {"binary packed items", true, false, true, {18, 19, 22, 1}},
    };
    for (LineKind kind : {LineKind::Pty, LineKind::Tcp}) {
        for (const StreamCase& c : cases) {
            SCOPED_TRACE(testing::Message() << kindName(kind) << ": " << c.name);
            qvsim::TrackerProfile p = twoStations();
            p.binary = c.binary;
            p.centimetres = c.centimetres;
            p.microsecondStamps = c.microseconds;
            // Both stations get the same list, so the checks by item code hold for either of them.
            for (auto& s : p.stations) s.outputList = c.list;
            EmulatedTracker line(p, kind);
            ASSERT_TRUE(line.attach());
            TrackerRecord* t = line.record();
            ASSERT_TRUE(line.pumpUntil([&] { return t->goodRecordCount >= 6; }));
            // Equal counts mean that no record was rejected, not even the first ones after
            // attaching.
            EXPECT_EQ(t->goodRecordCount, t->recordCount);

            // The packed lists carry 18 and 19 in place of 2 and 4, and their values are allowed a
            // wider error: 5e-4 in position and 0.03 degrees in angle.
            const bool packed = has(c.list, 18);
            const double posTol = packed ? 5e-4 : c.centimetres ? 1e-4 : 2e-4;
            const double angTol = packed ? 0.03 : 0.01;
            for (int st = 0; st < 2; ++st) {
                const StationStateExt& s = t->stations[st].state;
                const qvsim::StationProfile& e = p.stations[static_cast<size_t>(st)];
                EXPECT_EQ(s.newData, 1);
                // The profile's position is compared unscaled whether the line carries inches or
                // centimetres, so the decoder has to bring both to the same unit in the station
                // state.
                for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.position[i], e.position[i], posTol) << i;
                if (has(c.list, 4) || has(c.list, 19)) {
                    for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.orientation[i], e.euler[i], angTol) << i;
                }
                // With item 11 the orientation array holds a quaternion instead of angles, so its
                // squares must add up to 1.
                if (has(c.list, 11)) {
                    double norm = 0;
                    for (float q : s.orientation) norm += double(q) * q;
                    EXPECT_NEAR(norm, 1.0, 1e-4);
                    if (st == 1) {
                        // The scalar part comes first. Station 2 is turned by yaw alone, so it is
                        // the cosine of half the angle: -90 * pi / 360 is -45 degrees in radians,
                        // which gives 0.7071.
                        EXPECT_NEAR(s.orientation[0], cos(-90 * M_PI / 360), 1e-4);
                    }
                }
                if (has(c.list, 21)) {
                    EXPECT_GT(s.timeStamp, 0.0f);
                    EXPECT_LT(s.timeStamp, line.emulator().elapsed() + 0.5);
                    // The stamp is kept twice, as one float and as whole seconds plus
                    // microseconds. The two must agree within 2 ms.
                    EXPECT_NEAR(s.timeSeconds + s.timeMicroseconds / 1e6, s.timeStamp, 2e-3);
                }
                if (has(c.list, 22)) {
                    // Station 1's button mask 0x05 is binary 101, so buttons 0 and 2 are down and
                    // button 1 is up.
                    EXPECT_EQ(s.buttons[0], st == 0 ? 1 : 0);
                    EXPECT_EQ(s.buttons[1], 0);
                    EXPECT_EQ(s.buttons[2], st == 0 ? 1 : 0);
                }
                if (has(c.list, 23)) {
                    EXPECT_EQ(s.analogs[1], st == 0 ? 200 : 0);
                }
                if (has(c.list, 40)) {
                    EXPECT_EQ(s.trackingStatus, st == 0 ? 7 : 0);
                }
            }
        }
    }
}

TEST(RecordLine, AQuaternionStationHandsOutItsEulerAngles) {
    qvsim::TrackerProfile p;
    p.modelCode = QVD_MODEL_QV700;
    p.binary = true;
    p.stations[0].outputList = {2, 11, 1};
    p.stations[0].euler[0] = 30;
    p.stations[0].euler[1] = 10;
    p.stations[0].euler[2] = -20;
    EmulatedTracker line(p, LineKind::Pty);
    ASSERT_TRUE(line.attach());
    TrackerRecord* t = line.record();
    // The emulator was given the quaternion item directly in its profile, so the test sets the
    // matching angle format on the library's record itself. This has to come before the data call,
    // which turns the quaternion into the angles checked below.
    t->stations[0].settings.angleFormat = 2;
    ASSERT_TRUE(line.pumpUntil([&] { return t->stations[0].state.newData == 1; }));
    StationData data[QVD_MAX_STATIONS];
    ASSERT_EQ(QVD_GetTrackingData(1, data), 1);
    EXPECT_NEAR(data[0].euler[0], 30.0f, 0.01);
    EXPECT_NEAR(data[0].euler[1], 10.0f, 0.01);
    EXPECT_NEAR(data[0].euler[2], -20.0f, 0.01);
}

TEST(RecordLine, AnUltrasonicHistoryWithLineEndsInItsFieldsIsTaken) {
    EmulatedTracker line(qvsim::TrackerProfile{});
    ASSERT_TRUE(line.attach());
    qvsim::UrsEntry entry;
    entry.first = 7;
    // 2573 is 0x0A0D, stored low byte first as 0D 0A, which is a carriage return and line feed in
    // the middle of the binary data.
    entry.receivers = {{2, 1, 2573, 0, 2573}, {5, 1, 2573, 0, 100}};
    std::string history = qvsim::PrecisionTracker::ursHistoryRecord(1, {entry, entry});
    // Makes sure the case is a real one: the first CR LF must come before the two bytes that end
    // the record.
    ASSERT_LT(history.find("\r\n"), history.size() - 2);
    line.emulator().sendRaw(history);
    StationRecord& s = line.record()->stations[0];
    ASSERT_TRUE(line.pumpUntil([&] { return s.ursHistoryValid == 1; }));
    int32_t tof;
    // 2732 bytes skip the first entry, 16 the part ahead of the receivers, 4 * 72 four receivers
    // and 12 three words, so the value is read at byte 3048. Reaching it intact shows that the
    // record was not cut at an earlier line end.
    memcpy(&tof, s.ursHistory + 2732 + 16 + 4 * 72 + 12, 4);   // entry 2, receiver 5, word 4
    EXPECT_EQ(tof, 2573);
}

// Library time half a second behind the emulator's clock, so that the tracker's stamps run
// ahead of it as a tracker's clock started before the application's does.
qvsim::PrecisionTracker* gTrackerClock = nullptr;
// Reads the emulator through the global, which must point at a live emulator before this function
// is installed as the time source.
double behindTheTracker() { return gTrackerClock->elapsed() - 0.5; }

TEST(RecordLine, ATimedReadCarriesTheOrientationForwardByTheBodyRates) {
    qvsim::TrackerProfile p;
    p.recordRate = 2;   // half a second between records: the reads below see the same one
    p.stations[0].outputList = {4, 21, 31, 1};
    p.stations[0].euler[0] = 20;
    p.stations[0].angularVelocity[2] = 1.0f;   // radians per second about the body's z axis
    EmulatedTracker line(p, LineKind::Pty);
    ASSERT_TRUE(line.attach());
    gTrackerClock = &line.emulator();
    // The hooks are shared by the whole process, so they are kept here and put back at the end for
    // the tests that follow.
    const TimeSourceHooks saved = timeSourceHooks;
    timeSourceHooks.currentTime = behindTheTracker;
    StationData data[QVD_MAX_STATIONS];
    ASSERT_EQ(QVD_GetTrackingDataAtTime(1, data, 0.0, 1.0), 1);   // learns the clock offset
    const float stamp = data[0].timeStamp;                         // on library time now
    // The raw stamp would be about half a second ahead of library time. Coming within 0.05 s shows
    // that the offset has been applied.
    EXPECT_NEAR(stamp, iGetTime(), 0.05);
    EXPECT_NEAR(data[0].euler[0], 20.0f, 0.01f);
    // 10 ms after the record: yaw moves on by 1 rad/s x 0.01 s; the others stay.
    ASSERT_EQ(QVD_GetTrackingDataAtTime(1, data, stamp + 0.010, 0.0), 1);
    ASSERT_NEAR(data[0].timeStamp, stamp, 1e-4f) << "still the same record";
    // 0.01 rad is 0.01 * 180 / pi = 0.573 degrees. The record is still the same one, so the turn
    // can only come from the body rate.
    EXPECT_NEAR(data[0].euler[0], 20.0f + 0.57296f, 0.01f);
    EXPECT_NEAR(data[0].euler[1], 0.0f, 0.01f);
    EXPECT_NEAR(data[0].euler[2], 0.0f, 0.01f);
    // Beyond 17 ms nothing is carried forward.
    ASSERT_EQ(QVD_GetTrackingDataAtTime(1, data, data[0].timeStamp + 0.05, 0.0), 1);
    // Yaw is back at the recorded 20 degrees, which also shows that the earlier carried angle was
    // not written into the station's record.
    EXPECT_NEAR(data[0].euler[0], 20.0f, 0.01f);
    timeSourceHooks = saved;
}

// Yaw from two records and their own time stamps.
TEST(RecordLine, ASteadyYawRateShowsInTheRecords) {
    qvsim::TrackerProfile p;
    p.stations[0].outputList = {4, 21, 1};
    p.stations[0].eulerRate[0] = 90;
    p.recordRate = 100;
    EmulatedTracker line(p, LineKind::Pty);
    ASSERT_TRUE(line.attach());
    StationStateExt& s = line.record()->stations[0].state;
    ASSERT_TRUE(line.pumpUntil([&] { return s.newData == 1; }));
    // The state is a reference to the live record, so the starting yaw and stamp must be copied
    // before more records arrive.
    float yaw0 = s.orientation[0], t0 = s.timeStamp;
    line.pumpFor(0.3);
    float dt = s.timeStamp - t0;
    // Brings the turn into -180 to 180 degrees across the wrap. From 170 to -163 the difference is
    // -333; adding 540 gives 207, and taking off 180 leaves 27. Adding 540 also keeps the argument
    // of fmodf positive. It holds for turns under half a circle, and 0.3 s at 90 degrees per
    // second is about 27.
    float turned = fmodf(s.orientation[0] - yaw0 + 540.0f, 360.0f) - 180.0f;
    // Guards the division below and shows that the stamps moved on while the line was pumped.
    ASSERT_GT(dt, 0.2f);
    EXPECT_NEAR(turned / dt, 90.0f, 2.0f);
}

// Sends over the library's own side of the line, so the command crosses the same pty or socket as
// the records do. The line must be attached first.
void sendToTracker(EmulatedTracker& line, LineKind kind, const char* text) {
    if (kind == LineKind::Pty)
        serutilSendBuffer(0, text, static_cast<unsigned>(strlen(text)), 0);
    else
        ws32utilSendData(line.record()->tcpSocket, text, static_cast<int>(strlen(text)), 1);
}

TEST(RecordLine, APolledTrackerSendsOneRecordPerStationAndPoll) {
    for (LineKind kind : {LineKind::Pty, LineKind::Tcp}) {
        SCOPED_TRACE(kindName(kind));
        qvsim::TrackerProfile p = twoStations();
        p.continuous = false;
        EmulatedTracker line(p, kind);
        ASSERT_TRUE(line.attach());
        TrackerRecord* t = line.record();
        // With streaming off, nothing may arrive before the poll.
        line.pumpFor(0.15);
        EXPECT_EQ(t->recordCount, 0);
        sendToTracker(line, kind, "P");
        EXPECT_TRUE(line.pumpUntil([&] { return t->goodRecordCount == 2; }));
        // Waits past the second record, so that a surplus one would show up in the counts.
        line.pumpFor(0.1);
        EXPECT_EQ(t->goodRecordCount, 2);
        EXPECT_EQ(t->recordsSincePoll, 2);
        EXPECT_EQ(line.emulator().commands(), std::vector<std::string>{"P"});
    }
}

TEST(RecordLine, BinaryRecordWithCrLfInItsPositionArrivesWhole) {
    for (LineKind kind : {LineKind::Pty, LineKind::Tcp}) {
        SCOPED_TRACE(kindName(kind));
        qvsim::TrackerProfile p;
        p.continuous = false;
        p.binary = true;
        p.centimetres = true;
        EmulatedTracker line(p, kind);
        ASSERT_TRUE(line.attach());
        // Low byte first this is the float 0x41200A0D, about 10.00245, whose first two bytes are a
        // line end. The decoded 0.100025 is the same length in metres.
        const unsigned char x[4] = {'\r', '\n', 0x20, 0x41};   // 10.0025 cm
        std::string record = "01 ";
        record.append(reinterpret_cast<const char*>(x), 4);
        // Three header bytes, six floats of four bytes and the final CR LF make 29 bytes. A framer
        // that stopped at the first CR LF would cut the record after five.
        for (float v : {1.0f, 2.0f, 45.0f, 0.0f, 0.0f}) record.append(reinterpret_cast<const char*>(&v), 4);
        record += "\r\n";
        line.emulator().sendRaw(record);
        TrackerRecord* t = line.record();
        // Waits for any record, good or bad, so that a wrongly cut one fails the next check at
        // once instead of running into the time limit.
        ASSERT_TRUE(line.pumpUntil([&] { return t->recordCount == 1; }));
        EXPECT_EQ(t->goodRecordCount, 1);
        EXPECT_NEAR(t->stations[0].state.position[0], 0.100025, 1e-6);
        EXPECT_FLOAT_EQ(t->stations[0].state.orientation[0], 45.0f);
    }
}

TEST(RecordLine, GarbageOnALiveLineNeverDecodesWrongly) {
    qvsim::TrackerProfile p = twoStations();
    p.centimetres = true;
    p.recordRate = 500;
    EmulatedTracker line(p, LineKind::Pty);
    ASSERT_TRUE(line.attach());
    TrackerRecord* t = line.record();
    StationStateExt& s = t->stations[0].state;
    const char* junk[] = {"\x01\x02garbage\r\n", "0", "01 12", "2XO 9\r\n", "3 U9999\r\n",
                          "5 ", "\r\n\r\n", "4 x"};
    int good = 0;
    for (int round = 0; round < 40; ++round) {
        // Some of the pieces have no line end, so they run into the next real record. Losing that
        // record is acceptable; decoding wrong values from it is not.
        line.emulator().sendRaw(junk[round % 8]);
        line.pumpFor(0.005);
        if (s.newData) {
            ++good;
            ASSERT_NEAR(s.position[0], 0.5, 1e-4) << round;
            ASSERT_NEAR(s.orientation[0], 30, 0.01) << round;
            // Cleared so that the next round checks only values decoded after it. At most one is
            // counted per round, so the check below asks for more than 20 of 40.
            s.newData = 0;
        }
    }
    EXPECT_GT(good, 20);
    // Junk that resembles a reply must not have changed the station's output list or the timeout
    // either.
    EXPECT_EQ(t->stations[0].outputList[2], 1);
    EXPECT_EQ(t->tracker.ultTimeout, 25);
}

TEST(RecordLine, AnOutputListReplyThatStallsIsDecodedAfterHalfASecond) {
    qvsim::TrackerProfile p;
    p.continuous = false;
    p.stations[0].outputList = {2, 1};
    EmulatedTracker line(p, LineKind::Pty);
    ASSERT_TRUE(line.attach());
    TrackerRecord* t = line.record();
    // Station 1's list as two-digit items 02, 04 and 01, sent without a line end, so only the
    // passing of time can finish it. The second item changes from 1 to 4, which is what the checks
    // watch.
    line.emulator().sendRaw("21O020401");
    line.pumpFor(0.3);
    EXPECT_EQ(t->stations[0].outputList[1], 1) << "decoded before the stall";
    EXPECT_TRUE(line.pumpUntil([&] { return t->stations[0].outputList[1] == 4; }, 1.0));
    EXPECT_EQ(t->stations[0].outputList[0], 2);
    EXPECT_EQ(t->stations[0].outputList[2], 1);
    // The entry after the last item reads -1, so nothing is left beyond the new list.
    EXPECT_EQ(t->stations[0].outputList[3], -1);
    // The framer must hold no bytes and no start time afterwards, or the next record would be
    // joined to this reply.
    EXPECT_EQ(t->frameLength, 0);
    EXPECT_EQ(t->frameStart, 0.0);
}

// Reads of the serial line, counted on their way to the system.
int gLineReads;
// Hands the system's result back unchanged, short counts and errors included, so that counting
// does not alter what the framer sees.
ssize_t countedRead(int descriptor, void* buffer, size_t size) {
    ++gLineReads;
    return read(descriptor, buffer, size);
}

// The framer takes the line's bytes a read at a time, and a read that came short has drained
// it: every data call reads the line once, with or without a record waiting, and records that
// arrive are decoded whole all the same.
TEST(RecordLine, EveryDataCallReadsTheSerialLineOnce) {
    qvsim::TrackerProfile p;
    p.recordRate = 0.001;   // the test sends the records
    EmulatedTracker line(p, LineKind::Pty);
    ASSERT_TRUE(line.attach());
    TrackerRecord* t = line.record();
    // Takes in whatever attaching left on the line before the counting starts.
    line.pumpFor(0.05);
    serialSystemCalls.readBytes = countedRead;
    const std::string record = line.emulator().dataRecord(1, 1.0);
    StationData data[QVD_MAX_STATIONS];
    int calls = 0, reads = 0;
    for (int sent = 0; sent < 20; ++sent) {
        line.emulator().sendRaw(record);
        const double end = qvtest::monotonicSeconds() + 2.0;
        // The bytes may need a moment to cross the pty, so early calls can find nothing. They
        // count as well: an empty line must also cost exactly one read.
        do {
            gLineReads = 0;
            ASSERT_EQ(QVD_GetTrackingData(t->handle, data), 1);
            ++calls;
            reads += gLineReads;
            ASSERT_EQ(gLineReads, 1) << "call " << calls;
        } while (!data[0].newData && qvtest::monotonicSeconds() < end);
        ASSERT_EQ(data[0].newData, 1) << "record " << sent;
    }
    serialSystemCalls = serialPosixCalls;
    EXPECT_EQ(reads, calls);
    EXPECT_EQ(t->recordCount, t->goodRecordCount);
}

// The result is both the expected return value and the expected binary mode afterwards. The time
// bounds come from attempts times timeout: three silent attempts of 0.1 s take at least 0.3 s. A
// reply after 0.15 s falls into the second attempt, between 0.1 and 0.2 s, but is too late when
// there is only one.
struct QueryCase {
    const char* name;
    bool silent;
    double replyDelay;
    int attempts;
    float timeout;
    int result;
    double atLeast, below;   // seconds the query takes
};

TEST(RecordLine, QueryWaitsForItsReplyFlag) {
    const QueryCase cases[] = {
        {"a reply", false, 0.0, 2, 1.0f, 1, 0.0, 0.5},
        {"no reply", true, 0.0, 3, 0.1f, 0, 0.3, 1.0},
        {"a late reply within the second attempt", false, 0.15, 2, 0.1f, 1, 0.15, 0.5},
        {"a late reply after the last attempt", false, 0.15, 1, 0.1f, 0, 0.1, 0.15},
    };
    for (LineKind kind : {LineKind::Pty, LineKind::Tcp}) {
        for (const QueryCase& c : cases) {
            SCOPED_TRACE(testing::Message() << kindName(kind) << ": " << c.name);
            qvsim::TrackerProfile p;
            p.continuous = false;
            p.binary = true;
            p.centimetres = true;
            p.firmwareText = "4.250";
            p.silent = c.silent;
            p.replyDelay = c.replyDelay;
            EmulatedTracker line(p, kind);
            ASSERT_TRUE(line.attach());
            TrackerRecord* t = line.record();
            // The status record reports binary mode, so starting from 0 shows whether the record
            // was decoded before the query returned.
            t->binaryMode = 0;
            // the status record is queued ahead, so that the wait is tried on its own; its delay
            // runs from here
            double start = iGetTime();
            line.emulator().reply(line.emulator().statusRecord(1));
            int result = itComQuery(t, c.attempts, &t->replyFlags[REPLY_STATUS_RECORD], c.timeout, "S");
            double took = iGetTime() - start;
            EXPECT_EQ(result, c.result);
            EXPECT_GE(took, c.atLeast);
            EXPECT_LT(took, c.below);
            EXPECT_EQ(t->binaryMode, c.result);
            if (c.result) {
                EXPECT_FLOAT_EQ(t->hardware.firmwareVersion, 4.25f);
            }
        }
    }
}

TEST(RecordLine, QueryRefusesACommandLongerThanItsBuffer) {
    EmulatedTracker line(qvsim::TrackerProfile{});
    ASSERT_TRUE(line.attach());
    TrackerRecord* t = line.record();
    // The flag is set beforehand, so a query that cleared it before checking the length would be
    // noticed. The return value must still be 0, although the flag already reads as answered.
    t->replyFlags[REPLY_STATUS_RECORD] = 1;
    // 128 characters need 129 bytes with the terminating zero.
    std::string text(128, 'x');
    EXPECT_EQ(itComQuery(t, 1, &t->replyFlags[REPLY_STATUS_RECORD], 0.0f, "%s", text.c_str()), 0);
    EXPECT_EQ(t->replyFlags[REPLY_STATUS_RECORD], 1) << "nothing was asked";
}

}  // namespace
