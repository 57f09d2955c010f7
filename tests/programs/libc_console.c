// putchar, puts, fputs and fprintf with their results; output to standard
// error is not part of the expected output, only its counts are. exit ends
// the program from inside a call with its own status, after everything
// printed so far has been written.
#include <stdio.h>
#include <stdlib.h>

void leave(int code) {
    printf("leaving with %d\n", code);
    exit(code);
    printf("not reached\n");
}

int main(void) {
    int a;
    int b;
    a = putchar('o');
    b = putchar(321);
    printf(" %d %d %d\n", a, b, putchar(-191));
    printf("%d\n", puts("line"));
    printf("%d %d\n", fputs("to out ", 1), fputs("to err\n", 2));
    printf("%d %d\n", fprintf(1, "fd %d ", 1), fprintf(2, "fd %d\n", 2));
    printf("%d\n", fputs("", 1));
    leave(7);
    return 0;
}
