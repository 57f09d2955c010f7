// Which label a switch jumps to when its labels are unusual: case values are
// never compared with each other and the one written last is tested first,
// a later default replaces an earlier one, and a case inside a nested block
// is jumped into directly.
#include <stdio.h>

int consecutive(int v) {
    switch (v) {
    case 1: return 10;
    case 1: return 20;
    }
    return 0;
}

int two_defaults(int v) {
    switch (v) {
    default: return 1;
    case 5: return 5;
    default: return 2;
    }
    return 0;
}

int into_block(int v) {
    int r = 0;
    switch (v) {
    case 1:
        r = 100;
        if (v == 7) {
        case 2:
            r = r + 20;
        }
        r = r + 3;
    }
    return r;
}

int main(void) {
    printf("consecutive %d\n", consecutive(1));
    printf("defaults %d %d\n", two_defaults(0), two_defaults(5));
    printf("into a block %d %d %d\n", into_block(1), into_block(2), into_block(3));
    return 0;
}
