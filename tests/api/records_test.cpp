/*
 * Checks the copies between station and tracker records and the Euler and quaternion conversions,
 * by comparing what arrives with recognisable source values. Destinations are often filled with a
 * nonzero byte first, so that a byte left unwritten shows. The copy tests start from distinctState
 * and vary the hardware description and the quaternion flag, which together decide how the
 * orientation words are read. The angle tests also use a quaternion worked out here in double
 * precision, so an error shared by both conversion directions cannot cancel out.
 */
#include "api/records.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// Works only for plain records, since memset overwrites members and padding alike without running
// a constructor. Covering the padding matters because expectZero reads raw bytes, gaps included.
template <typename T>
void fill(T& record, int byte) {
    std::memset(&record, byte, sizeof record);
}

// A state whose every word differs, so that a field copied from the wrong place shows.
StationStateExt distinctState() {
    // Left uninitialised because the loop below writes the whole record, provided its size is a
    // multiple of four.
    StationStateExt s;
    float* words = reinterpret_cast<float*>(&s);
    // Word 0 becomes 1.0 and word 10 becomes 11.0. Zero is avoided, so a field that was cleared
    // cannot pass for one that was copied.
    for (size_t i = 0; i < sizeof s / 4; ++i) words[i] = 1.0f + static_cast<float>(i);
    s.newData = 0x101;                     // only the low byte reaches the byte records
    // The integer fields are set after the loop, which has left float bit patterns in them.
    // Buttons become 10 to 17 and analogs -100 to -107, so a neighbour's value or a lost sign is
    // noticed.
    for (int i = 0; i < 8; ++i) {
        s.buttons[i] = 10 + i;
        s.analogs[i] = static_cast<int16_t>(-100 - i);
    }
    s.auxValue = 77;
    s.timeSeconds = 12;
    s.timeMicroseconds = 345678;
    const uint8_t bytes[] = {1, 2, 3, 4};
    std::memcpy(s.auxInputs, bytes, 4);
    // 200 does not fit a signed byte: read as one it would come out as -56.
    s.trackingStatus = 200;
    s.deviceStatus = 100;
    s.batteryState = 3;
    s.residualScore = 9;
    return s;
}

// Value initialisation leaves the remaining fields zero, so a test depends on just these three.
HardwareInfo hardware(int family, int interfaceKind, int engine) {
    HardwareInfo hw{};
    hw.family = family;
    hw.interfaceKind = interfaceKind;
    hw.engineDevice = engine;
    return hw;
}

// These two differ in engineDevice alone. With the quaternion flag set, that is enough to change
// how state.orientation is read: as angles for kEngine, as a finished quaternion for
// kPrecisionSerial.
const HardwareInfo kPrecisionSerial = hardware(QVD_FAMILY_PRECISION, QVD_INTERFACE_SERIAL, 0);
const HardwareInfo kEngine = hardware(QVD_FAMILY_PRECISION, QVD_INTERFACE_SERIAL, 1);

constexpr float kHalf = 0.70710678f;   // cos 45 degrees

// A turn of 90 degrees about the vertical has the scalar part cos 45 and the z part sin 45, in the
// order w, x, y, z. Signs count here, so the negated quaternion fails although it describes the
// same rotation.
void expectQuarterTurnAboutVertical(const float* q) {
    EXPECT_NEAR(q[0], kHalf, 1e-6);
    EXPECT_NEAR(q[1], 0.0f, 1e-6);
    EXPECT_NEAR(q[2], 0.0f, 1e-6);
    EXPECT_NEAR(q[3], kHalf, 1e-6);
}

// The byte range is half open, so the offset of a field can serve as the end of the gap before it.
// ASSERT_EQ returns from this helper alone: the first nonzero byte is reported and the calling
// test carries on.
template <typename T>
void expectZero(const T& record, size_t from, size_t to) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = from; i < to; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(StateRecords, OlderStationFormSwitchesInputsOnFromEitherCopy) {
    struct Case { int first, second, getInputs; };
    // Either copy switches inputs on, and the result is normalised to 1. The 5,7 case would give 7
    // if the two were merely ORed, and 5 or 7 if one of them were copied.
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
        // Starts at 4 so that the 1 expected below proves that the call overwrote it.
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
    // This pattern would survive in the padding if the call set only the named fields. Bytes 2 to
    // 3 and 32 to 35 must come out as zero instead.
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
    // The state was made from a timeout of 25, so 40 surviving the way back shows that the
    // conversion leaves this field as the caller had it.
    back.ultTimeout = 40;
    // Changed between the two calls: back starts with model 3, so it can only reach 10 by reading
    // the state.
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
    // The call fills the measured fields while callerBytes must still hold 0x5c afterwards.
    // Clearing the whole destination before the copy would break that.
    fill(legacy, 0x5c);
    QVD_dataToLegacy(&data, &legacy);
    EXPECT_EQ(legacy.euler[0], 10.0f);
    // Zero proves a write here too, since the field held 0x5c bytes before the call.
    EXPECT_EQ(legacy.euler[1], 0.0f);
    EXPECT_EQ(legacy.position[2], -1.5f);
    EXPECT_EQ(legacy.timeStamp, 3.25f);
    EXPECT_EQ(legacy.buttons[7], 1);
    EXPECT_EQ(legacy.analogs[7], -300);
    EXPECT_EQ(legacy.auxValue, 42);
    for (uint8_t b : legacy.callerBytes) EXPECT_EQ(b, 0x5c);
}

TEST(AngleConversions, EulerDegreesToQuaternionAndBack) {
    const float yaw90[4] = {90.0f, 0.0f, 0.0f, 0.0f};
    float q[4];
    EulerToQuat(yaw90, q, 1);
    expectQuarterTurnAboutVertical(q);
    float back[3];
    QuatToEuler(q, back);
    EXPECT_NEAR(back[0], 90.0f, 1e-4);
    EXPECT_NEAR(back[1], 0.0f, 1e-4);
    EXPECT_NEAR(back[2], 0.0f, 1e-4);

    // The plain copy moves four words, so the source needs a fourth element even where a caller
    // thinks of it as three angles.
    const float words[4] = {1.0f, 2.0f, 3.0f, 4.0f};   // without conversion: copied as is
    EulerToQuat(words, q, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q[i], words[i]);

    // Scalar first and not of unit length: a half turn about the vertical axis.
    const float unnormalised[4] = {0.0f, 0.0f, 0.0f, 2.0f};
    // The result must not depend on the length: 2 in the last place has to give the same half turn
    // as 1 would.
    QuatToEuler(unnormalised, back);
    // Plus and minus 180 degrees are the same heading, and which one comes out can hang on the
    // sign of a zero, so only the magnitude is compared.
    EXPECT_NEAR(std::fabs(back[0]), 180.0f, 1e-4);
    EXPECT_NEAR(back[1], 0.0f, 1e-4);
    EXPECT_NEAR(back[2], 0.0f, 1e-4);
}

// The quaternion (w, x, y, z) of yaw, pitch, roll in degrees, rotation Rz(yaw) Ry(pitch) Rx(roll),
// written out from the half-angle products.
void referenceQuaternion(const float ypr[3], float q[4]) {
    // Turns degrees into half the angle in radians: 90 * h is pi / 4, whose cosine is kHalf.
    const double h = 3.14159265358979323846 / 360.0;
    double cy = std::cos(ypr[0] * h), sy = std::sin(ypr[0] * h);
    double cp = std::cos(ypr[1] * h), sp = std::sin(ypr[1] * h);
    double cr = std::cos(ypr[2] * h), sr = std::sin(ypr[2] * h);
    // Rounding to float happens only here, after double arithmetic, so the reference uses up
    // little of the 1e-6 tolerance it is compared with.
    q[0] = static_cast<float>(cr * cp * cy + sr * sp * sy);
    q[1] = static_cast<float>(sr * cp * cy - cr * sp * sy);
    q[2] = static_cast<float>(cr * sp * cy + sr * cp * sy);
    q[3] = static_cast<float>(cr * cp * sy - sr * sp * cy);
}

struct Rotation { float yaw, pitch, roll; };
// Pitch stays strictly between -90 and 90, where yaw, pitch and roll are unique and can be
// compared one by one. At 89 it comes close to the limit where yaw and roll turn about the same
// axis. The angles react strongly to rounding there, which the tolerance of 2e-3 degrees allows
// for.
constexpr Rotation kGeneralRotations[] = {
    {30.0f, 10.0f, -20.0f}, {-150.0f, 45.0f, 60.0f}, {100.0f, -80.0f, 170.0f},
    {-5.0f, 1.0f, -179.0f}, {175.0f, -30.0f, 0.5f},  {0.0f, 89.0f, 0.0f},
};

TEST(AngleConversions, QuaternionsOfGeneralRotationsGiveBackTheirAngles) {
    for (const Rotation& r : kGeneralRotations) {
        const float ypr[3] = {r.yaw, r.pitch, r.roll};
        SCOPED_TRACE(::testing::Message() << r.yaw << " " << r.pitch << " " << r.roll);
        float reference[4];
        referenceQuaternion(ypr, reference);
        float euler[3];
        QuatToEuler(reference, euler);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(euler[i], ypr[i], 2e-3);

        float q[4];
        EulerToQuat(ypr, q, 1);
        // A quaternion and its negative are the same rotation, so the signs are matched on the
        // scalar part before comparing. For 100, -80, 170 the reference scalar is about -0.448; a
        // conversion that returned +0.448 with the other parts negated would be just as right.
        float sign = q[0] * reference[0] < 0 ? -1.0f : 1.0f;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], sign * reference[i], 1e-6);
        // Closes the loop through the library's own quaternion, after the step above has tested
        // the reverse conversion on the reference.
        QuatToEuler(q, euler);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(euler[i], ypr[i], 2e-3);
    }
}

TEST(AngleConversions, BasicQuaternionRecordBecomesItsEulerAngles) {
    const float ypr[3] = {30.0f, 10.0f, -20.0f};
    StationStateBasic basic{};
    referenceQuaternion(ypr, basic.orientation);
    basic.newData = 1;
    StationData full;
    // With the last argument 1 the orientation words count as a quaternion: they must arrive
    // unchanged, and the angles beside them are computed.
    QVD_copyDataFromBasic(&basic, &full, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(full.quaternion[i], basic.orientation[i]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(full.euler[i], ypr[i], 2e-3);
}

TEST(CopyData, EulerStateYieldsTheQuaternionOfTheSameRotation) {
    StationStateExt state = distinctState();
    // Only three words are set. The fourth keeps its distinctState value, which must not leak into
    // the quaternion computed from the angles.
    state.orientation[0] = 90.0f;   // yaw
    state.orientation[1] = 0.0f;
    state.orientation[2] = 0.0f;
    // The full record has room for both forms, so its result is the same for either flag. The
    // basic and extended records have a single orientation field, and the flag decides which form
    // goes into it.
    for (int quaternion : {0, 1}) {
        SCOPED_TRACE(quaternion);
        StationData full;
        StationStateBasic basic;
        StationStateExt ext;
        QVD_copyData(&state, nullptr, &basic, &full, &ext, &kEngine, quaternion);
        EXPECT_EQ(full.euler[0], 90.0f);
        expectQuarterTurnAboutVertical(full.quaternion);
        if (quaternion) {   // the station asked for quaternions: the other records carry one
            expectQuarterTurnAboutVertical(basic.orientation);
            expectQuarterTurnAboutVertical(ext.orientation);
            // A field outside the orientation must still be copied when the orientation is
            // converted.
            EXPECT_EQ(ext.position[0], state.position[0]);
        } else {
            EXPECT_EQ(basic.orientation[0], 90.0f);
            // Without the flag the extended record is a plain byte copy, the unused fourth
            // orientation word included.
            EXPECT_EQ(std::memcmp(&ext, &state, sizeof ext), 0);
        }
    }
}

TEST(CopyData, PrecisionQuaternionIsCopiedAndEulerAnglesDerived) {
    StationStateExt state = distinctState();
    const float q[4] = {kHalf, 0.0f, 0.0f, kHalf};
    std::memcpy(state.orientation, q, sizeof q);
    StationData full;
    StationStateBasic basic;
    StationStateExt ext;
    // Both links are tried with engineDevice 0. The incoming words already are a quaternion and
    // pass through unchanged, where kEngine would have them converted from angles.
    for (const HardwareInfo& hw :
         {kPrecisionSerial, hardware(QVD_FAMILY_PRECISION, QVD_INTERFACE_TCP_CLIENT, 0)}) {
        QVD_copyData(&state, nullptr, &basic, &full, &ext, &hw, 1);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(full.quaternion[i], q[i]);
            EXPECT_EQ(basic.orientation[i], q[i]);
            EXPECT_EQ(ext.orientation[i], q[i]);
        }
        float euler[3];
        QuatToEuler(q, euler);
        // Exact equality is asked for: the derived angles must match what QuatToEuler gives, not
        // merely agree within a tolerance.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(full.euler[i], euler[i]);
        EXPECT_NEAR(full.euler[0], 90.0f, 1e-4);
    }
}

TEST(CopyData, FullRecordTakesEveryFieldFromItsOwnPlace) {
    StationStateExt state = distinctState();
    StationAuxWords aux;
    float* words = reinterpret_cast<float*>(&aux);
    // Word k holds 1000 + k, so a wrong value names its source: 1019 is word 19.
    for (int k = 0; k < 40; ++k) words[k] = 1000.0f + static_cast<float>(k);
    StationData full;
    fill(full, 0xab);
    // Null destinations are skipped, which lets one record be tested alone.
    QVD_copyData(&state, &aux, nullptr, &full, nullptr, &kEngine, 0);

    EXPECT_EQ(full.trackingStatus, 200);
    // The state holds 0x101 here, and the byte field keeps its low byte, 1.
    EXPECT_EQ(full.newData, 1);
    EXPECT_EQ(full.deviceStatus, 100);
    EXPECT_EQ(full.batteryState, 3);
    EXPECT_EQ(full.residualScore, 9);
    EXPECT_EQ(full.timeStamp, state.timeStamp);
    EXPECT_EQ(full.stillTime, state.stillTime);
    EXPECT_EQ(full.batteryValue, state.batteryValue);
    EXPECT_EQ(full.compassYaw, state.compassYaw);
    EXPECT_EQ(full.timeSeconds, 12);
    EXPECT_EQ(full.timeMicroseconds, 345678);
    // Pairs a three-word field with its source, so that a failure names both the field and the
    // component.
    struct Triple { const char* name; const float* got; const float* want; };
    const Triple triples[] = {
        {"euler", full.euler, state.orientation},
        {"position", full.position, state.position},
        {"body rate", full.angularVelocity, state.angularVelocity},
        {"user rate", full.rateUser, state.rateUser},
        {"body accel", full.accelBody, state.accelBody},
        {"nav accel", full.accelNav, state.accelNav},
        {"velocity", full.velocity, state.velocity},
        {"second rate", full.rateSecondary, state.rateSecondary},
    };
    for (const Triple& t : triples)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(t.got[i], t.want[i]) << t.name << " " << i;
    EXPECT_EQ(std::memcmp(full.buttons, state.buttons, sizeof full.buttons), 0);
    EXPECT_EQ(std::memcmp(full.analogs, state.analogs, sizeof full.analogs), 0);
    EXPECT_EQ(full.auxValue, 77);
    EXPECT_EQ(std::memcmp(full.auxInputs, state.auxInputs, 4), 0);

    // Auxiliary words: 18-20 at 316, 15-17 down to 3-5 at 368, 21 at 428, 0-2 at 432.
    for (int i = 0; i < 3; ++i) {
        // With i = 1, auxWords18[1] must be word 19 and magneticField[1] word 1. For triple 4 the
        // source starts at 15 - 12 = 3, so the groups run backwards while the words inside a group
        // keep their order.
        EXPECT_EQ(full.auxWords18[i], words[18 + i]);
        EXPECT_EQ(full.magneticField[i], words[i]);
        for (int triple = 0; triple < 5; ++triple)
            EXPECT_EQ(full.auxWords3[triple][i], words[15 - 3 * triple + i]);
    }
    // Compared as bits: word 21 holds the float 1021.0, and the integer field must carry its bit
    // pattern, not the number 1021.
    int32_t word21;
    std::memcpy(&word21, &words[21], 4);
    EXPECT_EQ(full.auxWord21, word21);

    // Nothing of what the caller had survives; the hand-out time is the data call's to set.
    EXPECT_EQ(full.callSeconds, 0);
    EXPECT_EQ(full.callMicroseconds, 0);
    // The ranges run from a reserved field up to the used field after it. They held 0xab before
    // the call, so zeros mean that the reserves were cleared.
    expectZero(full, offsetof(StationData, reserved189), offsetof(StationData, timeSeconds));
    expectZero(full, offsetof(StationData, reserved208), offsetof(StationData, auxWords18));
    expectZero(full, offsetof(StationData, reserved328), offsetof(StationData, auxWords3));

    // The record is used again without refilling and still holds the auxiliary words of the first
    // call. Zeros from auxWords18 to the end show that a null source clears them.
    QVD_copyData(&state, nullptr, nullptr, &full, nullptr, &kEngine, 0);
    expectZero(full, offsetof(StationData, auxWords18), sizeof full);
}

TEST(CopyData, BasicRecordCarriesItsFieldsAndZeroReserves) {
    StationStateExt state = distinctState();
    StationStateBasic basic;
    fill(basic, 0xab);
    QVD_copyData(&state, nullptr, &basic, nullptr, nullptr, &kPrecisionSerial, 0);
    EXPECT_EQ(basic.trackingStatus, 200);
    EXPECT_EQ(basic.newData, 1);
    EXPECT_EQ(basic.deviceStatus, 100);
    EXPECT_EQ(basic.batteryState, 3);
    // Sixteen bytes are compared, so the fourth orientation word has to come along even though
    // only three angles are in use.
    EXPECT_EQ(std::memcmp(basic.orientation, state.orientation, 16), 0);
    EXPECT_EQ(std::memcmp(basic.position, state.position, 12), 0);
    EXPECT_EQ(basic.timeStamp, state.timeStamp);
    EXPECT_EQ(basic.stillTime, state.stillTime);
    EXPECT_EQ(basic.batteryValue, state.batteryValue);
    EXPECT_EQ(std::memcmp(basic.buttons, state.buttons, sizeof basic.buttons), 0);
    EXPECT_EQ(std::memcmp(basic.analogs, state.analogs, sizeof basic.analogs), 0);
    EXPECT_EQ(basic.auxValue, 77);
    EXPECT_EQ(std::memcmp(basic.auxInputs, state.auxInputs, 4), 0);
    expectZero(basic, offsetof(StationStateBasic, reserved92), offsetof(StationStateBasic, stillTime));
    expectZero(basic, offsetof(StationStateBasic, reserved128), sizeof basic);
}

TEST(CopyData, BasicRecordIntoFullRecord) {
    StationStateExt state = distinctState();
    StationStateBasic basic;
    // The library makes the basic record itself, so the test chains two copies: state to basic
    // here, basic to full below.
    QVD_copyData(&state, nullptr, &basic, nullptr, nullptr, &kEngine, 0);

    StationData full;
    fill(full, 0xab);
    QVD_copyDataFromBasic(&basic, &full, 0);   // Euler angles
    EXPECT_EQ(std::memcmp(full.euler, basic.orientation, 12), 0);
    for (float w : full.quaternion) EXPECT_EQ(w, 0.0f);   // no stale words of the caller's
    EXPECT_EQ(full.trackingStatus, 200);
    EXPECT_EQ(full.newData, 1);
    EXPECT_EQ(full.batteryValue, basic.batteryValue);
    EXPECT_EQ(full.stillTime, basic.stillTime);
    EXPECT_EQ(std::memcmp(full.position, basic.position, 12), 0);
    EXPECT_EQ(std::memcmp(full.buttons, basic.buttons, sizeof full.buttons), 0);
    EXPECT_EQ(std::memcmp(full.analogs, basic.analogs, sizeof full.analogs), 0);
    EXPECT_EQ(full.auxValue, 77);
    EXPECT_EQ(full.compassYaw, 0.0f);
    // The basic record supplies nothing from angularVelocity onward, so that tail must be cleared
    // and not left at 0xab.
    expectZero(full, offsetof(StationData, angularVelocity), sizeof full);

    const float q[4] = {kHalf, 0.0f, 0.0f, kHalf};   // quaternion mode
    // The full record still holds the results of the angle call, with a zero quaternion, so both
    // forms must be written anew to pass.
    std::memcpy(basic.orientation, q, sizeof q);
    QVD_copyDataFromBasic(&basic, &full, 1);
    EXPECT_EQ(std::memcmp(full.quaternion, q, sizeof q), 0);
    EXPECT_NEAR(full.euler[0], 90.0f, 1e-4);
}

}  // namespace
