/* A is replaced before the condition is parsed, so #if sees 1 % 2. */
#define A 1
#if A % 2
#endif
