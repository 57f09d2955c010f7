// <stdbool.h> is a wrapper around omu.h, so including it alone brings the
// whole library: bool, true and false, and printf too.
#include <stdbool.h>

int main() {
    bool yes = true;
    bool no = false;
    printf("%d %d %d\n", yes, no, (int)sizeof(bool));
    return no;
}
