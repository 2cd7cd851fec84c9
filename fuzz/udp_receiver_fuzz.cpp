// The UDP broadcast client: the input is one datagram, framed and decoded into a tracker record
// as the receiver does with what its socket hands it.
#include "api/udp/udp_broadcast.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {
TrackerRecord gRecord;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 5120) return 0;   // the socket utility's receive buffer
    memset(&gRecord, 0, sizeof gRecord);
    int accepted = wsockClientFrameDatagram(&gRecord, data, static_cast<int>(size));
    if (accepted < 0 || accepted > static_cast<int>(size) / 12) abort();
    if (gRecord.frameLength < 0 || gRecord.frameLength > BROADCAST_LARGEST_PACKET) abort();
    if (gRecord.hardware.model && (gRecord.hardware.family < 1 || gRecord.hardware.family > 3))
        abort();
    return 0;
}
