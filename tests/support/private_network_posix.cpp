/*
 * Moves the test into a fresh network namespace with unshare and sets up its loopback device
 * through the ip command, whose child processes inherit the namespace.
 */
#include "support/private_network.h"

#include "support/qvtest.h"

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace qvtest {

bool enterPrivateNetwork(bool eth0) {
    if (unshare(CLONE_NEWNET) != 0) {
        // Without the right to make one, a user namespace of our own grants it.
        std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
        // The ids are read before this call, since afterwards they show as the overflow id until
        // the maps below are written.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
        // The kernel refuses an unprivileged gid_map write until setgroups is denied.
        writeFile("/proc/self/setgroups", "deny");
        writeFile("/proc/self/uid_map", "0 " + uid + " 1");
        writeFile("/proc/self/gid_map", "0 " + gid + " 1");
    }
    if (!eth0) return true;
    std::string commands = std::string("ip link set lo name eth0 && ip link set eth0 up && ") +
                           "ip addr flush dev eth0 && ip addr add " + kPrivateAddress +
                           "/24 dev eth0 && ip route add 255.255.255.255/32 dev eth0";
    return system((commands + " 2>/dev/null").c_str()) == 0;
}

bool enterPrivateLoopback() {
    return enterPrivateNetwork(false) && system("ip link set lo up 2>/dev/null") == 0;
}

}  // namespace qvtest
