/* Includes itself with no guard, so nothing in the text itself ends the nesting. */
int x;
#include "pp_include_self.c"
