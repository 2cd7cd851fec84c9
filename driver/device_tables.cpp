/*
 * Builds the operation tables through which callers reach the device classes of the sensor bus. A
 * table is either a copy of a null template, whose operations touch no device, or caller storage
 * that a fill function overwrites with the driver's operations. Calls then go straight through the
 * slots to the driver modules. Counts come from the class lists at fill time, so filling a table
 * again after a scan brings its count up to date. Several classes share the generic memory and
 * NVRAM operations, and all filled tables share one error text function.
 */
#include "driver/device_tables.h"

#include "driver/cam_nav_ops.h"
#include "driver/device_setup.h"
#include "driver/devices.h"
#include "driver/error_text.h"
#include "driver/kind_ops.h"
#include "driver/radio_links.h"
#include "driver/recovery.h"
#include "driver/sync.h"

namespace {

// The null operations, one per role; each signature gets its own instance.
template <typename... Args>
int ok(Args...) { return 1; }
// Serves the camera start and image slots, so that a caller of the null camera does not go on to
// use an image buffer that was never filled.
template <typename... Args>
int refuse(Args...) { return 0; }

// Leaves the array untouched; the returned 0 tells the caller that no entry is valid.
int listNothing(SerHandle**) { return 0; }
// Returns nothing, so a caller learns only from the count slot, 0 in the templates, that the array
// was not written.
void listNothingPlain(SerHandle**) {}
const char* noError(void) { return ""; }

// Zeroes the count and leaves the numbers alone; a caller that loops up to the count then reads
// none of them.
int noBeacons(int* count, int*) {
    if (count) *count = 0;
    return 1;
}
// Sets the output before it reports success, where ok would leave the caller's variable unset.
int zeroInt(int* value) {
    if (value) *value = 0;
    return 1;
}
// Either output may be NULL; the answer is an unlinked device with link id 0.
int noLinkStatus(SerHandle*, int* linked, uint16_t* linkId) {
    if (linked) *linked = 0;
    if (linkId) *linkId = 0;
    return 1;
}
// Adapts zeroInt to the digital input slot, whose signature has a leading context argument.
int zeroDioInput(void*, int* value) { return zeroInt(value); }

// Converts the signed list count for the unsigned count slot. Without the test a count of -1 would
// become 4294967295; with it the table says 0.
uint32_t handleCount(int list) {
    int count = serLists[list].handleCount;
    return count > 0 ? static_cast<uint32_t>(count) : 0u;
}

}  // namespace

extern "C" {

// Const objects have internal linkage in C++ by default; the extern declarations in the header
// make the templates visible to other modules. Entries are matched by position, so they must
// follow the slot order of the structs.
const GenDevice genNullDevice = {0, listNothing, ok, ok, ok, ok, ok, ok, noError};

// The last ok is the ready slot: a caller that polls it sees 1 at once and does not wait.
const ImuDevice imuNullDevice = {0, listNothing, ok, ok, ok, ok, ok, ok, ok,
                                 ok, ok, ok, ok, ok, noError};

const UrsDevice ursNullDevice = {0,  listNothing, ok, ok, ok, ok, ok, ok, ok,
                                 ok, ok,          ok, ok, ok, ok, ok, noError};

const HubDevice hubNullDevice = {0, listNothing, ok, ok, noBeacons, noBeacons, ok, ok, ok, ok,
                                 noError};

const JoyDevice joyNullDevice = {0, listNothingPlain, ok, ok, ok, ok, ok, ok, noError};

// The two zeroInt entries are the slots with an output to fill, read and getSource.
const SyncDevice syncNullDevice = {zeroInt, ok, zeroInt, ok, noError};

const CeiDevice ceiNullDevice = {0, listNothingPlain, ok, ok, ok, ok, ok, ok, ok, ok, ok, noError};

const LinkDevice linkNullDevice = {0,  listNothingPlain, ok, noLinkStatus, ok, ok, ok,
                                   ok, ok,               ok, ok,           ok, noError};

const DioDevice dioNullDevice = {zeroDioInput, ok, noError};

// Both ok and refuse adapt to the signature of their slot, so the compiler does not notice a
// refuse that has moved by one place. Recount the entries when the struct changes.
const CamDevice camNullDevice = {0,  listNothingPlain, ok, ok, refuse, ok, ok, ok, ok,
                                 ok, ok,               refuse, refuse, ok, ok, ok, ok, noError};

const PsecDevice psecNullDevice = {0, listNothingPlain, ok, ok, ok, ok, noError};

const NavDevice navNullDevice = {0,  listNothingPlain, ok, ok, ok, ok, ok, ok, ok,
                                 ok, ok,               ok, ok, ok, ok, noError};

// Assigns every slot, so the caller's storage need not be initialised. A slot added to the struct
// needs an assignment here as well, or it keeps whatever that storage held; the same goes for the
// other fill functions that do not copy a template.
GenDevice* serGenCreate(GenDevice* t) {
    // NULL is handed back unchanged, so the result also tells whether a table was filled.
    if (!t) return t;
    t->count = handleCount(SER_LIST_GENERIC);
    t->list = serGenList;
    t->getInfo = serGenGetInfo;
    t->spare3 = genNullDevice.spare3;
    t->getMemory = serGenGetMemory;
    t->setMemory = serGenSetMemory;
    t->getNvram = serGenGetNvram;
    t->setNvram = serGenSetNvram;
    t->lastError = serGetLastError;
    return t;
}

ImuDevice* serImuCreate(ImuDevice* t) {
    if (!t) return t;
    t->count = handleCount(SER_LIST_IMU);
    t->list = serImuList;
    t->getInfo = serImuGetInfo;
    // The spare slots get the null operation, so that calling one returns 1 instead of jumping
    // through an unset pointer.
    t->spare3 = imuNullDevice.spare3;
    t->spare4 = imuNullDevice.spare4;
    t->read = serImuRead;
    t->start = serImuStart;
    t->getConfig = serImuGetConfig;
    t->setConfig = serImuSetConfig;
    t->getMemory = serGenGetMemory;
    t->setMemory = serGenSetMemory;
    t->getNvram = serGenGetNvram;
    t->setNvram = serGenSetNvram;
    t->ready = serImuReady;
    t->lastError = serGetLastError;
    return t;
}

// Starts from a copy of the whole null template, so the assignments must come after it or the copy
// would wipe them. The two spare slots are also left from the template.
UrsDevice* serUrsCreate(UrsDevice* t) {
    if (!t) return t;
    *t = ursNullDevice;   // keeps the null configuration operations
    t->count = handleCount(SER_LIST_URS);
    t->list = serUrsList;
    t->getInfo = serUrsGetInfo;
    t->read = serUrsRead;
    t->start = serUrsStart;
    t->startSeveral = serUrsStartSeveral;
    t->setWindow = serSetReceiveWindow;
    t->setChannel = serUrsSetChannel;
    t->getMemory = serGenGetMemory;
    t->setMemory = serGenSetMemory;
    t->getNvram = serGenGetNvram;
    t->setNvram = serGenSetNvram;
    t->lastError = serGetLastError;
    return t;
}

HubDevice* serHubCreate(HubDevice* t) {
    if (!t) return t;
    t->count = handleCount(SER_LIST_HUB);
    t->list = serHubList;
    t->getInfo = serHubGetInfo;
    t->identify = serHubIdentify;
    t->listBeacons = serHubListBeacons;
    t->queryBeacons = serHubQueryBeacons;
    t->getConfig = serHubGetConfig;
    t->setConfig = serHubSetConfig;
    t->getMemory = serGenGetMemory;
    t->setMemory = serGenSetMemory;
    t->lastError = serGetLastError;
    return t;
}

JoyDevice* serJoyCreate(JoyDevice* t) {
    if (!t) return t;
    t->count = handleCount(SER_LIST_JOYSTICK);
    t->list = serJoyList;
    t->getInfo = serJoyGetInfo;
    t->spare3 = joyNullDevice.spare3;
    t->spare4 = joyNullDevice.spare4;
    t->read = serJoyRead;
    t->spare6 = joyNullDevice.spare6;
    t->writeAux = serJoyWriteAux;
    t->lastError = serGetLastError;
    return t;
}

// Has no count or list slot: the sync operations take no device handle.
SyncDevice* serSyncCreate(SyncDevice* t) {
    if (!t) return t;
    t->read = serSyncRead;
    t->set = serSyncSet;
    t->getSource = serSyncGetSource;
    t->setSource = serSyncSetSource;
    t->lastError = serGetLastError;
    return t;
}

LinkDevice* serLinkCreate(LinkDevice* t) {
    if (!t) return t;
    t->count = handleCount(SER_LIST_LINK);
    t->list = serLinkList;
    t->getInfo = serLinkGetInfo;
    t->status = serLinkStatus;
    t->setPortChannel = serSetPortChannel;
    t->swap = serLinkSwap;
    t->test = serLinkTest;
    t->sleep = serLinkSleep;
    t->battery = serLinkBattery;
    t->signal = serLinkSignal;
    t->transmitPower = serSetTransmitPower;
    t->receiveGain = serSetReceiveGain;
    t->lastError = serGetLastError;
    return t;
}

CamDevice* serCamCreate(CamDevice* t) {
    if (!t) return t;
    t->count = handleCount(SER_LIST_CAMERA);
    t->list = serCamList;
    t->getInfo = serCamGetInfo;
    t->read = serCamRead;
    t->start = serCamStart;
    t->getConfig = serCamGetConfig;
    t->setConfig = serCamSetConfig;
    // Register access takes the place of the memory slots here; only the NVRAM operations are the
    // generic ones.
    t->getRegisters = serCamGetRegisters;
    t->setRegisters = serCamSetRegisters;
    t->getNvram = serGenGetNvram;
    t->setNvram = serGenSetNvram;
    t->getImage = serCamGetImage;
    t->sendImage = serCamSendImage;
    t->reprogram = serCamReprogram;
    t->getFactoryConfig = serCamGetFactoryConfig;
    t->setFactoryConfig = serCamSetFactoryConfig;
    t->stop = serCamStop;
    t->lastError = serGetLastError;
    return t;
}

PsecDevice* serPsecCreate(PsecDevice* t) {
    if (!t) return t;
    t->count = handleCount(SER_LIST_PSEC);
    t->list = serPsecList;
    t->getInfo = serPsecGetInfo;
    // PSEC devices have their own memory operations; the generic ones are not used for them.
    t->getMemory = serPsecGetMemory;
    t->setMemory = serPsecSetMemory;
    t->setState = serSetPsecState;
    t->lastError = serGetLastError;
    return t;
}

DioDevice* serDioCreate(DioDevice* t) {
    if (!t) return t;
    // Input stays null: a read succeeds with the value 0, while writes go to the driver.
    t->read = dioNullDevice.read;
    t->write = serDioWrite;
    t->lastError = serGetLastError;
    return t;
}

NavDevice* serNavCreate(NavDevice* t) {
    if (!t) return t;
    t->count = handleCount(SER_LIST_NAV);
    t->list = serNavList;
    t->getInfo = serNavGetInfo;
    t->read = serNavRead;
    t->start = serNavStart;
    t->getConfig = serNavGetConfig;
    t->setConfig = serNavSetConfig;
    t->getFactoryConfig = serNavGetFactoryConfig;
    t->setFactoryConfig = serNavSetFactoryConfig;
    t->getCompassCal = serNavGetCompassCal;
    t->setCompassCal = serNavSetCompassCal;
    // The navigation table has no slot for writing memory, only this one for reading it.
    t->getMemory = serGenGetMemory;
    t->getNvram = serGenGetNvram;
    t->setNvram = serGenSetNvram;
    t->reprogram = serNavReprogram;
    t->lastError = serGetLastError;
    return t;
}

}  // extern "C"
