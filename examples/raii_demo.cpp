// qvtrak RAII demo: the library from C++. A small Tracker class opens a tracker when it is made
// and closes it when it goes out of scope; a std::chrono loop reads every station for a few
// seconds and prints the new records. Uses only the public header and the shared library.
//
//     qvtrak_raii_demo [port code [seconds]]     (port code 0 searches everything; 3 s)
#include "qvtrak.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace {

// One open tracker. The handle is closed exactly once, by the owner of the last move.
class Tracker {
public:
    using Stations = std::array<StationData, QVD_MAX_STATIONS>;

    explicit Tracker(int portCode) : handle_(QVD_OpenTracker(nullptr, portCode, 0, 0)) {}
    ~Tracker() {
        if (handle_ > 0) QVD_CloseTracker(handle_);
    }
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;
    Tracker(Tracker&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

    explicit operator bool() const { return handle_ > 0; }
    int handle() const { return handle_; }

    HardwareInfo hardware() const {
        HardwareInfo hw{};
        QVD_GetSystemHardwareInfo(handle_, &hw);
        return hw;
    }
    // Services the tracker once; a station's record is new only when its newData is set.
    bool read(Stations& data) const { return QVD_GetTrackingData(handle_, data.data()) == 1; }

private:
    int handle_;
};

void usage(FILE* out) {
    fprintf(out,
            "usage: qvtrak_raii_demo [PORT [SECONDS]]\n"
            "  PORT     port code: 1-32 a serial port or what qvports.ini maps there,\n"
            "           above 1000 a UDP broadcast port, 0 searches everything (default 0)\n"
            "  SECONDS  how long to read, up to 86400 (default 3)\n");
}

bool number(const char* text, double* value) {
    char* end = nullptr;
    *value = strtod(text, &end);
    return end != text && *end == '\0';
}

// The port code and the seconds of the command line; false when they are not usable.
bool readArguments(int argc, char** argv, int* portCode, double* seconds) {
    double port = 0;
    if (argc > 3) return false;
    if (argc > 1 && (!number(argv[1], &port) || port < 0 || port > 65535)) return false;
    if (argc > 2 && (!number(argv[2], seconds) || !(*seconds >= 0 && *seconds <= 86400)))
        return false;
    *portCode = static_cast<int>(port);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int portCode = 0;
    double seconds = 3;
    if (argc > 1 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help"))) {
        usage(stdout);
        return 0;
    }
    if (!readArguments(argc, argv, &portCode, &seconds)) {
        usage(stderr);
        return 2;
    }
    {
        Tracker tracker(portCode);
        if (!tracker) {
            fprintf(stderr, "qvtrak_raii_demo: no tracker found with port code %d\n", portCode);
            return 1;
        }
        HardwareInfo hw = tracker.hardware();
        printf("\nTracker %d: %s, firmware %.3f\n", tracker.handle(), hw.modelText,
               hw.firmwareVersion);
        printf("\n  time      station   yaw     pitch   roll      w       x       y       z\n");

        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds));
        auto nextLine = start;
        long records = 0;
        Tracker::Stations data{};
        while (Clock::now() < end) {
            if (!tracker.read(data)) break;
            for (const StationData& d : data) records += d.newData;
            if (Clock::now() >= nextLine) {
                double t = std::chrono::duration<double>(Clock::now() - start).count();
                for (int n = 0; n < QVD_MAX_STATIONS; ++n) {
                    const StationData& d = data[n];
                    if (!d.newData) continue;
                    printf("  %7.2f   %d   %7.2f %7.2f %7.2f   %6.3f  %6.3f  %6.3f  %6.3f\n", t, n + 1,
                           d.euler[0], d.euler[1], d.euler[2], d.quaternion[0], d.quaternion[1],
                           d.quaternion[2], d.quaternion[3]);
                }
                nextLine += std::chrono::milliseconds(250);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        printf("\n%ld new records in %.1f s\n", records, seconds);
    }   // the tracker closes here
    printf("\nClosed.\n");
    return 0;
}
