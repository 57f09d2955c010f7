// args: --no-libc
// The values of a local initializer are lowered element by element: a call
// of a function never defined, in the second element, ends the run once the
// parser's warnings of all three elements are out.
int missing(void);
int main() {
    int *a[3] = {0, missing(), 7};
    return 0;
}
