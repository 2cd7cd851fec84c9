/*
 * Checks the function tables handed to callers, first as null templates that work without hardware
 * and then after the driver's create functions have filled them, along with the global state and
 * the entry check behind them. A null table mostly reports success and does nothing; a create
 * function puts driver operations into the caller's copy and takes the count from the handle list
 * of that class. The tests share serLists, serDeviceCount, serDriver and the error recorder, and
 * those that expect zero counts or load values need these globals untouched when they start.
 */
#include "driver/device_tables.h"
#include "driver/devices.h"
#include "driver/error_text.h"

#include "support/qvtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A list operation of any table, called with a 160-entry array whose entries start as a mark.
template <typename List>
int listWrites(List list) {
    // The list operation gets no array size, so the array must have room for the largest list,
    // SER_MAX_HANDLES entries.
    SerHandle* handles[SER_MAX_HANDLES];
    SerHandle mark{};
    for (SerHandle*& h : handles) h = &mark;
    list(handles);
    int written = 0;
    // Comparing with the mark instead of null also counts an entry that was overwritten with null.
    for (SerHandle* h : handles) written += h != &mark;
    return written;
}

// One row of the null result check: a call that may combine several operations, and the single
// number it must give.
struct NullSlot {
    const char* name;
    std::function<int()> call;
    int result;
};

// The lambdas run after this function has returned. Capturing by value copies the tables as well,
// since a captured reference copies the object it refers to, so nothing points back to these
// locals.
std::vector<NullSlot> nullSlots() {
    SerHandle* h = nullptr;
    unsigned char b[4] = {};
    // Static arrays are used directly and not captured. A captured array would be const inside
    // these lambdas, and the operations need one they may write to.
    static ImuDataRecord* imuRecords[1];
    static NavDataRecord* navRecords[1];
    static double values[3];
    const GenDevice& gen = genNullDevice;
    const ImuDevice& imu = imuNullDevice;
    const UrsDevice& urs = ursNullDevice;
    const HubDevice& hub = hubNullDevice;
    const JoyDevice& joy = joyNullDevice;
    const CeiDevice& cei = ceiNullDevice;
    const LinkDevice& link = linkNullDevice;
    const CamDevice& cam = camNullDevice;
    const PsecDevice& psec = psecNullDevice;
    const NavDevice& nav = navNullDevice;
    // A row with several operations adds their results and subtracts one less than their number,
    // so the expected result stays 1. Three calls give 1 + 1 + 1 - 2 = 1, and a single 0 among
    // them gives 0. The camera's start, get image and send image expect 0 and therefore have rows
    // of their own.
    return {
        {"gen getInfo", [=] { return gen.getInfo(h, nullptr); }, 1},
        {"gen spare", [=] { return gen.spare3(); }, 1},
        {"gen memory", [=] { unsigned char m[4]; return gen.getMemory(h, 0, 1, m) + gen.setMemory(h, 0, 1, b) - 1; }, 1},
        {"gen nvram", [=] { unsigned char m[4]; return gen.getNvram(h, 0, 1, m) + gen.setNvram(h, 0, 1, b) - 1; }, 1},
        {"imu read", [=] { return imu.read(h, imuRecords); }, 1},
        {"imu start", [=] { return imu.start(h); }, 1},
        {"imu config", [=] { return imu.getConfig(h, nullptr) + imu.setConfig(h, nullptr) - 1; }, 1},
        {"imu spares", [=] { return imu.spare3() + imu.spare4() - 1; }, 1},
        {"imu ready", [=] { return imu.ready(); }, 1},
        {"imu memory", [=] { unsigned char m[4]; return imu.getMemory(h, 0, 1, m) + imu.setNvram(h, 0, 1, b) - 1; }, 1},
        {"urs read", [=] { return urs.read(h, values); }, 1},
        {"urs starts", [=] { int n[1] = {0}; return urs.start(h, 0) + urs.startSeveral(h, 1, n) - 1; }, 1},
        {"urs window and channel", [=] { return urs.setWindow(h, 0.0, 0.0) + urs.setChannel(h, 0) - 1; }, 1},
        {"urs config", [=] { return urs.getConfig(h, nullptr) + urs.setConfig(h, nullptr) - 1; }, 1},
        {"hub identify", [=] { return hub.identify(-1, 0); }, 1},
        {"hub config", [=] { return hub.getConfig(h, nullptr) + hub.setConfig(h, nullptr) - 1; }, 1},
        {"joy read and aux", [=] { return joy.read(h, nullptr) + joy.writeAux(h, b) - 1; }, 1},
        {"joy spares", [=] { return joy.spare3() + joy.spare4() + joy.spare6() - 2; }, 1},
        {"sync set and set source", [] { int s = 9; return syncNullDevice.set() + syncNullDevice.setSource(&s) - 1; }, 1},
        {"cei", [=] { return cei.read(h, nullptr) + cei.start(h) + cei.reset(h) - 2; }, 1},
        {"link operations", [=] { int a = 0, c = 0; double v = 0;
            // Eight operations give 8, and 8 - 7 = 1. Adding or removing a call here means
            // changing the 7 too.
            return link.setPortChannel(0, 1, 0, 0) + link.swap(h, h) + link.test(h) + link.sleep(h, 1) +
                   link.battery(h, &a, &v) + link.signal(h, &a, &c) + link.transmitPower(0, 1) +
                   link.receiveGain(0, 1) - 7; }, 1},
        {"dio write", [] { return dioNullDevice.write(0xFF, 0x0F); }, 1},
        {"cam read and config", [=] { int64_t r[3]; return cam.read(h, r) + cam.getConfig(h, nullptr) + cam.setConfig(h, nullptr) - 2; }, 1},
        {"cam registers", [=] { unsigned char m[2]; return cam.getRegisters(h, 0x100, 2, m) + cam.setRegisters(h, 0x100, 2, b) - 1; }, 1},
        {"cam reprogram, factory, stop", [=] { return cam.reprogram(h, "x.hex") + cam.getFactoryConfig(h, nullptr) +
                                                      cam.setFactoryConfig(h, nullptr) + cam.stop(h) - 3; }, 1},
        {"cam start fails", [=] { uint16_t p[1] = {0}; return cam.start(h, 0, 0, 1, p); }, 0},
        {"cam get image fails", [=] { unsigned char m[4]; int n = 0; return cam.getImage(h, 0, 0, 1, 1, 0, 0, 0, 4, m, &n); }, 0},
        {"cam send image fails", [=] { return cam.sendImage(h, b, 4); }, 0},
        {"psec", [=] { unsigned char m[4]; return psec.getMemory(h, 0, 1, m) + psec.setMemory(h, 0, 1, b) + psec.setState(h, 1) - 2; }, 1},
        {"nav read and start", [=] { return nav.read(h, navRecords) + nav.start(h) - 1; }, 1},
        {"nav configs", [=] { return nav.getConfig(h, nullptr) + nav.setConfig(h, nullptr) + nav.getFactoryConfig(h, nullptr) +
                                     nav.setFactoryConfig(h, nullptr) + nav.getCompassCal(h, nullptr) +
                                     nav.setCompassCal(h, nullptr) - 5; }, 1},
        {"nav memory and reprogram", [=] { unsigned char m[4]; return nav.getMemory(h, 0, 1, m) + nav.getNvram(h, 0, 1, m) +
                                                  nav.setNvram(h, 0, 1, b) + nav.reprogram(h, "x") - 3; }, 1},
    };
}

// The sync and digital output tables are left out because they have neither a count nor a list.
TEST(NullTemplates, CountsAreZeroAndListsWriteNothing) {
    EXPECT_EQ(genNullDevice.count + imuNullDevice.count + ursNullDevice.count + hubNullDevice.count +
                  joyNullDevice.count + ceiNullDevice.count + linkNullDevice.count + camNullDevice.count +
                  psecNullDevice.count + navNullDevice.count,
              0u);
    EXPECT_EQ(listWrites(genNullDevice.list), 0);
    EXPECT_EQ(listWrites(imuNullDevice.list), 0);
    EXPECT_EQ(listWrites(ursNullDevice.list), 0);
    EXPECT_EQ(listWrites(hubNullDevice.list), 0);
    EXPECT_EQ(listWrites(joyNullDevice.list), 0);
    EXPECT_EQ(listWrites(ceiNullDevice.list), 0);
    EXPECT_EQ(listWrites(linkNullDevice.list), 0);
    EXPECT_EQ(listWrites(camNullDevice.list), 0);
    EXPECT_EQ(listWrites(psecNullDevice.list), 0);
    EXPECT_EQ(listWrites(navNullDevice.list), 0);
}

TEST(NullTemplates, EverySlotGivesItsNullResult) {
    for (const NullSlot& slot : nullSlots()) {
        // Names the row in a failure message, which would otherwise show only the two numbers.
        SCOPED_TRACE(slot.name);
        EXPECT_EQ(slot.call(), slot.result);
    }
}

TEST(NullTemplates, OutputsAreZeroedWhereTheOperationSaysSo) {
    // The outputs start with values other than zero, so a zero afterwards must have been written
    // by the call.
    int count = 7, numbers[4] = {5, 5, 5, 5};
    EXPECT_EQ(hubNullDevice.listBeacons(&count, numbers), 1);
    EXPECT_EQ(count, 0);
    // Set again because the call before left a zero, which would hide a query that writes nothing.
    count = 7;
    EXPECT_EQ(hubNullDevice.queryBeacons(&count, numbers), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(numbers[0], 5);   // only the count is written

    int state = 7, source = 7;
    EXPECT_EQ(syncNullDevice.read(&state), 1);
    EXPECT_EQ(syncNullDevice.getSource(&source), 1);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(source, 0);

    int linked = 7;
    uint16_t id = 7;
    EXPECT_EQ(linkNullDevice.status(nullptr, &linked, &id), 1);
    EXPECT_EQ(linked, 0);
    EXPECT_EQ(id, 0);

    int input = 7;
    EXPECT_EQ(dioNullDevice.read(nullptr, &input), 1);
    EXPECT_EQ(input, 0);
}

TEST(NullTemplates, LastErrorIsAnEmptyText) {
    // Twelve tables, including sync and digital output, which do have an error text although they
    // have no count.
    SerLastError slots[] = {genNullDevice.lastError,  imuNullDevice.lastError, ursNullDevice.lastError,
                            hubNullDevice.lastError,  joyNullDevice.lastError, syncNullDevice.lastError,
                            ceiNullDevice.lastError,  linkNullDevice.lastError, dioNullDevice.lastError,
                            camNullDevice.lastError,  psecNullDevice.lastError, navNullDevice.lastError};
    serRecordError("a driver message");   // the null text does not read the driver's
    for (SerLastError lastError : slots) {
        ASSERT_NE(lastError(), nullptr);
        EXPECT_STREQ(lastError(), "");
    }
}

// The counts come from the handle lists, so this holds only while no list has handles. Each create
// function also returns the pointer it was given, so a caller can use the result directly.
TEST(FillFunctions, BeforeAnyDeviceCountsAreZeroAndListsWriteNothing) {
    GenDevice gen = genNullDevice;
    ImuDevice imu = imuNullDevice;
    // Zeroed instead of copied from the null table, unlike the others, because serUrsCreate
    // supplies the null configuration slots itself.
    UrsDevice urs{};
    HubDevice hub = hubNullDevice;
    JoyDevice joy = joyNullDevice;
    LinkDevice link = linkNullDevice;
    CamDevice cam = camNullDevice;
    PsecDevice psec = psecNullDevice;
    NavDevice nav = navNullDevice;
    EXPECT_EQ(serGenCreate(&gen), &gen);
    EXPECT_EQ(serImuCreate(&imu), &imu);
    EXPECT_EQ(serUrsCreate(&urs), &urs);
    EXPECT_EQ(serHubCreate(&hub), &hub);
    EXPECT_EQ(serJoyCreate(&joy), &joy);
    EXPECT_EQ(serLinkCreate(&link), &link);
    EXPECT_EQ(serCamCreate(&cam), &cam);
    EXPECT_EQ(serPsecCreate(&psec), &psec);
    EXPECT_EQ(serNavCreate(&nav), &nav);
    EXPECT_EQ(gen.count + imu.count + urs.count + hub.count + joy.count + link.count + cam.count +
                  psec.count + nav.count,
              0u);
    EXPECT_EQ(listWrites(gen.list), 0);
    EXPECT_EQ(listWrites(imu.list), 0);
    EXPECT_EQ(listWrites(urs.list), 0);
    EXPECT_EQ(listWrites(hub.list), 0);
    EXPECT_EQ(listWrites(joy.list), 0);
    EXPECT_EQ(listWrites(link.list), 0);
    EXPECT_EQ(listWrites(cam.list), 0);
    EXPECT_EQ(listWrites(psec.list), 0);
    EXPECT_EQ(listWrites(nav.list), 0);
    // Clears older texts first, so the text read through the tables can only be the one recorded
    // next.
    serClearErrors();
    serRecordError("the driver's text");
    EXPECT_STREQ(imu.lastError(), "the driver's text");   // the recorder, not the null text
    EXPECT_STREQ(nav.lastError(), "the driver's text");
}

TEST(FillFunctions, ReceiverTableKeepsTheNullConfigurationSlots) {
    UrsDevice urs;
    // With every byte set to a pattern, a slot that serUrsCreate left alone could not equal the
    // null table's function.
    std::memset(&urs, 0xA5, sizeof urs);   // whatever the caller's copy held
    serUrsCreate(&urs);
    EXPECT_EQ(urs.getConfig, ursNullDevice.getConfig);
    EXPECT_EQ(urs.setConfig, ursNullDevice.setConfig);
    EXPECT_EQ(urs.spare3, ursNullDevice.spare3);
    EXPECT_EQ(urs.getConfig(nullptr, nullptr), 1);
    // The read slot shows the other half: it is replaced by a driver function, while the
    // configuration slots keep the null ones.
    EXPECT_NE(urs.read, ursNullDevice.read);
}

// The count is copied when the table is filled. A caller that needs a later number has to fill the
// table again.
TEST(FillFunctions, CountIsASnapshotOfTheClassList) {
    serLists[SER_LIST_IMU].handleCount = 2;
    // A full list is the upper edge: all 160 entries must be listed, with none dropped.
    serLists[SER_LIST_HUB].handleCount = SER_MAX_HANDLES;
    ImuDevice imu = imuNullDevice;
    HubDevice hub = hubNullDevice;
    serImuCreate(&imu);
    serHubCreate(&hub);
    EXPECT_EQ(imu.count, 2u);
    EXPECT_EQ(hub.count, 160u);
    SerHandle* handles[SER_MAX_HANDLES] = {};
    EXPECT_EQ(imu.list(handles), 2);
    // The entries point into the driver's own list and are not copies of the handles.
    EXPECT_EQ(handles[0], &serLists[SER_LIST_IMU].handles[0]);
    EXPECT_EQ(handles[1], &serLists[SER_LIST_IMU].handles[1]);
    // The list writes just its two handles and leaves the rest of the array as it was.
    EXPECT_EQ(handles[2], nullptr);
    EXPECT_EQ(hub.list(handles), 160);
    // The list grows after the table was filled, and the count still says 2.
    serLists[SER_LIST_IMU].handleCount = 3;
    EXPECT_EQ(imu.count, 2u);
}

TEST(FillFunctions, SyncAndDigitalOutputHaveNoCount) {
    SyncDevice sync = syncNullDevice;
    DioDevice dio = dioNullDevice;
    EXPECT_EQ(serSyncCreate(&sync), &sync);
    EXPECT_EQ(serDioCreate(&dio), &dio);
    // Only the write operation is replaced by the driver; reading stays with the null function,
    // which gives an input of 0.
    EXPECT_EQ(dio.read, dioNullDevice.read);
    EXPECT_NE(dio.write, dioNullDevice.write);
    serClearErrors();
    serRecordError("the driver's text");
    EXPECT_STREQ(sync.lastError(), "the driver's text");
    EXPECT_STREQ(dio.lastError(), "the driver's text");
}

TEST(DeviceModel, ListsHaveTheirNamesAndClassCodesFromLoad) {
    struct Case { int list; const char* name; int code; };
    const Case cases[] = {{SER_LIST_GENERIC, "generics", 6}, {SER_LIST_IMU, "IMUs", 1},
                          {SER_LIST_URS, "URMs", 2},         {SER_LIST_MINI, "petitor", 12},
                          {SER_LIST_HUB, "hubs", 9},         {SER_LIST_JOYSTICK, "joysticks", 5},
                          {SER_LIST_LINK, "links", 17},      {SER_LIST_CAMERA, "cameras", 18},
                          {SER_LIST_PSEC, "PSECs", 19},      {SER_LIST_NAV, "VSDP IMUs", 22}};
    // The first pass checks the values present from load, the second those restored by
    // serResetLists. Between them one list loses its name and class code and another gets a false
    // handle count, so the reset has to bring back both kinds of field.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const SerDeviceList& list = serLists[c.list];
            EXPECT_STREQ(list.name, c.name);
            EXPECT_EQ(list.classCode, c.code);
            EXPECT_EQ(list.outputMode, SER_MODE_UNSET);
            EXPECT_EQ(list.handleCount, 0);
            EXPECT_EQ(list.started, 0);
        }
        serLists[SER_LIST_IMU] = SerDeviceList{};
        serLists[SER_LIST_HUB].handleCount = 4;
        serResetLists();
    }
}

TEST(DeviceModel, DriverStateHoldsItsLoadValues) {
    EXPECT_EQ(serDriver.firstPort, 0);
    EXPECT_EQ(serDriver.lastPort, 31);
    EXPECT_EQ(serDriver.signalPort, -1);
    EXPECT_EQ(serDriver.sdpHardware, 0);
    EXPECT_EQ(serDriver.embedded, 0);
    EXPECT_EQ(serDriver.timeoutFactor, 1);
    EXPECT_EQ(serDriver.triggerPort, -1);
    EXPECT_EQ(serDriver.dioDevice, nullptr);
    EXPECT_EQ(serDriver.syncSource, 1);
    // Both ends of the port range count: 31 - 0 + 1 = 32, and below 5 - 2 + 1 = 4.
    EXPECT_EQ(serGetPortCount(), 32);
    serDriver.firstPort = 2;
    serDriver.lastPort = 5;
    EXPECT_EQ(serGetPortCount(), 4);
    EXPECT_EQ(serSendSeq(), 1);
}

TEST(DeviceModel, LcdInformationSaysThereIsNoLcd) {
    LcdInfo info;
    // Filled with a pattern first, so the zeros in the reserved words show that the call writes
    // the whole record and leaves the caller no old bytes.
    std::memset(&info, 0x5A, sizeof info);
    // The call itself succeeds; the absence of a display is told by the -1 fields, not by the
    // result.
    EXPECT_EQ(lcdGetInfo(&info), 1);
    EXPECT_EQ(info.status, -1);
    EXPECT_EQ(info.interfaceFlag, -1);
    for (int32_t word : info.reserved) EXPECT_EQ(word, 0);
}

// The device count is checked before the handle, so even NULL with allowNull set is refused when
// there are no devices. NULL is settled next, before the magic and the kind are read through the
// pointer.
TEST(EntryCheck, RefusesInTheOrderOfTheChecks) {
    SerDevice device{};
    SerHandle imuHandle{};
    imuHandle.magic = SER_HANDLE_MAGIC;
    imuHandle.kind = SER_KIND_IMU;
    imuHandle.device = &device;
    SerHandle joystick = imuHandle;
    joystick.kind = SER_KIND_JOYSTICK;
    // Its kind is still right, so only the magic can cause the refusal.
    SerHandle overwritten = imuHandle;
    overwritten.magic = 0xDEAD;
    SerHandle hostile = imuHandle;
    // A negative kind has no place in a mask and must be refused with the same text as a wrong
    // kind.
    hostile.kind = -5;

    const char* readImu = "Can't read IMU with supplied handle";
    struct Case {
        const char* name;
        int devices;
        const SerHandle* handle;
        int allowNull;
        // When 1, the caller's text is put before the reason for a missing device or a bad magic.
        // The null handle's text stays as it is, and a wrong kind gives the caller's text alone.
        int repeat;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {"no devices", 0, &imuHandle, 1, 0, 0, "No devices available"},
        {"no devices, refusal repeated", 0, nullptr, 1, 1, 0,
         "Can't read IMU with supplied handle: No devices available"},
        {"NULL where all devices may be meant", 3, nullptr, 1, 1, 1, ""},
        {"NULL where a handle is needed", 3, nullptr, 0, 1, 0, "Null device handle"},
        {"overwritten magic", 3, &overwritten, 1, 0, 0, "Invalid device handle"},
        {"overwritten magic, refusal repeated", 3, &overwritten, 1, 1, 0,
         "Can't read IMU with supplied handle: Invalid device handle"},
        {"handle of another kind", 3, &joystick, 1, 1, 0, readImu},
        {"kind outside every mask", 3, &hostile, 1, 1, 0, readImu},
        {"good handle", 3, &imuHandle, 0, 1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serDeviceCount = c.devices;
        // An old text must not survive: accepted entries expect an empty text, and refused ones
        // only their own.
        serRecordError("left from before");
        EXPECT_EQ(serCheckEntry(c.handle, SER_KIND_BIT(SER_KIND_IMU), c.allowNull, readImu, c.repeat), c.result);
        // The std::string makes this compare the characters; two char pointers would be compared
        // by address.
        EXPECT_EQ(serGetLastError(), std::string(c.text));
    }
    // The same joystick handle passes with the mask for any kind and fails with a mask of two
    // receiver kinds, so the mask decides and not the handle.
    serDeviceCount = 3;
    EXPECT_EQ(serCheckEntry(&joystick, SER_KINDS_ANY, 0, readImu, 0), 1);
    EXPECT_EQ(serCheckEntry(&joystick, SER_KIND_BIT(SER_KIND_URM) | SER_KIND_BIT(SER_KIND_SURM), 0, readImu, 0), 0);
}

}  // namespace
