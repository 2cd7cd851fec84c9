// The access handshake, answered the way an application does it: the challenge enciphered
// with TEA under the key, computed by the test's own cipher rather than the library's.
#include "api/access.h"
#include "api/tracker_table.h"
#include "qvtrak.h"
#include "support/handshake.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <array>
#include <string>

namespace {

using qvtest::Challenge;
using Key = qvtest::AccessKey;

Challenge answerFor(const Challenge& challenge, const Key& key) {
    return qvtest::teaAnswer(challenge, key);
}

struct Handout {
    Challenge challenge{};
    Key key{};
    int result = 0;
};
Handout getValue() {
    Handout h;
    h.result = QVD_GetValue(h.challenge.data(), h.key.data());
    return h;
}

TEST(AccessHandshake, RightAnswerUnlocksUntilTheNextChallenge) {
    Handout first = getValue();
    ASSERT_EQ(first.result, 1);
    EXPECT_EQ(QVD_State.unlocked, 0);
    ASSERT_EQ(QVD_SendValue(answerFor(first.challenge, first.key).data()), 1);
    EXPECT_EQ(QVD_State.unlocked, 1);
    EXPECT_EQ(QVD_State.diagnosticsUnlocked, 1);
    EXPECT_EQ(QVD_State.lockedOut, 0);

    // A new challenge locks the diagnostics again, and the pair is fresh.
    Handout second = getValue();
    ASSERT_EQ(second.result, 1);
    EXPECT_EQ(QVD_State.unlocked, 0);
    EXPECT_EQ(QVD_State.diagnosticsUnlocked, 0);
    EXPECT_NE(first.challenge, second.challenge);
    EXPECT_NE(first.key, second.key);
    EXPECT_EQ(QVD_SendValue(answerFor(second.challenge, second.key).data()), 1);
}

// Each way of answering wrongly runs in a process of its own: the lock-out lasts for the process.
struct WrongAnswer {
    const char* name;
    bool staleChallenge;    // answer the previous challenge after a new one was handed out
    int flipByte;           // else corrupt one byte of the right answer
};
class AccessLockOut : public ::testing::TestWithParam<WrongAnswer> {};

TEST_P(AccessLockOut, OneWrongAnswerLocksTheProcessOut) {
    const WrongAnswer& c = GetParam();
    Handout h = getValue();
    ASSERT_EQ(h.result, 1);
    Challenge answer = answerFor(h.challenge, h.key);
    if (c.staleChallenge)
        ASSERT_EQ(getValue().result, 1);
    else
        answer[c.flipByte] ^= 0x01;
    EXPECT_EQ(QVD_SendValue(answer.data()), 0);
    EXPECT_EQ(QVD_State.lockedOut, 1);
    // Locked for good: no new challenge, and not even a right answer opens it.
    EXPECT_EQ(getValue().result, 0);
    EXPECT_EQ(QVD_SendValue(answerFor(h.challenge, h.key).data()), 0);
    EXPECT_EQ(QVD_State.unlocked, 0);
    EXPECT_EQ(QVD_State.diagnosticsUnlocked, 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, AccessLockOut,
                         ::testing::Values(WrongAnswer{"Stale", true, -1},
                                           WrongAnswer{"FirstByte", false, 0},
                                           WrongAnswer{"LastByte", false, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AccessHandshake, AnswerWithoutChallengeIsRefusedWithoutLockingOut) {
    Challenge anything{};
    EXPECT_EQ(QVD_SendValue(anything.data()), 0);
    EXPECT_EQ(QVD_State.lockedOut, 0);
    EXPECT_EQ(QVD_GetValue(nullptr, nullptr), 0);
    Handout h = getValue();
    ASSERT_EQ(h.result, 1);
    EXPECT_EQ(QVD_SendValue(nullptr), 0);
    EXPECT_EQ(QVD_SendValue(answerFor(h.challenge, h.key).data()), 1);
}

TEST(AccessHandshake, LeavesTheApplicationsRandomSequenceAlone) {
    srand(1234);
    int expected[4];
    for (int& r : expected) r = rand();
    srand(1234);
    ASSERT_EQ(getValue().result, 1);
    for (int r : expected) EXPECT_EQ(rand(), r);
}

TEST(AccessHandshake, FirstCallStartsTheLibrary) {
    ASSERT_EQ(getValue().result, 1);
    EXPECT_EQ(trackerProcess.libraryInitialised, 1);
    EXPECT_EQ(trackerProcess.timeBaseStarted, 1);
    EXPECT_EQ(trackerTable[31].handle, 32);
}

}  // namespace
