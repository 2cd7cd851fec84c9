/*
 * Checks how serUpdateLinkInfo sums up a radio link in the data area of a handle. The fixture sets
 * up a receiver, a transmitter and a remote device on one port, and the tests join them through
 * the handle and the partner pointers before calling the refresh. The record is then copied out of
 * the area and compared, including values that the refresh must leave alone.
 */
#include "driver/probe.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// The area is raw storage, so the record is copied out rather than reached through a cast pointer.
SerLinkInfo infoOf(const SerHandle& h) {
    SerLinkInfo li;
    memcpy(&li, h.area, sizeof li);
    return li;
}

// The devices are the first three entries of the driver's global table, on port 3 of a range that
// starts at 2. The handle starts empty, and each test decides which of the devices it names.
class LinkInfo : public testing::Test {
protected:
    void SetUp() override {
        serDriver.firstPort = 2;
        serDriver.lastPort = 5;
        serPorts[3].index = 3;
        serPorts[3].rates.speedChanged = 1;
        rx.type = SER_KIND_RFRX;
        rx.port = &serPorts[3];
        rx.info.identity.port = 1;
        rx.info.identity.station = 7;
        rx.info.identity.quality = 80;
        tx.type = SER_KIND_RFTX;
        tx.port = &serPorts[3];
        tx.framing = SER_FRAMING_GROUP1;
        tx.firmware = 9;
        tx.linked = 1;
        tx.link.batteryOffset = 0.25;
        tx.probe.batteryScale = 0.01;
        remote.type = SER_KIND_IMU;
    }
    SerDevice& rx = serDevices[0];
    SerDevice& tx = serDevices[1];
    SerDevice& remote = serDevices[2];
    SerHandle h{};
};

TEST_F(LinkInfo, StatusTellsWhichPartOfTheLinkIsMissing) {
    struct Case {
        const char* what;
        bool receiver;
        unsigned char radioType;
        bool transmitter;
        uint16_t linkId;
        bool remoteDevice;              // the transmitter's, or the single-channel receiver's partner
        int status;
    };
    const Case cases[] = {
        {"neither device", false, 0x80, false, 0, false, SER_LINK_NO_DEVICES},
        {"radio group without transmitter", true, 0x80, false, 0, false, SER_LINK_NO_PARTNER},
        {"transmitter alone", false, 0x80, true, 0x1234, true, SER_LINK_NO_RECEIVER},
        {"no remote device, no link id", true, 0x90, true, 0, false, SER_LINK_NO_REMOTE},
        {"no remote device, link id", true, 0xA0, true, 0x1234, false, SER_LINK_NO_REMOTE_ID},
        {"complete radio group", true, 0x80, true, 0x1234, true, SER_LINK_COMPLETE},
        {"single channel without partner", true, 0x10, false, 0, false, SER_LINK_NO_PARTNER},
        {"single channel with partner", true, 0x10, false, 0x4321, true, SER_LINK_COMPLETE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rx.radio.type = c.radioType;
        tx.linkId = c.linkId;
        // Radio type 0x10 is the single-channel case. There the remote device hangs on the
        // receiver and carries the link id and linked mark itself; with the other types it hangs
        // on the transmitter, which holds the id.
        const bool single = c.radioType == 0x10;
        remote.linkId = single ? c.linkId : 0;
        remote.linked = single;
        rx.link.partner = single && c.remoteDevice ? &remote : nullptr;
        tx.link.partner = !single && c.remoteDevice ? &remote : nullptr;
        // A fresh handle keeps the record of the previous case from supplying the expected status.
        h = SerHandle{};
        h.kind = SER_KIND_LINK;
        h.device = c.receiver ? &rx : nullptr;
        h.link.transmitter = c.transmitter ? &tx : nullptr;
        EXPECT_EQ(serUpdateLinkInfo(&h), c.status);
        EXPECT_EQ(infoOf(h).status, c.status);
    }
}

TEST_F(LinkInfo, RadioGroupTakesSlotChannelAndTransmitterValues) {
    rx.radio.type = 0x80;
    tx.linkId = 0x1234;
    tx.link.partner = &remote;
    h.device = &rx;
    // Transmitter, slot 3 and radio channel 21, as the checks below find them in the record.
    h.link = {&tx, 3, 21};
    ASSERT_EQ(serUpdateLinkInfo(&h), SER_LINK_COMPLETE);
    const SerLinkInfo li = infoOf(h);
    EXPECT_EQ(li.identity.station, 7);
    EXPECT_EQ(li.identity.kindWord, 1);
    // The receiver's own quality of 80 must not show through: a link reports -1 here, and also for
    // the channel switch, which a radio group does not have.
    EXPECT_EQ(li.identity.quality, -1);
    EXPECT_EQ(li.slot, 3);
    EXPECT_EQ(li.channelSwitch, -1);
    EXPECT_EQ(li.radioChannel, 21);
    EXPECT_EQ(li.radioType, 0x80);
    EXPECT_EQ(li.txFirmware, 9);
    EXPECT_EQ(li.linkId, 0x1234);
    EXPECT_EQ(li.linked, 1);
    EXPECT_EQ(li.batteryOffset, 0.25);
    EXPECT_EQ(li.batteryScale, 0.01);
    EXPECT_EQ(li.speedChanged, 1);
    EXPECT_EQ(serDriver.stream.largestRadioSlot, 3);

    h.link.slot = 1;                    // the largest slot seen stays
    serUpdateLinkInfo(&h);
    EXPECT_EQ(serDriver.stream.largestRadioSlot, 3);

    h.device = nullptr;                 // a transmitter alone reports a missing receiver
    EXPECT_EQ(serUpdateLinkInfo(&h), SER_LINK_NO_RECEIVER);
    EXPECT_EQ(infoOf(h).identity.kindWord, 2);
}

TEST_F(LinkInfo, SingleChannelLinkTakesPortSlotAndItsOwnChannel) {
    rx.radio.type = 0x10;
    rx.link.channel[0] = 4;
    rx.link.channel[1] = 12;
    rx.link.partner = &remote;
    remote.linkId = 0x4321;
    remote.linked = 1;
    // Fills the area before the refresh, so that a refresh which cleared the whole record would
    // lose the two gains.
    SerLinkInfo before{};
    before.txPower = 60;                // set by the channel set-up, not by the refresh
    before.rxGain = 40;
    memcpy(h.area, &before, sizeof before);
    h.device = &rx;
    h.link = {nullptr, 3, 21};

    // Stations per port alone do not change the slot. It moves from 1 to 4 once the link list has
    // flag 0x400, and goes back to 1 when the driver is marked embedded.
    serDriver.stationsPerPort = 4;
    ASSERT_EQ(serUpdateLinkInfo(&h), SER_LINK_COMPLETE);
    SerLinkInfo li = infoOf(h);
    EXPECT_EQ(li.slot, 1) << "no radio-group flags: the port number alone";
    EXPECT_EQ(li.channelSwitch, 4);
    EXPECT_EQ(li.radioChannel, 12);
    EXPECT_EQ(li.linkId, 0x4321);
    EXPECT_EQ(li.linked, 1);
    // Without a transmitter there is no firmware to report, which is shown as -1.
    EXPECT_EQ(li.txFirmware, -1);
    EXPECT_EQ(li.txPower, 60);
    EXPECT_EQ(li.rxGain, 40);

    serLists[SER_LIST_LINK].flags = 0x400;
    serUpdateLinkInfo(&h);
    EXPECT_EQ(infoOf(h).slot, 4);
    serDriver.embedded = 1;
    serUpdateLinkInfo(&h);
    EXPECT_EQ(infoOf(h).slot, 1);
    // Slots of single-channel links do not count towards the largest radio slot, even though this
    // one reached 4.
    EXPECT_EQ(serDriver.stream.largestRadioSlot, 0);
}

// Needs no fixture: a null handle gets the status of a link with neither device.
TEST(LinkInfoNull, NullHandleIsNeitherDevice) {
    EXPECT_EQ(serUpdateLinkInfo(nullptr), SER_LINK_NO_DEVICES);
}

}  // namespace
