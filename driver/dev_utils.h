// Small self-contained helpers of the driver: receiver threshold voltages and DAC counts,
// beacon numbers and masks, joystick axis calibration, the CRC-16 of sensor-bus replies, the
// station-type names and the driver's version texts.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Receiver threshold: millivolts to DAC counts 0-255, and back.
int ursDacMvToCounts(int millivolts);
int ursCountsToDacMv(int counts);

// Beacon number: port x 10000 + hub x 100 + group x 10 + unit (port 1-based, hub the hub's bus
// address + 1, group 1-7, unit 1-3). Its mask is bit (unit + 3 x group - 4) of 21, stored as
// three bytes, least significant first. Every out argument may be NULL.
void ursDecomposeBeaconID(int beacon, unsigned char* mask, int* port, int* hub, int* group,
                          int* unit);
// Appends the beacon number of each set bit of the mask, in ascending order, at numbers[*count]
// and counts it (at most 21 numbers per call); a negative count starts from 0.
void ursComposeBeaconId(const unsigned char* mask, int port, int hub, int* count, int* numbers);

// Calibrated joystick axis 0-255 of a raw value 0-255, a dead band round 127 and a gain.
uint16_t joyAxisCal(int raw, int deadBand, double gain);

// CRC-16 of sensor-bus replies (polynomial 0x8005, initial value 0, no reflection, no final
// XOR), computed bit by bit in CRC_buffer: bits 0-7 the input byte, 8-23 the remainder,
// 24-31 the overflow.
extern uint32_t CRC_buffer;
// Appends the CRC of the first *length bytes, high byte first, and adds 2 to *length.
void addCRC(unsigned char* buffer, int* length);
// 1 when the CRC of the count bytes (data followed by its CRC) is 0.
int checkCRC(const unsigned char* data, int count);

// The name a station type prints as; "<unknown cv80>" and the like for codes without one. The
// text lives in one buffer of the module that the next call overwrites.
const char* stationTypeToString(int code);

const char* idriverGetVersion(void);
const char* idriverGetBuildTime(void);

#ifdef __cplusplus
}
#endif
