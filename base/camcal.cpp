/*
 * Converts a camera calibration record to and from a fixed-size, checksummed little-endian image,
 * and dumps the record as text. Both directions run the same walk over a Cursor, whose set pointer
 * decides whether each field is stored or loaded, so the layout is written down once. The encoder
 * zeroes the image, writes the header, walks the sections and computes the checksum last. The
 * decoder validates the header and checksum before it walks. Failures with a message leave it in
 * one buffer shared by all callers.
 */
#include "base/camcal.h"

#include "base/calimage.h"
#include "base/text.h"
#include "base/utils.h"

#include <string.h>

namespace {

// Holds the latest failure text; a successful call does not clear it, so it means something only
// after a 0 return.
char gCamError[256];

int camFail(const char* text) {
    textCopy(gCamError, text);
    return 0;
}

// Reads or writes the image through one cursor, so that both directions walk the same layout.
struct Cursor {
    uint8_t* image;  // null when reading
    const uint8_t* in;
    // Byte offset of the next field; each accessor advances it by the field's width in both
    // directions.
    int at;

    void u8(uint8_t& v) {
        if (image) image[at] = v; else v = in[at];
        at += 1;
    }
    void u16(uint16_t& v) {
        // Copied with memcpy because fields are packed without alignment: the general serial, for
        // example, starts at offset 11.
        if (image) { uint16_t le = leInt16ToLe(v); memcpy(image + at, &le, 2); }
        else byteOrderUINT16(in + at, &v);
        at += 2;
    }
    void u32(uint32_t& v) {
        if (image) { uint32_t le = leInt32ToLe(v); memcpy(image + at, &le, 4); }
        else byteOrderUINT32(in + at, &v);
        at += 4;
    }
    // Values are doubles in memory but 4-byte floats in the image, so a round trip keeps only
    // float precision: 0.1 comes back as about 0.10000000149.
    void f32(double* v, int n) {
        for (int i = 0; i < n; ++i, at += 4) {
            if (image) {
                uint32_t le = leFloat32ToLe(static_cast<float>(v[i]));
                memcpy(image + at, &le, 4);
            } else {
                float f;
                byteOrderFLOAT32(in + at, &f);
                v[i] = f;
            }
        }
    }
    void date(CamCalDate& d) {
        // 5 March 2012 packs to 0x030507DC, stored as DC 07 05 03. When reading, the 0 is just a
        // placeholder that u32 overwrites.
        uint32_t packed = image ? createCalDate(d.month, d.day, d.year) : 0;
        u32(packed);
        if (!image) readCalDate(packed, &d.month, &d.day, &d.year);
    }
    // The presence byte, then the section when it is present; an absent section stays zero.
    template <typename Body>
    void section(int& present, int at0, Body body) {
        // Jumping to a fixed offset keeps later sections in place even when this one is absent and
        // its body never moves the cursor.
        at = at0;
        uint8_t flag = present ? 1 : 0;
        u8(flag);
        // Any nonzero byte counts as present when reading; writing always stores 0 or 1.
        present = flag != 0;
        if (present) body();
    }
};

// Offsets of the three sections and of the checksum.
constexpr int kGeneralAt = 6, kIntrinsicsAt = 19, kExtrinsicsAt = 62, kSumAt = 117;

void walk(Cursor& c, CamCal& cal) {
    c.section(cal.general.present, kGeneralAt, [&] {
        c.date(cal.general.date);
        c.u32(cal.general.serial);
        c.u16(cal.general.width);
        c.u16(cal.general.height);
    });
    c.section(cal.intrinsics.present, kIntrinsicsAt, [&] {
        c.date(cal.intrinsics.date);
        c.u16(cal.intrinsics.method);
        c.f32(cal.intrinsics.fc, 2);
        c.f32(cal.intrinsics.cc, 2);
        c.f32(cal.intrinsics.kc, 5);
    });
    c.section(cal.extrinsics.present, kExtrinsicsAt, [&] {
        c.date(cal.extrinsics.date);
        c.u16(cal.extrinsics.method);
        c.f32(cal.extrinsics.kPos, 3);
        // Passes the 3×3 matrix as nine consecutive values, row by row.
        c.f32(&cal.extrinsics.kRot[0][0], 9);
    });
}

uint16_t field16(const uint8_t* image, int at) {
    uint16_t v;
    byteOrderUINT16(image + at, &v);
    return v;
}

// The date and method line of the intrinsics and extrinsics.
void methodLine(char* buffer, int size, const CamCalDate& d, uint16_t method) {
    calAppendText(buffer, size, "date: %02hu %02hu %04hu   method: %hu\n\n", d.month, d.day,
                  d.year, method);
}

void valueRow(char* buffer, int size, const char* title, const double* v, int n, int precision) {
    calAppendText(buffer, size, "\n%10s", title);
    for (int i = 0; i < n; ++i) calAppendText(buffer, size, " %10.*f", precision, v[i]);
}

}  // namespace

// The checksum must be the image's last byte, since both sides sum exactly CAM_CAL_SIZE bytes.
static_assert(kSumAt == CAM_CAL_SIZE - 1);

extern "C" {

int camCalToFile(const CamCal* cal, uint8_t* image) {
    if (!cal || !image) return 0;
    if (cal->format != CAM_CAL_FORMAT) {
        textFormat(gCamError, "Cal format %d is not supported", cal->format);
        return 0;
    }
    // Sections that are absent write only their presence byte, so their remaining bytes rely on
    // this clearing.
    memset(image, 0, CAM_CAL_SIZE);
    // The cursor takes mutable references and normalises the presence flags, so it works on a copy
    // of the caller's record.
    CamCal work = *cal;
    Cursor c{image, nullptr, 0};
    uint16_t magic = CAM_CAL_MAGIC, size = CAM_CAL_SIZE;
    c.u16(magic);
    c.u16(work.format);
    c.u16(size);
    walk(c, work);
    // Storing the negated sum makes the whole image add up to 0 modulo 256: a sum of 0x2C stores
    // 0xD4.
    image[kSumAt] = static_cast<uint8_t>(-arithmeticCheckSum(image, kSumAt));
    return 1;
}

int camCalFromFile(const uint8_t* image, CamCal* cal) {
    if (!cal) return 0;
    if (!image || field16(image, 0) != CAM_CAL_MAGIC) return camFail("Magic number not found");
    // Only the one image size there is gets its checksum read: a size field is outside input.
    if (field16(image, 4) != CAM_CAL_SIZE || arithmeticCheckSum(image, CAM_CAL_SIZE) != 0)
        return camFail("Checksum incorrect");
    if (field16(image, 2) != CAM_CAL_FORMAT) return camFail("Cal format is not supported");
    // Decoding goes into a zeroed local, so absent sections read as zeros and a failed call leaves
    // the caller's record untouched.
    CamCal out{};
    out.format = CAM_CAL_FORMAT;
    Cursor c{nullptr, image, 0};
    walk(c, out);
    *cal = out;
    return 1;
}

// Returns the stored size field as it stands, without comparing it to CAM_CAL_SIZE or checking the
// checksum; only the first six bytes are read.
int camCalGetFileSize(const uint8_t* image) {
    if (!image || field16(image, 0) != CAM_CAL_MAGIC) return camFail("Magic number not found");
    return field16(image, 4);
}

const char* camCalGetLastErrorMsg(void) { return gCamError; }

void camCalPrint(const CamCal* cal, char* buffer, int size) {
    if (!cal || !buffer || size < 1) return;
    // calAppendText adds to existing text, so the buffer must start out as an empty string.
    buffer[0] = '\0';
    calAppendText(buffer, size, "general      ");
    if (cal->general.present) {
        const CamCalDate& d = cal->general.date;
        calAppendText(buffer, size,
                      "date: %02hu %02hu %04hu   sn: %u   format: %hu   size: %hux%hu\n\n",
                      d.month, d.day, d.year, cal->general.serial, cal->format,
                      cal->general.width, cal->general.height);
    } else {
        calAppendText(buffer, size, ": none\n\n");
    }

    calAppendText(buffer, size, "intrinsics   ");
    if (cal->intrinsics.present) {
        methodLine(buffer, size, cal->intrinsics.date, cal->intrinsics.method);
        calAppendText(buffer, size, "%10s %10s %10s %10s %10s %10s", "", "0", "1", "2", "3", "4");
        valueRow(buffer, size, "fc", cal->intrinsics.fc, 2, 3);
        valueRow(buffer, size, "cc", cal->intrinsics.cc, 2, 3);
        valueRow(buffer, size, "kc", cal->intrinsics.kc, 5, 6);
        calAppendText(buffer, size, "\n\n");
    } else {
        calAppendText(buffer, size, ": none\n\n");
    }

    calAppendText(buffer, size, "extrinsics   ");
    if (cal->extrinsics.present) {
        methodLine(buffer, size, cal->extrinsics.date, cal->extrinsics.method);
        calAppendText(buffer, size, "%10s %10s %10s %10s", "", "0", "1", "2");
        valueRow(buffer, size, "kPos", cal->extrinsics.kPos, 3, 6);
        valueRow(buffer, size, "kRot", cal->extrinsics.kRot[0], 3, 6);
        valueRow(buffer, size, "", cal->extrinsics.kRot[1], 3, 6);
        valueRow(buffer, size, "", cal->extrinsics.kRot[2], 3, 6);
        calAppendText(buffer, size, "\n\n");
    } else {
        calAppendText(buffer, size, ": none\n\n");
    }
}

}  // extern "C"
