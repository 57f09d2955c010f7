// Shared by the lang_* programs, each of which checks itself one line at a
// time and returns the number of failed checks from main. The first argument
// of check is the line of the call, written out because the language has no
// __LINE__; after moving lines, renumber a file with
//   awk '{ sub(/check\([0-9]+,/, "check(" NR ","); print }'
#include <stdio.h>

static int failures;

// Reports a mismatch with the line of the check that found it.
static int check(int line, long got, long want) {
    if (got != want) {
        printf("FAIL %d: got %d, want %d\n", line, (int)got, (int)want);
        failures++;
    }
    return got == want;
}

// Ends a program: "ok AREA" when every check held; the failure count is
// main's result.
static int finish(char *area) {
    if (failures == 0)
        printf("ok %s\n", area);
    return failures;
}
