/*
 * The directive ends with its line, so the int below cannot serve as the macro's name.
 */
#define
int x;
