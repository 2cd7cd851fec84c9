// Shared by the socket tests: a fake library clock, bounded polling of the library's
// non-blocking calls, and the message rings read out as lists.
#pragma once
#include "base/timebase.h"
#include "driver/socket.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace sockettest {

inline double gNow = 100.0;
inline double fakeNow() { return gNow; }
inline void useFakeClock(double now = 100.0) {
    gNow = now;
    timeSourceHooks.currentTime = fakeNow;
}

template <typename Poll>
bool within(double seconds, Poll poll) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                       std::chrono::duration<double>(seconds));
    while (!poll()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Accepts on a server handle within a second.
inline bool accepted(int h) {
    return within(1.0, [h] { return ws32utilServerListen(h) == 1; });
}

enum Reader { Data, Info, Broadcast };

// Bytes read one at a time until count arrived or seconds passed.
inline std::string readBytes(int h, size_t count, double seconds = 1.0, Reader from = Data) {
    std::string out;
    within(seconds, [&] {
        unsigned char byte = 0;
        int got = 0;
        int r = from == Data   ? ws32utilInChar(h, &byte, &got)
                : from == Info ? ws32utilInCharOutOfBand(h, &byte, &got)
                               : ws32utilBroadcastReadByte(h, &byte, &got);
        if (r == 1 && got) out.push_back(static_cast<char>(byte));
        return out.size() >= count || r != 1;
    });
    return out;
}

inline std::vector<std::string> handleMessages(int h) {
    std::vector<std::string> out;
    while (const char* m = ws32utilGetWsockMsg(h)) out.emplace_back(m);
    return out;
}

inline std::vector<std::string> globalMessages() {
    std::vector<std::string> out;
    while (const char* m = ws32utilGetMsg()) out.emplace_back(m);
    return out;
}

inline bool contains(const std::vector<std::string>& list, const std::string& text) {
    for (const std::string& s : list)
        if (s == text) return true;
    return false;
}

}  // namespace sockettest
