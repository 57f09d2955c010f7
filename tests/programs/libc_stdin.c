// getline and getchar share one input buffer: a line cut to max - 1
// characters, a carriage return kept, a line longer than the buffer, a last
// line without a newline, and end of input, which stays the end.
#include <stdio.h>

int main(void) {
    char buf[400];
    int n;
    int i;
    n = getline(buf, 4);
    printf("%d [%s]\n", n, buf);
    printf("getchar %d\n", getchar());
    n = getline(buf, 100);
    printf("%d [", n);
    for (i = 0; i < n; i++)
        printf(i ? " %d" : "%d", buf[i]);
    printf("]\n");
    n = getline(buf, 400);
    printf("%d %c%c%c %c%c%c\n", n, buf[0], buf[1], buf[2], buf[n - 3], buf[n - 2], buf[n - 1]);
    i = getchar();
    n = getline(buf, 100);
    printf("getchar %d %d [%s]\n", i, n, buf);
    buf[0] = 'Q';
    n = getline(buf, 1);
    printf("max 1: %d [%s]\n", n, buf);
    buf[0] = 'Q';
    n = getline(buf, 0);
    printf("max 0: %d %c\n", n, buf[0]);
    n = getline(buf, 100);
    printf("%d [%s]\n", n, buf);
    n = getline(buf, 100);
    printf("%d [%s]\n", n, buf);
    n = getline(buf, 100);
    printf("%d [%s]\n", n, buf);
    n = getline(buf, 100);
    i = getchar();
    printf("end %d %d %d\n", n, i, getchar());
    return 0;
}
