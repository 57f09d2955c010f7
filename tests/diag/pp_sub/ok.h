/* Names inner.h without a directory, so the search must look beside this header. */
int ok;
#include "inner.h"
