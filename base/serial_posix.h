// The system calls of the Linux serial backend, as one table of replaceable entries. The
// defaults are the POSIX calls; a test replaces only the modem-line entries, which a
// pseudo-terminal refuses, and restores them from serialPosixCalls.
#pragma once
#include <sys/select.h>
#include <sys/types.h>
#include <termios.h>

struct serial_struct;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SerialSystemCalls {
    int (*openDevice)(const char* path, int flags);
    int (*closeDevice)(int descriptor);
    ssize_t (*readBytes)(int descriptor, void* buffer, size_t size);
    ssize_t (*writeBytes)(int descriptor, const void* data, size_t length);
    int (*control)(int descriptor, int command, int argument);   // fcntl
    int (*getAttributes)(int descriptor, struct termios* settings);
    int (*setAttributes)(int descriptor, int when, const struct termios* settings);
    int (*setInputSpeed)(struct termios* settings, speed_t speed);
    int (*setOutputSpeed)(struct termios* settings, speed_t speed);
    int (*flush)(int descriptor, int queue);
    int (*getModemBits)(int descriptor, int* bits);         // TIOCMGET
    int (*setModemBits)(int descriptor, const int* bits);   // TIOCMSET
    int (*getSerialInfo)(int descriptor, struct serial_struct* info);         // TIOCGSERIAL
    int (*setSerialInfo)(int descriptor, const struct serial_struct* info);   // TIOCSSERIAL
    int (*waitReadable)(int count, fd_set* readable, fd_set* writable, fd_set* failed,
                        struct timeval* timeout);                            // select
} SerialSystemCalls;

extern SerialSystemCalls serialSystemCalls;
extern const SerialSystemCalls serialPosixCalls;

#ifdef __cplusplus
}
#endif
