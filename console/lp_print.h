// The formatting engine behind printf.
//
// Grammar: '%', then in this order and each at most once: 'l' (ignored),
// '-' (left adjust), '0' (zero fill, numbers only), decimal width (32 bits,
// wrapping, read as signed), '.' with digits (ignored), and the conversion
// character: b o O u U d D x X c s. Any other conversion character is
// written as itself; a NUL anywhere ends the output. A literal run or a
// field of more than 256 characters is fatal.
#ifndef CONSOLE_LP_PRINT_H
#define CONSOLE_LP_PRINT_H

#include <stdarg.h>
#include <stdint.h>

#include "console/format.h"

// Both live in the strings region of the image, each at a multiple of 4.
extern const char lp_print_fatal_message[];  // "fatal error in lp_Print!", 24 characters
extern const char lp_print_end_of_output[];  // one NUL: console_write sends nothing for it

constexpr int32_t kLpPrintFatalLength = 24;
// The longest literal run and the longest field, and the field buffer's size.
constexpr int32_t kLpPrintLimit = 256;

// lp_Print's walk, with its output as a parameter: out.write(context,
// bytes, length) takes each run with context 0 (literal text straight from
// the format, each field from the field buffer on this stack frame), and
// out.halt() must not return. Returns 0 after the end-of-output signal.
template <class Out>
int lp_print_with(Out& out, const char* format, va_list args) {
  char field[kLpPrintLimit];
  for (;;) {
    int32_t length = 0;
    while (format[length] != '\0' && format[length] != '%') ++length;
    if (length > kLpPrintLimit) goto fatal;
    out.write(0, format, length);
    format += length;
    if (*format == '\0') break;

    ++format;
    if (*format == 'l') ++format;
    const bool left_adjust = *format == '-';
    if (left_adjust) ++format;
    const char fill = *format == '0' ? '0' : ' ';
    if (fill == '0') ++format;
    uint32_t digits = 0;
    for (; *format >= '0' && *format <= '9'; ++format) digits = digits * 10 + (*format - '0');
    // Every comparison treats the width as signed: from 2^31 up it is negative.
    const int32_t width = static_cast<int32_t>(digits);
    if (*format == '.') {
      do ++format;
      while (*format >= '0' && *format <= '9');
    }
    const char conversion = *format;
    if (conversion == '\0') break;  // a format cut short ends here
    ++format;

    // Numbers have a base; "c" and "s" are text of their own length.
    const char folded = static_cast<char>(conversion | 0x20);  // 'O' 'U' 'D' 'X' as lower case
    uint32_t base = 0;
    if (conversion == 'b') base = 2;
    if (folded == 'o') base = 8;
    if (folded == 'u' || folded == 'd') base = 10;
    if (folded == 'x') base = 16;
    char character;
    const char* text = &character;
    int32_t own = 1;
    if (conversion == 'c') {
      character = static_cast<char>(va_arg(args, uint32_t));
    } else if (conversion == 's') {
      text = va_arg(args, const char*);
      for (own = 0; text[own] != '\0';) ++own;
    } else if (base == 0) {
      out.write(0, format - 1, 1);  // names no conversion: written as itself
      continue;
    }

    // The field's length is settled, and limited, before any of it is built.
    // A number alone is at most 32 characters, so only its width counts; a
    // width that counts as negative makes a "c" one character, as width 0.
    length = width;
    if (base == 0 && own > width) length = own;
    if (length > kLpPrintLimit) goto fatal;
    if (base != 0) {
      uint32_t value = va_arg(args, uint32_t);
      const bool negative = folded == 'd' && static_cast<int32_t>(value) < 0;
      if (negative) value = 0u - value;  // 0x80000000 stays itself: 2147483648
      length = format_number(field, value, base, negative, width, left_adjust, fill,
                             conversion == 'X');
    } else {
      const int32_t start = left_adjust ? 0 : length - own;
      for (int32_t i = 0; i < length; ++i) field[i] = ' ';
      for (int32_t i = 0; i < own; ++i) field[start + i] = text[i];
    }
    out.write(0, field, length);
  }
  out.write(0, lp_print_end_of_output, 1);
  return 0;
fatal:
  out.write(0, lp_print_fatal_message, kLpPrintFatalLength);
  out.halt();
}

#endif  // CONSOLE_LP_PRINT_H
