// printf's conversions, flags, width and precision; each line ends with the
// count printf returned, so characters produced but lost would show.
#include <stdio.h>

void result(int n) { printf(" =%d\n", n); }

int main(void) {
    char c = -5;
    char raw[3];  // no terminator: a precision must keep printf inside it
    raw[0] = 'x';
    raw[1] = 'y';
    raw[2] = 'z';
    result(printf("%5d|%-5d|%05d", 42, 42, -42));
    result(printf("%x %X %u", -1, 255, -1));
    result(printf("%p|%8p|%-8p|%p|%4p", 4660, 4660, 4660, 0, 0));
    result(printf("%s|%.2s|%5s", 0, "abc", "abc"));
    result(printf("%3c|%-3c|%03c|%c", 65, 65, 'q', 'z'));
    result(printf("%+d %q %%", 5));
    result(printf("abc%"));
    result(printf("abc%-05"));
    result(printf("%d %d %d", 0, -2147483647 - 1, 2147483647));
    result(printf("%i|%3d|%-3d|%03d|%d", -7, -7, -7, -7, c));
    result(printf("%2d|%1s|%0c", 12345, "abc", 'z'));
    result(printf("%*d|%-*d|%*d|%.*s|%*.*s|", 4, 7, 3, 7, -4, 7, 2, "xyz", 5, 1, "xyz"));
    result(printf("%ld %lld %hd %zu %lx", 5, 6, 7, 8, 255));
    result(printf("%x|%04x|%-4X|%8X|%x", 0, 10, 171, -2, 2147483647));
    result(printf("%u|%5u|%u|%u", 0, 42, -10, -2147483647 - 1));
    result(printf("%05s|%-6.3s|%.10s|%.0s|", "ab", "abcdef", "abc", "abc"));
    result(printf("%.3d|%8.3d", 5, 5));
    result(printf("%-5q|%5.2y|%5%|", 1));
    result(printf("%.3s|%8s|%-8s|", 0, 0, 0));
    result(printf("%.3s|%.*s|", raw, 2, raw));
    result(printf("%08d|%-08d|%0-5d|% d|%+-4d|", -123, -123, 1, 3, 4));
    result(printf("plain"));
    result(printf(""));
    return 0;
}
