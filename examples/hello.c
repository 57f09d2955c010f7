// The smallest OMU-OS program: only printf and what it needs are linked.
#include <stdio.h>

int main(void) {
    printf("Hello, OMU-OS!\n");
    return 0;
}
