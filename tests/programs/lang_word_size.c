// What depends on the word size: long and pointers are 4 bytes on the 32-bit
// targets and 8 on x86-64, and so is every stack word. The expected output
// is lang_word_size.out for word size 4 and lang_word_size.out.w8 for 8.
#include <stdio.h>

struct mixed {
    char c;
    long l;
    char *p;
};

long add(long a, long b) { return a + b; }

int main(void) {
    long big = 2147483647;
    long wide = 65536;
    long parts[3];
    printf("sizeof: int %d, long %d, pointer %d, struct %d\n", (int)sizeof(int), (int)sizeof(long),
           (int)sizeof(char *), (int)sizeof(struct mixed));
    // printf reads every integer as an int: long results are shown through ints
    printf("long past the int range is positive: %d\n", add(big, 1) > 0);
    printf("65536 * 65536 / 65536 as long: %d\n", (int)(wide * wide / 65536));
    printf("bytes between array elements: %d\n", (int)((char *)&parts[1] - (char *)&parts[0]));
    printf("int still wraps at 32 bits: %d\n", (int)(big + 1));
    return 0;
}
