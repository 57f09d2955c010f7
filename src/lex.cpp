// lex: diagnostics, allocation, byte buffer, tokenizer, preprocessor.
// (Placeholder until the lexer lands.)
#include "vozaz.h"

int target = TARGET_VM;
int W = 4;
bool opt_sandbox = false;
int label_count = 0;
