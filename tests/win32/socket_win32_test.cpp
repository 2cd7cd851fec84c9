/*
 * Opens a client and a server connection over loopback, then reads the linger and no-delay options
 * back from Winsock for the client socket and the accepted one, which must agree on both.
 */
#include "driver/socket.h"

#include "driver/socket_helpers.h"
#include "support/loopback.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>


namespace {

using namespace sockettest;

class WindowsSockets : public testing::Test {
protected:
    void SetUp() override { useFakeClock(); }
};

TEST_F(WindowsSockets, StreamSocketsLingerOffAndSendWithoutDelay) {
    qvtest::TcpListener remote;
    int client = ws32utilCreate();
    ASSERT_EQ(ws32utilClientConnect(client, 3, "127.0.0.1", remote.port()), 1);
    qvtest::TcpPeer reader = remote.accept();
    int server = ws32utilCreate();
    uint16_t port = qvtest::freePort();
    ASSERT_EQ(ws32utilServerInit(server, WS32UTIL_TCP, port), 1);
    qvtest::TcpPeer peer(port);
    ASSERT_TRUE(accepted(server));
    for (int h : {client, server}) {
        SCOPED_TRACE(h == client ? "client" : "accepted");
        SOCKET s = ws32utilGetHandle(h)->data.socket;
        // Starts switched on, so the check fails if getsockopt leaves it untouched or the socket
        // still lingers.
        linger lingering{1, 1};
        int size = sizeof lingering;
        ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&lingering), &size), 0);
        EXPECT_EQ(lingering.l_onoff, 0);
        // Starts at zero, the opposite of the expected result, for the same reason.
        DWORD noDelay = 0;
        size = sizeof noDelay;
        ASSERT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&noDelay), &size), 0);
        EXPECT_NE(noDelay, 0u);
    }
}

}  // namespace
