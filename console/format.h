// One 32-bit number as a field of text, for lp_Print.
#ifndef CONSOLE_FORMAT_H
#define CONSOLE_FORMAT_H

#include <stdint.h>

extern "C" {
// Writes value in base 2, 8, 10 or 16 at buffer, with a '-' before the
// digits when negative is set, filled to width (signed; nothing added when
// not above the number's own length): blanks after a left-adjusted number,
// zeros between the sign and the digits when fill is '0' and negative is
// set, otherwise fill before the sign. Digits above 9 are "A".."F" when
// upper_case is set. Returns the field length; writes no byte past the field
// and no terminating NUL. buffer must have room for the field.
int32_t format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative,
                      int32_t width, int32_t left_adjust, char fill, int32_t upper_case);
}

#endif  // CONSOLE_FORMAT_H
