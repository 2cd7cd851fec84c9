// UDP broadcast of station data: the sender that puts a tracker's stations on a UDP port, and the
// client side that opens another library's broadcast as a tracker (interface 3), frames the
// packets it reads, decodes them into the stations and takes the source's identity from them.
// Owns the meaning of BroadcastSender and the broadcast destination address.
#pragma once
#include "api/tracker_table.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BROADCAST_START 0xFF
#define BROADCAST_PACKET_SIZE 44            // types 1 and 2
#define BROADCAST_LARGEST_PACKET 220        // type 7
#define BROADCAST_READ_SECONDS 0.2          // longest read of one service call

// Where the sender's datagrams go: a dotted IPv4 address, or null (or a text shorter than two
// characters) for the limited broadcast 255.255.255.255, the default. Applies to senders set up
// afterwards. 1 when taken, 0 for a text that is not a dotted address (the setting stays).
int wsockSetBroadcastAddress(const char* address);

// Sender (QVD_UdpDataBroadcast and QVD_UdpBroadcastData are in the public header).
// One packet per station with new data, and a camera packet where the station asks for extra
// data and camera records are given. 0 when the tracker's socket is not a broadcast sender.
int wsockSendData(TrackerRecord* tracker, const StationData* data, const CameraData* camera);

// Client. Reads what is waiting on the tracker's receive socket for at most
// BROADCAST_READ_SECONDS and returns the number of packets accepted.
int wsockReceiveData(TrackerRecord* tracker);
// Frames the bytes of one datagram as the receiver does (a packet never continues from one
// datagram into the next) and returns the number of packets accepted.
int wsockClientFrameDatagram(TrackerRecord* tracker, const uint8_t* bytes, int length);
// Decodes the complete packet in the tracker's receive frame; 1 when it was accepted.
int wsockClientDecodeData(TrackerRecord* tracker);
// Takes the receiving tracker's identity and the station's settings from a source's model code.
void wsockClientDecodeTrackerInfo(TrackerRecord* tracker, StationRecord* station, int model);
// A UDP client keeps its settings locally: get gives 1, set takes over AngleFormat only.
int wsockGetStationConfig(TrackerRecord* tracker, StationInfo* settings, int station);
int wsockSetStationConfig(TrackerRecord* tracker, const StationInfo* settings, int station);

// Releases every socket the tracker holds for the broadcast: its receive socket, whatever its
// family, and its sender.
void wsockCloseSockets(TrackerRecord* tracker);

#ifdef __cplusplus
}
#endif
