/* A macro name must be an identifier, and 12 is a number. */
#define 12 2
