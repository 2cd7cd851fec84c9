// The tracking modules' error recorder and the station error record.
#include "track/track_error.h"

#include <string.h>

#include "base/log.h"
#include "base/text.h"

namespace {
TrackError stationError;
}

extern "C" {

int trackErrorSetV(TrackError* error, int log, int code, const char* format, va_list args) {
    // One byte stays free for the newline, so that a cut text still ends in one.
    textFormatV(error->text, sizeof error->text - 1, format, args);
    const size_t length = strlen(error->text);
    if (length > 1 && error->text[length - 1] != '\n') {
        error->text[length] = '\n';
        error->text[length + 1] = '\0';
    }
    error->code = code;
    if (log) _LOG_TO_FILE(error->text);
    return 0;
}

int trackErrorSet(TrackError* error, int log, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    trackErrorSetV(error, log, code, format, args);
    va_end(args);
    return 0;
}

int trackErrorSetSplitV(int32_t* code, char* text, int value, const char* format, va_list args) {
    TrackError error;
    trackErrorSetV(&error, 0, value, format, args);
    *code = error.code;
    memcpy(text, error.text, sizeof error.text);
    return 0;
}

int staRecordError(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    trackErrorSetV(&stationError, 1, code, format, args);
    va_end(args);
    return 0;
}

int staGetLastErrorCode(void) { return stationError.code; }
const char* staGetLastErrorMsg(void) { return stationError.text; }

}  // extern "C"
