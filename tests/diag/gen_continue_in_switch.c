// args: --no-libc
int main() {
    switch (1) {
    case 1:
        continue;
    }
    return 0;
}
