// The preprocessor: object-like macros replaced token by token and looked
// up when used (so a macro may name one defined after it), #undef and
// redefinition, keyword spellings as macro names, #if arithmetic, the
// conditional directives, and the constants of the built-in headers. A
// conditional group sets `kept` when its tokens survive.
#include "lang_check.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ctype.h>
#include <stdarg.h>
#include <stdbool.h>
#include <unistd.h>
#include <omu.h>
#include "stdio.h"

// Tests macro replacement and conditional groups through code whose result depends on the tokens
// that remain. main runs macros, if_arithmetic, conditionals and header_constants in turn. In the
// middle two, a local is reset, a group may overwrite it and check compares the outcome, so each
// reset must stay in front of its group. Macros stay in force from their definition onwards, which
// makes the order of definitions and uses matter.
#define N 10
#define TWICE_N N * 2
#define LATE EARLY_LATER
#define EARLY_LATER 3
// Has no parentheses, so SUM_BODY * 2 becomes 4 + 1 * 2 = 6 and not 10; PAREN shows the other case
// with 8.
#define SUM_BODY 4 + 1
#define PAREN (4)
#define NEGATIVE -1
#define EMPTY
// The comment counts as white space and the rest of the line still belongs to the body: 2 + 1 = 3.
#define COMMENTED 2 /* two */ + 1
// The backslash joins the next line to the body, giving 1 + 2.
#define CONTINUED 1 + \
    2
#define GREETING "hi" "there"
// Replaces the identifier only; the letters inside the literal "hello" must stay as they are,
// which the strcmp check confirms.
#define hello 0
#define loop for
#define REDEFINED 1
#define REDEFINED 2

int counter = 4;
// A macro's own name is not expanded again inside its body, so counter * 2 becomes counter + 1 * 2
// = 4 + 2 = 6. The variable has to be declared above this line.
#define counter counter + 1

static void macros(void) {
    int a[N];
    int i;
    int s;
    check(41, sizeof a, 40);
    check(42, TWICE_N, 20);
    check(43, LATE, 3);
    check(44, SUM_BODY * 2, 6);
    check(45, PAREN * 2, 8);
    check(46, NEGATIVE * NEGATIVE, 1);
    check(47, 3 EMPTY, 3);
    check(48, COMMENTED, 3);
    check(49, CONTINUED, 3);
    check(50, strlen(GREETING), 7);
    check(51, strcmp("hello", "hel" "lo"), 0);
    check(52, hello, 0);
    s = 0;
    loop (i = 0; i < 4; i++)
        s += i;
    check(56, s, 6);
    check(57, REDEFINED, 2);
    check(58, counter * 2, 6);
// Until the #undef below, each char token reads as int, so sizeof(char) becomes 4.
#define char int
    check(60, sizeof(char), 4);
#undef char
    check(62, sizeof(char), 1);
}

#undef REDEFINED
#ifdef REDEFINED
#error an older definition came back after #undef
#endif

static void if_arithmetic(void) {
    int kept;
    kept = 0;
#if 1 + 2 * 3 == 7
    kept = 1;
#endif
    check(76, kept, 1);
    // Division truncates toward zero, so -7 / 2 is -3 and not -4.
    kept = 0;
#if 10 / 3 == 3 && -7 / 2 == -3
    kept = 1;
#endif
    check(81, kept, 1);
    // The check expects this preprocessor to take the division by zero as 0 and keep the group.
    kept = 0;
#if 5 / 0 == 0
    kept = 1;
#endif
    check(86, kept, 1);
    kept = 0;
#if - - 1 == 1 && -!0 == -1 && !-1 == 0 && !0 + 1 == 2
    kept = 1;
#endif
    check(91, kept, 1);
    kept = 0;
#if 2 < 3 == 1
    kept = 1;
#endif
    check(96, kept, 1);
    kept = 0;
#if 0 == 0 < 0
    kept = 1;
#endif
    check(101, kept, 0);
    // && binds tighter than ||, so this reads 1 || (0 && 0) and is true; the parentheses in the
    // group after it reverse the result.
    kept = 0;
#if 1 || 0 && 0
    kept = 1;
#endif
    check(106, kept, 1);
    kept = 0;
#if (1 || 0) && 0
    kept = 1;
#endif
    check(111, kept, 0);
    kept = 0;
#if 'A' == 65 && N * 2 == 20
    kept = 1;
#endif
    check(116, kept, 1);
    kept = 0;
#if SUM_BODY == 4
    kept = 1;
#endif
    check(121, kept, 1);
    kept = 0;
#if PAREN || NEGATIVE || NOT_A_MACRO || int
    kept = 1;
#endif
    check(126, kept, 0);
    // Accepts defined with and without parentheses, and as an operand of unary minus.
    kept = 0;
#if defined(N) && defined N && -defined N == -1 && !defined(NOT_A_MACRO)
    kept = 1;
#endif
    check(131, kept, 1);
    kept = 0;
#if EOF
    kept = 1;
#endif
    check(136, kept, 0);
    kept = 0;
#if INT_MAX > 0 && RAND_MAX == 32767
    kept = 1;
#endif
    check(141, kept, 1);
}

static void conditionals(void) {
    int kept;
    int branch;
    kept = 0;
#ifdef N
    kept = 1;
#endif
    check(151, kept, 1);
    kept = 0;
#ifndef N
    kept = 1;
#else
    kept = 2;
#endif
    check(158, kept, 2);
    kept = 0;
#ifndef NOT_A_MACRO
    kept = 1;
#endif
    check(163, kept, 1);
    // Both N == 10 and N > 5 hold, but only the first true group is kept, so branch is 2.
    branch = 0;
#if N == 1
    branch = 1;
#elif N == 10
    branch = 2;
#elif N > 5
    branch = 3;
#else
    branch = 4;
#endif
    check(174, branch, 2);
    branch = 0;
#if 0
    branch = 1;
#elif 0
    branch = 2;
#else
    branch = 3;
#endif
    check(183, branch, 3);
    // Once a group has been taken, a later #elif condition is not evaluated, so its stray text
    // does no harm.
    branch = 0;
#if 1
    branch = 1;
#elif 1/0 garbage
    branch = 2;
#endif
    check(190, branch, 1);
    branch = 0;
#if 0
    branch = 1;
#else
    branch = 2;
#else
    branch = 3;
#endif
    check(199, branch, 2);
    branch = 0;
#if 1
#if 0
    branch = 1;
#elif 1
#ifdef N
    branch = 2;
#endif
#endif
#else
    branch = 3;
#endif
    check(212, branch, 2);
    // Skipped text is still scanned for nested conditionals; otherwise the inner #endif would
    // close the outer #if 0.
    branch = 0;
#if 0
#foo this directive is never carried out
#include <nothing.h>
#error not reached
#if 1
    branch = 1;
#endif
#endif
    check(222, branch, 0);
#
#pragma once
#line 7
    check(226, N, 10);
}

static void header_constants(void) {
    bool yes = true;
    check(231, INT_MAX, 2147483647);
    check(232, INT_MIN, -2147483647 - 1);
    // Expects int overflow to wrap to the smallest value, which the C standard does not promise.
    check(233, INT_MAX + 1, INT_MIN);
    check(234, EOF, -1);
    check(235, NULL, 0);
    check(236, yes, 1);
    check(237, false, 0);
    // bool is as wide as an int here, not one byte.
    check(238, sizeof(bool), 4);
    check(239, RAND_MAX, 32767);
    // Packs three values into one number: 0, 1 and 2 give 0 * 100 + 1 * 10 + 2 = 12.
    check(240, stdin * 100 + stdout * 10 + stderr, 12);
    check(241, O_READ * 100 + O_WRITE * 10 + O_APPEND, 12);
    check(242, SYS_EXIT, 0);
    check(243, SYS_WRITE, 1);
    check(244, SYS_NETINFO, 27);
    check(245, SOCK_STREAM * 10 + SOCK_DGRAM, 12);
    // The error constants are negative here, unlike the positive errno values of POSIX.
    check(246, ENOENT, -2);
    check(247, ECONNREFUSED, -111);
    // isdigit promises only a non-zero result for a digit, so the result is compared with 0 first.
    check(248, isdigit('7') != 0, 1);
    check(249, abs(-5), 5);
}

int main() {
    macros();
    if_arithmetic();
    conditionals();
    header_constants();
    return finish("preproc");
}

// The library source is compiled after this file and would see these.
#undef counter
#undef hello
#undef loop
