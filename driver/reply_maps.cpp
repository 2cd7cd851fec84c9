/*
 * Turns lists of reply item numbers into maps, then uses a map to scatter a raw reply into the
 * fields of a device record. A fixed table gives each item its destination and width, and the item
 * number itself gives its size. serMapBuild and serMapCameraDefault look items up there and add
 * them through serMapAppend, which keeps the running reply length. A map must be built before
 * serMapCopy can use it, and the copy checks its bounds again because callers may have changed
 * entries in between.
 */
#include "driver/reply_maps.h"

#include "base/utils.h"
#include "driver/devices.h"
#include "driver/error_text.h"

#include <string.h>

namespace {

struct ItemRow {
    uint16_t item;
    uint8_t table;
    uint16_t destination;       // offset into SerDevice
    uint8_t width;
};

constexpr size_t kValues = offsetof(SerDevice, maps) + offsetof(SerDeviceMaps, values);

constexpr ItemRow sampleItem(int item) {
    // The slot follows from the item number: item 538 is index 9 and lands 18 bytes into the
    // sample array. The number must be from 529 to 542, since nothing here checks the range.
    return {static_cast<uint16_t>(item), SER_MAP_DATA,
            static_cast<uint16_t>(kValues + offsetof(SerReplyValues, sample) + 2 * (item - 529)), 2};
}
constexpr ItemRow receiverByte(int item) {
    return {static_cast<uint16_t>(item), SER_MAP_DATA,
            static_cast<uint16_t>(kValues + offsetof(SerReplyValues, receiverBytes) + (item - 291)), 1};
}
constexpr ItemRow receiverWord(int item) {
    return {static_cast<uint16_t>(item), SER_MAP_DATA,
            static_cast<uint16_t>(kValues + offsetof(SerReplyValues, receiverWords) + 2 * (item - 550)), 2};
}
// The slot is passed in because camera item numbers are not consecutive. The destination is 4
// bytes wide while the items are 2 or 3 bytes in the reply: 866 is 0x362, so its high byte gives a
// size of 3.
constexpr ItemRow cameraWord(int item, int slot) {
    return {static_cast<uint16_t>(item), SER_MAP_CAMERA,
            static_cast<uint16_t>(kValues + offsetof(SerReplyValues, camera) + 4 * slot), 4};
}
constexpr ItemRow batteryByte(int item) {
    return {static_cast<uint16_t>(item), SER_MAP_BATTERY,
            static_cast<uint16_t>(kValues + offsetof(SerReplyValues, battery) + (item - 337)), 1};
}

constexpr ItemRow kItems[] = {
    sampleItem(529), sampleItem(530), sampleItem(531), sampleItem(532), sampleItem(533),
    sampleItem(534), sampleItem(535), sampleItem(536), sampleItem(537), sampleItem(538),
    sampleItem(539), sampleItem(540), sampleItem(541), sampleItem(542),
    receiverByte(291), receiverByte(292), receiverByte(293), receiverByte(298),
    receiverByte(299), receiverByte(300), receiverByte(301),
    receiverWord(550), receiverWord(551),
    cameraWord(609, SER_CAM_STATUS), cameraWord(866, SER_CAM_VALUE1),
    cameraWord(867, SER_CAM_VALUE2), cameraWord(612, SER_CAM_ERROR), cameraWord(613, SER_CAM_EXTRA),
    batteryByte(337), batteryByte(338),
};

static_assert(sizeof(SerDevice) <= 0xFFFF, "destinations are 16-bit offsets");

const ItemRow* findItem(int table, int item) {
    // Both the number and the table must match, so a battery item asked for in the data table is
    // not found.
    for (const ItemRow& row : kItems)
        if (row.item == item && row.table == table) return &row;
    return nullptr;
}

int refuse(SerReplyMap* map, const char* name) {
    serMapClear(map);
    serRecordError("Failed to set up map info for %s", name);
    return 0;
}

// Every entry a 2-byte little-endian word at reply offset 2i landing at first + 2i, 2 wide.
// Compares the packed size, offset, destination and width of each entry at once.
static_assert(offsetof(SerMapEntry, offset) == offsetof(SerMapEntry, size) + 2 &&
              offsetof(SerMapEntry, destination) == offsetof(SerMapEntry, size) + 4 &&
              offsetof(SerMapEntry, width) == offsetof(SerMapEntry, size) + 6);
bool plainWords(const SerReplyMap& map, unsigned first) {
    // The four 16-bit fields are compared as one 64-bit number with the size in the lowest bits,
    // as a little-endian host stores them. With first = 100, entry 1 must have size 2, offset 2,
    // destination 102 and width 2. Differences collect in one variable, and a set reverse flag
    // counts as one.
    uint64_t differ = 0;
    for (int i = 0; i < map.count; ++i) {
        const SerMapEntry& e = map.entries[i];
        uint64_t packed;
        memcpy(&packed, &e.size, sizeof packed);
        const uint64_t offset = 2u * i;
        const uint64_t expected = 2u | offset << 16 | (first + offset) << 32 | uint64_t(2) << 48;
        differ |= (packed ^ expected) | e.reverse;
    }
    return differ == 0;
}

}  // namespace

extern "C" {

void serMapClear(SerReplyMap* map) {
    if (map) memset(map, 0, sizeof *map);
}

int serMapAppend(SerReplyMap* map, int size, size_t destination, int width, int reverse) {
    if (!map || map->count < 0 || map->count >= SER_MAP_MAX_ITEMS) return 0;
    if (width == 0) width = size;
    // The destination is checked before it is subtracted, because the unsigned difference would
    // otherwise wrap to a huge number and let the width pass.
    if (size < 1 || size > 255 || width < size || destination > sizeof(SerDevice) ||
        static_cast<size_t>(width) > sizeof(SerDevice) - destination)
        return 0;
    SerMapEntry& e = map->entries[map->count];
    e = SerMapEntry{};
    e.size = static_cast<uint16_t>(size);
    // The length so far is the new entry's offset. Sizes 2, 3, 3, 2, 2 give offsets 0, 2, 5, 8, 10
    // and a length of 12.
    e.offset = static_cast<uint16_t>(map->length);
    e.destination = static_cast<uint16_t>(destination);
    e.width = static_cast<uint16_t>(width);
    e.reverse = reverse ? 1 : 0;
    ++map->count;
    map->length += size;
    return 1;
}

int serMapBuild(SerDevice* device, SerReplyMap* map, int table, const int* items, int count,
                int reverse) {
    const char* name = device ? device->name : "device";
    if (!map) return 0;
    serMapClear(map);
    if (count > SER_MAP_MAX_ITEMS) {
        serRecordError("Too many map items for %s", name);
        return refuse(map, name);
    }
    // A count of 0 or less needs no items and gives an empty map with result 1, which serMapCopy
    // then refuses.
    if (count > 0 && !items) return refuse(map, name);
    for (int i = 0; i < count; ++i) {
        const ItemRow* row = findItem(table, items[i]);
        if (!row) {
            serRecordError("Map ID %d not found", items[i]);
            return refuse(map, name);
        }
        serMapAppend(map, SER_MAP_ITEM_SIZE(row->item), row->destination, row->width, reverse);
        map->entries[map->count - 1].item = row->item;
    }
    return 1;
}

void serMapCameraDefault(SerReplyMap* map, int firmware) {
    if (!map) return;
    constexpr int kNewItems[] = {609, 866, 867, 612, 613};
    serMapClear(map);
    for (int item : kNewItems) {
        const ItemRow* row = findItem(SER_MAP_CAMERA, item);
        // The destination width stays 4 bytes for either firmware, so the older 2-byte words fill
        // the same slots with their upper bytes zero. The older map is 10 bytes long, the newer
        // 12.
        int size = firmware < 102 ? 2 : SER_MAP_ITEM_SIZE(item);
        serMapAppend(map, size, row->destination, row->width, 0);
        map->entries[map->count - 1].item = static_cast<uint16_t>(firmware < 102 ? 0 : item);
    }
}

int serMapCopy(SerDevice* device, const SerReplyMap* map, const unsigned char* reply, int length) {
    if (!device) return 0;
    if (!map || map->count <= 0) {
        serRecordError("No data reply map for %s", device->name);
        return 0;
    }
    if (!reply || map->count > SER_MAP_MAX_ITEMS || length < map->length) return 0;
    // A map of plain words in reply order to consecutive slots (the sample map as built) is
    // one block copy after one bounds check; anything else goes entry by entry.
    const unsigned first = map->entries[0].destination;
    if (plainWords(*map, first)) {
        const size_t bytes = 2 * static_cast<size_t>(map->count);
        // The byte count comes from the entries and not from map->length, so it is checked against
        // the reply and the record separately.
        if (static_cast<size_t>(length) < bytes || first + bytes > sizeof(SerDevice)) return 0;
        memcpy(reinterpret_cast<unsigned char*>(device) + first, reply, bytes);
        return 1;
    }
    // The whole map is checked before the first write, so a bad entry leaves the record unchanged
    // instead of half updated.
    for (int i = 0; i < map->count; ++i) {
        const SerMapEntry& e = map->entries[i];
        if (e.size == 0 || e.width < e.size || e.offset + e.size > length ||
            static_cast<size_t>(e.destination) + e.width > sizeof(SerDevice))
            return 0;
    }
    unsigned char* record = reinterpret_cast<unsigned char*>(device);
    for (int i = 0; i < map->count; ++i) {
        const SerMapEntry& e = map->entries[i];
        unsigned char* to = record + e.destination;
        if (!e.reverse && e.size == e.width && e.size == 2) {
            memcpy(to, reply + e.offset, 2);   // the common word: no call per value
            continue;
        }
        // Clearing the full width first removes old bytes beyond the item's size, such as the
        // fourth byte under a 3-byte camera value.
        memset(to, 0, e.width);
        if (e.reverse)
            byteOrderBufferReverse(reply + e.offset, to, e.size);
        else
            byteOrderBuffer(reply + e.offset, to, e.size);
    }
    return 1;
}

}  // extern "C"
