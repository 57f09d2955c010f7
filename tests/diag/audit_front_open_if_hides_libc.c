// An #if 0 still open when this file ends is not reported; the library
// source is preprocessed inside it, so none of its functions exist.
#include <stdio.h>
int main() { printf("x"); return 0; }
#if 0
