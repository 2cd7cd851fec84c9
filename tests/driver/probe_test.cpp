/*
 * Writes radio cache files and linked-device records through the library and checks what is left
 * on disk and in its global state. The cache tests create .ini, .dsc and .cal files, call a
 * removal or read function, then compare file names or device fields. The linked-device tests call
 * serAddLinkedDevice and look at the record, the list counts and the last error. The library keeps
 * ports, lists and counts in globals that outlive a test, so both fixtures set the port range
 * before a test body runs.
 */
#include "driver/probe.h"

#include "base/utils.h"
#include "driver/data_files.h"
#include "driver/error_text.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// A cache file of 32 bytes with a link id, and its two companions.
void cacheTriple(const std::string& stem, uint16_t linkId) {
    // The link id is stored low byte first: 0x0506 becomes 06 05. Bytes not listed here are zero.
    unsigned char bytes[SER_RF_CACHE_SIZE] = {static_cast<unsigned char>(linkId), static_cast<unsigned char>(linkId >> 8), 1, 40};
    // ASSERT_EQ returns from this helper alone, which must be void for that; the calling test
    // carries on after a failure.
    ASSERT_EQ(dataFileWrite((stem + ".ini").c_str(), SER_RF_CACHE_SIZE, bytes), 1);
    qvtest::writeFile(stem + ".dsc", "d");
    qvtest::writeFile(stem + ".cal", "c");
}

// Directory order is unspecified, so the names go into a set and compare independently of it.
std::set<std::string> filesLeft() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(qvtest::workDir()))
        names.insert(entry.path().filename().string());
    return names;
}

class RadioCache : public testing::Test {
protected:
    void SetUp() override {
        serDriver.firstPort = 0;
        serDriver.lastPort = 3;
    }
};

TEST_F(RadioCache, RemovingOneTakesItsDescriptorAndCalibrationAlong) {
    cacheTriple("rf25", 7);
    cacheTriple("rf26", 7);
    EXPECT_EQ(serRemoveRfCache("rf25.ini"), 0);
    EXPECT_EQ(filesLeft(), (std::set<std::string>{"rf26.ini", "rf26.dsc", "rf26.cal"}));
    // Refused names give -1 and delete nothing: a wrong prefix, a name without port and address
    // characters, and null.
    EXPECT_EQ(serRemoveRfCache("qv25.ini"), -1);
    EXPECT_EQ(serRemoveRfCache("rf.ini"), -1);
    EXPECT_EQ(serRemoveRfCache(nullptr), -1);
    EXPECT_EQ(filesLeft().size(), 3u);
}

TEST_F(RadioCache, RemovalByPortAndForAllPorts) {
    serDriver.firstPort = 1;   // file "rf2x" is the third port of the range: index 3
    // The first character after "rf" counts from firstPort, so with firstPort 1 these are ports 1,
    // 2 and 3. Removing port 3 takes the rf2a files alone.
    cacheTriple("rf05", 1);
    cacheTriple("rf13", 1);
    cacheTriple("rf2a", 1);
    // Starts with "rf" but is no cache file, so it must survive even the removal for all ports.
    qvtest::writeFile("rfnotes.txt", "kept");
    serRemoveRfCaches(3);
    EXPECT_EQ(filesLeft(), (std::set<std::string>{"rf05.ini", "rf05.dsc", "rf05.cal", "rf13.ini", "rf13.dsc",
                                                  "rf13.cal", "rfnotes.txt"}));
    serRemoveRfCaches(-1);
    EXPECT_EQ(filesLeft(), (std::set<std::string>{"rfnotes.txt"}));
}

TEST_F(RadioCache, StaleRemovalByLinkIdAndPosition) {
    struct Case {
        uint16_t linkId;
        int port, address;
        std::set<std::string> left;   // of the three .ini files
    };
    // A file goes when exactly one of its link id and its position matches what was seen. With
    // both or neither matching it stays.
    const Case cases[] = {
        // The id is seen at port 1 address 5: its file elsewhere goes, the file there stays.
        {0x10, 1, 5, {"rf15.ini", "rf17.ini"}},
        // Another id is seen at port 1 address 5: the file there goes, so does the id elsewhere.
        {0x20, 1, 5, {"rf03.ini"}},
        // An id no file knows at an empty position: nothing goes.
        {0x30, 2, 2, {"rf03.ini", "rf15.ini", "rf17.ini"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linkId);
        cacheTriple("rf03", 0x10);
        cacheTriple("rf15", 0x10);
        cacheTriple("rf17", 0x20);
        qvtest::writeFile("rf19.ini", "01 02\n");   // not a whole record: never touched
        serRemoveStaleRfCaches(c.linkId, c.port, c.address);
        std::set<std::string> ini;
        // The length test comes first because size() - 4 would wrap for a shorter name and make
        // substr throw.
        for (const std::string& name : filesLeft())
            if (name.size() > 4 && name.substr(name.size() - 4) == ".ini" && name != "rf19.ini") ini.insert(name);
        EXPECT_EQ(ini, c.left);
        EXPECT_TRUE(fileExists("rf19.ini"));
        serRemoveRfCaches(-1);
    }
}

TEST_F(RadioCache, OnlyAWholeRecordWithAPossibleSizeCompletesADevice) {
    // Assigning a fresh SerPort clears the index, so it is set again. Port index 1 and address 3
    // lead the read to rf13.ini.
    serPorts[1] = SerPort{};
    serPorts[1].index = 1;
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        bool taken;
    };
    std::vector<unsigned char> whole(SER_RF_CACHE_SIZE, 0);
    // Bytes 4 and 5 hold the size, low byte first: 0x00 and 0x08 give 2048.
    whole[0] = 0x06, whole[1] = 0x05, whole[2] = 1, whole[3] = 44, whole[5] = 0x08, whole[8] = 9;
    std::vector<unsigned char> huge = whole;
    huge[7] = 0x80;   // a negative size as a signed word
    std::vector<unsigned char> largest = whole;
    // 0x3FC0 is 16320, which must still be accepted, so the upper limit is inclusive.
    largest[4] = 0xC0, largest[5] = 0x3F;   // 255 x 64
    const Case cases[] = {
        {"a whole record", whole, true},
        {"a short file", std::vector<unsigned char>(whole.begin(), whole.begin() + 31), false},
        {"a size no device has", huge, false},
        {"the largest size", largest, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(dataFileWrite("rf13.ini", static_cast<int>(c.bytes.size()), c.bytes.data()), 1);
        SerDevice d{};
        d.port = &serPorts[1];
        d.address = 3;
        // A marker value: a refused read must leave the device's type as it was.
        d.type = 99;
        EXPECT_EQ(serReadRfCache(&d), c.taken ? 1 : 0);
        EXPECT_EQ(d.type, c.taken ? 1 : 99);
        EXPECT_EQ(d.sample.restoredFromCache, c.taken ? 1 : 0);
        if (c.taken) {
            EXPECT_EQ(d.linkId, 0x0506);
            EXPECT_EQ(d.firmware, 44);
            EXPECT_EQ(d.nvramSize, c.bytes[4] | c.bytes[5] << 8);
            EXPECT_EQ(d.probe.cacheInfo, 9);
        }
    }
    EXPECT_EQ(serReadRfCache(nullptr), 0);
}

// The tests compare absolute counts, so they start with no devices, empty lists and no pending
// error.
class LinkedDevice : public testing::Test {
protected:
    void SetUp() override {
        serClearErrors();
        serResetLists();
        serDeviceCount = 0;
        serDriver.rescan = 0;
        serDriver.firstPort = 0;
        serDriver.lastPort = 1;
        for (int i = 0; i < 2; ++i) {
            serPorts[i] = SerPort{};
            serPorts[i].index = i;
        }
    }
};

TEST_F(LinkedDevice, ATransmitterIsRecordedWithoutTalkingToIt) {
    SerDevice* d = serAddLinkedDevice(0x0A0B, 1, 4, 0x1234, SER_FRAMING_GROUP1, 0.0001, 0.07);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, "RFTX2-4");
    EXPECT_EQ(d->type, 16);
    // The firmware is the low byte of the version word: 0x1234 gives 0x34.
    EXPECT_EQ(d->firmware, 0x34);
    EXPECT_EQ(d->linkId, 0x0A0B);
    EXPECT_EQ(d->framing, SER_FRAMING_GROUP1);
    EXPECT_EQ(d->quality, 0);
    EXPECT_EQ(d->probe.timerResolution, 0.0001);
    EXPECT_EQ(d->probe.batteryScale, 0.07);
    EXPECT_EQ(serLists[SER_LIST_LINK].deviceCount, 1);
    ASSERT_EQ(serLists[SER_LIST_GENERIC].handleCount, 1);
    EXPECT_EQ(serLists[SER_LIST_GENERIC].handles[0].kind, 16);
    EXPECT_EQ(serLists[SER_LIST_GENERIC].handles[0].device, d);

    // Again on a re-scan: the same record; another link id at the same place is a new one.
    serDriver.rescan = 1;
    // A re-scan finds the record by link id and place and updates it, so neither the device count
    // nor the handle count grows.
    EXPECT_EQ(serAddLinkedDevice(0x0A0B, 1, 4, 0x1235, SER_FRAMING_GROUP1, 0.0001, 0.07), d);
    EXPECT_EQ(d->firmware, 0x35);
    EXPECT_EQ(serDeviceCount, 1);
    EXPECT_EQ(serLists[SER_LIST_GENERIC].handleCount, 1);
    EXPECT_NE(serAddLinkedDevice(0x0A0C, 1, 4, 1, SER_FRAMING_GROUP1, 0, 0), d);
    EXPECT_EQ(serDeviceCount, 2);

    // Raising the count is enough to make the table look full; no further records are created.
    serDeviceCount = SER_MAX_DEVICES;
    EXPECT_EQ(serAddLinkedDevice(1, 0, 2, 1, SER_FRAMING_GROUP1, 0, 0), nullptr);
    EXPECT_EQ(std::string(serGetLastError()), "Too many devices");
}

TEST_F(LinkedDevice, AFullHandleListLeavesTheRecordWithoutAHandle) {
    for (SerHandle& h : serLists[SER_LIST_GENERIC].handles) h = SerHandle{};
    serLists[SER_LIST_GENERIC].handleCount = SER_MAX_HANDLES;
    SerDevice* d = serAddLinkedDevice(0x0A0B, 0, 2, 1, SER_FRAMING_GROUP1, 0, 0);
    // The record is still returned and listed as a link device. The error text and the unchanged
    // handle count are what show the missing handle.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(serGetLastError()), "No handles available for generics");
    EXPECT_EQ(serLists[SER_LIST_GENERIC].handleCount, SER_MAX_HANDLES);
    EXPECT_EQ(serLists[SER_LIST_LINK].deviceCount, 1);
}

}  // namespace
