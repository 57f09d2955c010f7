// atoi, abs, rand and srand, and the character classes over all of ASCII
// plus a few values outside it.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

char *atoi_cases[] = {"  -12x", "+7", "", "\t\n\v\f\r 42", "--5", "- 5", "12 34",
                      "2147483647", "-2147483648", "4294967297", "0x1F", "007", 0};

// Prints the values from -1 to 255 for which the test holds: printable
// characters as themselves, the others as their codes.
void members(char *name, int (*test)(int)) {
    int c;
    printf("%s:", name);
    for (c = -1; c < 256; c++) {
        if (!test(c))
            continue;
        if (c > 32 && c < 127)
            printf("%c", c);
        else
            printf(" %d ", c);
    }
    printf("\n");
}

// Three results of rand in the order they come (the arguments of one call
// are evaluated last first).
void three(void) {
    int r1 = rand();
    int r2 = rand();
    int r3 = rand();
    printf(" %d %d %d |", r1, r2, r3);
}

int main(void) {
    int i;
    char *s = "az AZ 09 @[`{ \377";
    for (i = 0; atoi_cases[i]; i++)
        printf("%d ", atoi(atoi_cases[i]));
    printf("\n%d %d %d %d\n", abs(-5), abs(5), abs(0), abs(-2147483647 - 1));

    three();
    srand(1);
    three();
    srand(0);
    three();
    srand(42);
    three();
    printf("\n");

    members("digit", isdigit);
    members("alpha", isalpha);
    members("alnum", isalnum);
    members("space", isspace);
    members("upper", isupper);
    members("lower", islower);
    members("xdigit", isxdigit);
    for (i = 0; s[i]; i++)
        printf("%d/%d ", toupper(s[i]), tolower(s[i]));
    printf("%d %d\n", toupper(-1), tolower(200));
    return 0;
}
