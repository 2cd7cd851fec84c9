#include "driver/dev_utils.h"

#include "base/text.h"

#include <string.h>

namespace {

constexpr float kDacOffset = 0.03f;
constexpr float kDacGain = 9.1f;
constexpr float kDacReference = 1.9918033f;
constexpr int kBeaconBits = 21;
constexpr uint32_t kCrcPolynomial = 0x8005;

struct StationTypeName {
    int code;
    const char* name;
};

constexpr StationTypeName kStationTypeNames[] = {
    {0, "<none>"},         {1, "Triangle"},        {2, "Stylus"},
    {3, "Wand"},           {4, "Wrist"},           {5, "Plotmark"},
    {6, "Head"},           {7, "Terrix"},          {8, "Camera"},
    {9, "Tintboard"},      {10, "Quasel"},         {11, "Inclinometer"},
    {12, "Helmet"},        {20, "Lumicor"},        {21, "Lumicor2"},
    {22, "Lumicor2+"},     {51, "OVLC HID"},       {52, "OVLC"},
    {53, "OV3 HID"},       {54, "OV3"},            {55, "Varn-Sensor"},
    {56, "TQ2B"},          {57, "TQ2BPro"},        {58, "TQ2+"},
    {59, "Tesselon BT"},   {60, "TQ2"},            {61, "TQ2 Pro"},
    {62, "TQ3"},           {63, "TQ3 Stylo"},      {64, "TQ3 Stylo IDK"},
    {65, "TQ3 Stylo OEM"}, {70, "Cvx Head"},       {71, "Cvx Hand R"},
    {72, "Cvx Hand L"},    {73, "Cvx OEM"},        {74, "Cvx Wand"},
    {75, "Cvx Helmet"},    {99, "Petitor"},        {100, "Wrx Head"},
    {101, "Wrx Wand"},     {102, "Wrx OEM"},       {103, "Wrx Helmet"},
    {104, "Wrx Hand"},     {126, "Wrx Stylo OEM"}, {127, "Wrx Stylo IDK"},
    {128, "Wrx Stylo"},    {129, "Corvex"},        {130, "Pathmite"},
    {131, "Pathmite Stylo"}, {132, "Pathmite Bluetooth"}, {150, "TQ4"},
    {151, "Tesselon BT"},  {152, "Varn-Sensor"},
};
static_assert(sizeof kStationTypeNames / sizeof kStationTypeNames[0] == 53);

struct UnknownFamily {
    int first, last;
    const char* prefix;
};
constexpr UnknownFamily kUnknownFamilies[] = {{70, 99, "cv"}, {100, 129, "wr"}};

char gStationTypeText[40];

// One byte through the shift register: eight shifts, the polynomial taken out whenever a bit
// overflows the 16-bit remainder.
void crcShiftByte(unsigned char byte) {
    CRC_buffer = (CRC_buffer & 0xFFFFFF00u) | byte;
    for (int bit = 0; bit < 8; ++bit) {
        CRC_buffer <<= 1;
        if (CRC_buffer & 0x01000000u) CRC_buffer ^= kCrcPolynomial << 8;
        CRC_buffer &= 0x00FFFFFFu;
    }
}

uint16_t crc16(const unsigned char* data, int count) {
    CRC_buffer = 0;
    for (int i = 0; i < count; ++i) crcShiftByte(data[i]);
    crcShiftByte(0);   // two zero bytes push the last data bits through the remainder
    crcShiftByte(0);
    return static_cast<uint16_t>((CRC_buffer >> 8) & 0xFFFF);
}

}  // namespace

extern "C" {

uint32_t CRC_buffer;
static_assert(sizeof CRC_buffer == 4, "CRC_buffer is exported as 4 bytes");

int ursDacMvToCounts(int millivolts) {
    float volts = static_cast<float>(millivolts) / 1000.0f;
    float x = ((volts - kDacOffset) * kDacGain * 1000.0f / kDacReference - 50.0f) * 256.0f / 950.0f;
    if (!(x >= 0.0f)) return 0;
    if (x > 255.0f) return 255;
    return static_cast<int>(x);
}

int ursCountsToDacMv(int counts) {
    if (counts < 0) return 41;
    int c = counts < 255 ? counts : 255;
    float volts = (static_cast<float>(c) * 950.0f * 0.00390625f + 50.0f) * kDacReference / 1000.0f;
    double mv = (static_cast<double>(volts) / kDacGain + kDacOffset) * 1000.0 + 0.5;
    return static_cast<int>(mv);
}

void ursDecomposeBeaconID(int beacon, unsigned char* mask, int* port, int* hub, int* group,
                          int* unit) {
    int p = beacon / 10000, h = (beacon / 100) % 100, g = (beacon / 10) % 10, u = beacon % 10;
    if (port) *port = p;
    if (hub) *hub = h;
    if (group) *group = g;
    if (unit) *unit = u;
    if (mask) {
        uint32_t bits = 1u << (static_cast<unsigned>(u + 3 * g - 4) & 31u);
        mask[0] = static_cast<unsigned char>(bits);
        mask[1] = static_cast<unsigned char>(bits >> 8);
        mask[2] = static_cast<unsigned char>(bits >> 16);
    }
}

void ursComposeBeaconId(const unsigned char* mask, int port, int hub, int* count, int* numbers) {
    if (!mask || !count) return;
    if (*count < 0) *count = 0;   // never before the caller's array
    uint32_t bits = mask[0] | (mask[1] << 8) | (static_cast<uint32_t>(mask[2]) << 16);
    for (int i = 0; i < kBeaconBits; ++i) {
        if (!(bits & (1u << i))) continue;
        if (numbers) numbers[*count] = port * 10000 + hub * 100 + (i / 3) * 10 + 11 + (i % 3);
        ++*count;
    }
}

uint16_t joyAxisCal(int raw, int deadBand, double gain) {
    // The band's edges in 64 bits: no dead band or raw value of the int range overflows.
    const int64_t r = raw, low = 127 - static_cast<int64_t>(deadBand);
    const int64_t high = 127 + static_cast<int64_t>(deadBand);
    double value;
    if (r >= low && r <= high) return 127;
    if (r < low) value = 127.0 + static_cast<double>(r - low) * gain;
    else value = 127.0 + static_cast<double>(r - high) * gain;
    // Clamped before the conversion, so that no gain (NaN included) converts out of range.
    if (!(value >= 0.0)) value = 0.0;
    if (!(value <= 255.0)) value = 255.0;
    return static_cast<uint16_t>(value);
}

void addCRC(unsigned char* buffer, int* length) {
    if (!buffer || !length || *length < 0) return;
    uint16_t crc = crc16(buffer, *length);
    buffer[*length] = static_cast<unsigned char>(crc >> 8);
    buffer[*length + 1] = static_cast<unsigned char>(crc);
    *length += 2;
}

int checkCRC(const unsigned char* data, int count) {
    if (!data || count < 0) return 0;
    return crc16(data, count) == 0 ? 1 : 0;
}

const char* stationTypeToString(int code) {
    for (const StationTypeName& entry : kStationTypeNames) {
        if (entry.code == code) {
            textCopy(gStationTypeText, entry.name);
            return gStationTypeText;
        }
    }
    const char* prefix = "";
    for (const UnknownFamily& family : kUnknownFamilies)
        if (code >= family.first && code <= family.last) prefix = family.prefix;
    textFormat(gStationTypeText, "<unknown %s%d>", prefix, code);
    return gStationTypeText;
}

const char* idriverGetVersion(void) { return "1.800"; }

const char* idriverGetBuildTime(void) { return __DATE__ " " __TIME__; }

}  // extern "C"
