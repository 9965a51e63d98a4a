/*
 * Prints one text line and one labelled value, then succeeds.
 */
#include "print.h"
#include "startup.h"

int test_main() {
    put("hello\n");
    put_line("value", 0x1234abcd);
    return 0;
}
