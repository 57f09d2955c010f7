// parse: types, syntax tree, declarations, expressions, statements.
// (Placeholder until the parser lands.)
#include "vozaz.h"
