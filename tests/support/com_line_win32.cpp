/*
 * Gives the Windows serial tests a COM port under wine by starting a native bridge program and
 * steering it over a loopback connection. The constructor listens, starts the bridge with its port
 * number, waits for it to call back and then for its ready line. After that the public calls are
 * text requests, one line out and one line back, all through command(). Replies are matched to
 * requests by order alone, so each must be taken before the next request goes out.
 */
#include "support/com_line_win32.h"

#include "base/serial.h"

#include "sim/hex_text.h"
#include "support/qvtest.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace qvtest {
namespace {

using hextext::fromHex;
using hextext::toHex;

// The unix form of a path of this wine prefix.
std::string unixPath(const wchar_t* path) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    // Looked up at run time because only wine's kernel32 exports it; on Windows itself the lookup
    // gives null and the path comes back empty, which unavailable() reports as not running under
    // wine.
    auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return {};
    char* text = toUnix(path);
    if (!text) return {};
    std::string out = text;
    // Wine allocates the text on the process heap, so it is copied first and then freed there.
    HeapFree(GetProcessHeap(), 0, text);
    return out;
}

std::string bridgeProgram() {
    return (sourceDir() / ".." / "build" / "linux" / "bin" / "qvsim-comport").lexically_normal().generic_string();
}

std::string dosDevices() {
    std::string drive = unixPath(L"C:\\");   // <prefix>/dosdevices/c:/
    size_t at = drive.rfind("/c:");
    return at == std::string::npos ? std::string() : drive.substr(0, at);
}

}  // namespace

std::string ComLine::unavailable() {
    std::string program = bridgeProgram();
    // Wine maps drive Z: to the unix root, which lets this Windows program look up a unix path.
    if (!std::filesystem::exists("Z:" + program)) return program + " is missing: build the linux preset first";
    if (dosDevices().empty()) return "not running under wine";
    return {};
}

ComLine::ComLine(int comNumber) {
    std::string why = unavailable();
    if (!why.empty()) {
        ADD_FAILURE() << why;
        return;
    }
    std::string commandLine = bridgeProgram() + " " + dosDevices() + " com" + std::to_string(comNumber) + " " +
                              std::to_string(listener_.port());
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        ADD_FAILURE() << "cannot start " << commandLine;
        return;
    }
    // Closing the handles does not end the bridge; it runs on until the destructor sends quit.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    control_ = listener_.accept(5.0);
    if (!control_.connected()) {
        ADD_FAILURE() << "the bridge did not call back";
        return;
    }
    // An empty command sends nothing and only waits for the line the bridge offers by itself.
    std::string line = command("");
    ready_ = line.rfind("ready ", 0) == 0;
    EXPECT_TRUE(ready_) << line;
}

ComLine::~ComLine() {
    if (!control_.connected()) return;
    command("quit");   // answered once the link is gone
}

std::string ComLine::command(const std::string& line, double seconds) {
    if (!line.empty()) control_.send(line + "\n");
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    size_t at;
    // The buffer is searched before the clock is read, so a reply already there is found even with
    // no time left. Bytes past the newline stay for the next call: "ok\ndata 41" returns "ok" and
    // keeps "data 41".
    while ((at = pending_.find('\n')) == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::string more = control_.receiveOnce(0.1);
        pending_ += more;
    }
    if (at == std::string::npos) return {};
    std::string reply = pending_.substr(0, at);
    pending_.erase(0, at + 1);
    return reply;
}

void ComLine::send(const std::string& bytes) { EXPECT_EQ(command("send " + toHex(bytes)), "ok"); }

std::string ComLine::receive(size_t count, double seconds) {
    // The bridge does the timed wait, and the reply is given five seconds more, so a slow line is
    // not taken for a dead bridge: receive(3, 1.0) sends "recv 3 1000" and waits up to 6 s.
    std::string reply = command("recv " + std::to_string(count) + " " + std::to_string(static_cast<int>(seconds * 1000)),
                                seconds + 5.0);
    EXPECT_EQ(reply.rfind("data ", 0), 0u) << reply;
    return reply.size() > 5 ? fromHex(reply.substr(5)) : std::string();
}

ComLineSettings ComLine::settings() {
    ComLineSettings s;
    int raw = 0;
    std::string reply = command("settings");
    // Fields that fail to parse keep the defaults of the structure, and the test fails with the
    // reply shown.
    EXPECT_EQ(std::sscanf(reply.c_str(), "settings %u %d %d %d %d", &s.speed, &s.dataBits, &s.parity, &s.stopBits, &raw), 5)
        << reply;
    s.raw = raw != 0;
    return s;
}

void ComLine::forwardModemLines(ModemLines& lines) {
    // The listener captures this object, so it must not be called after the ComLine is gone. Each
    // change waits for its "ok", which keeps the far side's list in order.
    lines.listener = [this](const ModemChange& change) {
        char text[64];
        std::snprintf(text, sizeof text, "line %s %d %.4f", change.line.c_str(), change.on ? 1 : 0, change.time);
        EXPECT_EQ(command(text), "ok");
    };
}

std::string ComLine::modemLinesSeen() {
    std::string reply = command("lines");
    return reply.size() > 6 ? reply.substr(6) : std::string();
}

void ComLine::playPrecisionTracker() { EXPECT_EQ(command("precision"), "ok"); }

std::string readPort(int index, size_t count, double seconds) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (out.size() < count && std::chrono::steady_clock::now() < end) {
        unsigned char byte;
        int got = 0;
        // A read error ends the wait early and returns what came so far; no byte yet is not an
        // error and is tried again after a millisecond.
        if (!serutilReadByte(index, &byte, &got)) break;
        if (got)
            out.push_back(static_cast<char>(byte));
        else
            Sleep(1);
    }
    return out;
}

}  // namespace qvtest
