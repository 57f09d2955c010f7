// The heap on top of sbrk: blocks are usable and distinct, a request larger
// than the memory fails with a null pointer instead of crashing, and the heap
// still works afterwards.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main() {
    char *blocks[100];
    int i;
    int sum = 0;
    for (i = 0; i < 100; i++) {
        blocks[i] = malloc(1000 + i);
        memset(blocks[i], i, 1000 + i);
    }
    for (i = 0; i < 100; i++)
        sum += blocks[i][999 + i];
    printf("sum %d\n", sum);
    printf("huge %d\n", malloc(100000000) == 0);
    printf("sbrk refused %d\n", (long)sbrk(2000000000) < 0);
    for (i = 0; i < 100; i += 2)
        free(blocks[i]);
    blocks[0] = malloc(500);
    strcpy(blocks[0], "still fine");
    puts(blocks[0]);
    return 0;
}
