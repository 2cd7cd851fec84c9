// Console helpers for test programs and tools built on the library (a numbered menu, typed
// prompts with defaults, a pause, a key check), the tolerant float parser the library uses,
// and the base library's version texts.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CONSOLE_LINE_SIZE 120   // input lines hold at most 119 characters

typedef void (*MenuFunction)(void);

enum { MENU_PAUSE = 0x1, MENU_LEAVE = 0x2 };

typedef struct MenuItem {
    const char* text;        // null: not listed, but keeps its number
    MenuFunction function;   // null ends the list
    int flags;               // MENU_PAUSE, MENU_LEAVE
} MenuItem;

typedef struct Menu {
    const char* title;       // or null
    MenuFunction header;     // or null
    const MenuItem* items;
} Menu;

float _my_atof(const char* text);
const char* ibaseGetVersion(void);
const char* ibaseGetBuildTime(void);

int getScreen(void);
void setCursorPosition(int x, int y);
void clearConsole(void);
void setCursorState(int visible);
void setConsoleColor(int color);
int unix_kbhit(void);

void iPause(void);
// The prompts return 1 when the user aborted (a line holding byte 4, or the end of input)
// and leave the value unchanged; else 0.
int getInt(const char* prompt, int32_t* value);
int getChar(const char* prompt, int8_t* value);
int getShort(const char* prompt, int16_t* value);
int getDouble(const char* prompt, double* value);
// text is a buffer of size bytes holding the current text.
int getString(const char* prompt, char* text, int size);
int getAnswer(const char* prompt, int* flag);
void dispatchMenu(const Menu* menu);

#ifdef __cplusplus
}
#endif
