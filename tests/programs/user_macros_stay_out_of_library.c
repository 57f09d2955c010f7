// The user's macros have short, common names; the library and the built-in
// headers are read without them, so they neither break the library's
// declarations nor change what its functions do. A built-in macro the user
// #undef's or redefines keeps its own meaning inside the library.
#define n 0xe
#define i 2
#define s "user"
#define size 3
#define c 'c'
#include <stdio.h>
#include <string.h>
#undef EOF
#define NULL 7

int main() {
    char buf[16];
    strcpy(buf, s);
    printf("%d %d %s %d %c %d\n", n, i, buf, size, c, NULL);
    printf("%d\n", (int)strlen("library"));
    return 0;
}
