int main() { int *p = 5; return 1 +; }
// The whole file is read before it is parsed: the unterminated string below
// is the one error shown, with no warning or parse error from line 1.
char *s = "abc
;
