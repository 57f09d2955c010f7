// printf output longer than its 256-byte buffer: nothing is lost or repeated
// at the flush boundaries, and everything is written before printf returns
// (the bars come from direct writes right after each call).
#include <stdio.h>
#include <string.h>

int main(void) {
    char text[700];
    int i;
    int n;
    for (i = 0; i < 699; i++)
        text[i] = 'a' + i % 26;
    text[699] = 0;
    n = printf("%255d", 1);
    write(1, "|", 1);
    printf(" =%d\n", n);
    n = printf("%256d", 2);
    write(1, "|", 1);
    printf(" =%d\n", n);
    n = printf("%257d", 3);
    write(1, "|", 1);
    printf(" =%d\n", n);
    n = printf("%s", text);
    write(1, "|", 1);
    printf(" =%d\n", n);
    n = fprintf(1, "<%600s>", "x");
    write(1, "|", 1);
    printf(" =%d\n", n);
    return 0;
}
