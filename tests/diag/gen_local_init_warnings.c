// args: --no-libc
// The warnings of a local initializer's elements, in element order, where
// each element's assignment is typed: at once for most values; at the end
// of the declaration for a value typed only then (an array named in its own
// initializer), so after a later declarator's warning; and after the loop's
// body for such a value in the first clause of a for.
int main() {
    int x = 1;
    int *p[2] = {&x, 5}, *q = 6, a[] = {a, 0};
    struct { int n; int *ptr; } s[2] = {{&x, 2}, {3, x}};
    for (long z[] = {z, 2}; x; x--) { int y = &x; }
    char c[2] = {"", 2, 3};
    return 0;
}
