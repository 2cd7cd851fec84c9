// Modem lines for serial tests on pseudo-terminals, which refuse the modem-line requests: the
// serial layer's getModemBits and setModemBits entries are replaced while an object lives and
// restored from serialPosixCalls when it goes. RTS and DTR are kept per descriptor and every
// change is recorded with its time and handed to a listener (an emulator that watches the
// trigger); CTS, DSR and DCD come from what the test or the emulator sets. Linux only.
#pragma once
#include <functional>
#include <mutex>
#include <vector>

namespace qvtest {

class ModemLines {
public:
    struct Change {
        double time;       // monotonicSeconds()
        int descriptor;
        int bits;          // the RTS and DTR bits (TIOCM_RTS, TIOCM_DTR) after the change
    };
    using Listener = std::function<void(int descriptor, int bits)>;

    ModemLines();
    ~ModemLines();
    ModemLines(const ModemLines&) = delete;
    ModemLines& operator=(const ModemLines&) = delete;

    // The input lines every descriptor reads (TIOCM_CTS, TIOCM_DSR, TIOCM_CAR bits).
    void setInputs(int bits);
    // RTS and DTR of a descriptor as the library last set them (0 before any set).
    int outputs(int descriptor);
    std::vector<Change> changes();
    void clearChanges();
    // A failing line: reads or writes of the modem bits fail with EIO.
    void failReads(bool fail);
    void failWrites(bool fail);
    // Called outside the layer's lock for every change the library makes.
    void setListener(Listener listener);

private:
    friend struct ModemLinesAccess;
    int get(int descriptor, int* bits);
    int set(int descriptor, const int* bits);

    std::mutex mutex_;
    int inputs_ = 0;
    std::vector<std::pair<int, int>> outputs_;   // descriptor, bits
    std::vector<Change> changes_;
    bool failReads_ = false, failWrites_ = false;
    Listener listener_;
};

}  // namespace qvtest
