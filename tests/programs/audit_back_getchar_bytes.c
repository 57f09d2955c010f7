// getchar gives every input byte as 0 to 255: a byte 0xFF is 255 and not
// EOF, bytes from 0x80 up are not negative, a zero byte is an ordinary
// character. EOF comes only at the end of the input, and stays.
#include <stdio.h>

int main(void) {
    int c;
    int n = 0;
    while ((c = getchar()) != EOF) {
        printf("%d ", c);
        n++;
    }
    printf("| %d bytes, then %d %d\n", n, getchar(), getchar());
    return 0;
}
