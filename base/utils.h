// Small shared helpers: little-endian conversions for device images and wire records, the
// digit and letter codes of the precision-series protocol, bounded scanning within a
// 128-character line, file size, existence and removal, and one directory search at a time.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Byte order. Device images and wire records are little-endian.
uint16_t leInt16ToLe(uint16_t value);
uint16_t leToInt16(uint16_t value);
uint32_t leInt32ToLe(uint32_t value);
uint32_t leToInt32(uint32_t value);
uint32_t leFloat32ToLe(float value);
float leToFloat32(uint32_t pattern);
void byteOrderBuffer(const void* source, void* destination, int n);
void byteOrderUINT32(const void* source, void* destination);
void byteOrderINT32(const void* source, void* destination);
void byteOrderFLOAT32(const void* source, void* destination);
void byteOrderUINT16(const void* source, void* destination);
void byteOrderINT16(const void* source, void* destination);
void byteOrderBufferReverse(const void* source, void* destination, int n);

// Station and item codes.
char num2char(int value);
int char2num(char c);
int isDigit(int c);
int isAlpha(int c);
int isLower(int c);
int matchString(const char* text, const char* keyword, int* length);

// Bounded scanning; null when the scan runs past index 127 of the line.
const char* skipWhiteSpace(const char* position, const char* lineStart);
const char* skipNumeric(const char* position, const char* lineStart);
const char* skipAlpha(const char* position, const char* lineStart);
const char* skipToEnd(const char* position, const char* lineStart);

// Files.
int fileSize(const char* path);
int fileExists(const char* path);
int removeFile(const char* path);
// Writes folder, a backslash unless the folder ends with one, and the formatted name
// (at most 1023 characters) into buffer (at least 1024 bytes with a folder of its own size).
void makePath(char* buffer, int bufferSize, const char* folder, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
void getFileVersion(const char* path, char* text);

// Directory search in the working folder, one at a time.
void* fileFindOpen(const char* pattern);
int fileFindNext(void* handle);
const char* fileFindGetName(void* handle);
void fileFindClose(void* handle);

#ifdef __cplusplus
}
#endif
