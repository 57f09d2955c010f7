// One function with 1,536 conditional operators, more than a back end that
// keeps the operand stack as a model at compile time holds: where the two
// arms of a ?:, && or || meet, no slot may be left behind per operator.
#include "lang_check.h"

#define STEP x = x > 3 ? x - 3 : x + 5; y = y || x == 4; z = z && x;
#define STEP8 STEP STEP STEP STEP STEP STEP STEP STEP
#define STEP64 STEP8 STEP8 STEP8 STEP8 STEP8 STEP8 STEP8 STEP8
#define STEP512 STEP64 STEP64 STEP64 STEP64 STEP64 STEP64 STEP64 STEP64

int main() {
    int x = 0;
    int y = 0;
    int z = 1;
    STEP512
    check(16, x, 8);
    check(17, y, 1);
    check(18, z, 1);
    return finish("many conditionals");
}
