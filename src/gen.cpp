// gen: stack IR, lowering and program assembly.
// (Placeholder until IR generation lands.)
#include "vozaz.h"
