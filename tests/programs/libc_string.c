// The string and memory functions: results as offsets into their argument
// (-1 for an absent result), comparisons of bytes above 127 as unsigned,
// terminators and the bytes that must stay untouched.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// A match at the very start gives 0, so absence needs a value of its own.
int at(char *base, char *found) { return found ? found - base : -1; }

// The first n bytes of p, a zero byte shown as '0'.
void dump(char *p, int n) {
    int i;
    // Runs to n instead of stopping at a zero byte, so padding and the '#' filler past a
    // terminator show too.
    for (i = 0; i < n; i++)
        putchar(p[i] ? p[i] : '0');
    putchar(' ');
}

int main(void) {
    char b[16];
    char *d;
    char *abc = "abc";
    char *empty = "";
    char *s = "abcabc";
    char *hay = "hello world";

    printf("strlen %d %d %d\n", strlen(""), strlen("abc"), strlen("a\377b"));
    memset(b, '#', 16);
    printf("strcpy %d ", strcpy(b, "xyz") == b);
    dump(b, 6);
    printf("strcat %d ", strcat(b, "12") == b);
    dump(b, 7);
    memset(b, '#', 16);
    // The count exceeds the source, so zeros fill the rest: ab000##.
    printf("\nstrncpy %d ", strncpy(b, "ab", 5) == b);
    dump(b, 7);
    memset(b, '#', 16);
    // The source is longer than the count, so no terminator is written: abc##. The zero count that
    // follows must leave this unchanged.
    strncpy(b, "abcdef", 3);
    dump(b, 5);
    strncpy(b, "zz", 0);
    dump(b, 5);

    printf("\nstrcmp %d %d %d %d %d %d %d\n", strcmp("abc", "abd"), strcmp("abd", "abc"),
           strcmp("abc", "abc"), strcmp("ab", "abc"), strcmp("\377", "a"), strcmp("", ""),
           strcmp("b", ""));
    printf("strncmp %d %d %d %d %d %d\n", strncmp("abcx", "abcy", 3), strncmp("abcx", "abcy", 4),
           strncmp("ab", "ab", 5), strncmp("a", "b", 0), strncmp("\200", "\001", 1),
           strncmp("ab", "abc", 9));
    // The character is converted to char first, so 'a' + 256 finds the 'a' at 0. Searching for 0
    // finds the terminator, at 3 in "abc".
    printf("strchr %d %d %d %d %d\n", at(abc, strchr(abc, 'b')), at(abc, strchr(abc, 0)),
           at(abc, strchr(abc, 'z')), at(abc, strchr(abc, 'a' + 256)), at(empty, strchr(empty, 0)));
    printf("strrchr %d %d %d %d\n", at(s, strrchr(s, 'b')), at(s, strrchr(s, 0)),
           at(s, strrchr(s, 'z')), at(s, strrchr(s, 'a')));
    printf("strstr %d %d %d %d %d %d %d\n", at(abc, strstr(abc, "")), at(hay, strstr(hay, "o w")),
           at(hay, strstr(hay, "ld")), at(s, strstr(s, "bcab")), at(abc, strstr(abc, "abcd")),
           at(empty, strstr(empty, "a")), at(empty, strstr(empty, "")));
    d = strdup(hay);
    printf("strdup %d %s\n", d != hay && !strcmp(d, hay), d);

    memset(b, '#', 16);
    // Only the low byte of 321 is stored, 321 - 256 = 65 or 'A', giving #AAA#.
    printf("memset %d ", memset(b + 1, 321, 3) == b + 1);
    dump(b, 5);
    memset(b, 0, 0);
    printf("memcpy %d ", memcpy(b, "xy", 2) == b);
    dump(b, 5);
    strcpy(b, "123456789");
    // The regions overlap with the destination higher, so a plain forward copy would read bytes
    // already overwritten; the result is 121234589.
    printf("\nmemmove %d %s ", memmove(b + 2, b, 5) == b + 2, b);
    strcpy(b, "123456789");
    memmove(b, b + 2, 5);
    printf("%s ", b);
    memmove(b, b, 9);
    printf("%s\n", b);
    // Unlike strcmp, the comparison goes on past a zero byte, so the last pair differs at its
    // third byte.
    printf("memcmp %d %d %d %d %d\n", memcmp("ab\200", "ab\001", 3), memcmp("abc", "abc", 3),
           memcmp("a", "b", 1), memcmp("x", "y", 0), memcmp("a\0b", "a\0c", 3));
    return 0;
}
