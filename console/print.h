// Formatted output to the serial console: the loader's one way of writing
// text. The grammar is lp_print_with's (console/lp_print.h).
#ifndef CONSOLE_PRINT_H
#define CONSOLE_PRINT_H

#include <stdarg.h>

extern "C" {
// Hands the format and its argument list to lp_Print; returns its 0.
int printf(const char* format, ...);
// Writes the format through console_write; returns 0, or halts after
// "fatal error in lp_Print!" when a literal run or a field exceeds 256
// characters.
int lp_Print(const char* format, va_list args);
}

#endif  // CONSOLE_PRINT_H
