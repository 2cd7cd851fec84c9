// Calibration images of the inertial sensor units: conversion between the little-endian image a
// unit keeps in its memory (fourteen revision layouts, some partly enciphered) and the in-memory
// record ImuCal, the size, serial and checksum queries the device I/O layer needs, the two date
// encodings of the images, and a text dump. Owns the module's last error code and text.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CAL_MAGIC 42420
// Every image lives in a buffer of this size (device reads, cache files); the largest layout
// takes 881 bytes of it. Decoders read no further than their revision's layout.
#define CAL_IMAGE_SIZE 3072
#define CAL_EXTENSION_COUNT 73

// Error codes of calGetLastErrorCode.
#define CAL_ERR_MAGIC 2
#define CAL_ERR_CHECKSUM 3
#define CAL_ERR_REVISION 4
#define CAL_ERR_ENCODER 5

typedef struct CalImage {
    uint8_t bytes[CAL_IMAGE_SIZE];  // bytes 0-1 magic, 2-3 revision, little-endian
} CalImage;

// One sensor's calibration (55 values), in the order of the text dump's labels.
typedef struct SensorCalBlock {
    double misalign[3][3];  // row-major
    double bias[3];         // raw counts
    double sf[3];           // scale factor, counts per unit
    double nmax[3];
    double nsig[3];
    double asym[3];
    double gsen[3][3];
    double ltco[3];
    double qtco[3];
    double rwlk[3];
    double brwk[3];
    double brmp[3];
    double biun[3];
    double bint[3];
    double ctmp;  // calibration temperature
} SensorCalBlock;

#define CAL_FLAG_COMPASS 0x1    // the field-compass offsets and scales are valid
#define CAL_FLAG_REFERENCE 0x8  // reference dip and field strength are present

typedef struct ImuCal {
    int32_t serial;
    uint16_t revision;  // of the image it came from, or to be written as
    int32_t flags;      // CAL_FLAG_...
    int32_t deviceWord1;
    int32_t deviceWord2;
    uint16_t month, day, year;
    SensorCalBlock accel, gyro, mag;
    double compassOffset[3];
    double compassScale[3];
    double refDip;    // radians
    double refField;  // field strength
    double extension[CAL_EXTENSION_COUNT];
    double noiseA;
    double noiseB;
} ImuCal;

// Decodes an image into cal: clears it, sets the revision's defaults, decodes the primary record
// and, for revisions 10 and 11, the noise record behind it. With strict set only revisions 1,
// 23 to 28 and 30 are accepted. 1, or 0 with the last error set.
int calFileToCal(const CalImage* image, ImuCal* cal, int strict);
// Decodes one record into cal as it stands (no clearing, no defaults), after checking its
// checksum. 1 or 0.
int calFileToCalOne(const CalImage* image, ImuCal* cal, int strict);
// Encodes cal as the given revision (1, 10, 11, 12, 13, 24, 25, 26, 27, 28, 30; 10 is written as
// 11). 1 with the image's size in *size, or 0.
int calCalToFile(const ImuCal* cal, CalImage* image, int* size, int revision);

// Queries on an image; 0 with the last error set when the magic or revision does not allow one.
int calGetFileRev(const CalImage* image);
int calGetFileSize(const CalImage* image);
int calGetSerial(const CalImage* image);
int calGetCheckSum(const CalImage* image);

// 8-bit wrapping sum of n bytes.
uint8_t arithmeticCheckSum(const void* bytes, int n);

// Packed date: month << 24 | day << 16 | year. Reading clamps to months 1-12, days 1-31 and
// years 1996-2100.
uint32_t createCalDate(int month, int day, int year);
void readCalDate(uint32_t date, uint16_t* month, uint16_t* day, uint16_t* year);
// The navigation chip's date: month × 100000 + day × 1000 + (year − 2000).
uint32_t createCalDateNav(int month, int day, int year);
void readCalDateNav(uint32_t value, int* month, int* day, int* year);

int calGetLastErrorCode(void);
const char* calGetLastErrorMsg(void);

// Text dump of a record: to standard output, or into buffer (size bytes, always terminated when
// size >= 1); pieces are added while the text is shorter than size − 200.
void calPrint(const ImuCal* cal);
void calPrintBuf(const ImuCal* cal, char* buffer, int size);

// Appends one formatted piece to the text in buffer under the dump rule above (nothing once the
// text reaches size − 200, and a piece that does not fit is cut); a null buffer prints it.
void calAppendText(char* buffer, int size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

#ifdef __cplusplus
}
#endif
