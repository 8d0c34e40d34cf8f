// The strings of lp_Print that live in the image: in the strings region,
// each at a multiple of 4, since the image holds no other data.
#include "console/lp_print.h"

alignas(4) __attribute__((section(".rodata.loader_strings")))
const char lp_print_fatal_message[] = "fatal error in lp_Print!";
alignas(4) __attribute__((section(".rodata.loader_strings")))
const char lp_print_end_of_output[] = "";

static_assert(sizeof(lp_print_fatal_message) == kLpPrintFatalLength + 1);
