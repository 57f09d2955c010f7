// main: the driver and the ZPX container (placeholder).
#include "vozaz.h"

int vozaz_main(int, char **) { return 1; }
int write_zpx(const char *, IrProgram *, CodeImage *, uint32_t) { return 1; }
