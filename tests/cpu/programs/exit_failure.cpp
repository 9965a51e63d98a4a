// A program that reports failure: SYS_EXIT with a reason other than
// ApplicationExit, which both machines turn into exit status 1.
#include "print.h"
#include "startup.h"

int test_main() {
    put("this program ends with a failing exit status\n");
    return 1;
}
