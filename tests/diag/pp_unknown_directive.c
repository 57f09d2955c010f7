/* A well-formed definition comes first, then a directive whose name matches none. */
#define X 1
#incldue <stdio.h>
