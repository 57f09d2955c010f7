// args: --no-libc
int main() {
again:
    ;
again:
    return 0;
}
