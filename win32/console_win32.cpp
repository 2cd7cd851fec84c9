// Windows console: the screen calls do nothing; the key check uses the runtime's console input.
#include "base/console.h"

#include <conio.h>

extern "C" {

int getScreen(void) { return 1; }
void setCursorPosition(int, int) {}
void clearConsole(void) {}
void setCursorState(int) {}
void setConsoleColor(int) {}

int unix_kbhit(void) { return _kbhit() ? _getch() : 0; }

}  // extern "C"
