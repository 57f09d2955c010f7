// Constant expressions wrap at the width of their type, as the same
// expressions do at run time: an int result is cut to 32 bits before a
// shift, a conversion to long or a case label sees it. Found by tests/diff.
#include <stdio.h>

int shifted = (2147483647 + 1) >> 1;
int sign = 1 << 31 >> 31;
int negated = -(-2147483647 - 1) >> 4;
long widened = 2147483647 + 1;
long product = 65536 * 65536 + 1;
enum { HALF = (1 << 31) >> 16 };
char sizes[((1 << 31) >> 31) + 3];

static int label(int v) {
    switch (v) {
    case 1 << 31 >> 31:
        return 1;
    case (2147483647 + 1) >> 30:
        return 2;
    default:
        return 0;
    }
}

int main(void) {
    int at_run_time = 1 << 31;
    printf("%d %d %d\n", shifted, sign, negated);
    printf("%d %d\n", widened < 0, (int)product);
    printf("%d %d\n", HALF, (int)sizeof(sizes));
    printf("%d %d %d\n", label(-1), label(-2), label(1));
    printf("%d\n", (at_run_time >> 31) == sign);
    return 0;
}
