/*
 * Adding advances the write index and, at a full ring, the read index; counting is only their
 * difference, so equal indices mean empty and one slot stays unused.
 */
#include "api/record_log.h"

#include <string.h>

extern "C" {

void itComLogAdd(TrackerRecord* t, const char* bytes, int length) {
    if (!t || !t->keepLog || !bytes || length <= 0) return;
    const void* zero = memchr(bytes, 0, static_cast<size_t>(length));
    size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes)
                    : static_cast<size_t>(length);
    if (n > TRACKER_RECORD_LOG_TEXT - 1) n = TRACKER_RECORD_LOG_TEXT - 1;
    // The indices live in the record; anything a caller left there outside the ring restarts it.
    if (t->logWrite < 0 || t->logWrite >= TRACKER_RECORD_LOG_SIZE) t->logWrite = 0;
    if (t->logRead < 0 || t->logRead >= TRACKER_RECORD_LOG_SIZE) t->logRead = 0;
    char* entry = t->recordLog[t->logWrite];
    memcpy(entry, bytes, n);
    entry[n] = '\0';
    t->logWrite = (t->logWrite + 1) % TRACKER_RECORD_LOG_SIZE;
    // With write at 49 and read at 0, write wraps to 0 and meets read, which moves to 1; the count
    // is 0 - 1 + 50 = 49. Without this step a full ring would count as empty.
    if (t->logWrite == t->logRead) t->logRead = (t->logRead + 1) % TRACKER_RECORD_LOG_SIZE;
}

void itComLogClear(TrackerRecord* t) {
    if (!t) return;
    t->logWrite = 0;
    t->logRead = 0;
}

int itComLogCount(const TrackerRecord* t) {
    if (!t) return 0;
    int n = t->logWrite - t->logRead;
    return n < 0 ? n + TRACKER_RECORD_LOG_SIZE : n;
}

}  // extern "C"
