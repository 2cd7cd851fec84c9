// Acquisition: a station's position and orientation from the ranges its mobile transducers
// measured to fixed transducers in the last two seconds. Each transducer's ranges are
// trilaterated, the mirror solutions tested for consistency, the solutions of several
// transducers chained and an orientation fitted through them. Owns acqHistories (one record per
// station) and its last error code and text.
#pragma once
#include <stdint.h>

#include "track/pse.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ACQ_STATIONS 160
#define ACQ_SLOTS 5           // ranges kept per mobile transducer
#define ACQ_MAX_AGE 2.0       // s a range is kept
#define ACQ_ERROR_TEXT 1000

typedef struct AcqConfig {
    int32_t modeFlag;         // non-zero: a fourth range checks a fix (mode 2), else mode 0
    int32_t needed;           // mobile transducers a fix needs; 0: as many as the station has
    int32_t confirm;          // a fix must be confirmed by a second one
    double confirmDistance;   // m
} AcqConfig;

typedef struct AcqConfigLocal {
    int32_t emitterSense;     // the transducer configuration word of the last build
    int32_t mode;             // 2 or 0
    AcqConfig config;
} AcqConfigLocal;

// Use of a range slot in the current trilateration.
#define ACQ_UNUSED 0
#define ACQ_USED 1
#define ACQ_CHECK 2

typedef struct AcqMobile {
    int32_t index;                      // 0-7 in the station's mobile list
    int32_t group;                      // index of its PSE number among the distinct numbers
    int32_t active;
    PseInfo* pse;
    PseInfo* slotPse[ACQ_SLOTS];        // the fixed transducer of each range, null: empty
    double slotRange[ACQ_SLOTS];        // m
    double slotTime[ACQ_SLOTS];         // s
    int32_t use[ACQ_SLOTS];
    int32_t chosen[3];                  // slots of the trilateration
    int32_t count;                      // non-empty slots
    double mean;                        // of the non-empty ranges
    int32_t solved;
    int32_t present;                    // a candidate solution is held
    double solution[3];                 // room position
    double bodyDistance[PSE_MAX_MPSES]; // to the other mobile transducers, 0 to itself and absent ones
    int32_t otherGroup[PSE_MAX_MPSES];  // 1 where the other one is in another group
} AcqMobile;

typedef struct AcqRecord {
    int32_t station;                    // -1 free
    int32_t stationType;
    int32_t groupCount;
    int32_t needed;
    int32_t mobileCount, fixedCount;
    PseInfo* mobilePse[PSE_MAX_MPSES];
    PseInfo* fixedPse[PSE_MAX_FPSES];
    AcqMobile mobile[PSE_MAX_MPSES];
    AcqMobile* order[PSE_MAX_MPSES];    // trilateration order
    int32_t emitterCount, receiverCount;
    PseInfo** emitters;
    PseInfo** receivers;
    int32_t confirmations;              // fixes since the last confirmed one
    double stored[3];                   // the fix waiting for confirmation
    AcqMobile* chain[PSE_MAX_MPSES];    // the transducers of the attempt under way
    int32_t chainCount;
    int32_t trilaterations;             // made by the last attempt
} AcqRecord;

extern AcqConfigLocal acqConfigLcl;
extern AcqRecord acqHistories[ACQ_STATIONS];
extern int32_t AcqErrorCode;
extern char AcqErrorMsg[ACQ_ERROR_TEXT];

int acqCreate(int station, int stationType);
int acqDestroy(int station);          // -1: the module starts afresh
int acqLoadPseConfig(int station);    // -1: every record
int acqResetHistory(int station);     // -1: every record
int acqClearHistory(AcqRecord* record);
int acqSetConfig(const AcqConfig* config);
int acqGetConfig(AcqConfig* config);

int acqEnterRangeMeas(int station, PseHandle emitter, PseHandle receiver, double range, double time);
// 0 error, 1 fix, 2 no fix possible with the data held, 3 more data (or a confirmation) needed.
// euler: roll and pitch (radians) in, the fix's roll, pitch, yaw out; orientation body to room.
int acqAttempt(int station, double* euler, double* position, double* orientation);

// Steps of an attempt, on the record's chain. acqDeterminePositions: 0 solved, 2 fewer than 3
// ranges, 7 ambiguous, 8 no consistent solution.
int acqDeterminePositions(AcqRecord* record, int row, double* euler);
// Orientation body to room through n points (1: identity; 2: the yaw that turns the body
// difference onto the room difference at the given roll and pitch, written back; 3: triads).
int acqCalculateState(int n, double* euler, const double* body1, const double* body2, const double* body3,
                      const double* room1, const double* room2, const double* room3, double* orientation);
// 1 when the orientation fitted through rows 0 to row leaves the row's transducer facing away
// from every fixed transducer of its trilateration.
int acqVerifyOrientation(AcqRecord* record, int row, const double* euler);

int acqGetLastErrorCode(void);
const char* acqGetLastErrorMsg(void);

#ifdef __cplusplus
}
#endif
