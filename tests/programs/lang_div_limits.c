// Division at the edges of int, where processors differ unless the compiler
// or the machine settles it: the most negative int divided by -1 wraps to
// itself with remainder 0, on every target. Division by zero is not checked
// here: the VM stops the program with a fault, while RISC-V hardware gives
// a quotient of -1 and the dividend as remainder.
#include "lang_check.h"

int main(void) {
    int min;
    int minus_one;
    int x;
    min = -2147483647 - 1;
    minus_one = -1;
    check(14, min / minus_one, min);
    check(15, min % minus_one, 0);
    check(16, min * minus_one, min);
    check(17, -min, min);
    check(18, (min + 1) / minus_one, 2147483647);
    check(19, min / 1, min);
    check(20, min % 1, 0);
    check(21, min / 2, -1073741824);
    check(22, min / 3, -715827882);
    check(23, min % 3, -2);
    check(24, min / min, 1);
    check(25, min % min, 0);
    check(26, 5 / min, 0);
    check(27, 5 % min, 5);
    check(28, 2147483647 / min, 0);
    check(29, 7 / minus_one, -7);
    x = min;
    x /= minus_one;
    check(32, x, min);
    x = min;
    x %= minus_one;
    check(35, x, 0);
    return finish("div_limits");
}
