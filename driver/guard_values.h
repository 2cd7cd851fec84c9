// Guard values: the fixed byte sequences that some device firmware checks with a command
// (the unlock of type-23 devices, the access code of their calibration-block command, and the
// like). Each is a key of section "SDP" of "hardware.cfg" holding the bytes as a quoted text of
// hexadecimal digits, two per byte in command order; without the key the library's compiled
// value stands. A value is read when first needed and kept until the driver closes. Values are
// never written to a message, the log or the debug file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define SER_GUARD_MAX 16

// The guard value of key (size bytes, at most SER_GUARD_MAX) into out: the key's bytes when
// "hardware.cfg" holds exactly 2 x size hexadecimal digits for it, else defaults. A key with
// another value is ignored with a log message that names the key.
void serGuardValue(const char* key, const unsigned char* defaults, int size, unsigned char* out);
// Forgets the values read, so that the next use reads the file again.
void serForgetGuardValues(void);

#ifdef __cplusplus
}
#endif
