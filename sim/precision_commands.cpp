/*
 * Interprets one command string against two profiles, changing their fields or building a reply
 * record. precisionCommand tries single bytes first, then the all-stations query, then a table of
 * tracker-wide prefixes and last a table of station prefixes, and the first match ends the search.
 * Table entries receive references to the profiles, so a setting takes effect at once, except IMU
 * assignments, which wait in a pending field until "MCe" or "MCx". PrecisionCommands hooks this
 * into an emulator as a handler, and precisionProfile prepares both profiles for a given firmware
 * and model.
 */
#include "sim/precision_commands.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace qvsim {
namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // Replies are cut at 1023 characters, which matters for the free-text fields a caller may set
    // in the profiles.
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// The tracker's digit code: 0-9, then a-z for 10-35.
char digitChar(int value) { return value < 10 ? (char)('0' + value) : (char)('a' + value - 10); }
// Only the low four bits are used, so larger values wrap instead of reading past the digits.
char hexDigit(int value) { return "0123456789ABCDEF"[value & 0x0f]; }

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// The numbers after the first comma of a command ("MQ1,3" gives 3).
std::vector<double> arguments(const std::string& command) {
    std::vector<double> values;
    // Each comma starts one value, and a field without a number counts as 0: "G1,10,,5" gives 10,
    // 0 and 5. Handlers take an empty result as a query or as a missing argument.
    for (size_t comma = command.find(','); comma != std::string::npos;
         comma = command.find(',', comma + 1))
        values.push_back(strtod(command.c_str() + comma + 1, nullptr));
    return values;
}

// A number right after a prefix ("MU25" gives 25); false when none follows.
bool numberAt(const std::string& command, size_t at, double* value) {
    if (at >= command.size()) return false;
    char* end = nullptr;
    *value = strtod(command.c_str() + at, &end);
    // strtod leaves end at the start when it finds no number, which tells "MU" or "MUx" from
    // "MU0". Parsing stops at the first other character, so "MG1,60" gives 1 here and arguments()
    // supplies the 60.
    return end != command.c_str() + at;
}

// Holds references, so commands write straight into the caller's profiles; both must outlive the
// call.
struct Tracker {
    TrackerProfile& line;
    CommandProfile& commands;
};

// The two halves of one station, taken from the same index of both profiles by precisionCommand.
struct Station {
    StationProfile& line;
    StationExtras& extras;
    char c;                                   // the station character of the command
};

std::string systemStatus(const Tracker& t) {
    const CommandProfile& p = t.commands;
    // The second flag digit combines three settings: swapped boresight, microsecond stamps and the
    // LED together give 2 + 4 + 8 = 14, sent as E. The system digit goes through digitChar because
    // it can exceed 15: 0x10 is 16 and is sent as g.
    int second = (p.boresightSwapped ? 2 : 0) | (t.line.microsecondStamps ? 4 : 0) |
                 (p.led ? 8 : 0);
    return format("3 S%c%c%c\r\n", digitChar(p.systemDigit), hexDigit(p.statusFlag1),
                  hexDigit(second));
}

std::string systemInfo(const Tracker& t) {
    const CommandProfile& p = t.commands;
    std::string reply = format("3 InfoSystem %d,%d,0,%.3f,%s", p.infoModel, p.ultrasonicSystem,
                               (double)t.line.firmwareVersion, p.modelText.c_str());
    // The 17 capability words follow in array order and systemInfo closes the list as the 18th
    // value, so the array order is part of the record format.
    for (int word : p.capabilities) reply += format(",%d", word);
    return reply + format(",%d\r\n", p.systemInfo);
}

std::string stationInfo(const Station& s) {
    const StationExtras& x = s.extras;
    // An empty string means no reply is sent, while the command still counts as handled.
    if (!x.answersInfo) return {};
    return format("3 InfoStation%c,%s,%.2f,%d,%s,%d,%d,%d,%d,%d,%d,%d,%d,%d\r\n", s.c,
                  x.serialText.c_str(), (double)x.firmware, x.idNumber, x.modelText.c_str(),
                  s.c - '0', 1, 1, 0, x.inputBits, x.auxInputs, x.auxOutputBytes,
                  x.hardwareCompass, x.mode);
}

std::string stationStates(const Tracker& t) {
    std::string reply = "21l";
    // One digit for each station the tracker has, on or off: eight stations with only the first on
    // give "21l10000000".
    for (int i = 0; i < t.line.stationCount && i < kMaxStations; ++i)
        reply += t.line.stations[i].on ? '1' : '0';
    return reply + "\r\n";
}

// Enhancement in the second digit (older firmware: bit 1 for on); compass mode in the third,
// bit 1 carrying 2 and bit 2 carrying 1 (older firmware: bit 1 for on).
std::string sensorStatus(const Tracker& t, const Station& s) {
    const float fw = t.line.firmwareVersion;
    const StationProfile& p = s.line;
    int enhancement = fw >= 3.0f ? std::min(p.enhancement, 3) : (p.enhancement ? 2 : 0);
    // Modes 1, 2 and 3 become 4, 2 and 6 from firmware 3.016 on; before that, a nonzero mode is
    // sent as 2.
    int compass = fw >= 3.016f ? (p.compass & 2) | ((p.compass & 1) << 2) : (p.compass ? 2 : 0);
    return format("3%cs0%c%c\r\n", s.c, hexDigit(enhancement), hexDigit(compass));
}

// Station commands: a station character right after the prefix. Prefixes that begin another
// one come after it.
struct StationCommand {
    const char* prefix;
    // A plain function pointer, so the table's lambdas cannot capture; what they need comes in
    // through the arguments.
    std::string (*apply)(Tracker&, Station&, const std::string& command);
};

// Matching is case-sensitive, and several pairs differ only in case: "MCI" assigns an IMU and
// "MCi" removes it, "MB" sets the boresight and "Mb" clears it. Handlers return the reply, or an
// empty string for none.
const StationCommand kStationCommands[] = {
    {"MInfoStation", [](Tracker&, Station& s, const std::string&) { return stationInfo(s); }},
    {"MAuxInfo", [](Tracker&, Station& s, const std::string&) {
         if (!s.extras.answersInfo) return std::string();
         return format("3%cAC%d,%d\r\n", s.c, s.extras.auxInputs, s.extras.auxOutputBytes);
     }},
    {"MAuxWrite", [](Tracker&, Station& s, const std::string& cmd) {
         // Each write replaces the previous bytes; without arguments the list ends up empty.
         s.extras.auxOutput.clear();
         for (double v : arguments(cmd)) s.extras.auxOutput.push_back((int)v);
         return std::string();
     }},
    {"MCi", [](Tracker& t, Station& s, const std::string& cmd) {
         auto args = arguments(cmd);
         // A removal is accepted only when it names the IMU now in force. It is stored as -1
         // because 0 already means that nothing is pending.
         if (!args.empty() && (int)args[0] == s.line.imuNumber) {
             s.extras.pendingImuNumber = -1;
             t.commands.configurationPending = true;
         }
         return std::string();
     }},
    {"MCI", [](Tracker& t, Station& s, const std::string& cmd) {
         auto args = arguments(cmd);
         // The query reports the assignment in force, not one still waiting for "MCe".
         if (args.empty()) return format("3%cI%d\r\n", s.c, s.line.imuNumber);
         s.extras.pendingImuNumber = (int)args[0];
         t.commands.configurationPending = true;
         return std::string();
     }},
    {"Mp", [](Tracker&, Station& s, const std::string& cmd) {
         auto args = arguments(cmd);
         if (args.empty()) return format("3%cp%d\r\n", s.c, s.line.prediction);
         s.line.prediction = (int)args[0];
         return std::string();
     }},
    {"MQ", [](Tracker&, Station& s, const std::string& cmd) {
         auto args = arguments(cmd);
         if (args.empty()) return format("3%cQ%d\r\n", s.c, s.line.sensitivity);
         s.line.sensitivity = (int)args[0];
         return std::string();
     }},
    {"MF", [](Tracker&, Station& s, const std::string& cmd) {
         auto args = arguments(cmd);
         if (!args.empty()) s.line.enhancement = (int)args[0];
         return std::string();
     }},
    {"Ms", [](Tracker& t, Station& s, const std::string&) { return sensorStatus(t, s); }},
    {"MH", [](Tracker&, Station& s, const std::string& cmd) {
         auto args = arguments(cmd);
         // Without an argument the compass is switched to mode 2; "Mh" switches it off.
         s.line.compass = args.empty() ? 2 : (int)args[0];
         return std::string();
     }},
    {"Mh", [](Tracker&, Station& s, const std::string&) {
         s.line.compass = 0;
         return std::string();
     }},
    {"MB", [](Tracker&, Station& s, const std::string&) {
         s.extras.boresight = true;
         return std::string();
     }},
    {"Mb", [](Tracker&, Station& s, const std::string&) {
         s.extras.boresight = false;
         return std::string();
     }},
    {"B", [](Tracker&, Station& s, const std::string&) {
         s.extras.heading = true;
         return std::string();
     }},
    {"b", [](Tracker&, Station& s, const std::string&) {
         s.extras.heading = false;
         return std::string();
     }},
    {"G", [](Tracker&, Station& s, const std::string& cmd) {
         auto args = arguments(cmd);
         // Missing trailing values keep their old setting, and arguments past the third are
         // ignored.
         for (size_t i = 0; i < 3 && i < args.size(); ++i) s.extras.reference[i] = (float)args[i];
         return std::string();
     }},
    {"O", [](Tracker&, Station& s, const std::string& cmd) {
         auto args = arguments(cmd);
         // The query returns the codes as two digits each without separators: codes 2, 4 and 1 on
         // station 1 give "21O020401".
         if (args.empty()) {
             std::string reply = format("2%cO", s.c);
             for (int code : s.line.outputList) reply += format("%02d", code);
             return reply + "\r\n";
         }
         // The new list replaces the old one completely, and its order becomes the field order of
         // the data records. Code 1 must be in the list for a record to get its line end.
         s.line.outputList.clear();
         for (double v : args) s.line.outputList.push_back((int)v);
         return std::string();
     }},
    {"N", [](Tracker&, Station& s, const std::string& cmd) {
         auto args = arguments(cmd);
         const float* cm = s.line.tipOffset;
         if (args.empty())
             return format("2%cN%.3f %.3f %.3f\r\n", s.c, (double)cm[0], (double)cm[1],
                           (double)cm[2]);
         for (size_t i = 0; i < 3 && i < args.size(); ++i) s.line.tipOffset[i] = (float)args[i];
         return std::string();
     }},
    {"l", [](Tracker&, Station& s, const std::string& cmd) {
         auto args = arguments(cmd);
         // "l1" without a value changes nothing; the forms that query every station are caught
         // earlier, in precisionCommand.
         if (!args.empty()) s.line.on = args[0] != 0;
         return std::string();
     }},
};

// Tracker-wide commands, matched by prefix in this order.
struct TrackerCommand {
    const char* prefix;
    std::string (*apply)(Tracker&, const std::string& command);
};

// Ends a pending configuration: "MCe" applies it and "MCx" drops it. Either way the pending
// numbers and the flag are cleared, so a second "MCe" has nothing left to apply.
void settlePending(Tracker& t, bool apply) {
    for (int i = 0; i < kMaxStations; ++i) {
        StationExtras& x = t.commands.stations[i];
        // The nonzero test lets the removal value -1 through, so the station's IMU number becomes
        // -1.
        if (apply && x.pendingImuNumber) t.line.stations[i].imuNumber = x.pendingImuNumber;
        x.pendingImuNumber = 0;
    }
    t.commands.configurationPending = false;
}

// Longer prefixes must stay ahead of the ones they begin with: "MSystemTest" before "MS", and
// "MGP" before "MG". In the other order the short entry would take both commands.
const TrackerCommand kTrackerCommands[] = {
    {"MInfoSystem", [](Tracker& t, const std::string&) { return systemInfo(t); }},
    {"MConfigLockMode", [](Tracker& t, const std::string&) {
         return format("3 CLM%d\r\n", t.commands.configLockMode);
     }},
    {"MSystemTest", [](Tracker& t, const std::string&) {
         return "5 T" + t.commands.selfTestText + "\r\n";
     }},
    {"MWGetInfo", [](Tracker& t, const std::string& cmd) {
         // Ports are numbered from 0 here: '0' is station 1's port.
         int index = cmd.size() > 9 ? cmd[9] - '0' : -1;
         // Ports without a station get no reply, whereas a station without a wireless device is
         // answered with "3 WGI0".
         if (index < 0 || index >= t.line.stationCount || index >= kMaxStations) return std::string();
         const StationExtras& x = t.commands.stations[index];
         if (!x.wirelessPresent) return std::string("3 WGI0\r\n");
         const auto& w = x.wireless;
         return format("3 WGI%d,%d,%d,%d,%d,%d\r\n", w[0], w[1], w[2], w[3], w[4], w[5]);
     }},
    {"MCe", [](Tracker& t, const std::string&) {
         settlePending(t, true);
         return std::string();
     }},
    {"MCx", [](Tracker& t, const std::string&) {
         settlePending(t, false);
         return std::string();
     }},
    {"MGP", [](Tracker& t, const std::string& cmd) {
         double v;
         if (!numberAt(cmd, 3, &v)) return format("3 GP%d\r\n", t.commands.syncPhase);
         t.commands.syncPhase = (int)v;
         return std::string();
     }},
    {"MG", [](Tracker& t, const std::string& cmd) {
         CommandProfile& p = t.commands;
         double v;
         // "MG" alone is the query. "MG1,60" sets the state to 1 and the rate to 60, while "MG1"
         // leaves the rate as it was.
         if (!numberAt(cmd, 2, &v))
             return format("3 G%d %.2f %d\r\n", p.syncState, (double)p.syncRate, p.syncPhase);
         p.syncState = (int)v;
         auto args = arguments(cmd);
         if (!args.empty()) p.syncRate = (float)args[0];
         return std::string();
     }},
    {"MS", [](Tracker& t, const std::string&) { return systemStatus(t); }},
    {"MU", [](Tracker& t, const std::string& cmd) {
         double v;
         if (!numberAt(cmd, 2, &v)) return format("3 U%d\r\n", t.commands.ultTimeout);
         t.commands.ultTimeout = (int)v;
         return std::string();
     }},
    {"ML", [](Tracker& t, const std::string& cmd) {
         double v;
         if (numberAt(cmd, 2, &v)) t.commands.led = v != 0;
         return std::string();
     }},
    {"MD", [](Tracker& t, const std::string& cmd) {
         auto args = arguments(cmd);
         if (!args.empty()) t.commands.modeCommand = (int)args[0];
         return std::string();
     }},
};

// Single-byte commands other than the emulator's own S, c, C and P.
bool singleByte(Tracker& t, char c) {
    // The format and unit switches act on the line profile, so the next record built uses them.
    // The save and restore bytes are only counted; no setting changes.
    switch (c) {
    case 'f': t.line.binary = false; break;
    case 'F': t.line.binary = true; break;
    case 'u': t.line.centimetres = true; break;
    case 'U': t.line.centimetres = false; break;
    case 'W': ++t.commands.factoryRestores; break;
    case 0x0b: ++t.commands.saves; break;
    case 0x19: ++t.commands.powerupRestores; break;
    default: return false;
    }
    return true;
}

}  // namespace

bool precisionCommand(TrackerProfile& line, CommandProfile& commands, const std::string& command,
                      std::string* reply) {
    Tracker t{line, commands};
    reply->clear();
    if (command.size() == 1 && singleByte(t, command[0])) return true;
    // "l" or "l*" asks for every station's state; "l1,0" switches station 1.
    if (command == "l" || command == "l*") {
        *reply = stationStates(t);
        // Handled ahead of the tables because the station table would read the * of "l*" as a
        // station character, find no such station and send nothing.
        return true;
    }
    for (const TrackerCommand& c : kTrackerCommands)
        if (startsWith(command, c.prefix)) {
            *reply = c.apply(t, command);
            return true;
        }
    for (const StationCommand& c : kStationCommands) {
        size_t n = strlen(c.prefix);
        // A prefix with nothing after it is not a station command, so "B" alone falls through and
        // is left to other handlers.
        if (!startsWith(command, c.prefix) || command.size() <= n) continue;
        // Station characters count from 1 and the arrays from 0: '1' gives index 0, and '0' gives
        // -1, which is rejected below.
        int index = command[n] - '1';
        // A station the tracker does not have gets no answer.
        if (index < 0 || index >= line.stationCount || index >= kMaxStations) return true;
        Station s{line.stations[index], commands.stations[index], command[n]};
        *reply = c.apply(t, s, command);
        return true;
    }
    return false;
}

PrecisionCommands::PrecisionCommands(PrecisionTracker& tracker, const CommandProfile& profile)
    : profile_(std::make_shared<CommandProfile>(profile)) {
    // The handler holds its own shared pointer, so the profile stays valid even if this object is
    // destroyed before the emulator. Changes made through profile() are seen by the handler, since
    // both use the same object.
    std::shared_ptr<CommandProfile> shared = profile_;
    tracker.addCommandHandler([shared](PrecisionTracker& line, const std::string& command) {
        std::string reply;
        // Returning false passes the command on to handlers added earlier and then to the
        // emulator's built-in commands.
        if (!precisionCommand(line.profile(), *shared, command, &reply)) return false;
        if (!reply.empty()) line.reply(reply);
        return true;
    });
}

void precisionProfile(float firmware, int model, TrackerProfile* line, CommandProfile* commands) {
    struct ModelRow {
        int model, systemDigit, ultrasonic, stations, imus, pseLimit, analog, buttons;
        const char* text;
    };
    static const ModelRow kModels[] = {
        {1, 0x04, 0, 4, 4, 0, 0, 0, "QV-200"},
        {2, 0x00, 1, 8, 4, 16, 0, 0, "QV-400"},
        {3, 0x10, 1, 8, 8, 300, 2, 8, "QV-700"},
        {10, 0x00, 2, 8, 8, 300, 0, 0, "QV-1400"},
    };
    // An unlisted model takes its hardware values from the QV-700 row, while the reported model
    // codes keep the number passed in.
    const ModelRow* row = &kModels[2];
    for (const ModelRow& r : kModels)
        if (r.model == model) row = &r;
    const bool v3 = firmware >= 3.0f, v4 = firmware >= 4.0f;

    *line = TrackerProfile();
    // Both profiles are reset to their defaults before they are filled, so a caller's own changes
    // have to come after this call.
    line->modelCode = model;
    line->firmwareVersion = firmware;
    // Six characters, the width of the firmware field in the status record: 3.0 becomes " 3.000".
    line->firmwareText = format("%6.3f", (double)firmware);
    // A QV-400 has four stations below firmware 3.0 and eight from 3.0 on; for the other models
    // the table decides.
    line->stationCount = model == 2 && !v3 ? 4 : row->stations;
    for (int i = 0; i < kMaxStations; ++i) line->stations[i].on = i == 0;

    *commands = CommandProfile();
    commands->infoModel = model;
    commands->systemDigit = row->systemDigit;
    commands->ultrasonicSystem = row->ultrasonic;
    commands->modelText = row->text;
    const int tips = model == 1 ? 0 : 1;
    // The order is fixed by the reply format. Comparisons enter as 0 or 1, and the station count
    // is the one just set above, not the table's.
    commands->capabilities = {tips, 1, model == 3, 1, 1, 1, v3, 0, 0, model == 2 && v3,
                              model == 3 && v3, model == 3 && v4, line->stationCount, row->imus,
                              row->pseLimit, row->analog, row->buttons};
    for (int i = 0; i < kMaxStations; ++i) {
        StationExtras& x = commands->stations[i];
        x.serialText = format("S%04d", i + 1);
        x.firmware = firmware;
        // 0x33f sets bits 0-5 and 8-9, matching the 8 buttons and 2 analog channels only in the
        // sense of the input mask a QV-700 station reports.
        x.inputBits = model == 3 ? 0x33f : 0;
        x.hardwareCompass = model == 3 || model == 10 ? 0 : 1;
    }
}

}  // namespace qvsim
