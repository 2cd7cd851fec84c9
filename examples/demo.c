/* qvtrak demo: opens a tracker, prints what it is and how its stations are set up, then a few
 * seconds of live orientation and position, and closes it. Uses only the public header and
 * the shared library.
 *
 *     qvtrak_demo [port code [seconds]]      (port code 0 searches everything; default 0) */
#define _POSIX_C_SOURCE 200809L
#include "qvtrak.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
static void pause10ms(void) { Sleep(10); }
#else
#include <time.h>
static void pause10ms(void) {
    /* 10,000,000 nanoseconds are 10 ms. A signal can end the sleep early, which only makes one
       pass of the polling loop shorter. */
    struct timespec t = {0, 10000000L};
    nanosleep(&t, NULL);
}
#endif

static const char* interfaceName(int kind) {
    switch (kind) {
    case QVD_INTERFACE_SERIAL: return "serial line";
    case QVD_INTERFACE_USB_HID: return "USB";
    case QVD_INTERFACE_UDP_CLIENT: return "UDP broadcast";
    case QVD_INTERFACE_TCP_CLIENT: return "TCP";
    default: return "other";
    }
}

static void usage(FILE* out) {
    fprintf(out,
            "usage: qvtrak_demo [PORT [SECONDS]]\n"
            "  PORT     port code: 1-32 a serial port or what qvports.ini maps there,\n"
            "           above 1000 a UDP broadcast port, 0 searches everything (default 0)\n"
            "  SECONDS  how long to print live data, up to 86400 (default 5)\n");
}

static int number(const char* text, double* value) {
    char* end = NULL;
    *value = strtod(text, &end);
    /* Accepts the text only if strtod used at least one character and stopped at its end: "2.5"
       passes, while "12x" and an empty argument fail. */
    return end != text && *end == '\0';
}

/* The port code and the seconds of the command line; 0 when they are not usable. */
static int readArguments(int argc, char** argv, int* portCode, double* seconds) {
    double port = 0;
    if (argc > 3) return 0;
    if (argc > 1 && (!number(argv[1], &port) || port < 0 || port > 65535)) return 0;
    /* Asking for a value inside the limits, rather than ruling out those beyond them, also rejects
       "nan", which strtod can parse. */
    if (argc > 2 && (!number(argv[2], seconds) || !(*seconds >= 0 && *seconds <= 86400)))
        return 0;
    *portCode = (int)port;
    return 1;
}

int main(int argc, char** argv) {
    int portCode = 0;
    double seconds = 5.0;
    /* Help that was asked for goes to standard output with exit code 0; unusable arguments print
       the same text to standard error and exit with 2, and a missing tracker gives 1. */
    if (argc > 1 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help"))) {
        usage(stdout);
        return 0;
    }
    if (!readArguments(argc, argv, &portCode, &seconds)) {
        usage(stderr);
        return 2;
    }
    int handle = QVD_OpenTracker(NULL, portCode, 0, 0);
    if (handle < 1) {
        fprintf(stderr, "qvtrak_demo: no tracker found with port code %d\n", portCode);
        return 1;
    }

    HardwareInfo hw;
    TrackerInfo info;
    QVD_GetSystemHardwareInfo(handle, &hw);
    QVD_GetTrackerConfig(handle, &info, 0);
    printf("\nTracker %d: %s (%s), firmware %.3f, %s port %d\n", handle, hw.modelText,
           QVD_SystemType(hw.family), hw.firmwareVersion, interfaceName(hw.interfaceKind), hw.port);
    printf("  up to %d stations, sync state %d at %.1f Hz, library %.4f\n", (int)hw.maxStations,
           (int)info.syncState, info.syncRate, info.libraryVersion);

    /* Capped at the length of the data array below, which the printing loop indexes up to this
       count. */
    int stations = hw.maxStations < QVD_MAX_STATIONS ? hw.maxStations : QVD_MAX_STATIONS;
    /* The library calls number stations from 1, while the data array starts at 0; the live table
       adds 1 to print the same numbers. */
    for (int n = 1; n <= stations; ++n) {
        StationInfo settings;
        StationHardwareInfo station;
        if (!QVD_GetStationConfig(handle, &settings, n, 0)) continue;
        QVD_GetStationHardwareInfo(handle, &station, n);
        printf("  station %d: %s, %s angles, prediction %d ms, id %s\n", n,
               settings.state ? "on " : "off", settings.angleFormat == 2 ? "quaternion" : "Euler",
               (int)settings.prediction, station.idText1);
    }

    printf("\n  time      station   yaw     pitch   roll      x       y       z (m)\n");
    double start = QVD_GetTime(), nextLine = start;
    while (QVD_GetTime() - start < seconds) {
        StationData data[QVD_MAX_STATIONS];
        /* Runs on every pass, about every 10 ms, although lines are printed far less often. The
           array belongs to one pass, so records read between two print times are not shown. */
        QVD_GetTrackingData(handle, data);
        if (QVD_GetTime() >= nextLine) {
            for (int n = 0; n < stations; ++n) {
                const StationData* d = &data[n];
                if (!d->newData) continue;
                printf("  %7.2f   %d   %7.2f %7.2f %7.2f   %7.3f %7.3f %7.3f\n", QVD_GetTime() - start,
                       n + 1, d->euler[0], d->euler[1], d->euler[2], d->position[0],
                       d->position[1], d->position[2]);
            }
            /* Advancing by a fixed step keeps the lines on a 0.25 s grid instead of adding each
               pass's delay. After a stall until 0.9 s, the lines due at 0.25, 0.50 and 0.75 are
               caught up in successive passes. */
            nextLine += 0.25;
        }
        pause10ms();
    }
    QVD_CloseTracker(handle);
    printf("\nClosed.\n");
    return 0;
}
