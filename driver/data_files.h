// The driver's small files: the digital-output section of "hardware.cfg", the recorded-data-
// file list "qvfiles.ini", hex text data files (the radio cache files), and the check of an
// Intel HEX image before it goes to a device.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SENSOR_FILE_LIST "qvfiles.ini"
#define SENSOR_FILE_NAME_SIZE 128      // the longest value of a 127-character line and its NUL

// Section "DIO" of "hardware.cfg". A key absent from the file leaves the caller's value.
typedef struct DioHwConfig {
    int32_t dioDriver;
    int32_t dioPciAuto;
    int32_t dioBaseAddr;
    int32_t dioOutputShift;
    int32_t dioPort;
} DioHwConfig;
#ifdef __cplusplus
static_assert(sizeof(DioHwConfig) == 20, "DioHwConfig is five 32-bit ints");
#endif

// Reads section "DIO" of "hardware.cfg" in the working folder: 1 when it parsed, 0 when the
// file or the section is missing.
int dioGetHwConfig(DioHwConfig* config);

// The recorded-data file named for a port index in "qvfiles.ini" ("Port<n> = <file>", or
// "port<n>", n = index + 1). 1 when it is named; the name goes to destination (at least
// SENSOR_FILE_NAME_SIZE bytes) when that is not NULL. present says whether the list exists.
int getSensorFileName(int portIndex, char* destination, int* present);

// Writes the bytes as "%02x " each, a line feed after every eighth. 1, or 0 when the file
// cannot be created.
int dataFileWrite(const char* path, int count, const unsigned char* bytes);
// Reads up to maximum hexadecimal values and stores the low byte of each. 1, or 0 when the
// file cannot be opened.
int dataFileRead(const char* path, int maximum, unsigned char* buffer, int* count);

// 1 when the text is an Intel HEX image that starts with ":020000040000FA" and ends with
// ":00000001FF"; 0 otherwise.
int ldfVerify(const char* data, int length);

#ifdef __cplusplus
}
#endif
