// calc: evaluates one integer expression per line of standard input, with
// + - * / %, unary minus and parentheses, and the usual precedence. The
// value of the previous line can be used as "_". An empty line or end of
// input ends the program.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

static char *pos;       // next character of the line
static char *failure;   // first error of the line, or null
static int last;        // value of the previous line

static int expression(void);

static void fail(char *why) {
    if (!failure)
        failure = why;
}

static void blanks(void) {
    while (*pos == ' ' || *pos == '\t')
        pos++;
}

// primary = number | "_" | "(" expression ")" | "-" primary
static int primary(void) {
    int v = 0;
    blanks();
    if (*pos == '-') {
        pos++;
        return -primary();
    }
    if (*pos == '(') {
        pos++;
        v = expression();
        blanks();
        if (*pos != ')')
            fail("missing ')'");
        else
            pos++;
        return v;
    }
    if (*pos == '_') {
        pos++;
        return last;
    }
    if (!isdigit(*pos)) {
        fail("expected a number");
        return 0;
    }
    while (isdigit(*pos))
        v = v * 10 + *pos++ - '0';
    return v;
}

// term = primary ("*" primary | "/" primary | "%" primary)*
static int term(void) {
    int v = primary();
    int op;
    int r;
    for (;;) {
        blanks();
        op = *pos;
        if (op != '*' && op != '/' && op != '%')
            return v;
        pos++;
        r = primary();
        if (op == '*') {
            v = v * r;
        } else if (r == 0) {
            fail("division by zero");
        } else if (op == '/') {
            v = v / r;
        } else {
            v = v % r;
        }
    }
}

// expression = term ("+" term | "-" term)*
static int expression(void) {
    int v = term();
    for (;;) {
        blanks();
        if (*pos == '+') {
            pos++;
            v = v + term();
        } else if (*pos == '-') {
            pos++;
            v = v - term();
        } else {
            return v;
        }
    }
}

int main(void) {
    char line[256];
    int v;
    while (getline(line, sizeof(line)) > 0) {
        pos = line;
        failure = 0;
        v = expression();
        blanks();
        if (*pos)
            fail("unexpected character");
        if (failure) {
            printf("error: %s at column %d\n", failure, (int)(pos - line) + 1);
        } else {
            printf("%d\n", v);
            last = v;
        }
    }
    return 0;
}
