// The beacon scheduler: per station the transducers the database holds for it, a ring of the
// last 16 beacon requests with the ranges each produced and, for a station that lost track, a
// search state; it chooses the beacon to fire next and the receiver channel to listen on. Two
// families: 7xx (fixed beacons, receivers on the station; configuration word 1) and 4xx
// (beacons on the station, fixed receivers; word 0). Owns schHistories, lostHistory and its
// last error code and text.
#pragma once
#include <stdint.h>

#include "track/pse.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SCH_STATIONS 160
#define SCH_RING 16
#define SCH_MAX_GROUP 8
#define SCH_ERROR_TEXT 1000

typedef struct SchConfig {
    int32_t noRepeat;     // 2-16: a beacon fired this many requests ago or less is not repeated
    int32_t trackAlg;     // 1 nearest beacon, 2 nearest beacon weighted by the angles
    int32_t acqAlg;       // 1 search by distance, 2 cycling
} SchConfig;

typedef struct SchConfigLocal {
    int32_t family7xx;    // 1: 7xx (fixed beacons), 0: 4xx; the configuration word of the last build
    SchConfig config;
} SchConfigLocal;

// The station's receivers sharing one PSE number.
typedef struct SchGroup {
    int32_t number;
    int32_t count;
    int32_t cursor;
    int32_t members[SCH_MAX_GROUP];   // indices into the mobile list
} SchGroup;

typedef struct SchRingEntry {
    int32_t beacon;       // index into the beacon list, -1 none
    int32_t ranges;       // ranges counted for it
    int32_t valid;
} SchRingEntry;

typedef struct SchLostRecord {
    int32_t tried[PSE_MAX_FPSES];   // one per beacon index
    double meanRange;               // of the beacon being fired
    double bestMean;                // 1e10: none
    double searchPosition[3];
    int32_t lastChannel;
    int32_t found;
    double margin;
} SchLostRecord;

typedef struct SchRecord {
    int32_t station;                // 0-159, -1 free
    int32_t stationType;
    int32_t previousMode;           // lost flag of the previous request, 0 tracking
    int32_t grouped;
    SchGroup group1, group2;
    int32_t group2Larger;
    int32_t mobileCount, fixedCount;
    PseInfo* pse[PSE_MAX_MPSES + PSE_MAX_FPSES];   // the mobile transducers, then the fixed ones
    int32_t beaconCount, receiverCount;
    PseInfo** beacons;
    PseInfo** receivers;
    SchLostRecord* lost;
    int32_t selected;               // beacon index of the current request (-1 none)
    int32_t lastEntered;            // beacon index of the newest ring entry, -1 none
    int32_t ringWrite;
    SchRingEntry ring[SCH_RING];
    int32_t reserved;               // a request without beacon choice waits for schEnterPsee
    double orientation[9];          // body to room, given with the last request
    double position[3];
} SchRecord;

extern SchConfigLocal schConfigLcl;
extern SchRecord schHistories[SCH_STATIONS];
extern SchLostRecord lostHistory[SCH_STATIONS];
extern int32_t SchErrorCode;
extern char SchErrorMsg[SCH_ERROR_TEXT];

int schCreate(int station, int stationType);
int schDestroy(int station);          // -1: every record, and the module starts afresh
int schLoadPseConfig(int station);    // -1: every record
int schGetConfig(SchConfig* config);
int schSetConfig(const SchConfig* config);

// The next beacon for the station at the given pose (orientation body to room). Without an
// out handle the request is a reservation: the beacon fired is entered later with schEnterPsee.
int schGetPseeRequest(int station, int lost, const double* position, const double* orientation,
                      PseHandle* beacon);
int schEnterPsee(int station, PseHandle fired);
int schEnterRangeMeas(int station, double range);
int schGetPserChannel(int station, int receiverNumber, PseHandle beacon, int* channel);

// Building blocks, on a record.
int schClear7xxLostHistory(SchRecord* record);
int schGet7xxPseeRequest(SchRecord* record, int lost, const double* position, int* beacon);
int schGet4xxPseeRequest(SchRecord* record, int lost, int* beacon);
int calculate7xxChanNumber(SchRecord* record, int lost, int receiverNumber, PseHandle beacon, int* channel);
int schCycleBeacons(SchRecord* record, int* beacon);
int checkElidgability(const SchRecord* record, int beacon, int window, int noRepeat);
double micToBeaconAngle(const SchRecord* record, int receiver, int beacon, double* distance2, double* direction);
int beacId2BeacIndx(const SchRecord* record, PseHandle beacon);
void clearStnHistory(SchRecord* record);

int schGetLastErrorCode(void);
const char* schGetLastErrorMsg(void);

#ifdef __cplusplus
}
#endif
