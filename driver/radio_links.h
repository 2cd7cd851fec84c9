// Radio links: the radio channel, transmit power and receive gain of the links on a port.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int serSetPortChannel(int port, int channel, int power, int gain);
int serSetTransmitPower(int port, int power);
int serSetReceiveGain(int port, int gain);

#ifdef __cplusplus
}
#endif
