// Strings and characters: escape sequences in character and string
// literals, adjacent literals joined into one array, string literals as
// char arrays, and arithmetic on (signed) characters.
#include "lang_check.h"
#include <string.h>

static int parse_decimal(char *s) {
    int v = 0;
    int sign = 1;
    if (*s == '-') {
        sign = -1;
        s++;
    }
    while (*s >= '0' && *s <= '9')
        v = v * 10 + (*s++ - '0');
    return sign * v;
}

static void upcase(char *s) {
    for (; *s; s++)
        if (*s >= 'a' && *s <= 'z')
            *s = *s - 'a' + 'A';
}

static void reverse(char *s) {
    char *e = s + strlen(s) - 1;
    char t;
    while (s < e) {
        t = *s;
        *s++ = *e;
        *e-- = t;
    }
}

static void char_escapes(void) {
    check(36, '\n', 10);
    check(37, '\t', 9);
    check(38, '\r', 13);
    check(39, '\a', 7);
    check(40, '\b', 8);
    check(41, '\e', 27);
    check(42, '\f', 12);
    check(43, '\v', 11);
    check(44, '\0', 0);
    check(45, '\\', 92);
    check(46, '\'', 39);
    check(47, '\"', 34);
    check(48, '"', 34);
    check(49, '\?', 63);
    check(50, '\q', 'q');
    check(51, '\101', 65);
    check(52, '\7', 7);
    check(53, '\x41', 65);
    check(54, '\x141', 65);
    check(55, '\xff', -1);
    check(56, '\377', -1);
    check(57, '\x80', -128);
    check(58, ' ', 32);
    check(59, 'A', 65);
}

static void string_escapes(void) {
    char *s;
    check(64, strcmp("\x41\102\n", "AB\n"), 0);
    check(65, sizeof("a\0b"), 4);
    check(66, strlen("a\0b"), 1);
    check(67, "a\0b"[2], 'b');
    check(68, sizeof("\x4142"), 2);
    check(69, "\x4142"[0], 'B');
    check(70, "\xff"[0], -1);
    check(71, "\1234"[0], 'S');
    check(72, "\1234"[1], '4');
    check(73, "tab\there"[3], 9);
    check(74, "\"q\""[2], '"');
    check(75, "it's"[2], '\'');
    s = "a\
b";
    check(78, strlen(s), 3);
    check(79, s[1], '\n');
}

static void literals(void) {
    char *s = "hello";
    char buf[16];
    check(85, sizeof("abc"), 4);
    check(86, sizeof(""), 1);
    check(87, ""[0], 0);
    check(88, sizeof("ab" "cd"), 5);
    check(89, strcmp("ab" "cd", "abcd"), 0);
    check(90, sizeof("a" "" "b"), 3);
    check(91, strlen("one"
                    " two"
                    " three"), 13);
    check(94, "hello"[1], 'e');
    check(95, *"x", 'x');
    check(96, s[4], 'o');
    check(97, s[5], 0);
    check(98, strlen(s + 2), 3);
    strcpy(buf, "abc");
    strcat(buf, "def");
    check(101, strcmp(buf, "abcdef"), 0);
    check(102, strcmp("abc", "abd") < 0, 1);
    check(103, strcmp("b", "abc") > 0, 1);
    check(104, strlen(buf), 6);
}

static void char_arithmetic(void) {
    char c;
    char word[8];
    int counts[26];
    char *p;
    int i;
    check(113, 'a' + 1, 'b');
    check(114, 'z' - 'a', 25);
    check(115, '7' - '0', 7);
    check(116, 'A' + 25, 'Z');
    check(117, 'a' < 'b', 1);
    c = 'z';
    c++;
    check(120, c, '{');
    c = 'a';
    c += 2;
    check(123, c, 'c');
    c = c - 'a' + 'A';
    check(125, c, 'C');
    c = '\xff';
    check(127, c, -1);
    check(128, c & 0xff, 255);
    check(129, c < 0, 1);
    c = 0x7f;
    c++;
    check(132, c, -128);
    check(133, parse_decimal("12345"), 12345);
    check(134, parse_decimal("-907x"), -907);
    strcpy(word, "MiXed1");
    upcase(word);
    check(137, strcmp(word, "MIXED1"), 0);
    reverse(word);
    check(139, strcmp(word, "1DEXIM"), 0);
    for (i = 0; i < 26; i++)
        counts[i] = 0;
    for (p = "banana"; *p; p++)
        counts[*p - 'a']++;
    check(144, counts['a' - 'a'], 3);
    check(145, counts['n' - 'a'], 2);
    check(146, counts['b' - 'a'], 1);
    check(147, counts['z' - 'a'], 0);
}

int main() {
    char_escapes();
    string_escapes();
    literals();
    char_arithmetic();
    return finish("strings");
}
