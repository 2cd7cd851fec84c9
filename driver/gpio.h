// The output pins of the embedded base unit, driven through the kernel's sysfs GPIO files: they
// switch the power of the sensor-bus ports and one digital output, which a digital-output
// device table can drive. Owns the pin table with each pin's open value file, the open mark and
// the last error text.
#pragma once
#include "driver/device_tables.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sets up every pin as an output and drives the always-on pins high: 1 when every pin opened and
// that write succeeded. Once open, a further call returns the first call's result and touches
// nothing.
int bbGpioOpen(void);
// Gives every open pin whose bit lies in mask one level: high when mask and value share a bit.
// 0 when the pins are not open or a pin refused the write.
int bbGpioWrite(uint32_t mask, uint32_t value);
// Closes the value files and hands every pin back to the kernel; a later open starts afresh.
void bbGpioClose(void);
const char* bbGetLastError(void);

// Digital-output write: with bit 0x100 in mask, drives the output's pin high when value shares
// a bit with mask, else low; without it, changes nothing. The result is bbGpioWrite's.
int _dioWrite(uint32_t mask, uint32_t value);
// Opens the pins (whatever the result) and fills table with the null read, _dioWrite and
// bbGetLastError; returns table.
DioDevice* bbDioCreate(DioDevice* table);

// The folder the sysfs and pin-multiplexer paths are built under: empty (the system's own
// files) unless a test points it at a tree of its own. A longer folder than fits is refused.
int bbGpioSetRoot(const char* folder);

#ifdef __cplusplus
}
#endif
