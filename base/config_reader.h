// Sectioned configuration files: the typed key tables that map "key = value" lines onto the
// fields of a record, the line reader, key-line parser and section writer that every such file
// shares, and the one process-wide reader of "hardware.cfg" (plain, or chained by an additive
// scramble) with the writing calls that tools use. The reader reports nothing: a bad line is
// skipped, a missing file or section is a 0 result.
#pragma once
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CONFIG_LINE_LIMIT 199      // characters kept of a line; the rest of a longer line is dropped
#define CONFIG_WRITE_LIMIT 207     // characters parseConfigWriteStr writes at most
#define HARDWARE_CONFIG_FILE "hardware.cfg"

// One row of a key list.
typedef struct ConfigKeyword {
    int offset;         // byte offset of the field in the record; a negative value ends the list
    const char* name;   // the key as it stands in the file (case matters)
    int written;        // 1: the writers emit this row; a reader can be told to match only these
    int size;           // bytes of the field: 0 = the width of the list's type. An integer field
                        // wider than its key (1, 2, 4 or 8 bytes) takes the value zero-extended.
                        // Text rows must give the field's capacity, terminator included.
} ConfigKeyword;

// Ten lists, one per value type, searched in this order; a null list holds no rows.
typedef struct KeywordTable {
    const ConfigKeyword* s8;
    const ConfigKeyword* s16;
    const ConfigKeyword* s32;
    const ConfigKeyword* u8;
    const ConfigKeyword* u16;
    const ConfigKeyword* u32;
    const ConfigKeyword* f32;
    const ConfigKeyword* f64;
    const ConfigKeyword* f64b;   // a second list of doubles, read and written like the first
    const ConfigKeyword* text;
} KeywordTable;

// Results of configParseKeyLine.
enum {
    CONFIG_LINE_END = -1,      // first character '^', '#' or '*': the section ends here
    CONFIG_LINE_STORED = 0,    // a value was stored
    CONFIG_LINE_ERROR = 1,     // unknown key, no '=', no value, or a malformed value
    CONFIG_LINE_COMMENT = 2,   // empty, blank, or first non-blank character '/'
};

// Integer syntaxes: any form "%i" reads (decimal, 0x hexadecimal, leading-0 octal), or decimal only.
enum { CONFIG_INT_ANY = 0, CONFIG_INT_DECIMAL = 1 };

// A decimal real at text: an optional sign, digits with at most one point, an optional exponent.
// Infinities, NaNs, hexadecimal forms and values beyond the range of a double are refused, as
// is anything else that is not such a number. On success *end is the first character after it.
int configDecimalReal(const char* text, const char** end, double* value);
// The same for a float: values beyond the range of a float are refused too.
int configDecimalFloat(const char* text, const char** end, float* value);

// Parses the line at *cursor (it ends at '\0', '\r' or '\n') against the table into record and
// moves *cursor past the line. The value is converted by the matching row's type; integers go
// through a 64-bit conversion and keep the low bits of the key's width; 8-bit keys also take a
// character in single quotes; every value must be followed by white space or the line's end.
int configParseKeyLine(const char** cursor, int writtenOnly, const KeywordTable* table, void* record,
                       int intSyntax);

// Reads the next line of file into buffer (size bytes), without its line end. A line ends at
// '\n', '\r' or a zero byte; at most CONFIG_LINE_LIMIT characters (and size - 1) are kept and the
// rest of the line is dropped. With chain set the bytes are unscrambled through *chain. A last
// line without a line end is returned unless needLineEnd is set. Null at the end of the file.
char* configReadLine(FILE* file, char* buffer, int size, int needLineEnd, unsigned char* chain);

// Rewinds file and positions it after the header "#section". With a block named, the section
// is looked for only between the line "*block" and the next '*' line; without one, only before
// the first '*' line. 1 found, 0 section not found, -1 block not found.
int configFindSection(FILE* file, const char* section, const char* block, int needLineEnd,
                      unsigned char* chain);

// Writes bytes, scrambled through *chain when chain is set. 1 when every byte was written.
int configWriteBytes(FILE* file, const char* text, size_t length, unsigned char* chain);

// Writes "#name\n" (when name is not empty), then every row marked written of the table from
// record, list by list: "%s = %hd\n" for 8-bit and signed 16-bit values, "%s = %d\n" for
// unsigned 16-bit ones, the unsigned 32-bit value for every 32-bit integer, "%s = %f\n" for
// floats, "%s = %lf\n" for doubles, "%s = \"%s\"\n" for texts. 1 on success, 0 when a line
// could not be formatted or written.
int configWriteSection(FILE* file, const char* name, const KeywordTable* table, const void* record,
                       unsigned char* chain);

// The hardware.cfg reader: one file at a time for the whole process.
int parseConfigOpen(int write, const char* plainPath, const char* scrambledPath, int* openedPlain);
void parseConfigClose(void);
int parseConfigFindSection(const char* section, const char* block);
int parseConfigParseSection(const char* section, const char* block, const KeywordTable* firstTable,
                            void* firstRecord, const KeywordTable* secondTable, void* secondRecord);
int parseConfigParseLine(const char** cursor, int writtenOnly, const KeywordTable* table, void* record);
char* parseConfigReadLine(char* buffer, int size);
int parseConfigOpenForWrite(const char* path, int plain);
int parseConfigWriteStr(const char* text);
int parseConfigWriteSection(const char* section, const KeywordTable* table, const void* record);
int parseConfigWriteFile(const char* outputPath);

#ifdef __cplusplus
}
#endif
