// Formatting into memory: snprintf's cut-off and terminator, size 0 and
// negative sizes that must not touch the buffer, sprintf, vsnprintf reached
// through a program's own variadic function, and itoa.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

char buf[16];

// Shows the whole buffer: '#' marks bytes never written, '0' a zero byte.
void show(int n) {
    int i;
    printf("%d [", n);
    for (i = 0; i < 12; i++)
        putchar(buf[i] ? buf[i] : '0');
    printf("]\n");
    memset(buf, '#', 15);
}

int mine(char *out, int size, char *fmt, ...) {
    va_list ap;
    int n;
    va_start(ap, fmt);
    n = vsnprintf(out, size, fmt, ap);
    va_end(ap);
    return n;
}

int main(void) {
    char num[40];
    memset(buf, '#', 15);
    show(snprintf(buf, 4, "hello"));
    show(snprintf(buf, 0, "hello"));
    show(snprintf(buf, -3, "hello"));
    show(snprintf(buf, 1, "hello"));
    show(snprintf(buf, 5, "hello"));
    show(snprintf(buf, 6, "hello"));
    show(snprintf(buf, 12, "%d-%s", 12, "ab"));
    show(snprintf(buf, 8, "ab%"));
    show(sprintf(buf, "%05d", 42));
    show(sprintf(buf, ""));
    show(mine(buf, 8, "%s=%d", "width", 100));
    show(mine(buf, 12, "%c%c%x", 'o', 'k', 3054));
    printf("%s %s %s\n", itoa(255, num, 16), itoa(-5, num + 10, 10), itoa(5, num + 20, 2));
    printf("%s %s ", itoa(-1, num, 16), itoa(-2147483647 - 1, num + 10, 10));
    printf("%s %d\n", itoa(0, num + 25, 8), itoa(7, num, 10) == num);
    return 0;
}
