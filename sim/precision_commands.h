// The command set of the emulated precision-series tracker, plugged into PrecisionTracker as a
// command handler: what the tracker reports beyond its line profile (system-status bits,
// capabilities, tracker settings, station hardware), the configuration commands applied to the
// profile, and every query answered with the reply record the host's decoder reads. The line
// side (PrecisionTracker) keeps the log of every command received. Test and demo equipment.
#pragma once
#include "sim/precision_tracker.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace qvsim {

// What a station reports about its hardware, and what the host wrote to it.
struct StationExtras {
    int pendingImuNumber = 0;                 // assignment waiting for "MCe"; 0 none
    std::string serialText = "S0001";         // "MInfoStation" fields
    float firmware = 1.0f;
    int idNumber = 0;
    std::string modelText = "Sensor";
    int inputBits = 0;                        // bits 0-5 buttons, bits 8-9 analog channels
    int auxInputs = 0;                        // also "MAuxInfo"
    int auxOutputBytes = 0;
    int hardwareCompass = 1;
    int mode = 6;
    bool answersInfo = true;                  // false: "MInfoStation" and "MAuxInfo" get none

    std::vector<int> auxOutput;               // bytes of the last "MAuxWrite"
    bool boresight = false;                   // "MB" sets, "Mb" clears
    bool heading = false;                     // "B" sets, "b" clears
    float reference[3] = {0, 0, 0};           // "G": yaw, pitch, roll
    bool wirelessPresent = false;             // "MWGetInfo" of the station's port
    std::array<int, 6> wireless{0, 0, 0, 0, 0, 0};
};

struct CommandProfile {
    int infoModel = 3;                        // model code of "MInfoSystem"
    int systemDigit = 0x10;                   // bit 2: model 1, bit 4: model 3, neither: model 2
    int statusFlag1 = 0;                      // bit 0 of the first system-status digit
    bool boresightSwapped = false;            // second digit bit 1: boresight and heading swap
    bool led = false;                         // second digit bit 3; "ML"
    int ultrasonicSystem = 1;
    std::string modelText = "QV-700";
    std::array<int, 17> capabilities{};       // the host's HardwareInfo words 160 to 224
    int systemInfo = 1;                       // the 18th value of "MInfoSystem"

    int syncState = 0;                        // "MG"
    float syncRate = 60.0f;
    int syncPhase = 0;                        // "MGP"
    int ultTimeout = 25;                      // "MU"
    int configLockMode = 0;                   // "MConfigLockMode"
    bool configurationPending = false;        // a command waits for "MCe"
    std::string selfTestText = "Self test passed";
    int saves = 0, powerupRestores = 0, factoryRestores = 0;   // 0x0B, 0x19, "W"
    int modeCommand = -1;                     // last "MD1,n", -1 none

    std::array<StationExtras, kMaxStations> stations{};
};

// Fills both profiles as a tracker of that firmware and model reports itself: firmware below
// 3.0, 3.0 to 4.0 and above 4.0, models 1 (QV-200), 2 (QV-400), 3 (QV-700) and 10 (QV-1400);
// station count and capabilities as the host gives such a tracker. Station 1 is on.
void precisionProfile(float firmware, int model, TrackerProfile* line, CommandProfile* commands);

// Installs the command set on an emulator. Hold tracker.lock() while touching profile() of a
// running emulator.
class PrecisionCommands {
public:
    explicit PrecisionCommands(PrecisionTracker& tracker,
                               const CommandProfile& profile = CommandProfile());
    CommandProfile& profile() { return *profile_; }

private:
    std::shared_ptr<CommandProfile> profile_;   // shared with the handler the emulator holds
};

// Applies one command to the profiles and returns the reply records, empty for none; false
// when the command is not one of this set (the emulator's built-in ones: "S", "c", "C", "P").
bool precisionCommand(TrackerProfile& line, CommandProfile& commands, const std::string& command,
                      std::string* reply);

}  // namespace qvsim
