// A program that reports failure: SYS_EXIT with a reason other than
// ApplicationExit, which both machines turn into exit status 1. Its message
// goes out a character at a time through SYS_WRITEC.
#include "semihosting.h"
#include "startup.h"

int test_main() {
    for (const char* c = "this program ends with a failing exit status\n"; *c != '\0'; ++c) {
        semihosting_writec(*c);
    }
    return 1;
}
