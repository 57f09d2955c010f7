// args: --no-libc
int f(void) { return 0; }
int main() {
    f = 0;
    return 0;
}
