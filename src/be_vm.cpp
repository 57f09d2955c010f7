// be_vm: back end (placeholder).
#include "vozaz.h"

void be_vm(IrProgram *, uint32_t, CodeImage *) { error("this target's back end is not available yet"); }
