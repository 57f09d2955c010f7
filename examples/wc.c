// wc: counts the lines, words and bytes of its standard input, like the
// Unix tool: a word is a run of characters that are not white space.
#include <ctype.h>
#include <stdio.h>

int main(void) {
    int lines = 0;
    int words = 0;
    int bytes = 0;
    int in_word = 0;
    int c;
    while ((c = getchar()) != EOF) {
        bytes++;
        if (c == '\n')
            lines++;
        if (isspace(c)) {
            in_word = 0;
        } else if (!in_word) {
            in_word = 1;
            words++;
        }
    }
    printf("%7d %7d %7d\n", lines, words, bytes);
    return 0;
}
