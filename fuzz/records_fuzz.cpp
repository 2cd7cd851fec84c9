// Bytes of a precision-series line through the framer and decoder into a tracker record with
// running rings, and the same bytes as one record straight into the decoder. The first three
// bytes choose the line's modes, the stations' output list and the position lock; the rest is
// the line, fed in pieces whose sizes the input also chooses.
#include "api/precision/record_framing.h"
#include "api/record_log.h"
#include "api/rings.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

namespace {

constexpr std::initializer_list<int> kLists[] = {
    {2, 4, 1},
    {2, 4, 40, 1},
    {18, 19, 0, 21, 1},
    {2, 11, 21, 22, 23, 40, 1},
    {2, 4, 21, 29, 33, 31, 32, 34, 52, 54, 40, 75, 76, 68, 69, 70, 71, 22, 23, 43, 44, 45, 41, 46, 47, 48, 49, 1},
    {5, 6, 7, 30, 16, 20, 24, 42, 1},
    {1},
    {},
};

void prepare(TrackerRecord* t, uint8_t modes, uint8_t list, uint8_t lock) {
    QVD_clearDeviceInfo(t);   // frees the rings of the last input
    const int32_t handle = t->handle;
    memset(t, 0, sizeof *t);
    t->handle = handle;
    t->open = 1;
    t->hardware.family = QVD_FAMILY_PRECISION;
    t->hardware.model = QVD_MODEL_QV700;
    t->hardware.interfaceKind = QVD_INTERFACE_SERIAL;
    t->hardware.maxStations = QVD_MAX_STATIONS;
    t->hardware.maxImuNumber = 4;
    t->hardware.firmwareVersion = (modes & 0x40) ? 2.9f : 4.3f;
    t->binaryMode = modes & 1;
    t->centimetreUnits = (modes >> 1) & 1;
    t->microsecondStamps = (modes >> 2) & 1;
    t->keepLog = (modes >> 3) & 1;
    t->continuousMode = (modes >> 4) & 1;
    t->positionLock = lock;
    t->wirelessQueryStation = (modes >> 5) & 3;
    const std::initializer_list<int>& codes = kLists[list % (sizeof kLists / sizeof kLists[0])];
    for (StationRecord& s : t->stations) {
        for (int i = 0; i < STATION_OUTPUT_LIST_SIZE; ++i) s.outputList[i] = -1;
        int i = 0;
        for (int c : codes) s.outputList[i++] = c;
        s.settings.angleFormat = (modes & 0x80) ? 2 : 1;
    }
    for (int station = 1; station <= 2; ++station) {
        QVD_SetupRingBuffer(handle, station, nullptr, 3);
        QVD_StartRingBuffer(handle, station);
        QVD_RingBufferSetup(handle, station, nullptr, 2);
        QVD_RingBufferStart(handle, station);
        QVD_SetupRingBufferExtended(handle, station, nullptr, 1);
        QVD_StartRingBufferExtended(handle, station);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QV_NOLOG", "1", 1);
    if (!freopen("/dev/null", "w", stdout)) return 0;
    initTrackerTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    TrackerRecord* t = &trackerTable[0];
    prepare(t, data[0], data[1], data[2]);
    const uint8_t* line = data + 3;
    size_t left = size - 3;
    // pieces of 1 to 64 bytes, as the line delivers them across service calls
    size_t piece = (data[1] >> 3) % 64 + 1;
    for (size_t at = 0; at < left; at += piece) {
        size_t n = left - at < piece ? left - at : piece;
        itComFrameBytes(t, line + at, static_cast<int>(n));
    }
    if (t->frameLength < 0 || t->frameLength > ITCOM_FRAME_MAX) abort();
    if (itComLogCount(t) < 0 || itComLogCount(t) >= TRACKER_RECORD_LOG_SIZE) abort();

    // the whole line as one record, from a buffer of exactly its size
    if (left <= ITCOM_FRAME_MAX) {
        char* copy = static_cast<char*>(malloc(left ? left : 1));
        memcpy(copy, line, left);
        itComDecodeRecord(t, copy, static_cast<int>(left));
        free(copy);
    }
    return 0;
}
