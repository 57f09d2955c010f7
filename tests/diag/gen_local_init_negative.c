// args: --no-libc
// Lists with negative numbers: one too long for its array is warned of
// after its excess element; a negative number into a pointer element at its
// minus; a minus with no number after it ends the run.
int main() {
    int a[1] = {-5, -6};
    char *p[2] = {3, - 2};
    int b[] = {-1, -};
    return 0;
}
