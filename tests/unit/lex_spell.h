// Shared by the lexer and embed tests: a token list written as its spellings.
#pragma once

#include <string>

#include "vozaz.h"

// The spellings up to the end token, separated by single spaces.
inline std::string spell(Token *tok) {
    std::string s;
    for (; tok->kind != TOK_END; tok = tok->next) {
        if (!s.empty()) s += ' ';
        s.append(tok->text, size_t(tok->length));
    }
    return s;
}
