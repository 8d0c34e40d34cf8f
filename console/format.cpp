#include "console/format.h"

namespace {

void reverse(char* bytes, int32_t last) {
  for (int32_t i = 0; i < last - i; ++i) {
    const char byte = bytes[i];
    bytes[i] = bytes[last - i];
    bytes[last - i] = byte;
  }
}

}  // namespace

// Built back to front (digits least significant first, sign, fill), then
// reversed in place: no table and no memory beyond the field.
extern "C" int32_t format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative,
                                 int32_t width, int32_t left_adjust, char fill,
                                 int32_t upper_case) {
  // One division per digit: the remainder is the digit, the quotient what is
  // left (zero exactly when the value was below the base). Digits are
  // computed, not looked up: the code region holds no constant tables.
  int32_t own = 0;
  do {
    const uint32_t digit = value % base;
    buffer[own++] = static_cast<char>(digit < 10 ? '0' + digit
                                                 : (upper_case ? 'A' : 'a') + (digit - 10));
    value /= base;
  } while (value != 0);
  if (negative) buffer[own++] = '-';
  const int32_t length = width > own ? width : own;

  // Fill [from, to), then reverse [0, last].
  int32_t from = own;
  int32_t to = length;
  int32_t last = length - 1;
  if (left_adjust) {
    // Only the number turns round; the blanks stay behind it.
    fill = ' ';
    last = own - 1;
  } else if (negative && fill == '0') {
    // The zeros overwrite the sign and the sign moves to the far end, so
    // that after the reversal it stands before the zeros.
    --from;
    --to;
    buffer[length - 1] = '-';
  }
  for (int32_t i = from; i < to; ++i) buffer[i] = fill;
  reverse(buffer, last);
  return length;
}
