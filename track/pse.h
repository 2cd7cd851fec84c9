// The transducer database: every ultrasonic transducer of the system, up to 300 fixed ones in
// the room and up to 8 mobile ones on each of the 160 stations, each behind an opaque handle,
// and the configuration word that says which side emits. Owns the records, the module's last
// error code and text.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSE_MAX_FPSES 300
#define PSE_MAX_MPSES 8
#define PSE_STATIONS 160

#define PSE_KIND_MOBILE 11111
#define PSE_KIND_FIXED 22222

typedef struct PseRecord* PseHandle;

typedef struct PseInfo {
    PseHandle handle;     // the record's own handle once stored; null in an empty record
    int32_t station;      // mobile: station id 0-159; -1 in an empty record
    int32_t number;       // 0 or more; unique among fixed transducers
    int32_t channel;      // receiver channel or slot, -1 none
    int32_t status;       // 1-3 valid; 0 an empty slot of a configuration table
    double position[3];   // m: room frame (fixed), station body frame (mobile)
    double normal[3];     // pointing direction, unit length once stored
    double angleLimit;    // degrees; 0 or less: no limit
} PseInfo;

// A stored transducer: its kind word and its record.
struct PseRecord {
    int32_t kind;         // PSE_KIND_MOBILE or PSE_KIND_FIXED
    PseInfo info;
};

int pseCreate(int station);
int pseDestroy(int station);       // -1: the module starts afresh at the next pseCreate
int pseClearMpses(int station);    // -1: every station
int pseClearFpses(void);
int pseSetConfig(const int32_t* word);
int pseGetConfig(int32_t* word);

PseHandle pseAddFpse(const PseInfo* info);
PseHandle pseAddMpse(const PseInfo* info);   // info->station names the station

int pseGetFpseHandle(int number, int* count, PseHandle (*handles)[PSE_MAX_FPSES]);
int pseGetFpseHandleSafe(int number, int* count, PseHandle (*handles)[PSE_MAX_FPSES]);
int pseGetMpseHandle(int station, int number, int channel, int* count,
                     PseHandle (*handles)[PSE_MAX_MPSES]);

PseInfo* pseGetPseInfo(PseHandle handle, PseInfo* destination);
int pseSetPseStatus(PseHandle handle, int status);
PseInfo* pseClearPseInfo(PseInfo* info, PseInfo* second);
int pseUnitizeNormal(PseInfo* info);

// The mobile transducer's room position and normal for a station pose (orientation body to
// room, 3 x 3); each out pointer optional.
int pseGetMpseState(PseHandle mobile, const double* orientation, const double* position,
                    double* outPosition, double* outNormal);
// The range interval in which the receiver should hear the emitter: its length is the root of
// the sum of variance[6..8] plus margin, centred on the expected range.
int pseGetRangeWindow(PseHandle emitter, PseHandle receiver, const double* orientation,
                      const double* position, const double* variance, double* start, double margin,
                      double* length);

int pseGetLastErrorCode(void);
const char* pseGetLastErrorMsg(void);

#ifdef __cplusplus
}
#endif
