/*
 * Prompts on standard output and reads answers line by line from standard input, for single values
 * and for a numbered menu. The value prompts show the current value, keep it on an empty answer
 * and return 1 on an abort, which is the end of input or a line holding character code 4. The
 * narrow integer prompts go through getInt and the yes/no prompt through getString, so they share
 * these rules, while the menu reads its own lines.
 */
#include "base/console.h"

#include "base/text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

enum class Line { Read, Empty, Abort };

// Reads one line of at most 119 characters from standard input, without its line end.
// The end of input counts as an abort, so that no prompt loop can spin on a closed input.
Line readLine(char (&line)[CONSOLE_LINE_SIZE]) {
    fflush(stdout);
    if (!fgets(line, sizeof line, stdin)) {
        line[0] = '\0';
        return Line::Abort;
    }
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] != '\n') {   // overlong line: drop the rest of it
        int c;
        while ((c = getchar()) != EOF && c != '\n') {
        }
    }
    line[strcspn(line, "\r\n")] = '\0';
    if (strchr(line, 4)) return Line::Abort;
    return line[0] ? Line::Read : Line::Empty;
}

// Prompts through a 32-bit copy and casts the result back, keeping the low bits: 300 entered for
// an int8_t becomes 44.
template <typename T>
int getNarrowed(const char* prompt, T* value) {
    int32_t wide = *value;
    int aborted = getInt(prompt, &wide);
    *value = static_cast<T>(wide);
    return aborted;
}

}  // namespace

extern "C" {

// Null and text that does not start with a number both give 0, the same as a real zero.
float _my_atof(const char* text) {
    float value = 0.0f;
    if (!text || sscanf(text, "%f", &value) != 1) return 0.0f;
    return value;
}

const char* ibaseGetVersion(void) { return "1.25"; }

const char* ibaseGetBuildTime(void) { return __DATE__ " " __TIME__; }

void iPause(void) {
    printf("\nPress return to continue ");
    char line[CONSOLE_LINE_SIZE];
    readLine(line);
}

int getInt(const char* prompt, int32_t* value) {
    printf("%s [%#06x %5d] ", prompt, static_cast<unsigned>(*value), *value);
    char line[CONSOLE_LINE_SIZE];
    switch (readLine(line)) {
    case Line::Abort: return 1;
    case Line::Empty: return 0;
    case Line::Read: break;
    }
    // Hexadecimal needs the 0x prefix and at least one more character; 010 is read as decimal ten.
    // 0xFFFFFFFF gives -1. An answer that is no number keeps the old value and still returns 0.
    if (strlen(line) > 2 && line[0] == '0' && (line[1] == 'x' || line[1] == 'X')) {
        unsigned hex;
        if (sscanf(line, "%x", &hex) == 1) *value = static_cast<int32_t>(hex);
    } else {
        int dec;
        if (sscanf(line, "%d", &dec) == 1) *value = dec;
    }
    return 0;
}

int getChar(const char* prompt, int8_t* value) { return getNarrowed(prompt, value); }

int getShort(const char* prompt, int16_t* value) { return getNarrowed(prompt, value); }

int getDouble(const char* prompt, double* value) {
    printf("%s [%12f] ", prompt, *value);
    char line[CONSOLE_LINE_SIZE];
    switch (readLine(line)) {
    case Line::Abort: return 1;
    case Line::Empty: return 0;
    case Line::Read: break;
    }
    double d;
    if (sscanf(line, "%lf", &d) == 1) *value = d;
    return 0;
}

int getString(const char* prompt, char* text, int size) {
    if (!text || size <= 0) return 1;
    printf("%s [%s] ", prompt, text);
    char line[CONSOLE_LINE_SIZE];
    switch (readLine(line)) {
    case Line::Abort: return 1;
    case Line::Empty: return 0;
    case Line::Read: break;
    }
    // An empty line means "keep the text", so a single dot is the way to clear it.
    if (strcmp(line, ".") == 0)
        text[0] = '\0';
    else
        textCopy(text, static_cast<size_t>(size), line);
    return 0;
}

int getAnswer(const char* prompt, int* flag) {
    for (;;) {
        char answer[CONSOLE_LINE_SIZE];
        // Preloads the current flag as the answer, so a bare return confirms it; any other first
        // letter asks again.
        textCopy(answer, *flag ? "y" : "n");
        if (getString(prompt, answer, sizeof answer)) return 1;
        char c = answer[0];
        if (c == 'y' || c == 'Y' || c == 'n' || c == 'N') {
            *flag = (c == 'y' || c == 'Y') ? 1 : 0;
            return 0;
        }
    }
}

void dispatchMenu(const Menu* menu) {
    if (!menu) return;
    // The highest valid choice. Exit is 1 and items start at 2, so three items give 4, and choice
    // n is items[n - 2]. The first item without a function ends the list.
    int last = 1;
    for (const MenuItem* item = menu->items; item && item->function; ++item) ++last;
    for (;;) {
        clearConsole();
        if (menu->header) menu->header();
        if (menu->title) printf("%s\n\n", menu->title);
        printf("  1. Exit\n");
        for (int n = 2; n <= last; ++n) {
            const MenuItem& item = menu->items[n - 2];
            if (item.text) printf("%3d. %s\n", n, item.text);
        }
        if (menu->header) printf(" CR. Update header\n");
        printf("\nChoice: ");
        fflush(stdout);
        char line[CONSOLE_LINE_SIZE];
        if (!fgets(line, sizeof line, stdin)) return;
        // An empty line or plain text converts to 0, which matches no choice and redraws the menu
        // with a fresh header.
        int n = atoi(line);
        printf("\n");
        if (n == 1) return;
        if (n >= 2 && n <= last) {
            const MenuItem& item = menu->items[n - 2];
            item.function();
            // Pauses before the leave test, so an item with both flags still shows its output
            // before the menu closes.
            if (item.flags & MENU_PAUSE) iPause();
            if (item.flags & MENU_LEAVE) return;
        }
    }
}

}  // extern "C"
