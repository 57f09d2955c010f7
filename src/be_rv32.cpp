// be_rv32: back end (placeholder).
#include "vozaz.h"

void be_rv32(IrProgram *, uint32_t, CodeImage *) { error("this target's back end is not available yet"); }
