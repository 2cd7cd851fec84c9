// Precision-series records: the byte source of a tracker's line (its TCP connection when one
// stands, else its serial port), the framer, the decoder of data records with the item table and
// of the reply records, and the query-and-wait step that the command layer builds on. The frame
// being collected, its length and start time live in the TrackerRecord, so a record may arrive
// across several service calls. Bad records are dropped without a message.
#pragma once
#include "api/tracker_table.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A data or reply frame never holds more than this many bytes (its NUL follows them).
#define ITCOM_FRAME_MAX (TRACKER_FRAME_SIZE - 1)
// Reply frames ('2' and '3') hold at most this many bytes, their CR LF included.
#define ITCOM_REPLY_MAX 127
// An output-list reply open this long without its line end is decoded as it stands.
#define ITCOM_OUTPUT_LIST_STALL 0.5
// Bytes one framing call takes from the line at most; the rest waits for the next call.
#define ITCOM_DRAIN_LIMIT (1 << 20)

// One byte from the line: got = 1 and the byte when one was waiting. The result is that of the
// socket or serial read (1 for a line that is open).
int _inChar(TrackerRecord* tracker, unsigned char* byte, int* got);

// Drains the line, frames records and decodes each complete one; then decodes an output-list
// reply that stalled.
void itComFrameInput(TrackerRecord* tracker);
// The framer over bytes already at hand (the line reader feeds it; so do tests and benchmarks).
void itComFrameBytes(TrackerRecord* tracker, const unsigned char* bytes, int length);

// Decodes one framed record (type, station character, content, normally CR LF).
void itComDecodeRecord(TrackerRecord* tracker, const char* frame, int length);

// The expected length of a data record of station index 0-7 in the current mode; 0 for
// another index.
int itComOutputRecordSize(const TrackerRecord* tracker, int stationIndex);
// 1 when records arrive in binary form; 1 when the tracker is polled (continuous mode off).
int itComModeBinary(const TrackerRecord* tracker);
int itComModePolled(const TrackerRecord* tracker);

// The reply decoders; each returns 1 when it stored what the record carried.
int itComDecodeOutputList(TrackerRecord* tracker, const char* frame, int length);
int itComDecodeStatusRecord(TrackerRecord* tracker, const char* frame, int length);
int itComDecodeReply(TrackerRecord* tracker, const char* frame, int length);
int itComDecodeUrsRecord(TrackerRecord* tracker, const char* frame, int length);

// Sends the formatted command (at most 127 characters; a longer one is refused) and services the
// tracker until *replyFlag is set (1) or timeout seconds pass, for each of attempts; 0 after the
// last. Above 0.2 s of timeout it sleeps 1 ms between services.
int itComQuery(TrackerRecord* tracker, int attempts, int32_t* replyFlag, float timeout,
               const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;

#ifdef __cplusplus
}
#endif
