/*
 * Checks the socket calls against what the system itself reports: descriptors counted in
 * /proc/self/fd, socket options read back, and interface addresses set up in a private network
 * namespace. A handle comes from ws32utilCreate, gets its sockets from a server, client or
 * broadcast set-up, and gives them back on close, on release or when it is set up again. Loopback
 * peers play the other side, and the results are read from return values, the last error text and
 * the handle's messages. Tests that need a namespace are skipped where none can be entered.
 */
#include "driver/socket.h"

#include "driver/socket_helpers.h"
#include "support/loopback.h"
#include "support/private_network.h"
#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace sockettest;
using Strings = std::vector<std::string>;

// The iterator's own descriptor is open while it counts and is included each time, so only the
// difference between two calls means anything.
int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Uses the real steady clock, because the library's fake clock stands still unless a test moves
// it.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class PosixSockets : public testing::Test {
protected:
    void SetUp() override { useFakeClock(); }
};

TEST_F(PosixSockets, ReleaseCloseAndRepeatedSetUpLeaveNoDescriptorOpen) {
    const int before = openDescriptors();
    {
        // The block closes before the last count, so that the peers and the listener have given up
        // their own descriptors by then.
        int server = ws32utilCreate(), udp = ws32utilCreate(), client = ws32utilCreate();
        int sender = ws32utilCreate(), receiver = ws32utilCreate();
        uint16_t port = qvtest::freePort(), udpPort = qvtest::freePort();
        ASSERT_EQ(ws32utilServerInit(server, WS32UTIL_TCP, port), 1);
        qvtest::TcpPeer data(port);
        ASSERT_TRUE(accepted(server));
        // The clock has not moved since the data connection, so this second one becomes the
        // information channel instead of replacing it.
        qvtest::TcpPeer info(port);
        ASSERT_TRUE(accepted(server));
        ASSERT_EQ(ws32utilServerInit(udp, WS32UTIL_UDP, udpPort), 1);
        ASSERT_EQ(ws32utilServerListen(udp), 1);
        ASSERT_EQ(ws32utilServerListen(udp), 1);   // both channels on its one socket
        qvtest::TcpListener remote;
        ASSERT_EQ(ws32utilClientConnect(client, 1, "127.0.0.1", remote.port()), 1);
        qvtest::TcpPeer far = remote.accept();
        ASSERT_EQ(ws32utilBroadcastToIpServerInit(sender, udpPort, "127.0.0.1"), 1);
        ASSERT_EQ(ws32utilBroadcastClientInit(receiver, qvtest::freePort()), 1);
        const int peers = 4;   // data, info, remote, far
        // The server holds three sockets (listening, data, info); the UDP server, client, sender
        // and receiver hold one each. With the four peers that is 11 above the start.
        EXPECT_EQ(openDescriptors(), before + peers + 3 + 1 + 1 + 1 + 1);

        // Setting a handle up again closes what it held.
        ASSERT_EQ(ws32utilServerInit(server, WS32UTIL_TCP, port), 1);
        // Only the listening socket is left to the server, so its three have become one.
        EXPECT_EQ(openDescriptors(), before + peers + 1 + 1 + 1 + 1 + 1);
        EXPECT_TRUE(data.closedByPeer());
        EXPECT_TRUE(info.closedByPeer());

        // A client that leaves takes its accepted socket along.
        qvtest::TcpPeer again(port);
        ASSERT_TRUE(accepted(server));
        again.close();
        // The server learns that the client left only by reading, so a read has to come before the
        // count.
        readBytes(server, 1, 0.2);
        EXPECT_EQ(openDescriptors(), before + peers + 1 + 1 + 1 + 1 + 1);

        EXPECT_EQ(ws32utilCloseAll(), 1);
        EXPECT_EQ(openDescriptors(), before + peers);
        EXPECT_EQ(ws32utilIsConnected(client), 0);
        // Five handles were created above, so getting 6 shows that closing frees the sockets but
        // not the numbers.
        EXPECT_EQ(ws32utilCreate(), 6);   // closed handles stay taken
        ASSERT_EQ(ws32utilServerInit(server, WS32UTIL_UDP, udpPort), 1);
        EXPECT_EQ(ws32utilRelease(server), 1);
        EXPECT_EQ(openDescriptors(), before + peers);
        // Release does free the number, and the lowest free one is handed out first.
        EXPECT_EQ(ws32utilCreate(), server);
        ws32utilReleaseAll();
    }
    EXPECT_EQ(openDescriptors(), before);
}

// A failed query counts as off, so a bad descriptor fails the test as well.
bool noDelay(int socket) {
    int on = 0;
    socklen_t length = sizeof on;
    return getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}

// Without TCP_NODELAY the system may hold a small write back until earlier data is acknowledged.
// The connecting and the accepting side are checked separately, since each gets its socket in a
// different way.
TEST_F(PosixSockets, TcpConnectionsSendSmallWritesAtOnce) {
    int server = ws32utilCreate();
    ASSERT_EQ(ws32utilServerInit(server, WS32UTIL_TCP, 0), 1);
    // Port 0 leaves the choice to the system; the handle then holds the port really obtained.
    const uint16_t port = ws32utilGetHandle(server)->port;
    int client = ws32utilCreate();
    ASSERT_EQ(ws32utilClientConnect(client, WS32UTIL_TCP, "127.0.0.1", port), 1);
    EXPECT_TRUE(noDelay(ws32utilGetHandle(client)->data.socket));
    ASSERT_TRUE(accepted(server));
    EXPECT_TRUE(noDelay(ws32utilGetHandle(server)->data.socket));
    ws32utilRelease(client);
    ws32utilRelease(server);
}

TEST_F(PosixSockets, FailedSetUpsReportAndCloseTheirSocket) {
    uint16_t port = qvtest::freePort();
    // Both protocols are occupied on the same port, so that every bind below has to fail.
    qvtest::TcpListener tcpTaken(5, port);
    qvtest::UdpPeer udpTaken("127.0.0.1", port);
    int h = ws32utilCreate();
    // Counted after the two peers are open, so that they do not enter the comparison.
    const int before = openDescriptors();
    struct Case {
        const char* name;
        // A plain function pointer: lambdas without captures convert to it, and
        // ws32utilBroadcastClientInit fits as it is.
        int (*setUp)(int h, int port);
        const char* error;
    };
    const Case cases[] = {
        {"TCP server", [](int h, int p) { return ws32utilServerInit(h, 1, p); },
         "Error binding socket (Unknown error)\n"},
        {"UDP server", [](int h, int p) { return ws32utilServerInit(h, 2, p); },
         "Error binding socket (Unknown error)\n"},
        {"broadcast receiver", ws32utilBroadcastClientInit, "Error binding socket (Unknown error)\n"},
        {"invalid port", [](int h, int) { return ws32utilServerInit(h, 1, -1); }, "Invalid port -1\n"},
    };
    // One handle goes through all the cases, so a failed set-up must also leave it fit for the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.setUp(h, port), 0);
        EXPECT_STREQ(ws32utilGetLastErrorMsg(), c.error);
        EXPECT_EQ(ws32utilIsConnected(h), 0);
        EXPECT_EQ(ws32utilGetHandle(h)->data.open, 0);
        EXPECT_EQ(openDescriptors(), before);
    }
    EXPECT_EQ(ws32utilClientConnect(h, 1, "", port), 0);   // no name: no look-up at all
    EXPECT_STREQ(ws32utilGetLastErrorMsg(), "Cannot resolve address []\n");
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(PosixSockets, ASendThePeerDoesNotTakeFailsAfterItsTimeOut) {
    qvtest::TcpListener remote;
    int h = ws32utilCreate();
    ASSERT_EQ(ws32utilClientConnect(h, 1, "127.0.0.1", remote.port()), 1);
    qvtest::TcpPeer far = remote.accept();   // never reads
    std::string big(32u << 20, 'x');         // more than the socket buffers on both sides hold
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ws32utilSendData(h, big.data(), static_cast<int>(big.size()), 1), 0);
    // The five seconds on top are slack for a busy machine.
    EXPECT_LT(secondsSince(start), WS32UTIL_SEND_TIMEOUT + 5.0);
    EXPECT_STREQ(ws32utilGetLastErrorMsg(), "send() timed out\n");
    EXPECT_EQ(ws32utilIsClient(h), 1);   // a slow peer is not a lost one
}

TEST_F(PosixSockets, PeerNameIsCutButTheConnectionUsesTheWholeHostText) {
    qvtest::TcpListener remote;
    int h = ws32utilCreate();
    // The leading zeros make the first part octal: 177 is 64 + 56 + 7 = 127. Nothing but zeros
    // survives in peerName, while the message shows the whole text.
    const char* host = "0000000000000000000177.0.0.1";   // 127.0.0.1 in a long form
    ASSERT_EQ(ws32utilClientConnect(h, 1, host, remote.port()), 1);
    EXPECT_STREQ(ws32utilGetHandle(h)->peerName, "0000000000000000000");
    EXPECT_TRUE(remote.accept().connected());
    EXPECT_EQ(handleMessages(h)[0], std::string("Connecting to ") + host + " ... ");
}

TEST_F(PosixSockets, BroadcastReceiverHearsOnlyTheFirstSender) {
    int h = ws32utilCreate();
    uint16_t port = qvtest::freePort();
    ASSERT_EQ(ws32utilBroadcastClientInit(h, port), 1);
    EXPECT_EQ(ws32utilIsClient(h), 1);
    uint16_t senderPort = qvtest::freePort();
    qvtest::UdpPeer first("127.0.0.1", senderPort);
    qvtest::UdpPeer other("127.0.0.2", senderPort);   // same port, another address
    first.sendTo(port, "ab");
    EXPECT_EQ(readBytes(h, 2, 1.0, Broadcast), "ab");
    other.sendTo(port, "XY");
    // Sent after "XY", so reading "cd" next proves that the other sender's bytes were dropped and
    // are not just late.
    first.sendTo(port, "cd");
    EXPECT_EQ(readBytes(h, 2, 1.0, Broadcast), "cd");
    EXPECT_EQ(handleMessages(h),
              Strings{"Receiving data from 127.0.0.1, port " + std::to_string(senderPort)});
    // The lock is on the address: the first sender from another port still counts.
    qvtest::UdpPeer sameHost("127.0.0.1");
    sameHost.sendTo(port, "e");
    EXPECT_EQ(readBytes(h, 1, 1.0, Broadcast), "e");
}

TEST_F(PosixSockets, InterfaceQueriesReadTheFirstAddressOfEth0) {
    if (!qvtest::enterPrivateNetwork(false)) GTEST_SKIP() << "no network namespace";
    ws32utilCreate();
    char ip[64] = "untouched", mask[64] = "untouched";
    // A missing interface still returns 1; only the unchanged buffer tells the caller that no
    // address was found.
    EXPECT_EQ(ws32utilLocalIP(0, ip), 1);   // no eth0 here
    EXPECT_EQ(ws32utilGetSubnetMask(0, mask, sizeof mask), 1);
    EXPECT_STREQ(ip, "untouched");
    EXPECT_STREQ(mask, "untouched");
    // The loopback device takes the name eth0 and gets two addresses, of which the one added first
    // has to be reported.
    ASSERT_EQ(std::system("ip link set lo name eth0 && ip addr add 10.1.2.3/24 dev eth0 && "
                          "ip addr add 10.9.9.9/16 dev eth0"),
              0);
    EXPECT_EQ(ws32utilLocalIP(0, ip), 1);
    EXPECT_EQ(ws32utilGetSubnetMask(0, mask, sizeof mask), 1);
    EXPECT_STREQ(ip, qvtest::kPrivateAddress);
    EXPECT_STREQ(mask, qvtest::kPrivateMask);
    // Eight bytes hold seven characters and the terminator, so the mask is cut after its second
    // part.
    char small[8];
    EXPECT_EQ(ws32utilGetSubnetMask(0, small, sizeof small), 1);
    EXPECT_STREQ(small, "255.255");
}

TEST_F(PosixSockets, BroadcastReachesEveryReceiverOfThePort) {
    if (!qvtest::enterPrivateNetwork()) GTEST_SKIP() << "no network namespace";
    int sender = ws32utilCreate(), first = ws32utilCreate(), second = ws32utilCreate();
    uint16_t port = 5001;   // the namespace is ours alone
    ASSERT_EQ(ws32utilBroadcastClientInit(first, port), 1);
    // A second receiver on the same port must be able to bind as well, and one datagram then has
    // to reach both.
    ASSERT_EQ(ws32utilBroadcastClientInit(second, port), 1);
    ASSERT_EQ(ws32utilBroadcastServerInit(sender, port), 1);
    EXPECT_EQ(ws32utilBroadcastSendData(sender, "station", 7), 1);
    EXPECT_EQ(readBytes(first, 7, 1.0, Broadcast), "station");
    EXPECT_EQ(readBytes(second, 7, 1.0, Broadcast), "station");
    Strings heard = handleMessages(first);
    ASSERT_EQ(heard.size(), 1u);
    // Only the beginning is compared, since the test does not know the sender's port.
    EXPECT_EQ(heard[0].rfind(std::string("Receiving data from ") + qvtest::kPrivateAddress, 0), 0u);
}

TEST_F(PosixSockets, LocalAddressNamesTheHostAndStopsNearTheEnd) {
    if (!qvtest::enterPrivateNetwork(false)) GTEST_SKIP() << "no network namespace";
    int h = ws32utilCreate();
    char name[100] = {};
    // One byte less than the array, so the zero at its end remains even if the name is cut.
    gethostname(name, sizeof name - 1);
    std::string opening = std::string("(") + name + ")";
    char text[500];
    if (!ws32utilLocalAddressStr(h, text, sizeof text)) GTEST_SKIP() << "the host name does not resolve";
    EXPECT_EQ(std::string(text).rfind(opening + ", ", 0), 0u) << text;
    EXPECT_STREQ(ws32utilGetHandle(h)->localHostName, name);
    // Addresses are appended only while the text is no longer than size - 100.
    int tight = static_cast<int>(opening.size()) + 99;
    // Here size - 100 is one less than the length of the opening, so not even the first address is
    // appended.
    EXPECT_EQ(ws32utilLocalAddressStr(h, text, tight), 1);
    EXPECT_EQ(std::string(text), opening);
    EXPECT_EQ(ws32utilLocalAddressStr(h, text, 3), 1);
    EXPECT_EQ(std::string(text), opening.substr(0, 2));

    // Clears what the calls above may have logged, so that exactly one message can be expected.
    handleMessages(h);
    EXPECT_EQ(ws32utilLocalAddress(h), 1);
    Strings messages = handleMessages(h);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Local Info: " + opening, 0), 0u);
}

}  // namespace
