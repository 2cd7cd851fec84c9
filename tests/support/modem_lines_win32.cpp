/*
 * Points two entries of serialWin32Calls at static functions that reach the live object through
 * gLines. escape turns a set or clear request into per-device state, then a record entry and a
 * listener call, while status reports the same inputs for every device. An error set by the test
 * is checked first and leaves the state as it was.
 */
#include "support/modem_lines_win32.h"

#include "base/timebase.h"
#include "win32/serial_win32.h"

namespace qvtest {
namespace {

ModemLines* gLines;

}  // namespace

ModemLines::ModemLines() {
    gLines = this;
    serialWin32Calls.escapeCommFunction = escape;
    serialWin32Calls.getCommModemStatus = status;
}

ModemLines::~ModemLines() {
    serialWin32Calls.escapeCommFunction = serialWin32Defaults.escapeCommFunction;
    serialWin32Calls.getCommModemStatus = serialWin32Defaults.getCommModemStatus;
    gLines = nullptr;
}

void ModemLines::setInputs(bool cts, bool dsr, bool dcd) {
    inputs_ = (cts ? MS_CTS_ON : 0) | (dsr ? MS_DSR_ON : 0) | (dcd ? MS_RLSD_ON : 0);
}

bool ModemLines::state(HANDLE device, const std::string& line) const {
    // Any name other than "RTS" reads DTR; a device not yet seen has both lines off.
    for (const Lines& l : lines_)
        if (l.device == device) return line == "RTS" ? l.rts : l.dtr;
    return false;
}

BOOL WINAPI ModemLines::escape(HANDLE device, DWORD function) {
    ModemLines& self = *gLines;
    if (self.escapeError_) {
        SetLastError(self.escapeError_);
        return FALSE;
    }
    Lines* lines = nullptr;
    for (Lines& l : self.lines_)
        if (l.device == device) lines = &l;
    if (!lines) {
        self.lines_.push_back({device, false, false});
        // Taken after push_back, which may move the elements.
        lines = &self.lines_.back();
    }
    ModemChange change{device, "", false, iGetTime()};
    switch (function) {
    case SETRTS: case CLRRTS:
        change.line = "RTS";
        // One comparison sets both the record and the state: true for SETRTS, false for CLRRTS.
        change.on = lines->rts = function == SETRTS;
        break;
    case SETDTR: case CLRDTR:
        change.line = "DTR";
        change.on = lines->dtr = function == SETDTR;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    self.changes.push_back(change);
    // Comes last, so the listener already finds the new state and the record entry.
    if (self.listener) self.listener(change);
    return TRUE;
}

BOOL WINAPI ModemLines::status(HANDLE, LPDWORD bits) {
    ModemLines& self = *gLines;
    if (self.statusError_) {
        SetLastError(self.statusError_);
        return FALSE;
    }
    *bits = self.inputs_;
    return TRUE;
}

}  // namespace qvtest
