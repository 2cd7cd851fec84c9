// Placeholders until the camera, PSEC and navigation-chip operations land: each fails without
// touching a device.
#include "driver/cam_nav_ops.h"

extern "C" {

// Zero is the failure result. Output arguments stay as the caller left them, so the result has to
// be tested before info or any similar output is read.
int serCamGetInfo(SerHandle*, void*) { return 0; }
int serCamRead(SerHandle*, int64_t*) { return 0; }
int serCamStart(SerHandle*, int, int, int, const uint16_t*) { return 0; }
int serCamGetConfig(SerHandle*, CamConfig*) { return 0; }
int serCamSetConfig(SerHandle*, const CamConfig*) { return 0; }
int serCamGetRegisters(SerHandle*, int, int, unsigned char*) { return 0; }
int serCamSetRegisters(SerHandle*, int, int, const unsigned char*) { return 0; }
// The one placeholder that writes an output: a length of zero keeps a caller from taking old
// buffer contents for an image. The buffer itself is untouched, and length may be null.
int serCamGetImage(SerHandle*, int, int, int, int, int, int, int, int, unsigned char*, int* length) {
    if (length) *length = 0;
    return 0;
}
int serCamSendImage(SerHandle*, const unsigned char*, int) { return 0; }
int serCamReprogram(SerHandle*, const char*) { return 0; }
int serCamGetFactoryConfig(SerHandle*, CamFactoryConfig*) { return 0; }
int serCamSetFactoryConfig(SerHandle*, const CamFactoryConfig*) { return 0; }
// Stopping fails as well, so shutdown code that tests this result sees 0 even when nothing was
// started.
int serCamStop(SerHandle*) { return 0; }

int serPsecGetInfo(SerHandle*, void*) { return 0; }
int serPsecGetMemory(SerHandle*, int, int, unsigned char*) { return 0; }
int serPsecSetMemory(SerHandle*, int, int, const unsigned char*) { return 0; }

int serNavGetInfo(SerHandle*, void*) { return 0; }
// The caller's record pointer is not set to null; it keeps whatever value it had before the call.
int serNavRead(SerHandle*, NavDataRecord**) { return 0; }
int serNavStart(SerHandle*) { return 0; }
int serNavGetConfig(SerHandle*, NavConfig*) { return 0; }
int serNavSetConfig(SerHandle*, const NavConfig*) { return 0; }
int serNavGetFactoryConfig(SerHandle*, NavFactoryConfig*) { return 0; }
int serNavSetFactoryConfig(SerHandle*, const NavFactoryConfig*) { return 0; }
int serNavGetCompassCal(SerHandle*, CompassCal*) { return 0; }
int serNavSetCompassCal(SerHandle*, const CompassCal*) { return 0; }
// The path is ignored, so a missing file and a valid one give the same result.
int serNavReprogram(SerHandle*, const char*) { return 0; }

}  // extern "C"
