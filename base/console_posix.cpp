// Linux console: the screen calls do nothing; the key check reads standard input raw.
#include "base/console.h"

#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

extern "C" {

int getScreen(void) { return 1; }
void setCursorPosition(int, int) {}
void clearConsole(void) {}
void setCursorState(int) {}
void setConsoleColor(int) {}

// A zero-timeout poll that takes at most one byte; 0 means no key, and also end of input, where
// select reports ready but read yields nothing.
int unix_kbhit(void) {
    struct termios saved;
    bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        struct termios raw = saved;
        // In canonical mode select would not see a key until Enter; echo stays as it was.
        raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(STDIN_FILENO, &set);
    struct timeval zero = {0, 0};
    int key = 0;
    if (select(STDIN_FILENO + 1, &set, nullptr, nullptr, &zero) > 0) {
        // Unsigned keeps bytes above 127 positive: 0xE9 returns 233, not -23.
        unsigned char c;
        if (read(STDIN_FILENO, &c, 1) == 1) key = c;
    }
    if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return key;
}

}  // extern "C"
