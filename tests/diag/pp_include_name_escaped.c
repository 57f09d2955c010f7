// Control bytes in an include name (here terminal escapes that would move
// up and erase a line) are shown escaped, in the message and in the quote.
#include "x[1A[2Kfake.h"
int main() { return 0; }
