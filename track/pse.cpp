// The transducer database: fixed and mobile records, handle checks, lookups and range windows.
#include "track/pse.h"

#include <math.h>
#include <string.h>

#include "base/matrix.h"
#include "track/track_error.h"

namespace {


// Keeps all transducers in fixed arrays inside one static record, so a handle is simply the
// address of an array element. Adding appends at a count and clearing only resets that count;
// lookups accept an address only below the current count, which is how cleared handles stop
// resolving. Mobile transducers need their station created first, while the fixed list has no such
// check. Failures go through one helper that stores code and text, and callers see 0 or null.
struct PseState {
    int initialised;
    int32_t config;
    int created[PSE_STATIONS];
    int mobileCount[PSE_STATIONS];
    PseRecord mobile[PSE_STATIONS][PSE_MAX_MPSES];
    int fixedCount;
    PseRecord fixed[PSE_MAX_FPSES];
    TrackError error;
};

PseState pse;

#if defined(__GNUC__)
// Returns 0 so that a caller can record the error and leave in one statement; functions returning
// a pointer add a comma and nullptr.
__attribute__((format(printf, 2, 3)))
#endif
int fail(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    trackErrorSetV(&pse.error, 0, code, format, args);
    va_end(args);
    return 0;
}


// Index of p in an array of count records starting at base, or -1 when p is not the address
// of one of them.
int recordIndex(const PseRecord* base, int count, uintptr_t p) {
    // Works on integers because ordering pointers into unrelated objects is not defined. With
    // count 2, an address two whole records past the start gives index 2 and is refused, and one a
    // byte off fails the remainder test.
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    if (p < start) return -1;
    const uintptr_t offset = p - start;
    if (offset % sizeof(PseRecord) != 0) return -1;
    const uintptr_t index = offset / sizeof(PseRecord);
    return index < static_cast<uintptr_t>(count) ? static_cast<int>(index) : -1;
}

// The record behind a handle: only an address of a stored record counts, so a stale handle of
// an emptied list or a stray address is refused before anything is read through it.
PseRecord* lookup(PseHandle handle) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(handle);
    if (p >= TRACK_MIN_POINTER) {
        // The kind is read only after the address has matched a stored record; swapping the two
        // conditions would read through an unchecked pointer.
        if (recordIndex(pse.fixed, pse.fixedCount, p) >= 0 && handle->kind == PSE_KIND_FIXED) return handle;
        const uintptr_t mobileStart = reinterpret_cast<uintptr_t>(&pse.mobile[0][0]);
        if (p >= mobileStart) {
            // Each station owns a row of 8 records, so the record 10 places from the start gives
            // 10 / 8 = station 1, slot 2. The slot must then lie below that station's own count.
            const uintptr_t station = (p - mobileStart) / sizeof pse.mobile[0];
            if (station < PSE_STATIONS && recordIndex(pse.mobile[station], pse.mobileCount[station], p) >= 0 &&
                handle->kind == PSE_KIND_MOBILE)
                return handle;
        }
    }
    fail(2005, "Invalid PSE ID supplied");
    return nullptr;
}

void clearInfo(PseInfo* info) {
    memset(info, 0, sizeof *info);
    // Zero is a valid station, number and channel, so those fields get -1 to mean none. Status
    // stays 0, which the add calls refuse until it is filled in.
    info->handle = nullptr;
    info->station = -1;
    info->number = -1;
    info->channel = -1;
}

// Resets counts and flags only; old record contents remain but are out of reach of the lookup. The
// last error is kept.
void initialise() {
    pse.initialised = 1;
    pse.config = 1;
    memset(pse.created, 0, sizeof pse.created);
    memset(pse.mobileCount, 0, sizeof pse.mobileCount);
    pse.fixedCount = 0;
}

bool validStationId(int station) { return station >= 0 && station < PSE_STATIONS; }

// The station checks of the mobile-transducer calls; 1 when the station may be used.
int checkMobileStation(int station) {
    // The all-stations value -1 serves only the destroy and clear calls. It is caught here so that
    // it never becomes an array index.
    if (station == -1)
        return pse.initialised ? fail(2001, "Can't perform operation on all stations") : fail(2002, "No stations created");
    if (!validStationId(station)) return fail(2001, "Station ID %d is not valid", station);
    if (!pse.initialised || !pse.created[station]) return fail(2002, "Station not created");
    return 1;
}

int checkStatusAndNumber(const PseInfo* info) {
    if (info->status < 1 || info->status > 3) return fail(2004, "Status %d is invalid", info->status);
    if (info->number < 0) return fail(2004, "Negative PSE number supplied");
    return 1;
}

// A negative number asks for the whole list and succeeds even when that is empty. Otherwise the
// first match suffices, since numbers are unique. The report flag decides only whether a missing
// number is recorded as an error; bad pointers are recorded either way.
int fixedHandles(int number, int* count, PseHandle (*handles)[PSE_MAX_FPSES], bool report) {
    if (trackBadPointer(count) || trackBadPointer(handles)) return fail(2000, "Invalid pointer supplied");
    *count = 0;
    if (number < 0) {
        for (int i = 0; i < pse.fixedCount; ++i) (*handles)[i] = &pse.fixed[i];
        *count = pse.fixedCount;
        return 1;
    }
    for (int i = 0; i < pse.fixedCount; ++i)
        if (pse.fixed[i].info.number == number) {
            (*handles)[0] = &pse.fixed[i];
            *count = 1;
            return 1;
        }
    return report ? fail(2006, "FPSE(s) not found") : 0;
}

}  // namespace

extern "C" {

int pseCreate(int station) {
    if (!validStationId(station)) return fail(2001, "Station ID %d is not valid", station);
    if (!pse.initialised) {
        // The first creation, or the first after a destroy of -1, also empties the fixed list and
        // sets the configuration word to 1. Fixed transducers and the configuration therefore have
        // to be entered after it.
        initialise();
    } else if (pse.created[station]) {
        return fail(2002, "Station already exists");
    }
    pse.created[station] = 1;
    pse.mobileCount[station] = 0;
    return 1;
}

int pseDestroy(int station) {
    if (station == -1) {
        // Only the flag drops here; the tables are reset when the next pseCreate sees it.
        pse.initialised = 0;
        return 1;
    }
    if (!validStationId(station)) return fail(2001, "Station ID %d is not valid", station);
    pse.created[station] = 0;
    return 1;
}

int pseClearMpses(int station) {
    if (station == -1) {
        memset(pse.mobileCount, 0, sizeof pse.mobileCount);
        return 1;
    }
    if (!validStationId(station)) return fail(2001, "Station ID %d is not valid", station);
    if (!pse.initialised || !pse.created[station]) return fail(2002, "Station not created");
    pse.mobileCount[station] = 0;
    return 1;
}

// Callers must drop their fixed handles after this, because the next pseAddFpse reuses the same
// addresses for new records.
int pseClearFpses(void) {
    pse.fixedCount = 0;
    return 1;
}

int pseSetConfig(const int32_t* word) {
    if (trackBadPointer(word)) return fail(2000, "Invalid pointer supplied");
    // Any value is stored, but pseGetRangeWindow works only with 0 (mobile side emits) or 1 (fixed
    // side emits).
    pse.config = *word;
    return 1;
}

int pseGetConfig(int32_t* word) {
    if (trackBadPointer(word)) return fail(2000, "Invalid pointer supplied");
    *word = pse.config;
    return 1;
}

PseHandle pseAddFpse(const PseInfo* info) {
    if (trackBadPointer(info)) return fail(2000, "Invalid pointer supplied"), nullptr;
    if (!checkStatusAndNumber(info)) return nullptr;
    if (pse.fixedCount >= PSE_MAX_FPSES) return fail(2003, "Too many FPSEs"), nullptr;
    for (int i = 0; i < pse.fixedCount; ++i)
        if (pse.fixed[i].info.number == info->number) return fail(2007, "FPSE already added"), nullptr;
    // The slot is claimed after all checks, so a refused add leaves the list unchanged.
    PseRecord& r = pse.fixed[pse.fixedCount++];
    r.kind = PSE_KIND_FIXED;
    r.info = *info;
    // Replaces whatever handle the caller's copy carried, so that the stored record names itself.
    r.info.handle = &r;
    return &r;
}

PseHandle pseAddMpse(const PseInfo* info) {
    if (trackBadPointer(info)) return fail(2000, "Invalid pointer supplied"), nullptr;
    if (!checkStatusAndNumber(info)) return nullptr;
    const int station = info->station;
    if (!checkMobileStation(station)) return nullptr;
    int& count = pse.mobileCount[station];
    if (count >= PSE_MAX_MPSES) return fail(2003, "Too many MPSEs for station"), nullptr;
    for (int i = 0; i < count; ++i) {
        const PseInfo& old = pse.mobile[station][i].info;
        // The same number may appear on several channels: 4 on channel 1 and 4 on channel 2
        // coexist. A new entry with a negative channel clashes with any stored entry of its
        // number.
        if (old.number == info->number && (info->channel < 0 || old.channel == info->channel))
            return fail(2007, "MPSE already added"), nullptr;
    }
    PseRecord& r = pse.mobile[station][count++];
    r.kind = PSE_KIND_MOBILE;
    r.info = *info;
    r.info.handle = &r;
    return &r;
}

int pseGetFpseHandle(int number, int* count, PseHandle (*handles)[PSE_MAX_FPSES]) {
    return fixedHandles(number, count, handles, true);
}

int pseGetFpseHandleSafe(int number, int* count, PseHandle (*handles)[PSE_MAX_FPSES]) {
    return fixedHandles(number, count, handles, false);
}

// A negative number or channel matches everything. The count is zeroed only after the station
// check, so a refused station leaves the caller's count as it was.
int pseGetMpseHandle(int station, int number, int channel, int* count, PseHandle (*handles)[PSE_MAX_MPSES]) {
    if (trackBadPointer(count) || trackBadPointer(handles)) return fail(2000, "Invalid pointer supplied");
    if (!checkMobileStation(station)) return 0;
    *count = 0;
    for (int i = 0; i < pse.mobileCount[station]; ++i) {
        PseRecord& r = pse.mobile[station][i];
        const bool numberMatches = number < 0 || r.info.number == number;
        const bool channelMatches = channel < 0 || r.info.channel == channel;
        if (!numberMatches || !channelMatches) continue;
        (*handles)[(*count)++] = &r;
        if (number >= 0 && channel >= 0) break;
    }
    // Only a fully specified search fails when it finds nothing; a wildcard search returns 1 with
    // a count of 0.
    if (*count == 0 && number >= 0 && channel >= 0) return fail(2006, "MPSE not found");
    return 1;
}

// The result points at the live record, so writing through it changes the database; use
// destination for a private copy. A bad destination records an error but the pointer is still
// returned.
PseInfo* pseGetPseInfo(PseHandle handle, PseInfo* destination) {
    PseRecord* r = lookup(handle);
    if (!r) return nullptr;
    if (destination) {
        if (trackBadPointer(destination))
            fail(2000, "Invalid pointer supplied");
        else
            *destination = r->info;
    }
    return &r->info;
}

int pseSetPseStatus(PseHandle handle, int status) {
    PseRecord* r = lookup(handle);
    if (!r) return 0;
    if (status < 1 || status > 3) return fail(2004, "Status %d is invalid", status);
    r->info.status = status;
    return 1;
}

PseInfo* pseClearPseInfo(PseInfo* info, PseInfo* second) {
    if (trackBadPointer(info)) return fail(2000, "Invalid pointer supplied"), nullptr;
    clearInfo(info);
    // The second record is optional, and a bad pointer there records an error without changing the
    // result.
    if (second) {
        if (trackBadPointer(second))
            fail(2000, "Invalid pointer supplied");
        else
            clearInfo(second);
    }
    return info;
}

int pseUnitizeNormal(PseInfo* info) {
    if (trackBadPointer(info)) return fail(2000, "Invalid pointer supplied");
    // The test below is written as a negation so that a NaN length is refused too. A normal of (0,
    // 0, 2) becomes (0, 0, 1); a refused one is left untouched.
    const double length = coordLength(info->normal);
    // An infinite length (or one whose square overflows) scales to no unit vector.
    if (!(length > 0.1) || isinf(length)) return fail(2008, "Normal vector invalid");
    scaleVector(3, info->normal, info->normal, 1.0 / length);
    return 1;
}

int pseGetMpseState(PseHandle mobile, const double* orientation, const double* position, double* outPosition,
                    double* outNormal) {
    PseRecord* r = lookup(mobile);
    if (!r) return 0;
    if (r->kind != PSE_KIND_MOBILE) return fail(2005, "MPSE ID required");
    if (trackBadPointer(orientation) || trackBadPointer(position)) return fail(2000, "Invalid pointer supplied");
    // The outputs are handled independently: a bad pointer for one records an error, yet the other
    // is still written and the call returns 1.
    if (outPosition) {
        if (trackBadPointer(outPosition)) {
            fail(2000, "Invalid pointer supplied");
        } else {
            double turned[3];
            // The body offset is turned into the room before the station position is added. With
            // no rotation, a station at (1, 2, 0) and an offset of (0, 0, 0.1) give (1, 2, 0.1).
            qvmath::mul3(orientation, r->info.position, turned);
            vectorAdd(3, position, turned, outPosition);
        }
    }
    // A normal is a direction, so it is only rotated, never shifted by the position.
    if (outNormal) {
        if (trackBadPointer(outNormal))
            fail(2000, "Invalid pointer supplied");
        else
            qvmath::mul3(orientation, r->info.normal, outNormal);
    }
    return 1;
}

int pseGetRangeWindow(PseHandle emitter, PseHandle receiver, const double* orientation, const double* position,
                      const double* variance, double* start, double margin, double* length) {
    PseRecord* e = lookup(emitter);
    if (!e) return 0;
    PseRecord* r = lookup(receiver);
    if (!r) return 0;
    if (trackBadPointer(orientation) || trackBadPointer(position) || trackBadPointer(variance) || trackBadPointer(start) ||
        trackBadPointer(length))
        return fail(2000, "Invalid pointer supplied");
    // Any other configuration word gives -1, which counts as true in the two selections below but
    // is refused before either record is used.
    const int mobileEmits = pse.config == 1 ? 0 : pse.config == 0 ? 1 : -1;
    PseRecord* mobile = mobileEmits ? e : r;
    PseRecord* fixed = mobileEmits ? r : e;
    if (mobileEmits < 0 || mobile->kind != PSE_KIND_MOBILE || fixed->kind != PSE_KIND_FIXED)
        return fail(2005, "Invalid PSE ID(s)");
    // Variances of 0.01, 0.01 and 0.02 with a margin of 0.3 give 0.2 + 0.3 = 0.5. For an expected
    // range of 3 the window then starts at 2.75; the start turns negative when the range is under
    // half the window.
    const double window = sqrt(variance[6] + variance[7] + variance[8]) + margin;
    double room[3];
    // The result needs no check, since the handle, its kind and both pose pointers have already
    // passed the same tests.
    pseGetMpseState(mobile, orientation, position, room, nullptr);
    *length = window;
    *start = distance(room, fixed->info.position) - window / 2.0;
    return 1;
}

// Successful calls do not clear the code or text, so they are meaningful only straight after a
// call that reported failure.
int pseGetLastErrorCode(void) { return pse.error.code; }
const char* pseGetLastErrorMsg(void) { return pse.error.text; }

}  // extern "C"
