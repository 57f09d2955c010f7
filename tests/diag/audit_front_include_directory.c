// args: --no-libc
// "." passes the plain-name check but names the source's own directory:
// a directory is not an empty file, so the include cannot be opened.
#include "."
int main() { return 0; }
