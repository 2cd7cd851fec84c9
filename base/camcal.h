// Camera calibration images: the 118-byte little-endian image a camera unit keeps (general data,
// lens intrinsics, mounting extrinsics, each with a presence flag), its conversion to and from
// the record CamCal, and a text dump. Owns the module's last error text, which is not logged.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CAM_CAL_MAGIC 57007
#define CAM_CAL_FORMAT 1
#define CAM_CAL_SIZE 118  // the one image size there is; every image buffer holds this many bytes

typedef struct CamCalDate {
    uint16_t month, day, year;
} CamCalDate;

typedef struct CamCal {
    uint16_t format;  // only CAM_CAL_FORMAT is written or read
    struct {
        int present;
        CamCalDate date;
        uint32_t serial;
        uint16_t width, height;  // image size in pixels
    } general;
    struct {
        int present;
        CamCalDate date;
        uint16_t method;
        double fc[2];  // focal lengths
        double cc[2];  // principal point
        double kc[5];  // distortion coefficients
    } intrinsics;
    struct {
        int present;
        CamCalDate date;
        uint16_t method;
        double kPos[3];
        double kRot[3][3];  // row-major
    } extrinsics;
} CamCal;

// Writes the CAM_CAL_SIZE bytes of image: header, the present sections, checksum. 1, or 0 when
// the record's format is not supported.
int camCalToFile(const CamCal* cal, uint8_t* image);
// Reads an image of CAM_CAL_SIZE bytes into cal (cleared first). 1, or 0 on a wrong magic, a
// wrong checksum or size, or an unsupported format; cal is untouched then.
int camCalFromFile(const uint8_t* image, CamCal* cal);
// The image's size field, or 0 when the magic is wrong.
int camCalGetFileSize(const uint8_t* image);
const char* camCalGetLastErrorMsg(void);
// Text dump into buffer (size bytes); pieces are added while the text is shorter than size − 200.
void camCalPrint(const CamCal* cal, char* buffer, int size);

#ifdef __cplusplus
}
#endif
