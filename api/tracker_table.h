// The table of the 32 trackers an application can hold open, their records and the process-wide
// flags beside them. Owns trackerTable: handle = index + 1, written once by initTrackerTable; a
// record is free while its family is 0. Every export that takes a handle goes through
// validTracker or getTrackerPtr, and every station number through stationValid.
#pragma once
#include "qvtrak.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TRACKER_RECORD_LOG_SIZE 50      // raw records kept in the record log ring
#define TRACKER_RECORD_LOG_TEXT 100     // bytes per record log entry, NUL included
#define TRACKER_FRAME_SIZE 4096         // receive frame of the serial, TCP or UDP line
#define STATION_OUTPUT_LIST_SIZE 32     // output item codes per station, -1 after the last
#define STATION_URS_HISTORY_SIZE 43772  // the precision-series ultrasonic measurement record
#define SELF_TEST_TEXT_SIZE 4096

// One of a station's three rings of past records (basic 136, extended 188, full 444 bytes).
typedef struct StationRing {
    void* memory;
    uint32_t size;              // in records
    int32_t writeIndex;         // -1 = empty
    int32_t readIndex;          // -1 = empty
    int32_t enabled;
    int32_t libraryOwned;       // 1 when the library allocated the memory
} StationRing;

// Auxiliary words 0-39 of a station: 18 words of extra vectors and the station's camera block
// (words 18-39). Word 21 is an integer; the others are floats.
typedef struct StationAuxWords {
    float block[18];
    CameraData camera;          // words 14-19 of it hold the engine's filter values
} StationAuxWords;

typedef enum DeferredRequest {
    DEFERRED_NONE = 0,
    DEFERRED_HEADING_RESET = 1,
    DEFERRED_BORESIGHT_CLEAR = 2,
    DEFERRED_BORESIGHT_SET = 3
} DeferredRequest;

// One station of a tracker.
typedef struct StationRecord {
    void* engineHandle;                 // engine station of a sensor-bus tracker, else null
    StationInfo settings;               // current settings
    StationHardwareInfo hardware;
    StationStateExt state;              // written by whatever reads the device; newData is
                                        // cleared when a data call hands the state out
    StationAuxWords aux;                // handed out by QVD_GetTrackingData
    alignas(4) uint8_t ursHistory[STATION_URS_HISTORY_SIZE];
    int32_t ursHistoryValid;            // 1 when an ultrasonic history arrived; cleared when
                                        // the ultrasonic-data exports hand it out
    StationRing extendedRing;           // StationStateExt records
    StationRing fullRing;               // StationData records
    StationRing basicRing;              // StationStateBasic records
    int32_t hasData;                    // 1 once the station delivered a first record;
                                        // deferred requests wait for it
    int32_t infoRead;                   // station information queried from a precision tracker
    int32_t outputList[STATION_OUTPUT_LIST_SIZE];
    float headingOffset;                // head trackers: yaw subtracted from every reading
    uint8_t deferredRequest;            // DeferredRequest
} StationRecord;

// A type-1 (station data) or type-2 (camera data) packet of the UDP broadcast, 44 bytes as they
// go on the wire; multi-byte values little-endian, floats IEEE single precision.
typedef struct BroadcastPacket {
    uint8_t start;                      // 0xFF
    uint8_t type;                       // 1 station data, 2 camera data
    uint8_t sequence;                   // per type and tracker: 1 ... 254, 0, 1 ...; never 255
    uint8_t checksum;                   // low byte of the sum of bytes 4-43
    uint8_t payload[40];
} BroadcastPacket;

// The UDP broadcast sender of one tracker.
typedef struct BroadcastSender {
    int32_t initialised;
    int32_t port;
    int32_t socket;                     // socket handle 1-16, 0 = none
    BroadcastPacket stationPacket;      // type 1, with its sequence number
    BroadcastPacket cameraPacket;       // type 2, with its sequence number
} BroadcastSender;

// One frequency of the RF scope's band.
typedef struct RfScopeChannel {
    float frequency;                    // MHz
    float level;                        // dBm, current
    float spare;
    float average;
    int32_t sampleCount;
    float maximum;
    int32_t historyWrite;
    int32_t historyRead;
    float history[200];                 // ring of levels
} RfScopeChannel;

// The RF scope link held by a record of model code 36; the RF scope module gives it meaning.
typedef struct RfScopeRecord {
    int32_t busAddress;
    uint8_t deviceType;
    uint8_t radioType;
    char deviceName[16];
    int32_t port;                       // serial port 1-32
    float bandStart, bandEnd, bandStep; // MHz
    float dwell;
    RfScopeChannel channels[160];
    uint8_t storedChannel;
    uint8_t controlRegister;
    uint8_t command[16];
    uint8_t reply[16];
    int32_t expectedReply;
} RfScopeRecord;

// Indexes into TrackerRecord.replyFlags: one flag per precision-series query, set by the
// decoder when the reply arrives.
enum {
    REPLY_IMU_NUMBER = 0,               // + station index 0-7
    REPLY_TIP_OFFSET = 8,               // + station index 0-7
    REPLY_STATUS_RECORD = 16,
    REPLY_SENSOR_STATUS,
    REPLY_SYSTEM_STATUS,
    REPLY_OUTPUT_LIST,
    REPLY_PREDICTION,
    REPLY_SENSITIVITY,
    REPLY_STATION_STATES,
    REPLY_SYNC_STATE,
    REPLY_SYNC_PHASE,
    REPLY_AUX_INFO,
    REPLY_STATION_INFO,
    REPLY_SYSTEM_INFO,
    REPLY_SELF_TEST,
    REPLY_ULT_TIMEOUT,
    REPLY_CONFIG_LOCK,
    REPLY_FLAG_COUNT                    // 31
};

// Everything the library knows about one tracker.
typedef struct TrackerRecord {
    int32_t handle;                     // index + 1, never changed after initialisation
    int32_t open;                       // 1 from the start of detection until the close
    int32_t busy;                       // 1 while a configuration, command or reset call runs

    // SYSTEM section of the ini file
    uint32_t baudRate;                  // BaudRate, 0 = 115200
    int16_t keepLog;                    // KeepLog: keep raw records; cleared at detection
    int16_t ignoreUsb;                  // IgnoreUSB: skip the USB probe
    int16_t keepAlive;                  // KeepAlive, default 1
    int16_t embeddedUrs;                // EmbeddedURS, default 0
    int16_t positionLock;               // PositionLock: a data record whose status byte is
                                        // below it keeps the previous position
    int16_t commLatency;                // CommLatency, default 1
    float magNominalRange;              // MagNominalRange, default 30.0
    char trackerModel[128];             // TrackerModel: model text named in the ini file

    // EMULATE section: when non-zero, replace family and model in QVD_GetCommInfo
    int32_t emulatedType;
    int32_t emulatedModel;

    // precision series: modes and the status replies
    int32_t binaryMode;                 // records arrive in binary form
    int32_t centimetreUnits;            // positions in centimetres; 0 = inches
    int32_t continuousMode;             // the tracker sends without polling; 0 = polled
    int32_t microsecondStamps;          // time stamps count microseconds; 0 = milliseconds
    int32_t activeStations;             // stations reported switched on
    uint8_t systemDigit;                // system status value
    uint8_t statusFlags[3];             // [1] swaps boresight and heading commands, [2] LED
    char statusCode[3];
    char firmwareText[7];               // NUL-terminated
    char systemText[33];                // NUL-terminated
    uint8_t configLockMode;             // 0-2

    StationRecord stations[QVD_MAX_STATIONS];   // station 1 first

    int32_t logWrite, logRead;          // record log ring, 0-49
    char recordLog[TRACKER_RECORD_LOG_SIZE][TRACKER_RECORD_LOG_TEXT];

    StationInfo defaultStations[QVD_MAX_STATIONS];  // read at open; QVD_ConfigDefaults
    TrackerInfo defaultTracker;                     // restores these two
    TrackerInfo tracker;                // current settings; rates and versions kept current
    HardwareInfo hardware;
    TrackerPseConfig pse;               // PSEs of an engine tracker
    PortWirelessInfo wireless[QVD_MAX_STATIONS];    // one per station number
    int32_t hidDevice;                  // 1-based claimed HID device, 0 = none
    RfScopeRecord rfScope;

    // sockets
    int32_t udpSocket;                  // receive socket of a UDP broadcast client, 0 = none
    int32_t tcpConnected;
    int32_t tcpSocket;                  // TCP client socket, 0 = none
    int32_t tcpPort;
    char tcpHost[128];                  // as the port map gave it
    BroadcastSender broadcast;

    // counters of the current rate window
    int32_t byteCount;
    int32_t recordCount;
    int32_t goodRecordCount;
    int32_t dataCallCount;
    int32_t engineUpdateCount;
    int32_t timedReadCount;
    int32_t engineData;                 // 1 when the last engine update gave new data

    // receive framing
    char frame[TRACKER_FRAME_SIZE];     // bytes of the record being framed
    uint8_t frameHistory[2];            // the last two bytes received
    int32_t frameLength;                // 0 = waiting for a start byte
    double frameStart;                  // library time at which the frame started
    double rateWindowStart;
    int32_t lineBusy;                   // 1 while an Orvex angle reset owns the line
    double lastDataCall;                // library time of the last service call

    int32_t replyFlags[REPLY_FLAG_COUNT];
    int32_t wirelessQueryStation;       // station whose wireless status was asked for last
    int32_t wirelessReplyFlags[QVD_MAX_STATIONS];
    char* selfTestText;                 // the shared self-test text, set at detection
    int32_t recordsSincePoll;
    double lastPollTime;
    int32_t configChanged;              // a command waits for the apply command
} TrackerRecord;

// The three flags of the access handshake.
typedef struct AccessState {
    int32_t unlocked;
    int32_t diagnosticsUnlocked;
    int32_t lockedOut;
} AccessState;

// Process-wide state beside the table.
typedef struct TrackerProcess {
    int32_t libraryInitialised;         // set once by initTrackerTable
    int32_t handshakeCleared;           // the first open, handshake or RF scope call ran
    int32_t timeBaseStarted;
    int32_t engineDevicesOnly;          // sensor-bus devices of an earlier open are unclaimed
    char selfTestText[SELF_TEST_TEXT_SIZE];     // shared by all precision-series trackers
} TrackerProcess;

extern TrackerRecord trackerTable[QVD_MAX_TRACKERS];
extern TrackerProcess trackerProcess;
extern int32_t shmConnectionId;         // tracker server connection; never set in this build
extern AccessState QVD_State;

// Writes the handles and prints the banner, once per process.
void initTrackerTable(void);
// 1 when the library is initialised, the handle is 1-32 and its record has a model code.
int validTracker(int handle);
TrackerRecord* getTrackerPtr(int handle);
// 1 when the station number is 1 to the tracker's station count (and at most 8).
int stationValid(const TrackerRecord* tracker, int station);
// 1 for a precision-series tracker on a serial line or TCP connection of its own.
int iSerialDevice(const TrackerRecord* tracker);
// 1 for a tracker whose stations the engine computes (a device on the sensor bus).
int engineTracker(const TrackerRecord* tracker);
// 1 for an engine tracker of family 1, the family whose engine calls the exports make.
int engineFamilyOne(const TrackerRecord* tracker);
// The record of an open handle for an export, or null: a bad handle, or a tracker server that
// owns the records (this build has none).
TrackerRecord* QVD_exportTracker(int handle);

void QVD_clearDeviceInfo(TrackerRecord* tracker);
void QVD_hwInfoDefaults(HardwareInfo* hardware, int keep);
void QVD_defStationConfig(const TrackerRecord* tracker, StationInfo* settings, int station);
void QVD_hwInfoStationDefaults(const TrackerRecord* tracker, StationHardwareInfo* hardware,
                               int station);

#ifdef __cplusplus
}
#endif
