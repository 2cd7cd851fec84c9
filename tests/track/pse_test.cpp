// The transducer database: additions and their refusals, lookups, handles, normals and range
// windows, over a small room of made-up transducers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/matrix.h"
#include "track/pse.h"

namespace {

// The record is cleared first so that fields not set here have defined values. Clearing leaves a
// zero normal, which pseUnitizeNormal refuses, so a unit normal along z is put in.
PseInfo transducer(int station, int number, int channel, int status = 1) {
    PseInfo p;
    pseClearPseInfo(&p, nullptr);
    p.station = station;
    p.number = number;
    p.channel = channel;
    p.status = status;
    p.normal[2] = 1.0;
    return p;
}

// A fixed transducer belongs to no station and has no channel, so both are -1 and its number alone
// identifies it.
PseInfo fixedAt(int number, double x, double y, double z) {
    PseInfo p = transducer(-1, number, -1);
    p.position[0] = x;
    p.position[1] = y;
    p.position[2] = z;
    return p;
}

// Taking the record by value lets a test pass a temporary to functions that want a pointer. That
// copy ends with the call, so the handle returned refers to the module's own record.
PseHandle addFixed(PseInfo p) { return pseAddFpse(&p); }
PseHandle addMobile(PseInfo p) { return pseAddMpse(&p); }

// The error stays set until another replaces it, so this has to follow the failing call directly.
// Stored messages end in a newline, which is added to the expected text.
void expectError(int code, const char* text) {
    EXPECT_EQ(pseGetLastErrorCode(), code);
    EXPECT_EQ(std::string(pseGetLastErrorMsg()), std::string(text) + "\n");
}

class PseTest : public testing::Test {
protected:
    // The module's state is shared by the whole test program, so every test first destroys all
    // stations with -1. The creation that follows starts the module afresh with empty lists and
    // the default configuration word, which also undoes a word set by an earlier test.
    void SetUp() override {
        pseDestroy(-1);
        ASSERT_EQ(pseCreate(0), 1);
        ASSERT_EQ(pseCreate(1), 1);
    }
};

TEST_F(PseTest, AdditionsAndTheirRefusals) {
    struct Case {
        const char* name;
        bool fixed;
        PseInfo info;
        int code;
        const char* text;
    };
    // These two records stay in the lists for all the cases and are what the duplicate rows
    // collide with.
    ASSERT_NE(addFixed(fixedAt(7, 0, 0, 0)), nullptr);
    ASSERT_NE(addMobile(transducer(0, 1, 4)), nullptr);
    // A mobile record with channel -1 collides with any record of the same number, so (1, -1) is
    // refused because of (1, 4), whereas (1, 5) is accepted after the loop. Station -1 is refused
    // with a text of its own, as an addition needs one particular station.
    const Case cases[] = {
        {"fixed status 0", true, transducer(-1, 3, -1, 0), 2004, "Status 0 is invalid"},
        {"fixed status 4", true, transducer(-1, 3, -1, 4), 2004, "Status 4 is invalid"},
        {"fixed negative number", true, transducer(-1, -1, -1), 2004, "Negative PSE number supplied"},
        {"fixed duplicate", true, fixedAt(7, 1, 1, 1), 2007, "FPSE already added"},
        {"mobile status", false, transducer(0, 2, 0, 9), 2004, "Status 9 is invalid"},
        {"mobile negative number", false, transducer(0, -3, 0), 2004, "Negative PSE number supplied"},
        {"mobile on all stations", false, transducer(-1, 2, 0), 2001, "Can't perform operation on all stations"},
        {"mobile station 160", false, transducer(160, 2, 0), 2001, "Station ID 160 is not valid"},
        {"mobile station -2", false, transducer(-2, 2, 0), 2001, "Station ID -2 is not valid"},
        {"mobile station not created", false, transducer(5, 2, 0), 2002, "Station not created"},
        {"mobile same number and channel", false, transducer(0, 1, 4), 2007, "MPSE already added"},
        {"mobile same number, no channel", false, transducer(0, 1, -1), 2007, "MPSE already added"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.fixed ? pseAddFpse(&k.info) : pseAddMpse(&k.info), nullptr);
        expectError(k.code, k.text);
    }
    // The same number on another channel may coexist.
    EXPECT_NE(addMobile(transducer(0, 1, 5)), nullptr);
}

TEST_F(PseTest, ListsAreBounded) {
    for (int n = 0; n < PSE_MAX_FPSES - 1; ++n) {
        PseInfo p = fixedAt(n, n, 0, 0);
        ASSERT_NE(pseAddFpse(&p), nullptr) << n;
    }
    // This record takes the last free place, so the limit itself is reachable, and the one after
    // it is refused. Its number of 1000 shows that numbers are not tied to positions in the list.
    PseInfo last = fixedAt(1000, 0, 0, 0);
    EXPECT_NE(pseAddFpse(&last), nullptr);
    PseInfo extra = fixedAt(1001, 0, 0, 0);
    EXPECT_EQ(pseAddFpse(&extra), nullptr);
    expectError(2003, "Too many FPSEs");
    // The limit for mobile records holds per station, and a full fixed list does not use it up.
    // Number and channel both change each time, so the extra record can be refused only for the
    // count and not as a duplicate.
    for (int n = 0; n < PSE_MAX_MPSES; ++n) {
        PseInfo p = transducer(1, n, n);
        ASSERT_NE(pseAddMpse(&p), nullptr) << n;
    }
    PseInfo ninth = transducer(1, 8, 8);
    EXPECT_EQ(pseAddMpse(&ninth), nullptr);
    expectError(2003, "Too many MPSEs for station");
}

TEST_F(PseTest, AnUninitialisedModuleHasNoStations) {
    pseDestroy(-1);
    // Station -1 gives "No stations created" here but "Can't perform operation on all stations"
    // once a station exists, so the empty module is detected before the station number is judged.
    PseInfo p = transducer(-1, 1, 1);
    EXPECT_EQ(pseAddMpse(&p), nullptr);
    expectError(2002, "No stations created");
    p.station = 0;
    EXPECT_EQ(pseAddMpse(&p), nullptr);
    expectError(2002, "Station not created");
    // Creating a station starts the module afresh.
    ASSERT_EQ(pseCreate(3), 1);
    int32_t word = 0;
    ASSERT_EQ(pseGetConfig(&word), 1);
    EXPECT_EQ(word, 1);
    EXPECT_EQ(pseCreate(3), 0);
    expectError(2002, "Station already exists");
}

TEST_F(PseTest, StationIdsOutsideTheTableAreRefused) {
    // The value -1 is left out because it means all stations and is not an invalid number for
    // every one of these calls.
    for (int id : {-2, 160, -100000}) {
        SCOPED_TRACE(id);
        const std::string text = "Station ID " + std::to_string(id) + " is not valid";
        EXPECT_EQ(pseCreate(id), 0);
        expectError(2001, text.c_str());
        EXPECT_EQ(pseDestroy(id), 0);
        expectError(2001, text.c_str());
        EXPECT_EQ(pseClearMpses(id), 0);
        expectError(2001, text.c_str());
        int count = -1;
        PseHandle handles[PSE_MAX_MPSES];
        EXPECT_EQ(pseGetMpseHandle(id, -1, -1, &count, &handles), 0);
        expectError(2001, text.c_str());
    }
    // Station 7 lies inside the table but was not created, which is a different error, 2002, from
    // the 2001 of a number outside it. A destroyed station is refused in the same way as one that
    // was not created.
    EXPECT_EQ(pseClearMpses(7), 0);
    expectError(2002, "Station not created");
    EXPECT_EQ(pseDestroy(0), 1);
    EXPECT_EQ(pseClearMpses(0), 0);
}

TEST_F(PseTest, Lookups) {
    PseHandle f3 = nullptr, f5 = nullptr, m[4] = {};
    PseInfo a = fixedAt(3, 1, 2, 3), b = fixedAt(5, 4, 5, 6);
    f3 = pseAddFpse(&a);
    f5 = pseAddFpse(&b);
    const int numbers[4] = {1, 1, 2, 3}, channels[4] = {0, 1, 1, -1};
    for (int i = 0; i < 4; ++i) {
        PseInfo p = transducer(0, numbers[i], channels[i]);
        m[i] = pseAddMpse(&p);
        ASSERT_NE(m[i], nullptr);
    }
    // Starting from -1 shows that the lookups write the count themselves, including the 0 they
    // leave when nothing is found.
    int count = -1;
    PseHandle fixed[PSE_MAX_FPSES];
    // A number of -1 selects all fixed records, and they come back in the order in which they were
    // added.
    ASSERT_EQ(pseGetFpseHandle(-1, &count, &fixed), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(fixed[0], f3);
    EXPECT_EQ(fixed[1], f5);
    ASSERT_EQ(pseGetFpseHandle(5, &count, &fixed), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(fixed[0], f5);
    EXPECT_EQ(pseGetFpseHandle(9, &count, &fixed), 0);
    EXPECT_EQ(count, 0);
    expectError(2006, "FPSE(s) not found");
    EXPECT_EQ(pseGetFpseHandleSafe(9, &count, &fixed), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(pseGetLastErrorCode(), 2006) << "the safe lookup sets no error of its own";
    EXPECT_EQ(pseGetFpseHandleSafe(-1, &count, &fixed), 1);
    EXPECT_EQ(count, 2);

    struct Query { int number, channel; int result; std::vector<int> found; };
    // A value of -1 matches anything. A query with a wildcard that finds nothing succeeds with a
    // count of 0, as (4, -1) does, while a fully named pair that is missing, (2, 0), is an error.
    // That pair has to stay last, because the check after the loop reads the error it leaves.
    const Query queries[] = {
        {1, 1, 1, {1}}, {1, -1, 1, {0, 1}}, {-1, 1, 1, {1, 2}}, {-1, -1, 1, {0, 1, 2, 3}},
        {3, -1, 1, {3}}, {4, -1, 1, {}}, {2, 0, 0, {}},
    };
    for (const Query& q : queries) {
        SCOPED_TRACE(testing::Message() << q.number << " " << q.channel);
        PseHandle mobile[PSE_MAX_MPSES];
        EXPECT_EQ(pseGetMpseHandle(0, q.number, q.channel, &count, &mobile), q.result);
        ASSERT_EQ(count, static_cast<int>(q.found.size()));
        for (size_t i = 0; i < q.found.size(); ++i) EXPECT_EQ(mobile[i], m[q.found[i]]);
    }
    expectError(2006, "MPSE not found");
    PseHandle mobile[PSE_MAX_MPSES];
    EXPECT_EQ(pseGetMpseHandle(1, -1, -1, &count, &mobile), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(pseGetMpseHandle(1, 0, 0, &count, &mobile), 0);

    PseInfo copy;
    const PseInfo* stored = pseGetPseInfo(m[2], &copy);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(copy.handle, m[2]);
    EXPECT_EQ(copy.number, 2);
    EXPECT_EQ(stored->channel, 1);
    EXPECT_EQ(pseSetPseStatus(m[2], 3), 1);
    // The returned pointer refers to the record in the database, so a status set through the
    // handle shows up in it; copy is a snapshot taken at the time of the call.
    EXPECT_EQ(stored->status, 3);
    EXPECT_EQ(pseSetPseStatus(m[2], 4), 0);
    expectError(2004, "Status 4 is invalid");
}

TEST_F(PseTest, OnlyHandlesOfStoredRecordsAreAccepted) {
    PseInfo a = fixedAt(1, 0, 0, 0), b = fixedAt(2, 0, 0, 0), p = transducer(0, 1, 1);
    PseHandle f1 = pseAddFpse(&a);
    PseHandle f2 = pseAddFpse(&b);
    PseHandle m1 = pseAddMpse(&p);
    ASSERT_TRUE(f1 && f2 && m1);
    PseInfo local;
    const uintptr_t inside = reinterpret_cast<uintptr_t>(f2) + 8;
    // A handle must be the exact start of a record in use. Lying within the module's memory is not
    // enough, as the addresses inside f2 and m1 show, nor is being the next place in the list
    // while that place holds no record.
    const PseHandle bad[] = {
        reinterpret_cast<PseHandle>(inside),                          // inside a record
        reinterpret_cast<PseHandle>(reinterpret_cast<uintptr_t>(m1) + 4),
        reinterpret_cast<PseHandle>(&local),                          // an arbitrary address
        reinterpret_cast<PseHandle>(f2 + 1),                          // one past the fixed count
        reinterpret_cast<PseHandle>(static_cast<uintptr_t>(1279)),
        nullptr,
    };
    for (PseHandle h : bad) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
        EXPECT_EQ(pseGetPseInfo(h, nullptr), nullptr);
        expectError(2005, "Invalid PSE ID supplied");
        EXPECT_EQ(pseSetPseStatus(h, 1), 0);
    }
    // Emptying a list ends its handles.
    ASSERT_EQ(pseClearFpses(), 1);
    EXPECT_EQ(pseGetPseInfo(f1, nullptr), nullptr);
    expectError(2005, "Invalid PSE ID supplied");
    // Clearing the fixed list leaves the mobile handles valid; each list ends only its own.
    EXPECT_NE(pseGetPseInfo(m1, nullptr), nullptr);
    ASSERT_EQ(pseClearMpses(0), 1);
    EXPECT_EQ(pseGetPseInfo(m1, nullptr), nullptr);
    // A bad destination is reported, but the record is still given.
    PseInfo c = transducer(0, 2, 2);
    PseHandle m2 = pseAddMpse(&c);
    EXPECT_NE(pseGetPseInfo(m2, reinterpret_cast<PseInfo*>(16)), nullptr);
    expectError(2000, "Invalid pointer supplied");
}

TEST_F(PseTest, EmptyRecordsAndNormals) {
    PseInfo a, b;
    // The records are filled with a pattern first, so a field that the clearing missed would show
    // 0x5a bytes and not happen to be zero.
    std::memset(&a, 0x5a, sizeof a);
    std::memset(&b, 0x5a, sizeof b);
    EXPECT_EQ(pseClearPseInfo(&a, &b), &a);
    for (const PseInfo* p : {&a, &b}) {
        EXPECT_EQ(p->handle, nullptr);
        EXPECT_EQ(p->station, -1);
        EXPECT_EQ(p->number, -1);
        EXPECT_EQ(p->channel, -1);
        EXPECT_EQ(p->status, 0);
        EXPECT_EQ(p->normal[1], 0.0);
        EXPECT_EQ(p->angleLimit, 0.0);
    }
    // An unusable second pointer sets the error but does not stop the first record from being
    // cleared and returned.
    EXPECT_EQ(pseClearPseInfo(&a, reinterpret_cast<PseInfo*>(100)), &a);
    expectError(2000, "Invalid pointer supplied");
    // The length is sqrt(1.44 + 2.56) = 2, so the components are halved to 0.6 and 0.8.
    PseInfo skew = transducer(0, 1, 1);
    skew.normal[0] = 1.2;
    skew.normal[1] = 1.6;
    skew.normal[2] = 0.0;
    ASSERT_EQ(pseUnitizeNormal(&skew), 1);
    EXPECT_NEAR(skew.normal[0], 0.6, 1e-15);
    EXPECT_NEAR(skew.normal[1], 0.8, 1e-15);

    struct Case { double length; int result; };
    // The length has to be greater than 0.1: exactly 0.1 is refused and 0.1001 passes. Zero, NaN
    // and infinity are refused too. The component is entered as a negative, so the result of -1
    // also shows that the direction is kept.
    for (const Case& k : {Case{0.1, 0}, Case{0.1001, 1}, Case{3.0, 1}, Case{0.0, 0}, Case{NAN, 0},
                            Case{INFINITY, 0}}) {
        SCOPED_TRACE(k.length);
        PseInfo p = transducer(0, 1, 1);
        p.normal[0] = 0.0;
        p.normal[1] = -k.length;
        p.normal[2] = 0.0;
        EXPECT_EQ(pseUnitizeNormal(&p), k.result);
        if (k.result) {
            EXPECT_NEAR(p.normal[1], -1.0, 1e-15);
        } else {
            expectError(2008, "Normal vector invalid");
        }
    }
    // A length whose square overflows is refused, or (where the square fits in the wider
    // registers of the build) scaled right: never accepted with a normal that is not unit.
    for (double huge : {1e200, 1e300, DBL_MAX}) {
        SCOPED_TRACE(huge);
        PseInfo p = transducer(0, 1, 1);
        p.normal[0] = huge;
        p.normal[1] = huge;
        p.normal[2] = 0.0;
        if (pseUnitizeNormal(&p)) {
            EXPECT_NEAR(coordLength(p.normal), 1.0, 1e-12);
        } else {
            expectError(2008, "Normal vector invalid");
        }
    }
}

TEST_F(PseTest, MobileStateAndRangeWindow) {
    PseInfo f = fixedAt(4, 3.0, 4.0, -2.0);
    PseInfo p = transducer(0, 1, 1);
    p.position[0] = 0.1;
    p.normal[0] = 1.0;
    p.normal[2] = 0.0;
    PseHandle fh = pseAddFpse(&f);
    PseHandle mh = pseAddMpse(&p);
    const double quarter[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};   // yaw +90 degrees
    const double at[3] = {1.0, 1.0, 0.0};
    double room[3], normal[3];
    ASSERT_EQ(pseGetMpseState(mh, quarter, at, room, normal), 1);
    // The turn carries the body x axis onto the room y axis. The offset (0.1, 0, 0) becomes (0,
    // 0.1, 0), and adding the station's position (1, 1, 0) gives (1, 1.1, 0); the normal turns the
    // same way but is not shifted.
    EXPECT_NEAR(room[0], 1.0, 1e-15);
    EXPECT_NEAR(room[1], 1.1, 1e-15);
    EXPECT_NEAR(normal[1], 1.0, 1e-15);
    EXPECT_EQ(pseGetMpseState(fh, quarter, at, room, normal), 0);
    expectError(2005, "MPSE ID required");
    // An unusable output pointer sets the error while the call still returns 1, so the return
    // value alone does not tell that every output was written.
    EXPECT_EQ(pseGetMpseState(mh, quarter, at, reinterpret_cast<double*>(8), normal), 1);
    expectError(2000, "Invalid pointer supplied");

    const double zero[9] = {0};
    double start = 0, length = 0;
    // The distance runs from the mobile transducer at (1, 1.1, 0) to the fixed one at (3, 4, -2),
    // so the differences are 2, 2.9 and -2 and the range is about 4.051. The window is centred on
    // it, starting half its length earlier.
    const double expected = std::sqrt(2.0 * 2.0 + 2.9 * 2.9 + 2.0 * 2.0);
    ASSERT_EQ(pseGetRangeWindow(fh, mh, quarter, at, zero, &start, 0.3, &length), 1);
    EXPECT_NEAR(length, 0.3, 1e-15);
    EXPECT_NEAR(start, expected - 0.15, 1e-12);
    // The last three entries add up to 0.09, whose root 0.3 widens the requested 0.1 to 0.4. The
    // window stays centred, so its start moves to 0.2 before the range. An all-zero matrix leaves
    // the requested length unchanged.
    double variance[9] = {0, 0, 0, 0, 0, 0, 0.01, 0.02, 0.06};
    ASSERT_EQ(pseGetRangeWindow(fh, mh, quarter, at, variance, &start, 0.1, &length), 1);
    EXPECT_NEAR(length, 0.4, 1e-15);
    EXPECT_NEAR(start, expected - 0.2, 1e-12);

    // The emitting side follows the configuration word.
    EXPECT_EQ(pseGetRangeWindow(mh, fh, quarter, at, zero, &start, 0.3, &length), 0);
    expectError(2005, "Invalid PSE ID(s)");
    EXPECT_EQ(pseGetRangeWindow(fh, fh, quarter, at, zero, &start, 0.3, &length), 0);
    expectError(2005, "Invalid PSE ID(s)");
    // The first handle must be the emitting one. With the starting word of 1 that is the fixed
    // transducer; with 0 it is the mobile one, and the order that worked before is refused.
    const int32_t mobileEmits = 0;
    ASSERT_EQ(pseSetConfig(&mobileEmits), 1);
    EXPECT_EQ(pseGetRangeWindow(mh, fh, quarter, at, zero, &start, 0.3, &length), 1);
    EXPECT_EQ(pseGetRangeWindow(fh, mh, quarter, at, zero, &start, 0.3, &length), 0);
    EXPECT_EQ(pseGetRangeWindow(mh, fh, quarter, at, zero, nullptr, 0.3, &length), 0);
    expectError(2000, "Invalid pointer supplied");
    // pseSetConfig stores a word of 7 without an error; the refusal comes later, when the range
    // window has to decide which side emits.
    const int32_t strange = 7;
    ASSERT_EQ(pseSetConfig(&strange), 1);
    EXPECT_EQ(pseGetRangeWindow(mh, fh, quarter, at, zero, &start, 0.3, &length), 0);
    expectError(2005, "Invalid PSE ID(s)");
}

}  // namespace
