// Reply maps: where each value of a device's reply lands in its device record. Every reply
// value has an item number whose high byte is its size in bytes; a map lists, in reply order,
// each item's size, its offset in the reply, its destination and a byte-order flag, and its
// reply length is the sum of the sizes. Owns the table of data items and their destinations.
//
// Destinations are byte offsets into SerDevice (offsetof(SerDevice, ...)), so a map may point
// at any field of the device record. Building from item numbers takes each item's destination
// from the table below: the raw value slots of SerReplyValues (SerDevice::maps.values), where
// the sample conversion and the class operations pick them up. A module that keeps a value
// elsewhere (a receiver's own record, a navigation packet) appends entries with its own
// destination (serMapAppend) or retargets a built entry's `destination` and `width`.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SerDevice SerDevice;

#define SER_MAP_MAX_ITEMS 15
#define SER_MAP_ITEM_SIZE(item) (((item) >> 8) & 0xFF)

// Item tables: which item numbers a kind of reply may carry.
#define SER_MAP_DATA 0          // IMU sample items 529-542, receiver items 291-301 and 550-551
#define SER_MAP_CAMERA 1        // camera operation items 609, 612, 613, 866, 867
#define SER_MAP_BATTERY 2       // transmitter battery items 337, 338

// Raw reply values as the copy leaves them, little-endian host order, zero-extended.
typedef struct SerReplyValues {
    uint16_t sample[14];        // items 529-542, index item - 529 (538 the device word, 542 the counter)
    uint8_t receiverBytes[11];  // items 291-301, index item - 291
    uint8_t battery[2];         // items 337 (status byte) and 338 (level byte)
    uint8_t unused;
    uint16_t receiverWords[2];  // items 550 (measurement word) and 551 (count word)
    uint32_t camera[5];         // camera reply words (see SER_CAM_...)
} SerReplyValues;

// The camera reply words: the three result words (status, two values), the error word that
// firmware above 101 sends, and a last word. Items 609, 866, 867, 612 and 613 in that order;
// the default map of firmware below 102 carries five 2-byte words in the same slots.
enum {
    SER_CAM_STATUS = 0,
    SER_CAM_VALUE1 = 1,
    SER_CAM_VALUE2 = 2,
    SER_CAM_ERROR = 3,
    SER_CAM_EXTRA = 4,
};

typedef struct SerMapEntry {
    uint16_t item;              // item number, 0 for an entry appended by size
    uint16_t size;              // bytes in the reply, 1-255
    uint16_t offset;            // offset in the reply data
    uint16_t destination;       // byte offset into SerDevice
    uint16_t width;             // bytes at the destination (at least size), zero-filled beyond size
    uint8_t reverse;            // 1: the value arrives high byte first
    uint8_t unused;
} SerMapEntry;

typedef struct SerReplyMap {
    int count;                  // entries, 0 for no map
    int length;                 // reply length: the sum of the sizes
    SerMapEntry entries[SER_MAP_MAX_ITEMS];
} SerReplyMap;

// A device's own maps and the values they deliver (SerDevice::maps).
typedef struct SerDeviceMaps {
    SerReplyMap sample;         // the IMU sample reply
    SerReplyMap camera;         // the camera operation reply
    SerReplyValues values;
} SerDeviceMaps;

// Empties the map.
void serMapClear(SerReplyMap* map);
// Builds the map from count item numbers of the given table (SER_MAP_...), each with the
// table's destination; reverse sets every entry's byte-order flag. Unknown numbers give
// "Map ID %d not found", more than 15 "Too many map items for %s" (the device's name), each
// followed by "Failed to set up map info for %s"; the map is then empty and the result 0.
int serMapBuild(SerDevice* device, SerReplyMap* map, int table, const int* items, int count,
                int reverse);
// Appends one entry of size bytes at the map's end with the destination (byte offset into
// SerDevice) and its width (0: the size). 0 when the map is full or the entry would not fit
// the device record; the map is then unchanged.
int serMapAppend(SerReplyMap* map, int size, size_t destination, int width, int reverse);
// The default camera map: five 2-byte words below firmware 102, else 2, 3, 3, 2, 2 bytes.
void serMapCameraDefault(SerReplyMap* map, int firmware);
// Copies the reply's values into the device record through the map. 0 when the map is empty
// ("No data reply map for %s") or the reply holds fewer than the map's length bytes.
int serMapCopy(SerDevice* device, const SerReplyMap* map, const unsigned char* reply, int length);

#ifdef __cplusplus
}
#endif
