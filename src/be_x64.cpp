// be_x64: back end (placeholder).
#include "vozaz.h"

void be_x64(IrProgram *, uint32_t, CodeImage *) { error("this target's back end is not available yet"); }
