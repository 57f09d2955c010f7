/*
 * Replaces the library's abs with one of reversed sign: abs(3) is -3, so main returns 0 only if
 * this definition is called.
 */
#include <stdlib.h>

int abs(int x) { return x < 0 ? x : -x; }

int main() { return abs(3) + 3; }
