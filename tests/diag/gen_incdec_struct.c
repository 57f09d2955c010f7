// args: --no-libc
struct S { int a; };
int main() {
    struct S s;
    s++;
    return 0;
}
