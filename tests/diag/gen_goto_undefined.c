// args: --no-libc
int main() {
    goto done;
    goto done;
    return 1;
}
