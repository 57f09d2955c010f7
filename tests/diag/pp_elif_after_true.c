/*
 * The first group is taken, so the malformed #elif expression must be skipped unevaluated; the
 * last #elif follows a closed #if.
 */
#if 1
int a;
#elif 1/0 ( garbage
int b;
#endif
#elif
