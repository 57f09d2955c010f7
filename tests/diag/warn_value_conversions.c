// Values stored as another kind of value compile, with a warning each, and
// the program is written as without them.
#include <string.h>

struct point { int x; int y; };

int *first(int *p) { return *p; }

int main() {
    struct point pt;
    int n = 3;
    int *p = n;
    n = p;
    n = pt;
    first(n);
    return strlen(n);
}
