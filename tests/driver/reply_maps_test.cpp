/*
 * Exercises how a reply map is built from a list of item numbers and how reply bytes then travel
 * through it into a device record. A build or append gives each entry a size, a place in the reply
 * and a destination counted from the start of SerDevice; serMapCopy then checks the whole map
 * before it writes the values. Refusals return 0, and their text, where a test checks it, is read
 * from serGetLastError. The fixture's device starts zeroed for each test, so what a copy stored
 * can be told from what was there.
 */
#include "driver/reply_maps.h"

#include "driver/devices.h"
#include "driver/error_text.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// Entry destinations count from the start of SerDevice, not from the values, so both offsets have
// to be added.
constexpr size_t kValues = offsetof(SerDevice, maps) + offsetof(SerDeviceMaps, values);

class ReplyMaps : public testing::Test {
protected:
    void SetUp() override {
        serClearErrors();
        memset(&device, 0, sizeof device);
        // Seven bytes are the six characters and their terminator; the expected error texts
        // contain this name.
        memcpy(device.name, "IMU1-2", 7);
    }
    SerDevice device;
};

TEST_F(ReplyMaps, BuildsEntriesFromItemNumbers) {
    struct Case {
        const char* name;
        int table;
        std::vector<int> items;
        int result;
        std::vector<int> sizes;     // of each entry, in reply order
        const char* error;
    };
    // A refused list must leave an empty map even when its first items were good: {529, 543} ends
    // with count 0 and length 0. The size limit is tried from both sides, fifteen items and
    // sixteen.
    const std::vector<Case> cases = {
        {"sample items", SER_MAP_DATA, {529, 530, 531, 538, 542}, 1, {2, 2, 2, 2, 2}, ""},
        {"receiver items", SER_MAP_DATA, {291, 301, 550, 551}, 1, {1, 1, 2, 2}, ""},
        {"camera items", SER_MAP_CAMERA, {609, 866, 867, 612, 613}, 1, {2, 3, 3, 2, 2}, ""},
        {"battery items", SER_MAP_BATTERY, {338, 337}, 1, {1, 1}, ""},
        {"empty list", SER_MAP_DATA, {}, 1, {}, ""},
        {"unknown item", SER_MAP_DATA, {529, 543}, 0, {},
         "Failed to set up map info for IMU1-2: Map ID 543 not found"},
        {"receiver item outside the table", SER_MAP_DATA, {294}, 0, {},
         "Failed to set up map info for IMU1-2: Map ID 294 not found"},
        {"camera item in a sample map", SER_MAP_DATA, {609}, 0, {},
         "Failed to set up map info for IMU1-2: Map ID 609 not found"},
        {"sample item in a camera map", SER_MAP_CAMERA, {529}, 0, {},
         "Failed to set up map info for IMU1-2: Map ID 529 not found"},
        {"fifteen items", SER_MAP_DATA,
         {529, 530, 531, 532, 533, 534, 535, 536, 537, 538, 539, 540, 541, 542, 550}, 1,
         {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, ""},
        {"sixteen items", SER_MAP_DATA,
         {529, 530, 531, 532, 533, 534, 535, 536, 537, 538, 539, 540, 541, 542, 550, 551}, 0, {},
         "Failed to set up map info for IMU1-2: Too many map items for IMU1-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serClearErrors();
        SerReplyMap map;
        // The garbage shows that the build itself sets count, length and every entry field, rather
        // than relying on a cleared map.
        memset(&map, 0xA5, sizeof map);
        EXPECT_EQ(serMapBuild(&device, &map, c.table, c.items.data(), static_cast<int>(c.items.size()), 0),
                  c.result);
        EXPECT_EQ(std::string(serGetLastError()), c.error);
        // Has to stop here on a mismatch, because the loop indexes the expected lists by
        // map.count.
        ASSERT_EQ(map.count, static_cast<int>(c.sizes.size()));
        // Entries follow each other without gaps: the receiver sizes 1, 1, 2, 2 give offsets 0, 1,
        // 2, 4 and a length of 6.
        int offset = 0;
        for (int i = 0; i < map.count; ++i) {
            EXPECT_EQ(map.entries[i].item, c.items[static_cast<size_t>(i)]);
            EXPECT_EQ(map.entries[i].size, c.sizes[static_cast<size_t>(i)]);
            EXPECT_EQ(map.entries[i].offset, offset);
            EXPECT_EQ(map.entries[i].reverse, 0);
            offset += map.entries[i].size;
        }
        EXPECT_EQ(map.length, offset);
    }
}

TEST_F(ReplyMaps, CopiesValuesIntoTheDeviceRecord) {
    const int items[] = {529, 542, 291, 551};
    SerReplyMap& map = device.maps.sample;
    ASSERT_EQ(serMapBuild(&device, &map, SER_MAP_DATA, items, 4, 0), 1);
    // Split by the item sizes 2, 2, 1, 2. The low byte comes first, so 0x34, 0x12 is 0x1234.
    const unsigned char reply[] = {0x34, 0x12, 0xCD, 0xAB, 0x7F, 0x02, 0x01};
    device.maps.values.sample[1] = 0x5555;       // not in the map: untouched
    ASSERT_EQ(serMapCopy(&device, &map, reply, 7), 1);
    EXPECT_EQ(device.maps.values.sample[0], 0x1234);
    // Sample slots are indexed by item number less 529, which puts item 542 in slot 13.
    EXPECT_EQ(device.maps.values.sample[542 - 529], 0xABCD);
    EXPECT_EQ(device.maps.values.receiverBytes[0], 0x7F);
    EXPECT_EQ(device.maps.values.receiverWords[1], 0x0102);
    EXPECT_EQ(device.maps.values.sample[1], 0x5555);

    // Reversed: the values arrive high byte first.
    ASSERT_EQ(serMapBuild(&device, &map, SER_MAP_DATA, items, 4, 1), 1);
    // Seven bytes still suffice, so the second build replaced the four entries instead of adding
    // to them.
    ASSERT_EQ(serMapCopy(&device, &map, reply, 7), 1);
    EXPECT_EQ(device.maps.values.sample[0], 0x3412);
    EXPECT_EQ(device.maps.values.sample[542 - 529], 0xCDAB);
    EXPECT_EQ(device.maps.values.receiverWords[1], 0x0201);
}

TEST_F(ReplyMaps, ThreeByteCameraValuesAreZeroExtended) {
    const int items[] = {609, 866, 867, 612, 613};
    SerReplyMap& map = device.maps.camera;
    ASSERT_EQ(serMapBuild(&device, &map, SER_MAP_CAMERA, items, 5, 0), 1);
    // With every bit set beforehand, a copy that left the fourth byte alone would show as
    // 0xFF030201.
    memset(device.maps.values.camera, 0xFF, sizeof device.maps.values.camera);
    const unsigned char reply[12] = {7, 0, 1, 2, 3, 4, 5, 6, 9, 0, 1, 1};
    ASSERT_EQ(serMapCopy(&device, &map, reply, 12), 1);
    const uint32_t expected[5] = {7, 0x030201, 0x060504, 9, 0x0101};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(device.maps.values.camera[i], expected[i]) << i;
}

TEST_F(ReplyMaps, DefaultCameraMapFollowsTheFirmware) {
    SerReplyMap map;
    serMapCameraDefault(&map, 101);
    ASSERT_EQ(map.count, 5);
    EXPECT_EQ(map.length, 10);
    serMapCameraDefault(&map, 102);
    ASSERT_EQ(map.count, 5);
    EXPECT_EQ(map.length, 12);
    // Camera slots are four bytes apart, although the values in the reply take two or three.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(map.entries[i].destination, kValues + offsetof(SerReplyValues, camera) + 4u * i);
}

TEST_F(ReplyMaps, CopyRefusesWhatTheMapCannotHold) {
    SerReplyMap map;
    serMapClear(&map);
    const unsigned char reply[4] = {1, 2, 3, 4};
    EXPECT_EQ(serMapCopy(&device, &map, reply, 4), 0);
    EXPECT_STREQ(serGetLastError(), "No data reply map for IMU1-2");

    const int items[] = {529, 530, 531};
    ASSERT_EQ(serMapBuild(&device, &map, SER_MAP_DATA, items, 3, 0), 1);
    device.maps.values.sample[0] = 0x4242;
    EXPECT_EQ(serMapCopy(&device, &map, reply, 4), 0);   // 6 bytes mapped, 4 given
    EXPECT_EQ(device.maps.values.sample[0], 0x4242);      // nothing copied

    // A hand-made entry past the record, or a corrupted count, is refused as well.
    map.entries[2].destination = sizeof(SerDevice) - 1;
    // Six bytes match the mapped length, so only the destination can be at fault: two bytes
    // starting at the record's last byte would end one past it.
    unsigned char six[6] = {};
    EXPECT_EQ(serMapCopy(&device, &map, six, 6), 0);
    map.count = 40;
    EXPECT_EQ(serMapCopy(&device, &map, six, 6), 0);
}

TEST_F(ReplyMaps, AppendTakesOwnDestinationsWithinTheRecord) {
    SerReplyMap map;
    serMapClear(&map);
    EXPECT_EQ(serMapAppend(&map, 1, offsetof(SerDevice, txPower), 0, 0), 1);
    // A two-byte value in a four-byte slot, which the copy below has to widen.
    EXPECT_EQ(serMapAppend(&map, 2, offsetof(SerDevice, quality), 4, 0), 1);
    EXPECT_EQ(serMapAppend(&map, 2, sizeof(SerDevice) - 1, 0, 0), 0);
    EXPECT_EQ(serMapAppend(&map, 3, 0, 2, 0), 0);          // wider value than its slot
    EXPECT_EQ(serMapAppend(&map, 0, 0, 0, 0), 0);
    // The three refused calls changed nothing: two entries remain, 1 + 2 bytes long.
    EXPECT_EQ(map.count, 2);
    EXPECT_EQ(map.length, 3);
    // All bits set, so 100 comes out only if the copy also clears the upper two bytes.
    device.quality = -1;
    const unsigned char reply[3] = {9, 0x64, 0};
    ASSERT_EQ(serMapCopy(&device, &map, reply, 3), 1);
    EXPECT_EQ(device.txPower, 9);
    EXPECT_EQ(device.quality, 100);
    // Destination 0 does no harm here, as nothing is copied through the map after this.
    for (int i = 2; i < SER_MAP_MAX_ITEMS; ++i) EXPECT_EQ(serMapAppend(&map, 1, 0, 0, 0), 1);
    EXPECT_EQ(serMapAppend(&map, 1, 0, 0, 0), 0);
}

}  // namespace
