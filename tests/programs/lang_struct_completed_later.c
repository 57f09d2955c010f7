// Functions that step a pointer to a struct declared but not yet defined:
// the step is the size the struct has once it is complete.
#include <stdio.h>

struct S;
struct S *step(struct S *p) { p++; return p; }
struct S *back(struct S *p) { return --p; }

struct S {
    int a;
    char b[10];
};

int main(void) {
    struct S arr[3];
    printf("%d %d\n", (int)((char *)step(arr) - (char *)arr), (int)((char *)back(arr + 2) - (char *)arr));
    return 0;
}
