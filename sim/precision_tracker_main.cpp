// qvsim-precision: plays a precision-series tracker on a new pseudo-terminal (its path is
// printed on the first line) or on a loopback TCP port, until interrupted or --seconds pass.
#include "sim/precision_commands.h"
#include "sim/precision_tracker.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sstream>

namespace {

// Signal handlers may do very little, so onSignal just sets this flag. The wait loop at the end of
// main looks at it about every 10 ms and then shuts down in the normal order.
volatile sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

// The defaults printed are those of a profile as the emulator makes it.
void usage(FILE* out) {
    const qvsim::TrackerProfile d;
    std::string list;
    // Joined with commas and no spaces, the form --list accepts: the default codes print as 2,4,1.
    for (int code : d.stations[0].outputList) list += (list.empty() ? "" : ",") + std::to_string(code);
    fprintf(out,
            "usage: qvsim-precision [OPTION...]\n"
            "Plays a precision-series tracker on a new pseudo-terminal, whose path it prints on\n"
            "its first line, or on a loopback TCP port (then it prints 127.0.0.1:PORT).\n"
            "\n"
            "  --tcp PORT         listen on 127.0.0.1:PORT instead (0 picks a free port)\n"
            "  --binary           send binary data records (default ASCII)\n"
            "  --cm               positions in centimetres (default inches)\n"
            "  --polled           one record per station on each poll (default continuous)\n"
            "  --stations N       stations 1-N exist (default: as many as the model has)\n"
            "  --list CODES       every station's output list (default %s)\n"
            "  --yaw-rate DEG_S   yaw turns at this rate (default %g)\n"
            "  --rate HZ          records per second per station (default %g)\n"
            "  --firmware TEXT    firmware version text (default %s)\n"
            "  --model CODE       model code: 1 QV-200, 2 QV-400, 3 QV-700, 10 QV-1400 (default %d)\n"
            "  --ms-stamps        time stamps in milliseconds (default microseconds)\n"
            "  --record FILE      write the bytes sent to FILE\n"
            "  --seconds S        stop after S seconds (default 0: run until stopped)\n"
            "  --help             print this and exit\n",
            list.c_str(), d.stations[0].eulerRate[0], d.recordRate, d.firmwareText.c_str(), d.modelCode);
}

// Splits at commas and converts each piece with atoi, so a piece without a leading number becomes
// 0: "2,x,4" gives 2, 0, 4. Empty text gives an empty list, and a comma at the very end adds no
// item.
std::vector<int> parseList(const char* text) {
    std::vector<int> codes;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) codes.push_back(atoi(item.c_str()));
    return codes;
}

}  // namespace

int main(int argc, char** argv) {
    qvsim::TrackerProfile profile;
    // -1 selects the pseudo-terminal. 0 cannot play that part, because --tcp 0 is a valid request
    // for a free port.
    int tcpPort = -1;
    double seconds = 0;
    const char* record = nullptr;
    bool stationsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Null when a is the last argument. The options with a value test v in their condition, so
        // one that lacks its value falls through to the error branch.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        // Steps i over the value so that the loop does not read it as an option. v was fetched
        // before the step and still points to that value.
        auto take = [&]() { ++i; return v; };
        if (!strcmp(a, "--binary")) profile.binary = true;
        else if (!strcmp(a, "--cm")) profile.centimetres = true;
        else if (!strcmp(a, "--polled")) profile.continuous = false;
        else if (!strcmp(a, "--ms-stamps")) profile.microsecondStamps = false;
        else if (!strcmp(a, "--tcp") && v) tcpPort = atoi(take());
        else if (!strcmp(a, "--stations") && v) {
            profile.stationCount = atoi(take());
            stationsGiven = true;
        }
        else if (!strcmp(a, "--list") && v) {
            auto list = parseList(take());
            // Set on all stations, not just on those that exist, because the station count may
            // come from a later option or from the model.
            for (auto& s : profile.stations) s.outputList = list;
        } else if (!strcmp(a, "--yaw-rate") && v) {
            float rate = static_cast<float>(atof(take()));
            for (auto& s : profile.stations) s.eulerRate[0] = rate;
        } else if (!strcmp(a, "--rate") && v) profile.recordRate = atof(take());
        else if (!strcmp(a, "--firmware") && v) {
            // Text and number are set together so that the two stay in step; atof reads the
            // leading number, 4.3 from "4.300".
            profile.firmwareText = take();
            profile.firmwareVersion = static_cast<float>(atof(profile.firmwareText.c_str()));
        } else if (!strcmp(a, "--model") && v) profile.modelCode = atoi(take());
        else if (!strcmp(a, "--record") && v) record = take();
        else if (!strcmp(a, "--seconds") && v) seconds = atof(take());
        else if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            usage(stdout);
            return 0;
        } else {
            // Reached by unknown options and by options whose value is missing. The list below
            // tells them apart, so a new option with a value must be added there too, or its
            // missing value is reported as an unknown option.
            bool known = false;
            for (const char* o : {"--tcp", "--stations", "--list", "--yaw-rate", "--rate",
                                  "--firmware", "--model", "--record", "--seconds"})
                known = known || !strcmp(a, o);
            fprintf(stderr, "qvsim-precision: %s %s (--help lists the options)\n",
                    known ? "a value is missing after" : "unknown option", a);
            return 2;
        }
    }
    if (profile.stationCount < 1 || profile.stationCount > qvsim::kMaxStations) {
        fprintf(stderr, "stations must be 1 to %d\n", qvsim::kMaxStations);
        return 2;
    }

    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    qvsim::PrecisionTracker tracker(profile);
    // The command set answers the host's queries as a tracker of this model and firmware would.
    qvsim::TrackerProfile reported;
    qvsim::CommandProfile commands;
    // Filled into a separate profile so that the options given on the command line survive. Just
    // the station count and the on flags are copied from it below, and only without --stations.
    qvsim::precisionProfile(profile.firmwareVersion, profile.modelCode, &reported, &commands);
    qvsim::PrecisionCommands answers(tracker, commands);
    if (!stationsGiven) {
        // As many stations as such a tracker has (the host asks each of them), station 1 on.
        auto lock = tracker.lock();
        tracker.profile().stationCount = reported.stationCount;
        for (int i = 0; i < qvsim::kMaxStations; ++i)
            tracker.profile().stations[i].on = reported.stations[i].on;
    }
    // Set before the line opens, so that the file starts with the first bytes sent.
    if (record) tracker.recordTo(record);
    if (tcpPort >= 0) {
        int port = tracker.listenTcp(static_cast<uint16_t>(tcpPort));
        if (!port) {
            fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", tcpPort);
            return 1;
        }
        printf("127.0.0.1:%d\n", port);
    } else {
        std::string path = tracker.openPty();
        if (path.empty()) {
            fprintf(stderr, "cannot open a pseudo-terminal\n");
            return 1;
        }
        printf("%s\n", path.c_str());
    }
    // Output to a pipe is block buffered; without the flush, a program waiting for the path or
    // port would not see it until exit.
    fflush(stdout);
    // --seconds counts from here, not from the start of the motion clock: if elapsed() is 0.2 now,
    // --seconds 5 ends at 5.2.
    double start = tracker.elapsed();
    while (!gStop && (seconds <= 0 || tracker.elapsed() - start < seconds)) usleep(10000);
    // Joins the worker while answers and tracker both still exist; they are destroyed after this,
    // answers first.
    tracker.stop();
    return 0;
}
