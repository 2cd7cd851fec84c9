// The tracker's side of a precision-series line, for tests and the demo: it plays one tracker
// on a pseudo-terminal master or on a loopback TCP port, streams data records of each station's
// output list in ASCII or binary form (continuous or polled), and answers commands. Built from
// what the host library expects of the tracker; it shares no code with the library.
//
// Everything the tracker knows sits in the public TrackerProfile. A worker thread owns the line;
// hold lock() while reading or changing the profile of a running emulator. Commands are cut from
// the line (single-byte commands as one-character texts, the others up to CR or LF, without the
// line end), logged, and offered to the registered handlers, newest first, and then to the
// built-in ones ("S", "c", "C", "P"). A handler that takes a command returns true; it may change
// the profile and queue reply bytes with reply(). A further command set plugs in through
// addCommandHandler without touching this module.
#pragma once
#include <stdint.h>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qvsim {

constexpr int kMaxStations = 8;
constexpr int kMaxOutputItems = 32;

// One station of the tracker. Angles in degrees, lengths in metres, rates per second.
struct StationProfile {
    bool on = true;
    std::vector<int> outputList{2, 4, 1};     // item codes as the tracker sends them
    char statusChar = ' ';                    // byte 2 of each data record

    // motion: orientation = euler + eulerRate * t (yaw wrapped to -180..180), position =
    // position + velocity * t, t in seconds since start()
    float euler[3] = {0, 0, 0};               // yaw, pitch, roll
    float eulerRate[3] = {0, 0, 0};
    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    float angularVelocity[3] = {0, 0, 0};     // items 29 and 31
    float acceleration[3] = {0, 0, 0};        // items 32 and 33

    uint8_t buttons = 0;                      // item 22, bit k = button k
    uint8_t analogs[2] = {0, 0};              // item 23
    uint8_t trackingStatus = 0;               // item 40
    uint8_t deviceStatus = 0;                 // item 75
    uint8_t residualScore = 0;                // item 76
    uint8_t auxInputs[4] = {0, 0, 0, 0};      // items 68-71
    uint32_t counters[5] = {0, 0, 0, 0, 0};   // items 41, 43, 44, 45, 42
    float cameraValues[4] = {0, 0, 0, 0};     // items 46-49
    float filter[6] = {0, 0, 0, 0, 0, 0};     // items 54 (first three) and 52

    // settings the command set reads and writes
    int imuNumber = 1;
    int prediction = 0;
    int sensitivity = 3;
    int enhancement = 2;
    int compass = 2;
    float tipOffset[3] = {0, 0, 0};           // centimetres, as the tracker keeps them
};

struct TrackerProfile {
    // identity
    int modelCode = 2;
    float firmwareVersion = 4.3f;
    std::string firmwareText = "4.300";       // 6 characters in the status record
    std::string systemText = "QV tracker emulator";   // 32 characters in the status record
    std::string statusCode = "000";           // 3 characters in the status record
    int stationCount = 1;                     // stations 1..stationCount exist

    // line modes
    bool binary = false;
    bool centimetres = false;                 // else inches
    bool continuous = true;                   // else polled: one record per station on "P"
    bool microsecondStamps = true;            // item 21 counts microseconds, else milliseconds
    double recordRate = 120.0;                // records per second per station, continuous mode

    // line behaviour for tests
    bool silent = false;                      // replies are dropped (data still streams)
    double replyDelay = 0.0;                  // seconds before queued replies go out

    std::array<StationProfile, kMaxStations> stations{};
};

// One measurement entry of an ultrasonic history ('5' st 'r'): two words and one sub-record
// per receiver that heard the beacon. Times of flight are binary int32 and may hold CR LF
// (2573 is 0D 0A 00 00).
struct UrsReceiverRecord {
    uint8_t receiver = 1;
    uint8_t quality = 0;
    int32_t timeOfFlight = 0;
    uint8_t flags = 0;
    int32_t range = 0;
};
struct UrsEntry {
    int32_t first = 0;
    int32_t second = 0;
    std::vector<UrsReceiverRecord> receivers;
};

class PrecisionTracker;
// Called for each complete command (without its line end), under the emulator's lock.
using CommandHandler = std::function<bool(PrecisionTracker& tracker, const std::string& command)>;

class PrecisionTracker {
public:
    PrecisionTracker();
    explicit PrecisionTracker(const TrackerProfile& profile);
    ~PrecisionTracker();
    PrecisionTracker(const PrecisionTracker&) = delete;
    PrecisionTracker& operator=(const PrecisionTracker&) = delete;

    // Lines. Each starts the worker thread; the emulator does not own a given descriptor.
    bool attachFd(int fd);                    // a pty master (or any non-blocking descriptor)
    std::string openPty();                    // makes its own pty; returns the slave path or ""
    int listenTcp(uint16_t port = 0);         // 127.0.0.1 only; the port, or 0 on failure
    void stop();                              // joins the worker; also done by the destructor

    std::unique_lock<std::recursive_mutex> lock() {
        return std::unique_lock<std::recursive_mutex>(mutex_);
    }
    TrackerProfile& profile() { return profile_; }

    void addCommandHandler(CommandHandler handler);
    // Queue reply bytes (subject to silent and replyDelay); raw bytes go out as they are.
    void reply(std::string_view bytes);
    void sendRaw(std::string_view bytes);
    // Records the line bytes sent from now on into a file (seed corpora); "" stops.
    void recordTo(const std::string& path);

    // Every command received so far, in order; and the count of data records sent.
    std::vector<std::string> commands();
    void clearCommands();
    uint64_t recordsSent() const { return recordsSent_.load(); }
    bool connected() const { return connected_.load(); }

    // The record formats, also usable without a line (benchmarks, seeds). t in seconds.
    std::string dataRecord(int station, double t);
    std::string statusRecord(int station);
    // An ultrasonic history with its checksum word, two spare bytes and CR LF.
    static std::string ursHistoryRecord(int station, const std::vector<UrsEntry>& entries);

    // Seconds since start of the emulator's motion clock.
    double elapsed() const;

private:
    void run();
    void handleInput(const char* bytes, size_t n);
    void dispatch(const std::string& command);
    bool builtIn(const std::string& command);
    void emitRecords(double t);
    void flush();
    void writeOut(std::string_view bytes);
    void startWorker();

    std::recursive_mutex mutex_;
    TrackerProfile profile_;
    std::vector<CommandHandler> handlers_;
    std::vector<std::string> commands_;
    std::string line_;                        // command being collected
    struct Pending { double due; std::string bytes; };
    std::vector<Pending> pending_;
    std::string out_;                         // bytes waiting for the line
    int fd_ = -1;                             // line descriptor
    bool ownFd_ = false;
    int listenFd_ = -1;
    int keepSlave_ = -1;                      // keeps an own pty up between opens
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> connected_{false};
    std::atomic<uint64_t> recordsSent_{0};
    double start_ = 0.0;
    double nextRecord_ = 0.0;
    int recordFd_ = -1;
};

}  // namespace qvsim
