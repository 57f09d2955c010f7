// args: --no-libc
int main() {
    if (1)
        break;
    return 0;
}
