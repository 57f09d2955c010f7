// args: --no-libc
int missing(void);
int main() {
    int (*fp)(void) = missing;
    return fp != 0;
}
