/* The parenthesis directly after the name makes this a macro with parameters. */
#define MAX(a, b) ((a) > (b) ? (a) : (b))
