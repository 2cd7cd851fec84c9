// Modem lines for COM ports on pseudo-terminals, which have none: replaces the escape and
// modem-status entries of serialWin32Calls, keeps RTS and DTR per device, and hands each change,
// with its library time, to the listener (the emulator behind the port) and to the record.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace qvtest {

struct ModemChange {
    HANDLE device;
    std::string line;   // "RTS" or "DTR"
    bool on;
    double time;
};

class ModemLines {
public:
    ModemLines();    // installs the entries
    ~ModemLines();   // puts the system's back
    ModemLines(const ModemLines&) = delete;
    ModemLines& operator=(const ModemLines&) = delete;

    // The input lines every device reports.
    void setInputs(bool cts, bool dsr, bool dcd);
    // Makes the escape function, or the status read, fail with the given system error.
    void failEscape(DWORD error) { escapeError_ = error; }
    void failStatus(DWORD error) { statusError_ = error; }
    bool state(HANDLE device, const std::string& line) const;

    std::vector<ModemChange> changes;
    std::function<void(const ModemChange&)> listener;

private:
    static BOOL WINAPI escape(HANDLE device, DWORD function);
    static BOOL WINAPI status(HANDLE device, LPDWORD bits);

    struct Lines {
        HANDLE device;
        bool rts, dtr;
    };
    std::vector<Lines> lines_;
    DWORD inputs_ = 0;
    DWORD escapeError_ = 0, statusError_ = 0;
};

}  // namespace qvtest
