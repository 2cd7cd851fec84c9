// A network namespace of the test's own, which no packet leaves: its one device is a loopback
// device, left down. With eth0 set, that device is renamed "eth0", brought up with the address
// below alone and a route for the limited broadcast, so that broadcasts come back to receivers
// on the machine.
#pragma once

namespace qvtest {

constexpr const char* kPrivateAddress = "10.1.2.3";
constexpr const char* kPrivateMask = "255.255.255.0";

// Moves the whole test process into the namespace; false when the system allows none (the
// test then skips).
bool enterPrivateNetwork(bool eth0 = true);

// The same with its loopback device up as lo, so that 127.0.0.1 works and its ports are the
// test's alone: packets sent to a well-known port reach no other test running beside it.
bool enterPrivateLoopback();

}  // namespace qvtest
