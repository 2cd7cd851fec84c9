// Arbitration of the beacon requests of one ultrasonic cycle between the stations of a room
// with fixed beacons: requests are ordered by how often each station went without its own
// beacon, and a station whose pulses could not be told apart from a higher-priority station's
// takes that station's beacon. Owns the request slots of stations 0-159, the cycle's request
// list and its last error code and text. Also takes the requests of slave units.
#pragma once
#include <stdint.h>

#include "track/pse.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ARB_STATIONS 160
#define ARB_COUNTER_CAP 10000

typedef struct ArbConfig {
    double tolerance;      // m: two ranges closer than this arrive together
    double nearDistance;   // m: stations nearer than this always share a beacon
    double farDistance;    // m: stations farther apart than this never conflict
} ArbConfig;

// Status of a request.
#define ARB_ENTERED 0
#define ARB_GRANTED 1
#define ARB_CHANGED 2
#define ARB_CONFLICT 3
#define ARB_ERROR 4

typedef struct ArbRequest {
    int32_t created;
    int32_t station;
    double position[3];      // m, given with the request
    int32_t overridden;      // consecutive cycles with another station's beacon
    int32_t granted;         // consecutive cycles with its own beacon
    PseHandle beacon;        // requested, then granted; null: no request this cycle
    double expectedRange;    // m, position to beacon
    int32_t status;
    int32_t reason;          // 1-9, handed to the caller with the result
    int32_t follow;          // at the top, every other station takes its beacon
} ArbRequest;

extern ArbRequest arbRequests[ARB_STATIONS];

int arbCreate(int station);
int arbCreateSafe(int station);
int arbDestroy(int station);   // -1: the module starts afresh
int arbSetConfig(const ArbConfig* config);
int arbGetConfig(ArbConfig* config);
int arbSetCompCfg(const ArbConfig* config);
int arbGetCompCfg(ArbConfig* config);

int arbEnterPseeRequest(int station, const double* position, PseHandle beacon, int follow);
int arbArbitrate(void);
int arbComplete(void);
int arbGetResult(int station, PseHandle* beacon, int* reason);
int arbGetResultSafe(int station, PseHandle* beacon, int* reason);
int arbEnterSlaveResults(int station, int fixedNumber);
// A slave unit's request on the master: the fixed transducer of that number (negative: the
// first one), the slot made when needed.
int staMasterEnterSlaveArb(int station, const float* position, int fixedNumber, int follow);

int arbGetRange(const double* position, PseHandle beacon, double* range);
int arbSort(ArbRequest** list, int count);
int arbCheck(ArbRequest** list, int index);

int arbGetLastErrorCode(void);
const char* arbGetLastErrorMsg(void);

#ifdef __cplusplus
}
#endif
