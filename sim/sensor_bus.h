// The devices of the sensor bus, for tests and the demo: each bus port is a pseudo-terminal
// master with the devices behind it, each device with a bus address, a type, a firmware
// version, 256 bytes of register memory (type at 0, version at 1, NVRAM size code at 3), an
// NVRAM image, a link id, plain or bus framing, a CRC flag and a speed of its own. Built from
// what the host library expects of the devices; it shares no code with the library.
//
// A worker thread owns the lines. Every frame that arrives is checked (start byte, LEN, link id,
// checksum) and logged with its arrival time, good or not; a device answers only frames in its
// own framing, at its own speed (read from the line settings the host chose), with its address
// and link id. Commands 0 to 4 are answered here (no-operation, memory byte read and write,
// NVRAM block read and write), command 10 (radio registers) and command 15 (the wake-up, and
// the digital-output byte); "$$$" outside a frame gets a Bluetooth module's "CMD". Faults can be injected per device. Hold lock() while reading or
// changing a running bus's devices. A device can also stream sample replies until the host
// stops it (BusStream, in sensor_bus_stream.cpp).
#pragma once
#include <stdint.h>

#include <array>
#include <deque>
#include <map>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvsim {

// Injected faults. Counters apply to the next n replies (n > 0) or to every reply (-1).
struct BusFaults {
    int drop = 0;               // the reply is not sent
    double delay = 0.0;         // seconds before each reply goes out
    int badChecksum = 0;        // the check byte (or the CRC) is wrong
    int badLinkId = 0;          // a bus-form reply carries another link id
    int badEcho = 0;            // the echo byte names another command
    int badLength = 0;          // bus form: length field off by one; plain: one data byte short
    std::string garbage;        // bytes sent before each reply
    bool stall = false;         // nothing is answered
    int answerFrames = -1;      // frames answered before the device falls silent (-1: all)
};

// A device that streams sample replies without being asked, as an earlier open or a push start
// leaves it: asynchronously, one reply every period; synchronously, one reply a period after
// each trigger pulse (a short RTS pulse of its port). It stops on the stop sequences of the host:
// a no-operation frame to it, a write of its baud divider (memory 11) at 230400, or an RTS pulse
// of 20 ms or more while it streams synchronously; each can be ignored, so that its port stays
// busy. The worker sends the replies; the reply goes out at the device's speed whatever the line
// is set to, so that a host at another speed still sees bytes.
struct BusStream {
    enum Mode { Async, Sync };
    enum Stop { Nop = 1, Divider = 2, Pulse = 4, All = 7 };
    bool active = false;
    Mode mode = Async;
    double period = 0.002;      // seconds between replies, or from the trigger to the reply
    std::vector<uint8_t> reply; // the bytes of one reply; empty: a sample reply (sampleReply)
    int ignore = 0;             // the Stop sequences that do not stop it
    int sent = 0;               // replies sent
    int stoppedBy = 0;          // the Stop sequence that ended it, 0 while streaming
    double next = 0.0;          // when the next reply is due (worker's clock), 0 when none is
    double triggerRaised = -1.0;// the rising edge of its port's RTS, -1 while low
};

// The memory side of a device (sim/sensor_bus_memory.cpp): NVRAM write checks, the type-23
// unlock sequence and calibration area, camera operations and the boot loader, the radio tick
// of the baud divider.
struct BusMemory {
    // The values the library uses when "hardware.cfg" names none.
    std::array<uint8_t, 16> unlockSequence{0x51, 0x56, 0x54, 0x52, 0x4B, 0x2D, 0x55, 0x4E,
                                           0x4C, 0x4F, 0x43, 0x4B, 0x2D, 0x32, 0x33, 0x00};
    std::array<uint8_t, 4> accessCode{0xCA, 0x1B, 0x70, 0x4C};
    std::vector<uint8_t> calArea;           // 1536 bytes, sized at first use
    std::vector<std::pair<int, int>> calOperations;   // operation and page of each good command 12
    int calSaves = 0;
    int calRefusals = 0;                    // wrong access code, locked, bad page or operation
    int nvramTerminations = 0;
    int nvramRefusals = 0;                  // chunks without the write-enable bit or across a row
    int dropNvramWrites = 0;                // chunk writes lost (n, or -1 for all)
    bool checksWriteEnable = false;         // NVRAM writes need the control register's enable
                                            // bit (IMUs 0x10, cameras 0x02), cleared by each write
    // camera operations
    std::vector<std::vector<uint16_t>> cameraOps;     // words of each operation, the code first
    std::array<uint32_t, 2> cameraValues{};           // the two values of the result
    uint16_t cameraError = 0;               // error word of firmware above 101
    std::map<int, int> cameraConfig;
    int cameraSaves = 0;
    int cameraRestores = 0;
    // boot loader of operation 80
    std::string firmwareFile = "firmware.bin";
    bool bootCancels = false;               // the receiver cancels with CAN CAN
    int bootRefuses = 0;                    // in place of rx: 1 every block is answered NAK;
                                            // 2 the blocks are taken, the end is answered NAK
    bool bootRequested = false;
    double bootAt = 0.0;                    // when the boot loader takes the line
    bool handedOver = false;
    int bootFlags = 0;
    int bootSpeed = 0;
    int transferSpeed = 0;                  // the line's speed when the image arrived
    int bootResult = -1;                    // rx's exit status
    int transfers = 0;
    double radioTick = 0.0;                 // baud divider: 0 means 921600 / divider
};

// A device that streams its samples (output modes 2 and 3) after its start command: at its
// own period (asynchronous), or a cycle of samples in its slot after every rising trigger edge
// (synchronous). Samples carry a counter; navigation devices send packets of their packet type
// (memory 16, with the custom configuration of memory 32-35 for type 100) every data period
// (memory 15, in milliseconds). Faults apply to the next n samples (-1: every one).
struct BusPush {
    int mode = 0;               // 2 asynchronous, 3 synchronous; 0: the start is not played
    bool quiet = false;         // the start is answered, nothing is streamed
    double period = 1.0 / 180;  // seconds between samples (navigation devices: memory 15)
    int samplesPerCycle = 4;    // synchronous samples after each trigger edge
    double slot = 0.0;          // seconds after the edge before the cycle's first sample
    int dataLength = 4;         // data bytes of an IMU sample (the counter in the first two)
    bool running = false;
    int counter = 0;
    double next = 0.0;          // when the next sample is due
    int cycleLeft = 0;          // samples left in this synchronous cycle
    bool rts = false;           // the trigger line as last seen
    int late = 0;               // a sample goes out lateBy seconds after its time
    double lateBy = 0.0;
    int dropped = 0;            // a sample is not sent (its counter still advances)
    int duplicated = 0;         // a sample is sent twice
};

struct BusDevice {
    int address = 1;            // 0-15
    int type = 1;               // also memory byte 0
    int firmware = 20;          // also memory byte 1
    std::array<uint8_t, 256> memory{};
    std::vector<uint8_t> nvram; // sized from the size code at memory 3 (x 64) when left empty
    uint16_t linkId = 0;        // 0: answers frames with any link id
    bool busFraming = false;
    bool crc = false;           // replies to commands 6, 10, 13 and 14 end in a CRC-16
    int speed = 115200;
    BusFaults faults;
    // Class commands (sensor_bus_hubs.cpp): the payloads of command 15 in arrival order, and
    // the three bytes a hub answers to command 14.
    std::vector<std::vector<uint8_t>> classCommands;
    std::array<uint8_t, 3> queryReply{};
    // Receivers (types 2 and 4): the data of their read (command 6); with sequenceAt of 0 or
    // more that byte carries the sequence number of the last bus-form start.
    std::vector<uint8_t> receiverReply;
    int sequenceAt = -1;
    BusStream stream;
    BusMemory mem;

    // Samples (sensor_bus_samples.cpp). A sample reply carries the items of sampleItems, or when
    // that is empty those that the channel select (memory 9) names, in item order; items
    // 529-538 are sums of the sample count (memory 6, when 1-15) of equal samples. A mini
    // tracker (type 12) answers its receiver read (command 14) with receiverReply.
    std::array<uint16_t, 14> sample{};   // one sample of items 529-542 (542: set from counter)
    std::vector<int> sampleItems;
    uint16_t counter = 0;       // time counter: advances by counterStep with every sample reply
    int counterStep = 1;
    bool started = false;       // a start came since the last sample (the trigger answers it)
    uint16_t alternateLinkId = 0;   // non-zero: replies alternate between linkId and this one
    bool alternateNext = false;
    BusPush push;
};

// Class commands of the device families in sensor_bus_<family>.cpp: the plain-form payload
// length of a command to a device of the type (-1: not theirs), and its answer (as
// SensorBus::execute: 1 answered, 2 taken without a reply, 0 refused; -1: not theirs).
int classPlainPayload(int command, const BusDevice* device, const std::vector<uint8_t>& input);
int classExecute(BusDevice& device, int command, const uint8_t* payload, int payloadLength,
                 std::vector<uint8_t>& data);

// The bytes of a radio cache file for a device (hex text, 32 bytes).
std::string radioCacheText(uint16_t linkId, int type, int firmware, int nvramSize, int info);

struct BusEvent {
    enum Kind { Frame, Reply, Line };
    Kind kind = Frame;
    double time = 0.0;          // monotonic seconds: a frame's arrival, a reply's first write
    int port = 0;
    std::vector<uint8_t> bytes; // the frame or the reply
    int address = -1;           // address nibble and command of a frame
    int command = -1;
    bool shortReply = false;
    int linkId = -1;            // the frame's link id, -1 when it carries none
    std::string problem;        // empty for a good frame; a frame no device took says why
    int lineBits = 0;           // Line: the RTS and DTR bits the host set
};

class SensorBus {
public:
    SensorBus();
    ~SensorBus();
    SensorBus(const SensorBus&) = delete;
    SensorBus& operator=(const SensorBus&) = delete;

    // Lines. The bus does not own a given descriptor; the worker starts with the first line.
    bool attachFd(int port, int fd);
    std::string openPty(int port);          // a pseudo-terminal of its own; the slave path or ""
    void stop();                            // joins the worker; also done by the destructor

    std::unique_lock<std::recursive_mutex> lock() {
        return std::unique_lock<std::recursive_mutex>(mutex_);
    }
    // Adds a device behind a port (its memory gets type, version; NVRAM sized) and returns it.
    BusDevice& addDevice(int port, const BusDevice& device);
    BusDevice* device(int port, int address);

    // The host changed a modem line of the port (from the modem-line layer).
    void lineChanged(int port, int bits);

    std::vector<BusEvent> events();
    void clearEvents();
    // Replies queued for their due time and not yet written to their line.
    size_t pendingReplies();
    // Good frames to a device, and with a command (-1: any).
    int framesTo(int port, int address, int command = -1);

    // The bytes a device sends for r data bytes (for seeds and benchmarks); shortForm: the echo form.
    static std::vector<uint8_t> replyBytes(const BusDevice& device, int echo, bool shortForm,
                                           const std::vector<uint8_t>& data);
    // A pushed sample reply of the device: echo address x 16 + 6 and dataLength bytes.
    static std::vector<uint8_t> sampleReply(const BusDevice& device, int dataLength);
    // Starts or ends a device's stream (see BusStream); false when there is no such device.
    bool startStream(int port, int address, BusStream::Mode mode, double period, int ignore = 0);
    bool stopStream(int port, int address);

private:
    struct Line {
        int port = 0;
        int fd = -1;
        bool own = false;
        int keepSlave = -1;
        std::vector<uint8_t> input;
        std::deque<BusDevice> devices;
        int handoverSocket = -1;            // the line is handed to a program (boot loader)
        int handoverPid = -1;
        double handoverEnd = 0.0;
        int refusing = 0;                   // bootRefuses of the device the line is handed to
        std::vector<uint8_t> refused;       // what arrived for that receiver
        double refusingSince = 0.0;         // when the last bytes came
        int lineBits = 0;           // RTS and DTR as the host last set them
    };
    struct Pending {
        double due;
        int port;
        std::vector<uint8_t> bytes;
    };

    void run();
    void startWorker();
    Line* line(int port);
    void parse(Line& line, double now);
    // Length of the frame at the start of the input, 0 when more bytes are needed, -1 when it
    // cannot start a frame.
    int frameLength(Line& line, std::string& problem);
    void handleFrame(Line& line, const std::vector<uint8_t>& frame, double now);
    // 1: answered with data; 2: taken without a reply; 0: not a command this device plays.
    int execute(BusDevice& device, int command, const uint8_t* payload, int payloadLength,
                std::vector<uint8_t>& data);
    int lineSpeed(const Line& line) const;
    // The memory side (sensor_bus_memory.cpp): payload bytes of a plain command (-3: not
    // one of its commands), the commands (-1: not one of its commands), and the line handed
    // to the boot loader's receiving program.
    static int memoryPayload(const BusDevice& device, int command, const std::vector<uint8_t>& input);
    int memoryCommand(BusDevice& device, int command, const uint8_t* payload, int payloadLength,
                      std::vector<uint8_t>& data);
    bool relayLine(Line& line);             // true while the line is handed over
    void serviceBootLoaders();
    void endHandovers();
    // Samples, starts and receiver data (sensor_bus_samples.cpp): 0 when not played.
    int playSamples(BusDevice& device, int command, const uint8_t* payload, int payloadLength,
                    std::vector<uint8_t>& data);
    // The trigger went up on a port: bus-framing IMUs answer their start by themselves.
    void answerTrigger(Line& line, double now);
    static std::vector<uint8_t> sampleData(BusDevice& device);
    void log(BusEvent event);
    // Streams (sensor_bus_stream.cpp): the replies that are due, a frame that may be a stop
    // sequence, and a change of the port's RTS line.
    void streamReplies(Line& line, double now);
    void streamFrame(BusDevice& device, int command, const uint8_t* payload, int payloadLength,
                     int lineSpeed);
    void streamLine(Line& line, int bits, double now);
    // Streaming (sensor_bus_push.cpp): the start command, the samples that are due, and the
    // trigger edges of a port.
    int startPush(BusDevice& device, int command);
    void pushFrame(BusDevice& device, int command, const uint8_t* payload, int payloadLength);
    void emitPushes(double now);
    void triggerPushes(int port, int bits, double now);

    std::recursive_mutex mutex_;
    std::deque<Line> lines_;
    std::vector<Pending> pending_;
    std::vector<BusEvent> events_;
    std::thread worker_;
    std::atomic<bool> running_{false};
};

}  // namespace qvsim
