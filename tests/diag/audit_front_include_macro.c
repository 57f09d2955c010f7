// Directive lines are not macro-expanded: #include needs the file name
// itself, and a macro naming one is not accepted.
#define HEADER <stdio.h>
#include HEADER
