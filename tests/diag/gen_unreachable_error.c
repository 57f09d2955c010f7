// args: --no-libc
int never_called() {
    continue;
}
int main() { return 0; }
