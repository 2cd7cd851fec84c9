/* Functions an application might well write for itself, under names the library also exports,
 * each doing something else than the library's function of that name. Each counts its calls. */
#include <limits.h>

int applicationCalls;

/* A digit that may lead a quantity: 1 to 9. */
int isDigit(int c) {
    ++applicationCalls;
    return c >= '1' && c <= '9';
}

/* The application's own line parser: it takes nothing. */
int parseLine(const char* line) {
    (void)line;
    ++applicationCalls;
    return 1;
}

/* The application's own size query, which knows no file. */
int fileSize(const char* path) {
    (void)path;
    ++applicationCalls;
    return INT_MAX;
}
