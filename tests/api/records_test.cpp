#include "api/records.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

template <typename T>
void fill(T& record, int byte) {
    std::memset(&record, byte, sizeof record);
}

template <typename T>
void expectZero(const T& record, size_t from, size_t to) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = from; i < to; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(StateRecords, OlderStationFormSwitchesInputsOnFromEitherCopy) {
    struct Case { int first, second, getInputs; };
    const Case cases[] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {5, 7, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "," << c.second);
        StationStateInfo in{};
        in.stationId = 3;
        in.state = 1;
        in.prediction = 150;
        in.angleFormat = 2;
        in.getInputs = c.first;
        in.getInputs2 = c.second;
        StationInfo settings;
        fill(settings, 0);
        settings.coordFrame = 4;
        settings.tipOffset[1] = 0.25f;
        QVD_stationStateToInfo(&in, &settings);
        EXPECT_EQ(settings.getInputs, c.getInputs);
        EXPECT_EQ(settings.coordFrame, 1);
        EXPECT_EQ(settings.stationId, 3);
        EXPECT_EQ(settings.prediction, 150);
        EXPECT_EQ(settings.angleFormat, 2);
        EXPECT_EQ(settings.tipOffset[1], 0.25f);   // not carried by the older form: kept
    }
}

TEST(StateRecords, OlderFormsGoOutWithBothInputCopiesAndZeroPadding) {
    StationInfo settings{};
    settings.stationId = 2;
    settings.getInputs = 1;
    settings.extraData = 1;
    settings.enhancement = 2;
    StationStateInfo out;
    fill(out, 0xee);
    QVD_stationInfoToState(&settings, &out);
    EXPECT_EQ(out.stationId, 2);
    EXPECT_EQ(out.getInputs, 1);
    EXPECT_EQ(out.getInputs2, 1);
    EXPECT_EQ(out.extraData, 1);
    EXPECT_EQ(out.enhancement, 2);
    expectZero(out, 2, 4);
    expectZero(out, 32, 36);

    TrackerInfo info{};
    info.family = 1;
    info.model = 3;
    info.port = 5001;
    info.recordRate = 120;
    info.kbitRate = 2.5f;
    info.syncState = 1;
    info.syncRate = 60.0f;
    info.syncPhase = 50;
    info.ultTimeout = 25;
    TrackerStateInfo state;
    fill(state, 0xee);
    QVD_trackerInfoToState(&info, &state);
    EXPECT_EQ(state.port, 5001);
    EXPECT_EQ(state.syncPhase, 50);
    expectZero(state, 14, 16);
    expectZero(state, 22, 24);

    TrackerInfo back = info;
    back.ultTimeout = 40;
    state.model = 10;
    QVD_trackerStateToInfo(&state, &back);
    EXPECT_EQ(back.model, 10);
    EXPECT_EQ(back.recordRate, 120);
    EXPECT_EQ(back.kbitRate, 2.5f);
    EXPECT_EQ(back.syncRate, 60.0f);
    EXPECT_EQ(back.ultTimeout, 40);
}

TEST(StateRecords, LegacyRecordLeavesTheCallersBytesAlone) {
    StationData data{};
    data.euler[0] = 10.0f;
    data.position[2] = -1.5f;
    data.timeStamp = 3.25f;
    data.buttons[7] = 1;
    data.analogs[7] = -300;
    data.auxValue = 42;
    StationDataLegacy legacy;
    fill(legacy, 0x5c);
    QVD_dataToLegacy(&data, &legacy);
    EXPECT_EQ(legacy.euler[0], 10.0f);
    EXPECT_EQ(legacy.euler[1], 0.0f);
    EXPECT_EQ(legacy.position[2], -1.5f);
    EXPECT_EQ(legacy.timeStamp, 3.25f);
    EXPECT_EQ(legacy.buttons[7], 1);
    EXPECT_EQ(legacy.analogs[7], -300);
    EXPECT_EQ(legacy.auxValue, 42);
    for (uint8_t b : legacy.callerBytes) EXPECT_EQ(b, 0x5c);
}

}  // namespace
