/* Declares a variable, then defines a function-like macro with the same name. */
int bad;
#define bad(x) x
