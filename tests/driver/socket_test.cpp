/*
 * Drives the socket calls over loopback as their callers would: take a handle, set it up as
 * server, client or broadcast end, poll it, send and read, release it. Calls that poll return at
 * once, so the tests repeat them for a bounded time through the shared helpers. State is observed
 * through return values, the last error text and two message rings, one for each handle and one
 * for the whole module. Reading a ring empties it, which is why tests read old messages away
 * before they expect an exact list. The fake clock decides what a second connection to a server
 * becomes, and tests move it by hand.
 */
#include "driver/socket.h"

#include "driver/socket_helpers.h"
#include "support/loopback.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace {

using namespace sockettest;
using Strings = std::vector<std::string>;

// Puts the fake clock at 100 before each test, which is why expected messages say "time 100.0000"
// until a test changes gNow.
class Sockets : public testing::Test {
protected:
    void SetUp() override { useFakeClock(); }
    // A handle serving TCP on a free port, with its set-up messages read.
    int tcpServer(uint16_t& port) {
        // The port goes back through the reference because callers need it both to connect and to
        // compose the expected messages.
        int h = ws32utilCreate();
        port = qvtest::freePort();
        // EXPECT and not ASSERT, as a fatal assertion cannot be used in a function that returns a
        // value.
        EXPECT_EQ(ws32utilServerInit(h, WS32UTIL_TCP, port), 1);
        handleMessages(h);
        return h;
    }
    std::string portText(uint16_t port) { return std::to_string(port); }
};

// Numbers run from 1 to 16, and 0 is the answer when none is left. The test needs a start with no
// handle taken, since it expects 1 first.
TEST_F(Sockets, HandlesAreTakenLowestFirstUpToSixteen) {
    for (int expected = 1; expected <= 16; ++expected) EXPECT_EQ(ws32utilCreate(), expected);
    EXPECT_EQ(ws32utilCreate(), 0);
    EXPECT_EQ(ws32utilRelease(3), 1);
    // With every other number in use, the released one has to come back.
    EXPECT_EQ(ws32utilCreate(), 3);
    EXPECT_EQ(ws32utilCreate(), 0);
    EXPECT_EQ(ws32utilRelease(0), 0);
    EXPECT_EQ(ws32utilRelease(17), 0);
    EXPECT_EQ(ws32utilReleaseAll(), 1);
    EXPECT_EQ(ws32utilCreate(), 1);
}

// No handle is created here, because the first ws32utilCreate would start the module. Every call
// must then return 0 and leave the caller's text alone.
TEST_F(Sockets, CallsBeforeTheModuleStartsFail) {
    unsigned char byte = 0;
    int got = 7;
    char text[500] = "untouched";
    // std::function, since some of the lambdas capture the output variables and so do not convert
    // to a plain function pointer.
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"IsServer", [] { return ws32utilIsServer(1); }},
        {"IsClient", [] { return ws32utilIsClient(1); }},
        {"IsConnected", [] { return ws32utilIsConnected(1); }},
        {"ServerInit", [] { return ws32utilServerInit(1, 1, 0); }},
        {"ServerListen", [] { return ws32utilServerListen(1); }},
        {"ClientConnect", [] { return ws32utilClientConnect(1, 1, "127.0.0.1", 1); }},
        {"BroadcastServerInit", [] { return ws32utilBroadcastServerInit(1, 5001); }},
        {"BroadcastToIpServerInit", [] { return ws32utilBroadcastToIpServerInit(1, 5001, "127.0.0.1"); }},
        {"BroadcastClientInit", [] { return ws32utilBroadcastClientInit(1, 5001); }},
        {"BroadcastSendData", [] { return ws32utilBroadcastSendData(1, "x", 1); }},
        {"BroadcastReadByte", [&] { return ws32utilBroadcastReadByte(1, &byte, &got); }},
        {"InChar", [&] { return ws32utilInChar(1, &byte, &got); }},
        {"InCharOutOfBand", [&] { return ws32utilInCharOutOfBand(1, &byte, &got); }},
        {"SendData", [] { return ws32utilSendData(1, "x", 1, 1); }},
        {"SendDataOutOfBand", [] { return ws32utilSendDataOutOfBand(1, "x", 1); }},
        {"LocalAddressStr", [&] { return ws32utilLocalAddressStr(1, text, sizeof text); }},
        {"LocalAddress", [] { return ws32utilLocalAddress(1); }},
        {"LocalIP", [&] { return ws32utilLocalIP(0, text); }},
        {"GetSubnetMask", [&] { return ws32utilGetSubnetMask(0, text, sizeof text); }},
        {"CloseAll", [] { return ws32utilCloseAll(); }},
        {"CloseHandle", [] { return ws32utilCloseHandle(1); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), 0);
    }
    // It started at 7, so a read that fails still clears its count.
    EXPECT_EQ(got, 0);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(ws32utilGetMsg(), nullptr);
    EXPECT_EQ(ws32utilGetWsockMsg(1), nullptr);
    EXPECT_STREQ(ws32utilGetLastErrorMsg(), "");
}

// Tells two refusals apart: 0 for a handle or pointer that cannot be used, -1 for a handle that is
// taken but whose channel has no connection.
TEST_F(Sockets, ChannelsThatAreNotSetUpRefuseReadsAndSends) {
    int h = ws32utilCreate();
    unsigned char byte = 0;
    int got = 5;
    EXPECT_EQ(ws32utilInChar(0, &byte, &got), 0);
    EXPECT_EQ(ws32utilInChar(17, &byte, &got), 0);
    EXPECT_EQ(ws32utilInChar(h + 1, &byte, &got), 0);   // not taken
    EXPECT_EQ(ws32utilInChar(h, &byte, &got), -1);
    EXPECT_EQ(ws32utilInCharOutOfBand(h, &byte, &got), -1);
    EXPECT_EQ(ws32utilInChar(h, nullptr, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(ws32utilSendData(h, "x", 1, 1), 0);
    EXPECT_EQ(ws32utilSendDataOutOfBand(h, "x", 1), 0);
    EXPECT_EQ(ws32utilServerListen(h), 0);
    EXPECT_EQ(ws32utilIsConnected(h), 0);
}

TEST_F(Sockets, RingsKeepTheNewestNineMessagesOldestFirst) {
    int h = ws32utilCreate();
    // Empties the module's ring, so that the exact comparison below sees only this test's
    // messages.
    globalMessages();
    Ws32utilHandle* hd = ws32utilGetHandle(h);
    // One message more than a ring keeps, so m0 has to give way.
    for (int i = 0; i < 10; ++i) ws32utilLog(hd, "m%d", i);
    Strings nine = {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"};
    EXPECT_EQ(handleMessages(h), nine);
    // Reading the handle's ring took nothing from the global one; each has its own reading
    // position.
    EXPECT_EQ(globalMessages(), nine);
    // Without a handle the message has only the global ring to go to.
    ws32utilLog(nullptr, "global only");
    EXPECT_EQ(handleMessages(h), Strings{});
    EXPECT_EQ(globalMessages(), Strings{"global only"});
    // The rings read again from where they stand, and a released handle has none.
    ws32utilLog(hd, "again");
    EXPECT_EQ(handleMessages(h), Strings{"again"});
    ws32utilLog(hd, "kept");
    // "kept" is left unread on purpose, so that the next owner of the number could find it if
    // release did not discard it.
    ws32utilRelease(h);
    EXPECT_EQ(ws32utilGetWsockMsg(h), nullptr);
    // The next owner of the handle does not read what the last one left.
    ASSERT_EQ(ws32utilCreate(), h);
    EXPECT_EQ(handleMessages(h), Strings{});
}

TEST_F(Sockets, ReportsReachTheRingsTheLogAndStandardOutput) {
    int h = ws32utilCreate();
    globalMessages();
    Ws32utilHandle* hd = ws32utilGetHandle(h);
    testing::internal::CaptureStdout();
    ws32utilLog(hd, "note %d", 1);
    ws32utilError(hd, "bad %s", "thing");
    ws32utilError(nullptr, "x");
    // Each report is printed twice, and an error a third time behind its prefix. That last print
    // uses the stored error text as it is, so it ends the line for "bad thing\n" but not for "x".
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "note 1\nnote 1\nbad thing\nbad thing\nWSOCK_ERR: bad thing\nx\nx\nWSOCK_ERR: x");
    EXPECT_STREQ(ws32utilGetLastErrorMsg(), "x");
    EXPECT_EQ(handleMessages(h), (Strings{"note 1", "bad thing\n"}));
    // An error reported on a handle gets a line end in the rings, while one reported without a
    // handle does not.
    EXPECT_EQ(globalMessages(), (Strings{"note 1", "bad thing\n", "x"}));
    std::string log = qvtest::readFile("qvtrak.log");
    // The search begins at the bracket, so it does not depend on what the log writes before it.
    EXPECT_NE(log.find("] note 1"), std::string::npos);
    EXPECT_NE(log.find("] bad thing"), std::string::npos);

    // Messages are bounded: 499 characters in a ring, 511 in the error text.
    std::string big(2000, 'q');
    ws32utilError(hd, "%s", big.c_str());
    EXPECT_EQ(std::strlen(ws32utilGetLastErrorMsg()), 511u);
    // The cut falls before the end of the text, so the line end an error otherwise carries is lost
    // too.
    EXPECT_EQ(handleMessages(h), Strings{std::string(499, 'q')});
}

TEST_F(Sockets, TcpServerAcceptsAClientAndMovesBytesBothWays) {
    uint16_t port;
    int h = ws32utilCreate();
    port = qvtest::freePort();
    ASSERT_EQ(ws32utilServerInit(h, WS32UTIL_TCP, port), 1);
    EXPECT_EQ(handleMessages(h), Strings{"Listening on port " + portText(port) + ", protocol TCP"});
    // Listening alone does not count as being a server; that begins with an accepted client.
    EXPECT_EQ(ws32utilIsServer(h), 0);
    EXPECT_EQ(ws32utilServerListen(h), 0);   // nobody waiting

    qvtest::TcpPeer peer(port);
    ASSERT_TRUE(accepted(h));
    EXPECT_EQ(handleMessages(h), Strings{"Accepted data connection from 127.0.0.1, port " +
                                         portText(peer.localPort()) + ", time 100.0000"});
    EXPECT_EQ(ws32utilIsServer(h), 1);
    EXPECT_EQ(ws32utilIsClient(h), 0);
    EXPECT_EQ(ws32utilIsConnected(h), 1);

    // The length is given so that the zero byte does not end the text: five letters and four more
    // bytes make nine. Zero and 0xff must pass through unchanged.
    std::string bytes("hello\0\xff\r\n", 9);
    peer.send(bytes);
    EXPECT_EQ(readBytes(h, bytes.size()), bytes);
    unsigned char byte = 0;
    int got = 1;
    // A result of 1 with a count of 0 means the connection stands but nothing is waiting, so
    // callers must look at both.
    EXPECT_EQ(ws32utilInChar(h, &byte, &got), 1);   // nothing more waiting
    EXPECT_EQ(got, 0);

    EXPECT_EQ(ws32utilSendData(h, "abc", 3, 1), 1);
    EXPECT_EQ(peer.receive(3), "abc");
}

TEST_F(Sockets, SendsAreBufferedUntilFlushedAndLargeOnesGoDirectly) {
    uint16_t port;
    int h = tcpServer(port);
    qvtest::TcpPeer peer(port);
    ASSERT_TRUE(accepted(h));

    std::string hundred(100, 'a');
    EXPECT_EQ(ws32utilSendData(h, hundred.data(), 100, 0), 1);
    // Silence for a tenth of a second shows that the unflushed bytes stayed in the handle's
    // buffer.
    EXPECT_EQ(peer.drain(0.1), "");
    EXPECT_EQ(ws32utilSendData(h, "b", 1, 1), 1);
    // A single receive returns all 101 bytes, so the flush sent the buffered part and the new byte
    // together.
    EXPECT_EQ(peer.receiveOnce(), hundred + "b");   // one piece
    EXPECT_EQ(ws32utilSendData(h, nullptr, 0, 1), 1);   // an empty flush sends nothing

    // More than the buffer holds: the buffered bytes first, then the rest, all of it.
    std::string big;
    // Repeating digits instead of one letter, so that bytes sent out of order would show.
    for (int i = 0; i < 7000; ++i) big.push_back(static_cast<char>('0' + i % 10));
    EXPECT_EQ(ws32utilSendData(h, "head", 4, 0), 1);
    EXPECT_EQ(ws32utilSendData(h, big.data(), static_cast<int>(big.size()), 0), 1);
    EXPECT_EQ(peer.receive(4 + big.size()), "head" + big);

    // Exactly a buffer's worth into an empty buffer goes out as well.
    std::string full(WS32UTIL_BUFFER_SIZE, 'f');
    // No flush is asked for, so filling the buffer to its last byte must be enough to send it.
    EXPECT_EQ(ws32utilSendData(h, full.data(), WS32UTIL_BUFFER_SIZE, 0), 1);
    EXPECT_EQ(peer.receive(full.size()), full);
    EXPECT_EQ(ws32utilSendData(h, "x", -1, 1), 0);
    // Null is refused only together with a count; with a count of 0 it served as a plain flush
    // above.
    EXPECT_EQ(ws32utilSendData(h, nullptr, 1, 1), 0);
}

TEST_F(Sockets, AConnectionWithinThirtySecondsBecomesTheInformationChannel) {
    uint16_t port;
    int h = tcpServer(port);
    qvtest::TcpPeer data(port);
    ASSERT_TRUE(accepted(h));
    handleMessages(h);

    // Ten seconds after the data connection, well inside the window.
    gNow = 110.0;
    qvtest::TcpPeer info(port);
    ASSERT_TRUE(accepted(h));
    EXPECT_EQ(handleMessages(h), Strings{"Accepted info connection from 127.0.0.1, port " +
                                         portText(info.localPort()) + ", time 110.0000"});
    EXPECT_EQ(ws32utilSendDataOutOfBand(h, "oob", 3), 1);
    EXPECT_EQ(ws32utilSendData(h, "main", 4, 1), 1);
    EXPECT_EQ(info.receive(3), "oob");
    EXPECT_EQ(data.receive(4), "main");
    // Nothing but "main" came this way, so the two channels do not mix.
    EXPECT_EQ(data.drain(), "");
    info.send("i");
    data.send("d");
    EXPECT_EQ(readBytes(h, 1, 1.0, Info), "i");
    EXPECT_EQ(readBytes(h, 1, 1.0, Data), "d");

    // Thirty seconds after the data connection a new one replaces it, and the information
    // channel goes with the old one.
    gNow = 130.0;
    // 130 - 100 is exactly 30, so the limit itself already lies outside the window.
    qvtest::TcpPeer next(port);
    ASSERT_TRUE(accepted(h));
    EXPECT_EQ(handleMessages(h), Strings{"Accepted data connection from 127.0.0.1, port " +
                                         portText(next.localPort()) + ", time 130.0000"});
    EXPECT_TRUE(data.closedByPeer());
    EXPECT_TRUE(info.closedByPeer());
    unsigned char byte;
    int got;
    // The information channel is not merely silent but gone, hence -1 and not 1 with a count of 0.
    EXPECT_EQ(ws32utilInCharOutOfBand(h, &byte, &got), -1);
    next.send("n");
    EXPECT_EQ(readBytes(h, 1), "n");
}

// Whichever of the two connections ends, the server drops the other as well and opens its
// listening port again. Both directions are tried with a new handle and port.
TEST_F(Sockets, ServerListensAgainWhenItsClientLeaves) {
    struct Case {
        const char* name;
        bool infoLeaves;
    };
    for (const Case& c : {Case{"data client leaves", false}, Case{"info client leaves", true}}) {
        SCOPED_TRACE(c.name);
        uint16_t port;
        int h = tcpServer(port);
        qvtest::TcpPeer data(port);
        ASSERT_TRUE(accepted(h));
        qvtest::TcpPeer info(port);
        ASSERT_TRUE(accepted(h));
        handleMessages(h);
        gNow = 105.5;
        (c.infoLeaves ? info : data).close();
        // The read is what notices the departure. It returns no bytes and stops early, since the
        // result is no longer 1.
        EXPECT_EQ(readBytes(h, 1, 0.3, c.infoLeaves ? Info : Data), "");
        EXPECT_EQ(handleMessages(h),
                  (Strings{"Client closed connection, time 105.5000",
                           "Listening on port " + portText(port) + ", protocol TCP"}));
        EXPECT_EQ(ws32utilIsServer(h), 0);
        EXPECT_TRUE((c.infoLeaves ? data : info).closedByPeer());

        // The port must take a new client without another call to ws32utilServerInit.
        qvtest::TcpPeer again(port);
        ASSERT_TRUE(accepted(h));
        again.send("z");
        EXPECT_EQ(readBytes(h, 1), "z");
        ws32utilRelease(h);
        // The next case starts from the same time again.
        gNow = 100.0;
    }
}

TEST_F(Sockets, AServerOnPortZeroKeepsThePortItGotWhenItsClientLeaves) {
    int h = ws32utilCreate();
    ASSERT_EQ(ws32utilServerInit(h, WS32UTIL_TCP, 0), 1);
    // Asked for port 0, the system picks one, and the handle has to store it for later.
    const uint16_t port = ws32utilGetHandle(h)->port;
    ASSERT_NE(port, 0);
    {
        qvtest::TcpPeer first(port);
        ASSERT_TRUE(accepted(h));
        first.close();
        EXPECT_EQ(readBytes(h, 1, 0.3), "");
    }
    // Listening again with the 0 first asked for could yield another port, and clients that know
    // the old one would no longer find the server.
    EXPECT_EQ(ws32utilGetHandle(h)->port, port);
    qvtest::TcpPeer again(port);
    ASSERT_TRUE(accepted(h));
    again.send("z");
    EXPECT_EQ(readBytes(h, 1), "z");
    ws32utilRelease(h);
}

TEST_F(Sockets, ClientSeesItsServerGoOnce) {
    qvtest::TcpListener server;
    int h = ws32utilCreate();
    // Protocol 3 reaches a TCP listener just as 1 does in the other tests.
    ASSERT_EQ(ws32utilClientConnect(h, 3, "127.0.0.1", server.port()), 1);
    EXPECT_EQ(handleMessages(h), (Strings{"Connecting to 127.0.0.1 ... ", "Established connection"}));
    EXPECT_EQ(ws32utilIsClient(h), 1);
    EXPECT_EQ(ws32utilIsServer(h), 0);
    EXPECT_STREQ(ws32utilGetHandle(h)->peerName, "127.0.0.1");
    qvtest::TcpPeer peer = server.accept();
    ASSERT_TRUE(peer.connected());

    EXPECT_EQ(ws32utilSendData(h, "MS\r\n", 4, 1), 1);
    EXPECT_EQ(peer.receive(4), "MS\r\n");
    peer.send("ok");
    // Closing right after sending puts the two bytes and the end of the stream in the queue
    // together; the bytes still have to be delivered first.
    peer.close();
    EXPECT_EQ(readBytes(h, 2), "ok");
    unsigned char byte = 0;
    int got = 0;
    int result = 1;
    // Polls until the end is seen. The loss is reported once as 0, and the call after it gets -1
    // because the channel is closed by then.
    within(1.0, [&] { return (result = ws32utilInChar(h, &byte, &got)) != 1; });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(handleMessages(h), Strings{"Server closed connection"});
    EXPECT_EQ(ws32utilInChar(h, &byte, &got), -1);
    EXPECT_EQ(ws32utilIsClient(h), 0);
    EXPECT_EQ(ws32utilSendData(h, "x", 1, 1), 0);
}

TEST_F(Sockets, TakeBufferedHandsOutWhatOneReceiveBrought) {
    qvtest::TcpListener server;
    int h = ws32utilCreate();
    ASSERT_EQ(ws32utilClientConnect(h, 1, "127.0.0.1", server.port()), 1);
    qvtest::TcpPeer peer = server.accept();
    ASSERT_TRUE(peer.connected());
    const unsigned char* bytes = nullptr;
    int count = -1, more = -1, result = 0;
    // Takes up to limit bytes and leaves result and more for the checks. Count starts at -1, so
    // the call has to set it even when it has nothing to give, or the length would be nonsense.
    auto take = [&](int limit) {
        result = ws32utilTakeBuffered(h, limit, &bytes, &count, &more);
        return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    };
    EXPECT_EQ(take(100), "");   // nothing sent yet
    EXPECT_EQ(result, 1);
    EXPECT_EQ(more, 0);

    peer.send("0112.5\r\n");
    std::string got;
    // Repeated because the bytes may not have arrived at the first attempt.
    within(1.0, [&] { return !(got = take(4)).empty(); });
    EXPECT_EQ(got, "0112");
    EXPECT_EQ(more, 1);   // the limit left bytes behind
    unsigned char byte = 0;
    int one = 0;
    // The byte reader continues where the take stopped: after "0112" it gets the point, and
    // "5\r\n" is left for the next take. Both work on the same buffer.
    EXPECT_EQ(ws32utilInChar(h, &byte, &one), 1);
    EXPECT_EQ(byte, '.');
    EXPECT_EQ(take(100), "5\r\n");
    // Still 1 although the buffer is now empty. A caller should ask again until a take brings
    // nothing, which is when it turns 0.
    EXPECT_EQ(more, 1);
    EXPECT_EQ(take(100), "");
    EXPECT_EQ(more, 0);

    // The peer leaving closes the client as the byte reader would.
    peer.close();
    // The comma runs the take first and then tests the result it left behind.
    within(1.0, [&] { return take(100), result != 1; });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(take(100), "");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ws32utilTakeBuffered(0, 100, &bytes, &count, &more), 0);
    // The channel is closed by now and would give -1, so 0 shows that the pointers are checked
    // first.
    EXPECT_EQ(ws32utilTakeBuffered(h, 100, nullptr, &count, &more), 0);
}

// The first send may still be taken by the system; a later one finds the reset. No broken-pipe
// signal ends the process on the way, and no send that failed reports success.
int sendUntilRefused(int h) {
    int result = 1;
    // The flush flag makes each call reach the system; without it the single bytes would only
    // gather in the buffer and no error could come back. If no send fails within two seconds, 1 is
    // returned and the caller's check fails.
    within(2.0, [&] { return (result = ws32utilSendData(h, "P", 1, 1)) == 0; });
    return result;
}

TEST_F(Sockets, ClientSendingToAVanishedServerClosesItsHandle) {
    qvtest::TcpListener server;
    int h = ws32utilCreate();
    ASSERT_EQ(ws32utilClientConnect(h, 1, "127.0.0.1", server.port()), 1);
    qvtest::TcpPeer peer = server.accept();
    peer.close();
    handleMessages(h);
    EXPECT_EQ(sendUntilRefused(h), 0);
    EXPECT_EQ(ws32utilIsClient(h), 0);
    // One message only, however many sends it took to find out.
    EXPECT_EQ(handleMessages(h), Strings{"Server closed connection"});
}

TEST_F(Sockets, ServerSendingToAVanishedClientListensAgain) {
    uint16_t port;
    int h = tcpServer(port);
    // The client is gone before the server accepts, but the system has already queued its
    // connection, so the accept still succeeds.
    qvtest::TcpPeer(port).close();
    ASSERT_TRUE(accepted(h));
    handleMessages(h);
    EXPECT_EQ(sendUntilRefused(h), 0);
    // Found out by a send, the loss is logged without the time that the read path adds.
    EXPECT_EQ(handleMessages(h), (Strings{"Client closed connection",
                                          "Listening on port " + portText(port) + ", protocol TCP"}));
    qvtest::TcpPeer next(port);
    // Shows that the listening socket really is open again and not only announced.
    EXPECT_TRUE(accepted(h));
}

TEST_F(Sockets, ClientConnectReportsWhatFailed) {
    int h = ws32utilCreate();
    // A null host is treated as an empty name and fails in the look-up. The first of the three
    // messages is the usual "Connecting to".
    EXPECT_EQ(ws32utilClientConnect(h, 1, nullptr, 80), 0);
    Strings messages = handleMessages(h);
    ASSERT_EQ(messages.size(), 3u);
    // Only the beginning is compared here, as the part in brackets comes from the system.
    EXPECT_EQ(messages[1].rfind("gethostbyname() failed (", 0), 0u);
    EXPECT_EQ(messages[2], "Cannot resolve address []\n");

    // A port where nothing listens: refused at once, and the handle holds no socket.
    uint16_t closed = qvtest::freePort();
    EXPECT_EQ(ws32utilClientConnect(h, 1, "127.0.0.1", closed), 0);
    messages = handleMessages(h);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].rfind("Error connecting to server (", 0), 0u);
    EXPECT_EQ(ws32utilIsConnected(h), 0);
    EXPECT_EQ(ws32utilGetHandle(h)->data.socket, WS32UTIL_NO_SOCKET);

    // Ports end at 65535, so this is refused before any connection is tried.
    EXPECT_EQ(ws32utilClientConnect(h, 1, "127.0.0.1", 70000), 0);
    EXPECT_STREQ(ws32utilGetLastErrorMsg(), "Invalid port 70000\n");
    EXPECT_EQ(ws32utilClientConnect(h + 1, 1, "127.0.0.1", closed), 0);   // not taken
}

TEST_F(Sockets, UdpServerAnswersWhoeverSentLast) {
    int h = ws32utilCreate();
    uint16_t port = qvtest::freePort();
    ASSERT_EQ(ws32utilServerInit(h, WS32UTIL_UDP, port), 1);
    EXPECT_EQ(handleMessages(h), Strings{"Listening on port " + portText(port) + ", protocol UDP"});
    // UDP has no connection to wait for, so the first call already succeeds and the handle counts
    // as a server.
    EXPECT_EQ(ws32utilServerListen(h), 1);
    EXPECT_EQ(ws32utilIsServer(h), 1);

    qvtest::UdpPeer first, second;
    // Reports success although nothing is sent, so a caller cannot take 1 as proof that someone
    // received it.
    EXPECT_EQ(ws32utilSendData(h, "early", 5, 1), 1);   // nobody to answer yet: dropped
    EXPECT_EQ(first.receive(0.1), "");
    first.sendTo(port, "hi");
    EXPECT_EQ(readBytes(h, 2), "hi");
    // The message comes with the first datagram read, not with the accepting call, because only
    // then is a sender known.
    EXPECT_EQ(handleMessages(h), Strings{"Accepted connection from 127.0.0.1, port " +
                                         portText(first.port()) + ", time 100.0000"});
    EXPECT_EQ(ws32utilSendData(h, "yo", 2, 0), 1);   // a UDP server does not buffer
    EXPECT_EQ(first.receive(), "yo");

    second.sendTo(port, "b");
    EXPECT_EQ(readBytes(h, 1), "b");
    EXPECT_EQ(handleMessages(h), Strings{});   // the first datagram alone is announced
    // The answer follows the latest datagram read, so it goes to the second peer although the
    // first was announced.
    EXPECT_EQ(ws32utilSendData(h, "to second", 9, 1), 1);
    EXPECT_EQ(second.receive(), "to second");
    EXPECT_EQ(first.receive(0.1), "");
}

TEST_F(Sockets, UdpClientAnnouncesItselfAndBuffersItsSends) {
    qvtest::UdpPeer server;
    int h = ws32utilCreate();
    ASSERT_EQ(ws32utilClientConnect(h, 2, "127.0.0.1", server.port()), 1);
    EXPECT_EQ(ws32utilIsClient(h), 1);
    uint16_t clientPort = 0;
    // Connecting sends this one-letter datagram, and its source port is how the server side learns
    // where to answer.
    EXPECT_EQ(server.receive(1.0, &clientPort), "S");
    EXPECT_EQ(ws32utilSendData(h, "ab", 2, 0), 1);
    EXPECT_EQ(server.receive(0.1), "");
    EXPECT_EQ(ws32utilSendData(h, "c", 1, 1), 1);
    // The two sends arrive as one datagram, so buffering also decides where UDP messages begin and
    // end.
    EXPECT_EQ(server.receive(), "abc");
    server.sendTo(clientPort, "back");
    EXPECT_EQ(readBytes(h, 4), "back");
}

TEST_F(Sockets, UdpClientAndServerOfTheLibraryFindEachOther) {
    int server = ws32utilCreate();
    int client = ws32utilCreate();
    uint16_t port = qvtest::freePort();
    ASSERT_EQ(ws32utilServerInit(server, WS32UTIL_UDP, port), 1);
    ASSERT_EQ(ws32utilServerListen(server), 1);
    ASSERT_EQ(ws32utilClientConnect(client, 2, "127.0.0.1", port), 1);
    // This read is needed before the reply: it gives the server its client's address, and without
    // one the send would be dropped.
    EXPECT_EQ(readBytes(server, 1), "S");
    EXPECT_EQ(ws32utilSendData(server, "reply", 5, 1), 1);
    EXPECT_EQ(readBytes(client, 5), "reply");
}

TEST_F(Sockets, BroadcastSenderReachesTheReceiverOfALoopbackAddress) {
    int sender = ws32utilCreate();
    int receiver = ws32utilCreate();
    uint16_t port = qvtest::freePort();
    // The receiver is set up first, since a datagram sent to a port nobody has bound is lost.
    ASSERT_EQ(ws32utilBroadcastClientInit(receiver, port), 1);
    ASSERT_EQ(ws32utilBroadcastToIpServerInit(sender, port, "127.0.0.1"), 1);
    EXPECT_EQ(ws32utilIsServer(sender), 1);
    // Three bytes and the seven letters of "station" make ten; the zero among them must not end
    // the packet.
    std::string packet("\xff\x01\x00station", 10);
    EXPECT_EQ(ws32utilBroadcastSendData(sender, packet.data(), static_cast<int>(packet.size())), 1);
    EXPECT_EQ(readBytes(receiver, packet.size(), 1.0, Broadcast), packet);

    // Datagrams too large for the system fail; so do bad arguments.
    std::string huge(70000, 'h');
    // UDP over IPv4 carries at most 65507 bytes in a datagram, so the system turns this one down.
    EXPECT_EQ(ws32utilBroadcastSendData(sender, huge.data(), static_cast<int>(huge.size())), 0);
    EXPECT_EQ(std::string(ws32utilGetLastErrorMsg()).rfind("send() failed (", 0), 0u);
    EXPECT_EQ(ws32utilBroadcastSendData(sender, packet.data(), -1), 0);
    EXPECT_EQ(ws32utilBroadcastSendData(sender, nullptr, 3), 0);
}

TEST_F(Sockets, BroadcastSenderAimsAtTheAddressItIsGiven) {
    struct Case {
        const char* address;
        const uint8_t destination[4];
    };
    const Case cases[] = {
        {nullptr, {255, 255, 255, 255}},
        {"", {255, 255, 255, 255}},
        {"7", {255, 255, 255, 255}},   // too short to be an address
        {"127.0.0.2", {127, 0, 0, 2}},
    };
    // The same handle is set up again for each case, so every address has to replace the one
    // before it.
    int h = ws32utilCreate();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address ? c.address : "null");
        ASSERT_EQ(ws32utilBroadcastToIpServerInit(h, 5001, c.address), 1);
        const Ws32utilAddress& to = ws32utilGetHandle(h)->data.addressA;
        EXPECT_EQ(std::memcmp(to.address, c.destination, 4), 0);
        // The port is stored high byte first: 5001 is 0x1389, so the bytes are 0x13 and 0x89.
        EXPECT_EQ(to.port[0] << 8 | to.port[1], 5001);
        EXPECT_EQ(ws32utilGetHandle(h)->role, WS32UTIL_ROLE_SERVER);
    }
    EXPECT_EQ(ws32utilBroadcastServerInit(h, 5002), 1);
    EXPECT_EQ(ws32utilGetHandle(h)->data.addressA.address[0], 255);
    // Names are not looked up for a destination: only dotted addresses count.
    EXPECT_EQ(ws32utilBroadcastToIpServerInit(h, 5001, "localhost"), 0);
    EXPECT_STREQ(ws32utilGetLastErrorMsg(), "Cannot resolve address [localhost]\n");
    // The handle was a working sender until the failed set-up, which leaves it with nothing open.
    EXPECT_EQ(ws32utilIsConnected(h), 0);
}

TEST_F(Sockets, ConnectThatNobodyAnswersTimesOutAfterThreeSeconds) {
    qvtest::TcpListener full(0);   // one connection waits; later ones get no answer
    qvtest::TcpPeer waiting(full.port());
    ASSERT_TRUE(waiting.connected());
    int h = ws32utilCreate();
    // Measured on the real clock, as the fake one does not move while the call waits.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ws32utilClientConnect(h, 1, "127.0.0.1", full.port()), 0);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A tenth of a second allows for coarse timers, and the three seconds above the limit for a
    // busy machine.
    EXPECT_GE(took, WS32UTIL_CONNECT_TIMEOUT - 0.1);
    EXPECT_LT(took, WS32UTIL_CONNECT_TIMEOUT + 3.0);
    EXPECT_STREQ(ws32utilGetLastErrorMsg(), "Connection timed out\n");
    EXPECT_EQ(ws32utilIsConnected(h), 0);
    EXPECT_EQ(ws32utilGetHandle(h)->data.socket, WS32UTIL_NO_SOCKET);
}

// Every position of the stream holds a byte of its own, so a gap shows where it is.
char streamByte(size_t position) { return static_cast<char>('a' + position % 23 + position / 23 % 3); }

// A send that returns 1 promises that its bytes went out whole and in order, even when a later one
// times out. The test fills the connection until a send fails, then reads back everything that was
// reported as sent.
TEST_F(Sockets, APeerThatStopsReadingGetsEveryByteReportedAsSent) {
    qvtest::TcpListener remote;
    int h = ws32utilCreate();
    ASSERT_EQ(ws32utilClientConnect(h, 1, "127.0.0.1", remote.port()), 1);
    qvtest::TcpPeer reader = remote.accept();   // reads nothing until the sender gives up
    constexpr size_t kChunk = 60000;
    std::string chunk(kChunk, '\0');
    size_t reported = 0;
    int result = 1;
    auto start = std::chrono::steady_clock::now();
    // The thirty seconds end the loop if no send ever fails; the check after it then stops the
    // test.
    while (result == 1 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        // Numbered from the running total, so the pattern carries on across chunks. The second
        // chunk starts at position 60000: 60000 % 23 is 16 and 60000 / 23 % 3 is 1, which gives
        // 'a' + 17, or 'r'.
        for (size_t i = 0; i < kChunk; ++i) chunk[i] = streamByte(reported + i);
        result = ws32utilSendData(h, chunk.data(), static_cast<int>(kChunk), 1);
        // The chunk that failed is not counted, although part of it may have gone out.
        if (result == 1) reported += kChunk;
    }
    ASSERT_EQ(result, 0);
    EXPECT_STREQ(ws32utilGetLastErrorMsg(), "send() timed out\n");
    EXPECT_EQ(ws32utilIsClient(h), 1);   // a slow peer is not a lost one

    // Asks for the reported bytes only and ignores what may follow from the failed chunk.
    std::string arrived = reader.receive(reported, 10.0);
    ASSERT_EQ(arrived.size(), reported);
    size_t firstWrong = 0;
    while (firstWrong < reported && arrived[firstWrong] == streamByte(firstWrong)) ++firstWrong;
    // On a failure this prints the position of the first wrong byte, which tells where the gap
    // begins.
    EXPECT_EQ(firstWrong, reported);
}

#ifdef _WIN32
TEST_F(Sockets, WindowsSocketsStartOnceAndNameTheirErrors) {
    ws32utilCreate();
    ws32utilCreate();
    // Two handles but one message: only the first ws32utilCreate starts Windows Sockets.
    EXPECT_EQ(globalMessages(), Strings{"Windows Sockets 2.2"});
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {{10035, "Socket marked as non-blocking"},
                          {11001, "Host not found"},
                          {11002, "Host not found"},
                          {10061, "The attempt to connect was rejected"},
                          {12345, "Unknown error"}};
    for (const Case& c : cases) {
        // The text is made from the thread's last socket error, so the code is set directly before
        // the call. The table includes two codes that share a text and one that is unknown.
        WSASetLastError(c.code);
        EXPECT_STREQ(ws32utilErrorText(), c.text) << c.code;
    }
}
#endif

}  // namespace
