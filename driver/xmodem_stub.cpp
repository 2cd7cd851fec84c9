// Placeholders until the XMODEM module lands: every transfer fails as a peer that never
// answers would, and no transfer has made progress.
#include "driver/xmodem.h"

extern "C" {

int xmodemTransmit(int, const unsigned char*, int) { return -2; }
int xmodemTransmitTcp(int, const unsigned char*, int) { return -2; }
int xmodemReceive(int, unsigned char*, int, int) { return -2; }
int xmodemReceiveTcp(int, unsigned char*, int, int) { return -2; }
int xmodemGetProgress(void) { return 0; }

}  // extern "C"
